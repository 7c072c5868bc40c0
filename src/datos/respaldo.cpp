#include "datos/respaldo.h"

#include <openssl/crypto.h>
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "datos/auditoria.h"
#include "datos/servicio.h"
#include "plataforma/archivos.h"
#include "seguridad/acceso.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::respaldo {

namespace fs = std::filesystem;

const Bytes MAGIA = {'T', 'L', 'K', 'R', '1'};

namespace {

constexpr std::size_t LARGO_SAL = 16;
constexpr std::size_t MINIMO = 5 + LARGO_SAL + 32;  // magic, salt and the smallest envelope
const std::string CARPETA_ZIP = "Tickets/";

using cifrado::Borrado;
using cifrado::borrar;

std::string minusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool empieza(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
bool termina(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Backup names are matched without regard to letter case, as the program always has.
bool es_respaldo(const std::string& nombre) {
    const std::string m = minusculas(nombre);
    return m.size() >= 14 && empieza(m, "respaldo-") && termina(m, ".tlkr");
}

// The temporary a backup is written to before it takes its name: "respaldo-….tmp".
bool es_temporal_respaldo(const std::string& nombre) {
    const std::string m = minusculas(nombre);
    return m.size() >= 13 && empieza(m, "respaldo-") && termina(m, ".tmp");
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

struct CierraZip {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);
    }
};
struct LiberaFuente {
    void operator()(zip_source_t* s) const {
        if (s) zip_source_free(s);
    }
};
using Zip = std::unique_ptr<zip_t, CierraZip>;
using Fuente = std::unique_ptr<zip_source_t, LiberaFuente>;

[[noreturn]] void fallo_zip(zip_error_t* e) {
    const std::string mensaje = zip_error_strerror(e);
    zip_error_fini(e);
    throw ErrorZip(mensaje);
}

[[noreturn]] void fallo_zip(zip_t* z) { throw ErrorZip(zip_strerror(z)); }

// Builds a zip archive of the given members, in order, each deflated, wholly in memory.
Bytes archivar(const std::vector<std::pair<std::string, const Bytes*>>& miembros) {
    zip_error_t error;
    zip_error_init(&error);
    Fuente destino(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!destino) fallo_zip(&error);
    Zip zip(zip_open_from_source(destino.get(), ZIP_TRUNCATE, &error));
    if (!zip) fallo_zip(&error);
    zip_source_keep(destino.get());  // the archive's bytes are read from it after closing
    for (const auto& [nombre, datos] : miembros) {
        zip_source_t* s =
            zip_source_buffer(zip.get(), datos->empty() ? nullptr : datos->data(), datos->size(), 0);
        if (!s) fallo_zip(zip.get());
        const zip_int64_t indice = zip_file_add(zip.get(), nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (indice < 0) {
            zip_source_free(s);
            fallo_zip(zip.get());
        }
        if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0) != 0)
            fallo_zip(zip.get());
    }
    if (zip_close(zip.get()) != 0) fallo_zip(zip.get());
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

// The size a member declares for itself once inflated. An archive that does not say is damaged.
std::uint64_t tamano_declarado(zip_t* zip, zip_uint64_t indice) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, indice, 0, &st) != 0) fallo_zip(zip);
    if ((st.valid & ZIP_STAT_SIZE) == 0) throw cifrado::ErrorCifrado("formato");
    return st.size;
}

// The member's content, never more than the size it declared.
Bytes leer_miembro(zip_t* zip, zip_uint64_t indice) {
    const std::uint64_t declarado = tamano_declarado(zip, indice);
    if (declarado > MAX_CONTENIDO) throw cifrado::ErrorCifrado("formato");
    zip_file_t* f = zip_fopen_index(zip, indice, 0);
    if (!f) fallo_zip(zip);
    Bytes datos;
    datos.reserve(static_cast<std::size_t>(declarado));  // one buffer, no copies as it grows
    std::uint8_t bufer[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(f, bufer, sizeof bufer);
        if (n < 0) {
            const std::string mensaje = zip_error_strerror(zip_file_get_error(f));
            zip_fclose(f);
            OPENSSL_cleanse(bufer, sizeof bufer);
            throw ErrorZip(mensaje);
        }
        if (n == 0) break;
        // Inflating past the declared size: a crafted member that would fill the memory.
        if (static_cast<std::uint64_t>(n) > declarado - datos.size()) {
            zip_fclose(f);
            OPENSSL_cleanse(bufer, sizeof bufer);
            throw cifrado::ErrorCifrado("formato");
        }
        datos.insert(datos.end(), bufer, bufer + n);
    }
    OPENSSL_cleanse(bufer, sizeof bufer);
    if (zip_fclose(f) != 0) fallo_zip(zip);
    return datos;
}

