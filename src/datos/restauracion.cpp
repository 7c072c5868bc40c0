#include "datos/restauracion.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "datos/auditoria.h"
#include "datos/db.h"
#include "plataforma/archivos.h"

namespace fs = std::filesystem;

namespace tarvelinco::restauracion {

namespace {

bool existe(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

fs::path con_sufijo(fs::path p, const char* sufijo) {
    p += sufijo;
    return p;
}

// The three places of a swap inside the data folder: the new files under their own folder until
// the commit mark stands, and the old ones set aside until every new one is in place.
struct Lugares {
    fs::path nuevo;     // restaurando.nuevo: the opened backup's database and receipts, its wrapped key
    fs::path marca;     // restaurando.listo: its presence means "finish, never undo"
    fs::path apartado;  // restaurando.anterior: the old files the new ones replaced
    explicit Lugares(const Rutas& r)
        : nuevo(r.datos / "restaurando.nuevo"),
          marca(r.datos / "restaurando.listo"),
          apartado(r.datos / "restaurando.anterior") {}
};

// Whether a failure while a backup is opened into the data folder came from writing there:
// reading a backup file never runs out of room, and a refusal to read it means it cannot be
// opened at all.
bool al_escribir(const std::error_code& codigo, const fs::path& archivo) {
    if (codigo.category() != std::generic_category() && codigo.category() != std::system_category())
        return false;
    switch (codigo.value()) {
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EFBIG: return true;
        case EACCES:
        case EPERM: return ::access(archivo.c_str(), R_OK) == 0;
        default: return false;
    }
}

// The new key's name in the swap of earlier versions of the program, which had no mark.
fs::path llave_de_antes(const Rutas& r) { return archivos::hermano(r.llave, ".restaurando"); }

void sincronizar_si_hay(const fs::path& carpeta) {
    if (existe(carpeta)) archivos::sincronizar_carpeta(carpeta);
}

// Moves the live file aside (when there is one) and the new one into its place; each rename is
// durable before the next. Run again after a cut at any point, it ends in the same state: a
// live file already moved aside is not there any more, a new file already in place is gone
// from `nuevo`.
void poner(const fs::path& nuevo, const fs::path& vivo, const fs::path& aparte,
           const std::function<void(std::string_view)>& punto, const std::string& nombre) {
    if (!existe(nuevo)) return;
    if (existe(vivo)) {
        fs::rename(vivo, aparte);
        archivos::sincronizar_carpeta(aparte.parent_path());
        archivos::sincronizar_carpeta(vivo.parent_path());
        punto("apartar " + nombre);
    }
    fs::rename(nuevo, vivo);
    archivos::sincronizar_carpeta(vivo.parent_path());
    archivos::sincronizar_carpeta(nuevo.parent_path());
    punto("poner " + nombre);
}

// Everything after the mark: the new files take their places, the old ones go, the mark last.
void terminar_cambio(const Rutas& rutas, const std::function<void(std::string_view)>& punto) {
    const Lugares l(rutas);
    fs::create_directories(l.apartado / "Tickets");
    fs::create_directories(rutas.tickets);
    archivos::sincronizar_carpeta(l.apartado);
    archivos::sincronizar_carpeta(rutas.datos);
    // The old database's log would be replayed into the new database: it goes aside first.
    for (const char* sufijo : {"-wal", "-shm"}) {
        const fs::path vivo = con_sufijo(rutas.db, sufijo);
        if (!existe(l.nuevo / rutas.db.filename()) || !existe(vivo)) continue;
        fs::rename(vivo, l.apartado / vivo.filename());
        archivos::sincronizar_carpeta(l.apartado);
        archivos::sincronizar_carpeta(rutas.datos);
        punto(std::string("apartar ") + sufijo);
    }
    poner(l.nuevo / rutas.db.filename(), rutas.db, l.apartado / rutas.db.filename(), punto, "base");
    if (existe(l.nuevo / "Tickets")) {
        for (const fs::directory_entry& e : fs::directory_iterator(l.nuevo / "Tickets")) {
            const fs::path nombre = e.path().filename();
            poner(e.path(), rutas.tickets / nombre, l.apartado / "Tickets" / nombre, punto, nombre.string());
        }
    }
    poner(l.nuevo / rutas.llave.filename(), rutas.llave, l.apartado / rutas.llave.filename(), punto, "llave");

    fs::remove_all(l.apartado);
    fs::remove_all(l.nuevo);
    archivos::sincronizar_carpeta(rutas.datos);
    punto("limpiar");
    fs::remove(l.marca);
    archivos::sincronizar_carpeta(rutas.datos);
    punto("quitar marca");
}

// A swap cut before its mark: the old files that were set aside go back (only the swap of
// earlier versions set files aside before it was sure), the new ones go.
void deshacer_cambio(const Rutas& rutas) {
    const Lugares l(rutas);
    const auto devolver = [](const fs::path& desde, const fs::path& hacia) {
        if (!existe(desde)) return;
        for (const fs::directory_entry& e : fs::directory_iterator(desde)) {
            if (e.is_directory()) continue;
            fs::create_directories(hacia);
            fs::rename(e.path(), hacia / e.path().filename());
        }
        sincronizar_si_hay(hacia);
        archivos::sincronizar_carpeta(desde);
    };
    devolver(l.apartado / "Tickets", rutas.tickets);
    devolver(l.apartado, rutas.datos);
    fs::remove_all(l.apartado);
    fs::remove_all(l.nuevo);
    fs::remove(llave_de_antes(rutas));
    fs::remove(archivos::hermano(l.marca));
    archivos::sincronizar_carpeta(rutas.datos);
}

}  // namespace

respaldo::Contenido abrir(const fs::path& archivo, const std::string& contrasena, const Rutas& rutas) {
    const Lugares l(rutas);
    // A mark left behind would make the next start finish a swap with these files, which the
    // user has not confirmed yet; a folder left behind is not this restore's to fill.
    for (const fs::path& p : {l.nuevo, l.marca})
        if (existe(p))
            throw fs::filesystem_error("restauración anterior sin terminar", p,
                                       std::make_error_code(std::errc::file_exists));
    // The sealed archive alone is copied whole into the folder before anything is inflated.
    std::error_code sin_tamano, sin_espacio;
    const std::uintmax_t tamano = fs::file_size(archivo, sin_tamano);
    const fs::space_info espacio = fs::space(rutas.datos, sin_espacio);
    if (!sin_tamano && !sin_espacio && espacio.available < tamano)
        throw SinLugar(std::make_error_code(std::errc::no_space_on_device), "restaurar: sin espacio");
    try {
        return respaldo::abrir(archivo, contrasena, l.nuevo);
    } catch (const std::system_error& e) {
        if (al_escribir(e.code(), archivo)) throw SinLugar(e.code(), e.what());
        throw;
    }
}

void reemplazar_datos(respaldo::Contenido& contenido, const Rutas& rutas, const Bytes& llave_nueva,
                      const std::function<void(std::string_view)>& punto) {
    const auto marcar = [&](std::string_view p) {
        if (punto) punto(p);
    };
    const Lugares l(rutas);
    // The swap moves the files from where `abrir` put them; a backup opened anywhere else
    // would leave the live database in place beside a new key.
    if (contenido.carpeta != l.nuevo || contenido.db != l.nuevo / rutas.db.filename())
        throw std::invalid_argument("respaldo abierto fuera de la restauración");
    // Left by a swap that the start-up could not settle: nothing is touched, above all not the
    // set-aside folder, which may hold the only copy of the old data.
    for (const fs::path& p : {l.marca, l.apartado, llave_de_antes(rutas)})
        if (existe(p))
            throw fs::filesystem_error("restauración anterior sin terminar", p,
                                       std::make_error_code(std::errc::file_exists));

    // The new files are whole beside the live ones; until the mark stands no live file has
    // changed, and a failure only removes what was written.
    contenido.soltar();
    try {
        // Its schema read through SQLite proves the new database is one before anything else.
        db::Conexion::solo_lectura(contenido.db).uno("SELECT count(*) FROM sqlite_schema");
        marcar("nuevos");
        archivos::escribir_atomico(l.nuevo / rutas.llave.filename(), llave_nueva,
                                   l.nuevo / archivos::hermano(rutas.llave.filename()));
        marcar("llave");
        archivos::escribir_atomico(l.marca, Bytes{'1', '\n'});
        marcar("marca");
    } catch (...) {
        std::error_code ec;
        if (!fs::exists(l.marca, ec) && !ec) {
            try {
                deshacer_cambio(rutas);
            } catch (const std::exception&) {
                // what is left is undone by the next start
            }
        }
        throw;
    }
    // From here the swap only goes forward; a failure leaves the mark, and the next start
    // finishes it.
    terminar_cambio(rutas, marcar);
}

Recuperacion recuperar_restauracion(const Rutas& rutas, auditoria::Auditor& auditar) {
    const Lugares l(rutas);
    if (existe(l.marca)) {
        terminar_cambio(rutas, [](std::string_view) {});
        auditar("restaurar terminado");
        return Recuperacion::terminada;
    }
    for (const fs::path& p : {l.nuevo, l.apartado, llave_de_antes(rutas)}) {
        if (existe(p)) {
            deshacer_cambio(rutas);
            auditar("restaurar deshecho");
            return Recuperacion::deshecha;
        }
    }
    return Recuperacion::ninguna;
}

}  // namespace tarvelinco::restauracion
