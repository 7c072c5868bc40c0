#pragma once
// Backup files: the database image, the receipt files and the master key in one zip archive,
// sealed with the key derived from the recovery password. Nothing of a backup is ever written
// unencrypted.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/errores.h"
#include "core/tiempo.h"
#include "datos/db.h"

namespace tarvelinco::respaldo {

extern const Bytes MAGIA;                           // "TLKR1": first bytes and associated data
constexpr int CONSERVAR = 30;                       // backup files kept after each new one
constexpr std::uintmax_t MAX_RESPALDO = 200000000;  // largest backup file that is opened
// Most that the members of an opened backup may hold once inflated, each and together. The
// program's own backups hold sealed receipts and a database of sealed values, which deflate
// barely shrinks, so a file it wrote within MAX_RESPALDO stays far below.
constexpr std::uintmax_t MAX_CONTENIDO = 2 * MAX_RESPALDO;

// An opened backup. The master key is wiped when the record dies.
struct Contenido {
    Bytes maestra;                         // member "llave"
    Bytes db;                              // member "tarvelinco.db", a database image
    std::map<std::string, Bytes> tickets;  // receipt file name → its sealed bytes

    Contenido(Bytes maestra, Bytes db, std::map<std::string, Bytes> tickets);
    Contenido(const Contenido&) = default;
    Contenido(Contenido&&) = default;
    Contenido& operator=(const Contenido&) = default;
    Contenido& operator=(Contenido&&) = default;
    ~Contenido();
};

// True for a receipt file name: "Q-" … ".tlk", exact case, no folder part.
bool es_recibo(const std::string& nombre);

// Where the backup made at `ahora` stands in `carpeta` while it is written, before it takes its
// name: "respaldo-YYYYMMDD-HHMMSS.tmp".
std::filesystem::path temporal(const std::filesystem::path& carpeta, tiempo::Momento ahora);

// The image of con's main database, with header bytes 18 and 19 set to 1 (rollback journal).
Bytes _serializar(db::Conexion& con);

// What a backup takes from the live store: the database image and the receipt files, read on
// the thread that owns the connection, with copies of the keys, and whether older backups may
// go (not once the data were found tampered with: the backups from before must outlive it).
// The keys are wiped when it dies. The service makes it (Servicio::preparar_respaldo).
struct Paquete {
    Bytes imagen;
    std::vector<std::pair<std::string, Bytes>> recibos;  // file name → bytes, names ascending
    Bytes maestra;
    Bytes sal;
    Bytes llave;
    bool podar = true;

    Paquete() = default;
    Paquete(const Paquete&) = delete;
    Paquete(Paquete&&) = default;
    Paquete& operator=(const Paquete&) = delete;
    Paquete& operator=(Paquete&&) = default;
    ~Paquete();
};

// Reads what crear packs: the image of `con` and the receipt files of `tickets`.
Paquete preparar(db::Conexion& con, const std::filesystem::path& tickets, const Bytes& maestra,
                 const Bytes& sal, const Bytes& llave);

// Packs, seals and writes a prepared backup, removes the temporaries of backups cut short, then
// prunes when the package allows it; the rest of crear. It uses no connection, so it may run on
// a thread of its own.
std::filesystem::path escribir(const Paquete& paquete, const std::filesystem::path& carpeta,
                               tiempo::Momento ahora);

// Writes "respaldo-YYYYMMDD-HHMMSS.tlkr" into `carpeta` and keeps the CONSERVAR newest backups
// there (the new one always among them). Returns the new file's path. With `podar` false no
// older backup is removed (the data were found tampered with: the backups from before must
// outlive it). Leftover temporaries ("respaldo-….tmp") are removed either way.
std::filesystem::path crear(db::Conexion& con, const std::filesystem::path& tickets, const Bytes& maestra,
                            const Bytes& sal, const Bytes& llave, const std::filesystem::path& carpeta,
                            tiempo::Momento ahora, bool podar = true);

// Reads and decrypts a backup file with the recovery password. A damaged file or a wrong
// password ends in cifrado::ErrorCifrado; a bad archive in ErrorZip; a missing member in
// ErrorBusqueda. Members that declare, or inflate to, more than MAX_CONTENIDO in all, or more
// than they declare, and a lack of memory while reading, end in ErrorCifrado("formato"):
// nothing of a crafted archive is held beyond that bound.
Contenido abrir(const std::filesystem::path& ruta, const std::string& contrasena);

// Whether the backup may be applied: its database, opened in memory with the backup's own
// master key, holds settings and an intact movement chain. A non-database, a master key that is
// not 32 bytes or a malformed value gives false; nothing is written anywhere.
bool verificar(const Contenido& contenido);

// Writes the backup's receipt files and its database under temporary names, removes the
// database's "-wal" and "-shm" companions, then renames the database and the receipt files
// over the live ones. Until the database's rename nothing live has changed. Refuses
// (std::filesystem::filesystem_error, "device or resource busy") while this program holds a
// connection to `ruta_db`. Does not touch the master key.
void aplicar(const Contenido& contenido, const std::filesystem::path& ruta_db,
             const std::filesystem::path& carpeta_tickets);

}  // namespace tarvelinco::respaldo