zip_uint64_t indice_de(zip_t* zip, const char* nombre) {
    const zip_int64_t indice = zip_name_locate(zip, nombre, 0);
    if (indice < 0) throw ErrorBusqueda(std::string("falta el miembro ") + nombre);
    return static_cast<zip_uint64_t>(indice);
}

// The opening proper; abrir turns a lack of memory into a refusal.
Contenido abrir_respaldo(const fs::path& ruta, const std::string& contrasena) {
    Bytes datos;
    try {
        datos = archivos::leer(ruta, MAX_RESPALDO);  // the size is checked before reading
    } catch (const ErrorValor&) {
        throw cifrado::ErrorCifrado("formato");
    }
    if (datos.size() < MAGIA.size() || !std::equal(MAGIA.begin(), MAGIA.end(), datos.begin()))
        throw cifrado::ErrorCifrado("formato");
    if (datos.size() < MINIMO) throw cifrado::ErrorCifrado("formato");

    const Bytes sal(datos.begin() + 5, datos.begin() + 5 + LARGO_SAL);
    Bytes llave = acceso::derivar_llave(contrasena, sal);
    Borrado borrado_llave{llave};
    // The envelope is cut out in place: a backup may be large, and a second copy is not needed.
    datos.erase(datos.begin(), datos.begin() + 5 + LARGO_SAL);
    Bytes plano = cifrado::descifrar(llave, datos, MAGIA);
    datos = Bytes{};
    Borrado borrado_plano{plano};

    zip_error_t error;
    zip_error_init(&error);
    Fuente fuente(zip_source_buffer_create(plano.empty() ? nullptr : plano.data(), plano.size(), 0, &error));
    if (!fuente) fallo_zip(&error);
    Zip zip(zip_open_from_source(fuente.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) fallo_zip(&error);
    fuente.release();  // the archive owns its source now

    // The members that are kept, and what they declare together, before any is inflated.
    const zip_uint64_t i_llave = indice_de(zip.get(), "llave");
    const zip_uint64_t i_db = indice_de(zip.get(), "tarvelinco.db");
    std::vector<std::pair<std::string, zip_uint64_t>> recibos;
    const zip_int64_t cuenta = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < cuenta; ++i) {
        const char* crudo = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
        if (!crudo) fallo_zip(zip.get());
        const std::string nombre = crudo;
        if (!empieza(nombre, CARPETA_ZIP)) continue;
        std::string archivo = nombre.substr(CARPETA_ZIP.size());
        if (!es_recibo(archivo)) continue;
        recibos.emplace_back(std::move(archivo), static_cast<zip_uint64_t>(i));
    }
    std::uint64_t total = 0;
    const auto sumar = [&](zip_uint64_t indice) {
        const std::uint64_t t = tamano_declarado(zip.get(), indice);
        if (t > MAX_CONTENIDO - total) throw cifrado::ErrorCifrado("formato");
        total += t;
    };
    sumar(i_llave);
    sumar(i_db);
    for (const auto& [archivo, indice] : recibos) sumar(indice);

    Bytes maestra = leer_miembro(zip.get(), i_llave);
    // Wiped if a later member fails; once moved into the result this holds nothing.
    Borrado borrado_maestra{maestra};
    Bytes imagen = leer_miembro(zip.get(), i_db);
    std::map<std::string, Bytes> tickets;
    for (const auto& [archivo, indice] : recibos) tickets[archivo] = leer_miembro(zip.get(), indice);
    return Contenido(std::move(maestra), std::move(imagen), std::move(tickets));
}

}  // namespace

Contenido::Contenido(Bytes maestra, Bytes db, std::map<std::string, Bytes> tickets)
    : maestra(std::move(maestra)), db(std::move(db)), tickets(std::move(tickets)) {}

Contenido::~Contenido() { borrar(maestra); }

