#include "datos/respaldo.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "datos/auditoria.h"
#include "datos/respaldo_comun.h"
#include "datos/servicio.h"
#include "plataforma/archivos.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::respaldo {

namespace fs = std::filesystem;

const Bytes MAGIA = {'T', 'L', 'K', 'R', '1'};

// ---- What the writer and the reader share (respaldo_comun.h)

bool _empieza(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

[[noreturn]] void _fallo_zip(zip_error_t* e) {
    const std::string mensaje = zip_error_strerror(e);
    zip_error_fini(e);
    throw ErrorZip(mensaje);
}

[[noreturn]] void _fallo_zip(zip_t* z) { throw ErrorZip(zip_strerror(z)); }

[[noreturn]] void _fallo_sistema(const char* que) {
    throw std::system_error(errno, std::generic_category(), que);
}

Descriptor _abrir_lectura(const fs::path& ruta) {
    Descriptor d(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (d.fd() < 0) _fallo_sistema("abrir");
    return d;
}

namespace {

using cifrado::Borrado;
using cifrado::borrar;

std::string minusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool termina(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Backup names are matched without regard to letter case, as the program always has.
bool es_respaldo(const std::string& nombre) {
    const std::string m = minusculas(nombre);
    return m.size() >= 14 && _empieza(m, "respaldo-") && termina(m, ".tlkr");
}

// The temporary a backup is written to before it takes its name: "respaldo-….tmp".
bool es_temporal_respaldo(const std::string& nombre) {
    const std::string m = minusculas(nombre);
    return m.size() >= 13 && _empieza(m, "respaldo-") && termina(m, ".tmp");
}

std::string nombre_respaldo(tiempo::Momento ahora) {
    std::string iso = tiempo::iso(ahora);  // YYYY-MM-DDTHH:MM:SS
    std::string compacto;
    for (char c : iso) {
        if (c == '-' || c == ':') continue;
        compacto += c == 'T' ? '-' : c;
    }
    return "respaldo-" + compacto + ".tlkr";
}

[[noreturn]] void fallo_bd(sqlite3* bd) {
    throw db::ErrorBD(sqlite3_extended_errcode(bd), sqlite3_errmsg(bd));
}

// ---- zip in memory ----

// Builds a zip archive of the given members, in order, each deflated, wholly in memory.
Bytes archivar(const std::vector<std::pair<std::string, const Bytes*>>& miembros) {
    zip_error_t error;
    zip_error_init(&error);
    Fuente destino(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!destino) _fallo_zip(&error);
    Zip zip(zip_open_from_source(destino.get(), ZIP_TRUNCATE, &error));
    if (!zip) _fallo_zip(&error);
    zip_source_keep(destino.get());  // the archive's bytes are read from it after closing
    for (const auto& [nombre, datos] : miembros) {
        zip_source_t* s =
            zip_source_buffer(zip.get(), datos->empty() ? nullptr : datos->data(), datos->size(), 0);
        if (!s) _fallo_zip(zip.get());
        const zip_int64_t indice = zip_file_add(zip.get(), nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (indice < 0) {
            zip_source_free(s);
            _fallo_zip(zip.get());
        }
        if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0) != 0)
            _fallo_zip(zip.get());
    }
    if (zip_close(zip.get()) != 0) _fallo_zip(zip.get());
    zip.release();

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(destino.get(), &st) != 0 || zip_source_open(destino.get()) != 0)
        throw ErrorZip(zip_error_strerror(zip_source_error(destino.get())));
    Bytes archivo(static_cast<std::size_t>(st.size));
    const zip_int64_t leidos =
        archivo.empty() ? 0 : zip_source_read(destino.get(), archivo.data(), archivo.size());
    zip_source_close(destino.get());
    if (leidos != static_cast<zip_int64_t>(archivo.size())) throw ErrorZip("archivo zip incompleto");
    return archivo;
}

// ---- Files written as they stream

// Copies a file whole into a fresh file, durably.
void copiar(const fs::path& origen, const fs::path& destino) {
    const Descriptor o = _abrir_lectura(origen);
    archivos::Nuevo d(destino);
    std::vector<std::uint8_t> bufer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(o.fd(), bufer.data(), bufer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            _fallo_sistema("leer");
        }
        if (n == 0) break;
        d.escribir(bufer.data(), static_cast<std::size_t>(n));
    }
    d.cerrar();
}

}  // namespace

bool es_recibo(const std::string& nombre) {
    return nombre.size() >= 6 && _empieza(nombre, "Q-") && termina(nombre, ".tlk") &&
           nombre.find('/') == std::string::npos && nombre.find('\\') == std::string::npos;
}

