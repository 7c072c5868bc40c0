#pragma once
// Backup files: the database image, the receipt files and the master key in one zip archive,
// sealed with the key derived from the recovery password. The archive itself is never written
// unencrypted; opening one writes only its database and its still-sealed receipts.

#include <cstdint>
#include <filesystem>
#include <functional>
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
// Most members an opened backup's archive may count: as many as a zip archive counts without
// its 64-bit extension. Two members and 65,533 receipts are 2,700 years of fortnights.
constexpr std::uint64_t MAX_MIEMBROS = 65535;
// Most bytes its central directory may take: 128 an entry, twice what a receipt's needs.
constexpr std::uint64_t MAX_DIRECTORIO = MAX_MIEMBROS * 128;

// An opened backup: the master key in memory; the database and the receipt files inflated into
// files of `carpeta` (the receipts still sealed, as stored). The record owns that folder and
// removes it with everything in it when it dies, unless `soltar` was called first. The master
// key is wiped when the record dies.
struct Contenido {
    Bytes maestra;                                         // member "llave"
    std::filesystem::path db;                              // member "tarvelinco.db", in its file
    std::map<std::string, std::filesystem::path> tickets;  // receipt file name → its file
    std::filesystem::path carpeta;                         // holds the files above

    Contenido(Bytes maestra, std::filesystem::path db, std::map<std::string, std::filesystem::path> tickets,
              std::filesystem::path carpeta);
    Contenido(Contenido&& otro) noexcept;
    Contenido& operator=(Contenido&&) = delete;
    Contenido(const Contenido&) = delete;
    Contenido& operator=(const Contenido&) = delete;
    ~Contenido();
    // The folder is no longer removed with the record: whoever took its files keeps it.
    void soltar() { _propia = false; }

private:
    bool _propia = true;
};

// True for a receipt file name: "Q-" … ".tlk", exact case, no folder part.
bool es_recibo(const std::string& nombre);

// Where the backup made at `ahora` stands in `carpeta` while it is written, before it takes its
// name: "respaldo-YYYYMMDD-HHMMSS.tmp".
std::filesystem::path temporal(const std::filesystem::path& carpeta, tiempo::Momento ahora);
// The name it takes once written whole: "respaldo-YYYYMMDD-HHMMSS.tlkr".
std::filesystem::path destino(const std::filesystem::path& carpeta, tiempo::Momento ahora);

// The image of con's main database, with header bytes 18 and 19 set to 1 (rollback journal).
Bytes serializar(db::Conexion& con);

// What a backup of the live store needs, handed from the thread that owns the store's connection
// to the one that writes the file: where the database and the receipt files are, copies of the
// keys, and whether older backups may go (not once the data were found tampered with: the
// backups from before must outlive it). It holds no data of the store. The keys are wiped when
// it dies. The service makes it (Servicio::preparar_respaldo).
struct Paquete {
    std::filesystem::path db;       // the live database file
    std::filesystem::path tickets;  // the receipts' folder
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

// Told the new file's path as soon as the backup has its final name, before the folder's sync
// and the pruning: from then on it is whole in the folder, whatever those do.
using Llegada = std::function<void(const std::filesystem::path&)>;

// Writes the backup that `paquete` describes, as crear does, on any thread: it opens a
// read-only connection of its own to the live database (db::Conexion::abrir_lectura), so the
// copy is one committed state however the store's own connection writes meanwhile, and reads
// the receipt files there too. It shares nothing with the store's connection. `al_llegar`, when
// set, runs on this thread once the file has its name.
std::filesystem::path escribir(const Paquete& paquete, const std::filesystem::path& carpeta,
                               tiempo::Momento ahora, const Llegada& al_llegar = {});

// Writes "respaldo-YYYYMMDD-HHMMSS.tlkr" into `carpeta` and keeps the CONSERVAR newest backups
// there (the new one always among them). Returns the new file's path. With `podar` false no
// older backup is removed (the data were found tampered with: the backups from before must
// outlive it). Leftover temporaries ("respaldo-….tmp") are removed either way.
std::filesystem::path crear(db::Conexion& con, const std::filesystem::path& tickets, const Bytes& maestra,
                            const Bytes& sal, const Bytes& llave, const std::filesystem::path& carpeta,
                            tiempo::Momento ahora, bool podar = true);

// Reads and decrypts a backup file with the recovery password, inflating its database and
// receipt members into files of `carpeta`, which must not exist: it is created (private to the
// user) and removed again when opening fails. Memory stays bounded whatever the file holds:
// the sealed archive is copied into `carpeta` while its tag is checked and then decrypted from
// that copy piece by piece as the archive is read, and each member is inflated straight into its
// file. A damaged file or a wrong password ends in cifrado::ErrorCifrado; a bad archive in
// ErrorZip; a missing member in ErrorBusqueda. More than MAX_MIEMBROS members or a central
// directory of more than MAX_DIRECTORIO bytes (seen before the archive reader loads it), members
// that declare, or inflate to, more than MAX_CONTENIDO in all, or more than they declare, and a
// lack of memory end in ErrorCifrado("formato"). Of a member "llave" longer than a master key
// only its first 33 bytes are kept: enough for verificar to refuse it. Failures to
// write into `carpeta` are the file system's errors.
Contenido abrir(const std::filesystem::path& ruta, const std::string& contrasena,
                const std::filesystem::path& carpeta);

// Whether the backup may be applied: its database, opened where abrir inflated it with a
// connection that cannot write it (db::Conexion::solo_lectura), holds settings and an intact
// movement chain under the backup's own master key. A non-database, a master key that is not
// 32 bytes, a value too long to read or a malformed value gives false. Nothing is written
// anywhere: the check's audit lines stay in a sink in memory.
bool verificar(const Contenido& contenido);

// Copies the backup's receipt files and database under temporary names beside the live ones,
// removes the database's "-wal" and "-shm" companions, then renames the database and the
// receipt files over the live ones. Before anything is copied it refuses
// (std::filesystem::filesystem_error, "device or resource busy") while this program holds a
// connection to `ruta_db`, a receipt name that is not one (ErrorValor) and a database that
// SQLite cannot read (db::ErrorBD). A failure before the database's rename leaves the live
// database (its companions aside) and its receipts as they were, its temporaries removed; the
// opened backup stays as it was either way, so a failed apply can be run again. Does not touch
// the master key. This is the plain apply: the program's own restore goes through
// restauracion::reemplazar_datos, which moves the files that abrir wrote into place with a
// swap that survives a kill at any point.
void aplicar(const Contenido& contenido, const std::filesystem::path& ruta_db,
             const std::filesystem::path& carpeta_tickets);

}  // namespace tarvelinco::respaldo
