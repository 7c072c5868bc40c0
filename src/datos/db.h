#pragma once
// The program's SQLite database: connection with fixed settings, schema and migrations, rows
// read by column name. No other module calls SQLite directly (the backups use `crudo`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/errores.h"

struct sqlite3;

namespace tarvelinco::db {

// A failure reported by SQLite; `codigo` is its extended result code.
struct ErrorBD : std::runtime_error {
    ErrorBD(int codigo, const std::string& mensaje) : std::runtime_error(mensaje), codigo(codigo) {}
    int codigo;
};

using Nulo = std::monostate;
using Valor = std::variant<Nulo, std::int64_t, double, std::string, Bytes>;  // keeps SQLite's type

class Fila {  // one result row, read by column name
public:
    Fila(std::shared_ptr<const std::vector<std::string>> columnas, std::vector<Valor> valores);
    const Valor& operator[](std::string_view columna) const;  // unknown column → ErrorBD
    const Valor& en(std::size_t posicion) const;              // by position; out of range → ErrorBD
    std::int64_t entero(std::string_view c) const;            // INTEGER only, else ErrorValor
    std::string texto(std::string_view c) const;              // TEXT only, else ErrorValor
    std::optional<std::string> texto_o_nulo(std::string_view c) const;  // NULL or TEXT
    bool es_nulo(std::string_view c) const;
    const std::vector<std::string>& columnas() const;

private:
    std::shared_ptr<const std::vector<std::string>> _columnas;
    std::vector<Valor> _valores;
};

// The storage class of a stored value, as SQLite keeps it.
enum class Clase { entero, real, texto, blob, nulo };

using Parametros = std::vector<Valor>;                         // "?" placeholders, in order
using Nombrados = std::vector<std::pair<std::string, Valor>>;  // ":name" placeholders

constexpr int VERSION_ESQUEMA = 1;
// Far above any value the program stores (settings, names, sealed reasons are a few KiB).
constexpr int MAX_VALOR_LEIDO = 1 << 20;
extern const std::string_view ESQUEMA_1;                   // creates schema version 1
extern const std::map<int, std::string_view> MIGRACIONES;  // version → script reaching it

// RAII, move-only; fixed settings applied on open. Opened without SQLite's own mutex: only the
// thread that opened a connection may use it, and any other is refused (SQLITE_MISUSE) before
// SQLite is reached. Another thread reads through a connection it opens itself.
class Conexion {
public:
    // Opens (creating when missing) with autocommit, 10 s busy timeout, foreign keys, secure
    // delete, WAL (not for ":memory:") and synchronous FULL, then migrates the schema.
    static Conexion abrir(const std::filesystem::path& ruta);
    // A private in-memory database loaded from a database image; its writes stay in memory.
    static Conexion desde_imagen(const Bytes& imagen);
    // An existing database file that nothing done through the connection can change: opened
    // read-only and immutable (no lock, no journal, no companion file), no pragma, no
    // migration. A value longer than MAX_VALOR_LEIDO is refused (SQLITE_TOOBIG) instead of
    // being read into memory. For checking a backup's database where it was inflated.
    static Conexion solo_lectura(const std::filesystem::path& ruta);
    // A live database file read beside the connection that writes it, from another thread:
    // read-only, 10 s busy timeout, no pragma, no migration. Each read transaction sees one
    // committed state. For the backup's worker.
    static Conexion abrir_lectura(const std::filesystem::path& ruta);

    Conexion(Conexion&& otra) noexcept;
    Conexion& operator=(Conexion&& otra) noexcept;
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;
    ~Conexion();

    // Each runs exactly one statement; text holding a second statement is refused.
    void ejecutar(std::string_view sql, const Parametros& p = {});
    void ejecutar(std::string_view sql, const Nombrados& p);
    std::vector<Fila> consultar(std::string_view sql, const Parametros& p = {});
    std::optional<Fila> uno(std::string_view sql, const Parametros& p = {});  // first row or none
    // Calls f for each row without collecting them all; f returns false to stop early.
    void recorrer(std::string_view sql, const Parametros& p, const std::function<bool(const Fila&)>& f);
    std::int64_t ultimo_id() const;
    std::int64_t cambios() const;
    // Rows written by this connection since it opened, triggers included; never goes back.
    std::int64_t cambios_totales() const;
    // PRAGMA data_version: moves when another connection commits, never for this one's writes.
    std::int64_t version_datos();
    bool en_transaccion() const;
    // Whether this connection may write its database (a live file or one in memory).
    bool de_escritura() const;
    void cerrar();     // closes now; the destructor does the same
    sqlite3* crudo();  // for the backup API only
    // The database file's full path as this program registers it; empty for in-memory.
    std::filesystem::path ruta() const;

private:
    explicit Conexion(sqlite3* bd, std::string registro = {});
    static Conexion _abrir_uri(const std::filesystem::path& ruta, const char* opciones);
    sqlite3* _abierta() const;  // the open handle, on the thread that opened it; else ErrorBD
    sqlite3* _bd = nullptr;
    std::thread::id _hilo;  // the one thread that uses it
    std::string _registro;  // key in the table of open database files, empty for in-memory
};

class Sentencia;

// One statement stepped row by row, its columns read in place: for long walks that must not
// copy every row. What texto and bytes return is valid until the next step.
class Cursor {
public:
    Cursor(Conexion& con, std::string_view sql, const Parametros& p = {});
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    bool siguiente();                     // true with a row ready, false when done
    void reiniciar(const Parametros& p);  // runs the same statement again with new values
    Clase clase(int columna) const;
    std::int64_t entero(int columna) const;                                // meaningful for Clase::entero
    std::string_view texto(int columna) const;                             // meaningful for Clase::texto
    std::pair<const std::uint8_t*, std::size_t> bytes(int columna) const;  // for Clase::blob

private:
    std::unique_ptr<Sentencia> _s;
};

// True while this program holds an open connection to the database file at `ruta`.
bool hay_conexion(const std::filesystem::path& ruta);

// Brings the schema behind `con` to VERSION_ESQUEMA, one version per transaction.
void migrar(Conexion& con);
// The statements of a script, in order; text after the last complete statement is dropped.
std::vector<std::string> partir(std::string_view sql);

// Runs f inside "BEGIN IMMEDIATE" … "COMMIT"; "ROLLBACK" and rethrow on any exception (a
// failing ROLLBACK passes its own error on instead). When a transaction is already open on
// `con`, just runs f inside it.
template <class F>
auto transaccion(Conexion& con, F&& f) -> decltype(f()) {
    if (con.en_transaccion()) return f();
    con.ejecutar("BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            con.ejecutar("COMMIT");
        } else {
            decltype(f()) resultado = f();
            con.ejecutar("COMMIT");
            return resultado;
        }
    } catch (...) {
        if (con.en_transaccion()) con.ejecutar("ROLLBACK");
        throw;
    }
}

}  // namespace tarvelinco::db