fs::path temporal(const fs::path& carpeta, tiempo::Momento ahora) {
    return archivos::hermano(carpeta / nombre_respaldo(ahora));
}

fs::path destino(const fs::path& carpeta, tiempo::Momento ahora) { return carpeta / nombre_respaldo(ahora); }

Bytes serializar(db::Conexion& con) {
    db::Conexion copia = db::Conexion::desde_imagen({});  // a fresh, empty in-memory database
    sqlite3* destino = copia.crudo();
    sqlite3_backup* b = sqlite3_backup_init(destino, "main", con.crudo(), "main");
    if (!b) fallo_bd(destino);
    const int paso = sqlite3_backup_step(b, -1);  // every page in one step: one consistent state
    const int fin = sqlite3_backup_finish(b);
    if (paso != SQLITE_DONE || fin != SQLITE_OK) fallo_bd(destino);

    sqlite3_int64 largo = 0;
    unsigned char* datos = sqlite3_serialize(destino, "main", &largo, 0);
    if (!datos) {
        if (largo == 0) return {};  // an empty database has no pages
        throw db::ErrorBD(SQLITE_NOMEM, "sin memoria");
    }
    Bytes imagen(datos, datos + largo);
    sqlite3_free(datos);
    if (imagen.size() > 19) {
        imagen[18] = 1;  // file-format write version: rollback journal
        imagen[19] = 1;  // file-format read version
    }
    return imagen;
}

Paquete::~Paquete() {
    borrar(maestra);
    borrar(llave);
}