bool es_recibo(const std::string& nombre) {
    return nombre.size() >= 6 && empieza(nombre, "Q-") && termina(nombre, ".tlk") &&
           nombre.find('/') == std::string::npos && nombre.find('\\') == std::string::npos;
}

fs::path temporal(const fs::path& carpeta, tiempo::Momento ahora) {
    return archivos::hermano(carpeta / nombre_respaldo(ahora));
}

Bytes _serializar(db::Conexion& con) {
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

Paquete preparar(db::Conexion& con, const fs::path& tickets, const Bytes& maestra, const Bytes& sal,
                 const Bytes& llave) {
    Paquete p;
    p.imagen = _serializar(con);

    // Receipt files are taken by the same exact-case rule that a restore accepts, so that
    // nothing backed up is dropped when it comes back.
    if (fs::is_directory(tickets)) {
        for (const fs::directory_entry& e : fs::directory_iterator(tickets)) {
            const std::string nombre = e.path().filename().string();
            if (es_recibo(nombre) && e.is_regular_file()) p.recibos.emplace_back(nombre, Bytes{});
        }
        std::sort(p.recibos.begin(), p.recibos.end());
        for (auto& [nombre, datos] : p.recibos) datos = archivos::leer(tickets / nombre);
    }
    p.maestra = maestra;
    p.sal = sal;
    p.llave = llave;
    return p;
}

fs::path crear(db::Conexion& con, const fs::path& tickets, const Bytes& maestra, const Bytes& sal,
               const Bytes& llave, const fs::path& carpeta, tiempo::Momento ahora, bool podar) {
    Paquete paquete = preparar(con, tickets, maestra, sal, llave);
    paquete.podar = podar;
    return escribir(paquete, carpeta, ahora);
}

fs::path escribir(const Paquete& paquete, const fs::path& carpeta, tiempo::Momento ahora) {
    std::vector<std::pair<std::string, const Bytes*>> miembros = {{"tarvelinco.db", &paquete.imagen},
                                                                  {"llave", &paquete.maestra}};
    for (const auto& [nombre, datos] : paquete.recibos) miembros.emplace_back(CARPETA_ZIP + nombre, &datos);
    Bytes archivo = archivar(miembros);
    Borrado borrado_archivo{archivo};  // it holds the master key in the clear

    Bytes bytes = MAGIA;
    bytes.insert(bytes.end(), paquete.sal.begin(), paquete.sal.end());
    const Bytes sobre = cifrado::cifrar(paquete.llave, archivo, MAGIA);
    bytes.insert(bytes.end(), sobre.begin(), sobre.end());

    fs::create_directories(carpeta);
    const fs::path destino = carpeta / nombre_respaldo(ahora);
    archivos::escribir_atomico(destino, bytes);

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
    if (paquete.podar)
        for (std::size_t i = 0; i + quedan < otros.size(); ++i) borrar.push_back(otros[i].second);
    for (const std::string& nombre : borrar) {
        std::error_code ec;
        fs::remove(carpeta / nombre, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("borrar respaldo", carpeta / nombre, ec);
    }
    return destino;
}

Contenido abrir(const fs::path& ruta, const std::string& contrasena) {
    try {
        return abrir_respaldo(ruta, contrasena);
    } catch (const std::bad_alloc&) {
        // What a backup holds is bounded, but not by the memory this machine has free.
        throw cifrado::ErrorCifrado("formato");
    }
}

bool verificar(const Contenido& contenido) {
    try {
        // The connection lives in memory and closes when it leaves this block, on every path.
        db::Conexion con = db::Conexion::desde_imagen(contenido.db);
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
    for (const auto& [nombre, datos] : contenido.tickets)
        if (!es_recibo(nombre)) throw ErrorValor("nombre de recibo no válido");

    // Loading the image through SQLite proves it is a database before anything is replaced.
    const Bytes imagen = [&] {
        db::Conexion copia = db::Conexion::desde_imagen(contenido.db);
        return _serializar(copia);
    }();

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
        for (const auto& [nombre, datos] : contenido.tickets) {
            const fs::path destino = carpeta_tickets / nombre;
            recibos.emplace_back(archivos::hermano(destino, ".tmp"), destino);
            archivos::escribir_temporal(recibos.back().first, datos);
        }
        archivos::escribir_temporal(temporal_db, imagen);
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