namespace {

// Receipt files are taken by the same exact-case rule that a restore accepts, so that nothing
// backed up is dropped when it comes back. Names ascending.
std::vector<std::pair<std::string, Bytes>> leer_recibos(const fs::path& tickets) {
    std::vector<std::pair<std::string, Bytes>> recibos;
    if (!fs::is_directory(tickets)) return recibos;
    for (const fs::directory_entry& e : fs::directory_iterator(tickets)) {
        const std::string nombre = e.path().filename().string();
        if (es_recibo(nombre) && e.is_regular_file()) recibos.emplace_back(nombre, Bytes{});
    }
    std::sort(recibos.begin(), recibos.end());
    for (auto& [nombre, datos] : recibos) datos = archivos::leer(tickets / nombre);
    return recibos;
}

// Packs, seals and writes the backup, tells `al_llegar` once it has its name, removes the
// temporaries of backups cut short, then prunes when `podar` allows it.
fs::path guardar(const Bytes& imagen, const std::vector<std::pair<std::string, Bytes>>& recibos,
                 const Bytes& maestra, const Bytes& sal, const Bytes& llave, bool podar,
                 const fs::path& carpeta, tiempo::Momento ahora, const Llegada& al_llegar) {
    std::vector<std::pair<std::string, const Bytes*>> miembros = {{"tarvelinco.db", &imagen},
                                                                  {"llave", &maestra}};
    for (const auto& [nombre, datos] : recibos) miembros.emplace_back(CARPETA_ZIP + nombre, &datos);
    Bytes archivo = archivar(miembros);
    Borrado borrado_archivo{archivo};  // it holds the master key in the clear

    Bytes bytes = MAGIA;
    bytes.insert(bytes.end(), sal.begin(), sal.end());
    const Bytes sobre = cifrado::cifrar(llave, archivo, MAGIA);
    bytes.insert(bytes.end(), sobre.begin(), sobre.end());

    fs::create_directories(carpeta);
    const fs::path destino = carpeta / nombre_respaldo(ahora);
    // Whole under its name once renamed, whatever the folder does next: a folder that stops
    // answering in its sync or in the pruning below must not make a landed backup a failed one.
    archivos::escribir_atomico(destino, bytes, temporal(carpeta, ahora), [&] {
        if (al_llegar) al_llegar(destino);
    });

    // The temporaries of earlier backups cut short go at every backup, pruning or not: each is
    // a whole sealed copy under a name no restore offers, and nothing else would remove it.
    // Pruning: the new file always stays, with the CONSERVAR - 1 newest of the others.
    std::vector<std::pair<std::string, std::string>> otros;  // (name for ordering, name)
    std::vector<std::string> borrar;
    for (const fs::directory_entry& e : fs::directory_iterator(carpeta)) {
        const std::string nombre = e.path().filename().string();
        std::error_code ec;
        if (es_temporal_respaldo(nombre) && !e.is_directory(ec)) {
            borrar.push_back(nombre);
            continue;
        }
        if (nombre == destino.filename().string() || !es_respaldo(nombre)) continue;
        if (!e.is_regular_file(ec)) continue;
        otros.emplace_back(minusculas(nombre), nombre);
    }
    std::sort(otros.begin(), otros.end());
    const std::size_t quedan = CONSERVAR - 1;
    if (podar)
        for (std::size_t i = 0; i + quedan < otros.size(); ++i) borrar.push_back(otros[i].second);
    for (const std::string& nombre : borrar) {
        std::error_code ec;
        fs::remove(carpeta / nombre, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("borrar respaldo", carpeta / nombre, ec);
    }
    return destino;
}

}  // namespace

fs::path crear(db::Conexion& con, const fs::path& tickets, const Bytes& maestra, const Bytes& sal,
               const Bytes& llave, const fs::path& carpeta, tiempo::Momento ahora, bool podar) {
    return guardar(serializar(con), leer_recibos(tickets), maestra, sal, llave, podar, carpeta, ahora, {});
}

fs::path escribir(const Paquete& paquete, const fs::path& carpeta, tiempo::Momento ahora,
                  const Llegada& al_llegar) {
    Bytes imagen;
    {
        // Closed before the file is sealed and written: a reader holds back the checkpoints of
        // the live connection for as long as it is open.
        db::Conexion propia = db::Conexion::abrir_lectura(paquete.db);
        imagen = serializar(propia);
    }
    return guardar(imagen, leer_recibos(paquete.tickets), paquete.maestra, paquete.sal, paquete.llave,
                   paquete.podar, carpeta, ahora, al_llegar);
}

bool verificar(const Contenido& contenido) {
    try {
        // Nothing done through it can change the file; it closes when it leaves this block, on
        // every path.
        db::Conexion con = db::Conexion::solo_lectura(contenido.db);
        const cifrado::Llaves llaves = cifrado::Llaves::desde(contenido.maestra);
        auditoria::Auditor auditor;  // memory only: the check leaves no trace on disk
        servicio::Servicio s(con, llaves, tiempo::ahora_sistema, auditor);
        return s.configurado() && s.verificar_cadena();
    } catch (const db::ErrorBD&) {
        return false;
    } catch (const cifrado::ErrorCifrado&) {
        return false;
    } catch (const ErrorValor&) {
        return false;
    } catch (const ErrorBusqueda&) {
        return false;
    } catch (const ErrorZip&) {
        return false;
    }
}

void aplicar(const Contenido& contenido, const fs::path& ruta_db, const fs::path& carpeta_tickets) {
    // Linux lets an open database be unlinked and replaced under its connection, which
    // corrupts it; refuse as Windows does for a file in use.
    if (db::hay_conexion(ruta_db))
        throw fs::filesystem_error("base de datos en uso", ruta_db,
                                   std::make_error_code(std::errc::device_or_resource_busy));
    for (const auto& [nombre, archivo] : contenido.tickets)
        if (!es_recibo(nombre)) throw ErrorValor("nombre de recibo no válido");

    // Reading its schema through SQLite proves it is a database before anything is replaced.
    db::Conexion::solo_lectura(contenido.db).uno("SELECT count(*) FROM sqlite_schema");

    // Every new file is written under its temporary name before any live file is touched, so
    // a failure up to the database's own rename (a full disk, a companion that cannot be
    // removed) leaves the live database and its receipts exactly as they were.
    fs::create_directories(carpeta_tickets);
    const fs::path temporal_db = archivos::hermano(ruta_db, ".restaurando");
    std::vector<std::pair<fs::path, fs::path>> recibos;  // (temporary, target)
    const auto quitar_temporales = [&] {
        std::error_code ignorado;
        for (const auto& [temporal, destino] : recibos) fs::remove(temporal, ignorado);
        fs::remove(temporal_db, ignorado);
    };
    try {
        for (const auto& [nombre, archivo] : contenido.tickets) {
            const fs::path destino = carpeta_tickets / nombre;
            recibos.emplace_back(archivos::hermano(destino, ".tmp"), destino);
            copiar(archivo, recibos.back().first);
        }
        copiar(contenido.db, temporal_db);
        for (const char* sufijo : {"-wal", "-shm"}) {
            fs::path companero = ruta_db;
            companero += sufijo;
            std::error_code ec;
            fs::remove(companero, ec);
            if (ec && ec != std::errc::no_such_file_or_directory)
                throw fs::filesystem_error("borrar", companero, ec);
        }
        // The database first: were a receipt's rename to fail after it, the new database would
        // stand with some old receipts, which the same restore run again puts right; the other
        // way round the old database would point at replaced receipts.
        archivos::reemplazar(temporal_db, ruta_db);
        for (const auto& [temporal, destino] : recibos) archivos::reemplazar(temporal, destino);
    } catch (...) {
        quitar_temporales();
        throw;
    }
}

}  // namespace tarvelinco::respaldo
