/*
 * Wraps SQLite connections, statements and rows so that failures come out as exceptions and
 * handles are freed by destructors. A Conexion hands out its handle through _abierta, which checks
 * that it is open and used on its own thread; a Sentencia then prepares, binds, steps and
 * finalises. Rows come back as Fila, which owns copies, or through Cursor, which reads straight
 * from SQLite's memory. Connections to files also count themselves in a process-wide registry,
 * which hay_conexion asks.
 */
#include "datos/db.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "datos/db_esquema.h"

namespace tarvelinco::db {

namespace fs = std::filesystem;

namespace {

// Database files this process holds open, so a restore can refuse to replace one in use
// (Linux lets an open database be unlinked and replaced, which corrupts it).
std::mutex registro_mutex;
// Callers hold registro_mutex while they use the map. It counts connections per key, since one
// file may be open more than once.
std::map<std::string, int>& registro_abiertas() {
    static std::map<std::string, int> abiertas;
    return abiertas;
}

std::string clave_registro(const fs::path& ruta) {
    std::error_code ec;
    fs::path absoluta = fs::absolute(ruta, ec);
    if (ec) return ruta.string();
    // Resolves symbolic links and dots, so different spellings of one existing file share a key
    // and a count.
    fs::path canonica = fs::weakly_canonical(absoluta, ec);
    return ec ? absoluta.lexically_normal().string() : canonica.string();
}

void registrar(const std::string& clave) {
    // An empty key belongs to a connection without a file, or to one already closed or moved from.
    if (clave.empty()) return;
    std::lock_guard<std::mutex> cerrojo(registro_mutex);
    ++registro_abiertas()[clave];
}

void desregistrar(const std::string& clave) {
    if (clave.empty()) return;
    std::lock_guard<std::mutex> cerrojo(registro_mutex);
    auto& abiertas = registro_abiertas();
    auto it = abiertas.find(clave);
    // With two connections on a file, the first close leaves 1 and the second erases the entry;
    // hay_conexion relies on this, as it tests only for presence.
    if (it != abiertas.end() && --it->second <= 0) abiertas.erase(it);
}

// Takes code and text of the connection's latest error, so no other call on bd may come between
// the failure and this.
[[noreturn]] void fallar(sqlite3* bd) { throw ErrorBD(sqlite3_extended_errcode(bd), sqlite3_errmsg(bd)); }

// Only for calls whose success is SQLITE_OK; a step answers ROW or DONE and is judged in paso.
void comprobar(sqlite3* bd, int rc) {
    if (rc != SQLITE_OK) fallar(bd);
}

}  // namespace

// One prepared statement, finalised when it goes out of scope.
class Sentencia {  // declared in the header for Cursor
public:
    Sentencia(sqlite3* bd, std::string_view sql) : _bd(bd) {
        const char* resto = nullptr;
        if (sql.size() > static_cast<std::size_t>(INT32_MAX))
            throw ErrorBD(SQLITE_TOOBIG, "sentencia demasiado larga");
        comprobar(bd, sqlite3_prepare_v2(bd, sql.data(), static_cast<int>(sql.size()), &_st, &resto));
        // Text made only of blanks or comments prepares without error but yields no statement.
        if (_st == nullptr) throw ErrorBD(SQLITE_MISUSE, "sentencia vacía");
        // SQLite leaves the rest of the text to the caller: a second statement there is
        // refused instead of being silently skipped.
        const std::size_t usado = static_cast<std::size_t>(resto - sql.data());
        if (usado < sql.size()) {
            sqlite3_stmt* otra = nullptr;
            const int rc =
                sqlite3_prepare_v2(bd, resto, static_cast<int>(sql.size() - usado), &otra, nullptr);
            // A tail of blanks or comments yields neither statement nor error, so "SELECT 1; "
            // passes while "SELECT 1; SELECT 2" is refused.
            if (otra != nullptr || rc != SQLITE_OK) {
                sqlite3_finalize(otra);
                // The destructor does not run when the constructor throws, so both statements are
                // finalised by hand.
                sqlite3_finalize(_st);
                throw ErrorBD(SQLITE_MISUSE, "más de una sentencia");
            }
        }
    }
    Sentencia(const Sentencia&) = delete;
    Sentencia& operator=(const Sentencia&) = delete;
    ~Sentencia() { sqlite3_finalize(_st); }

    // Indices start at 1. Text and blobs are bound as SQLITE_TRANSIENT: SQLite makes its own copy,
    // so v need not outlive the call.
    void ligar(int indice, const Valor& v) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<Nulo>(v)) {
            rc = sqlite3_bind_null(_st, indice);
        } else if (const auto* e = std::get_if<std::int64_t>(&v)) {
            rc = sqlite3_bind_int64(_st, indice, *e);
        } else if (const auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(_st, indice, *d);
        } else if (const auto* t = std::get_if<std::string>(&v)) {
            rc = sqlite3_bind_text64(_st, indice, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            const Bytes& b = std::get<Bytes>(v);
            // An empty byte string stays a BLOB: a null pointer would bind NULL instead.
            rc = b.empty() ? sqlite3_bind_zeroblob(_st, indice, 0)
                           : sqlite3_bind_blob64(_st, indice, b.data(), b.size(), SQLITE_TRANSIENT);
        }
        comprobar(_bd, rc);
    }

    void ligar(const Parametros& p) {
        if (static_cast<int>(p.size()) != sqlite3_bind_parameter_count(_st))
            throw ErrorBD(SQLITE_RANGE, "número de parámetros incorrecto");
        for (std::size_t i = 0; i < p.size(); ++i) ligar(static_cast<int>(i) + 1, p[i]);
    }

    // Every placeholder bound exactly once: a name given twice, an unknown name or a
    // placeholder left unbound (it would run as NULL) is refused before the statement runs.
    void ligar(const Nombrados& p) {
        const int total = sqlite3_bind_parameter_count(_st);
        if (static_cast<int>(p.size()) != total)
            throw ErrorBD(SQLITE_RANGE, "número de parámetros incorrecto");
        std::vector<bool> ligado(static_cast<std::size_t>(total) + 1, false);
        for (const auto& [nombre, valor] : p) {
            // A bare name gets a colon: id looks up :id, while @id is taken as given. So id and
            // :id in one list count as a repeat.
            const std::string marcado =
                (!nombre.empty() && (nombre[0] == ':' || nombre[0] == '@' || nombre[0] == '$'))
                    ? nombre
                    : ":" + nombre;
            const int indice = sqlite3_bind_parameter_index(_st, marcado.c_str());
            if (indice == 0) throw ErrorBD(SQLITE_RANGE, "parámetro desconocido: " + nombre);
            if (ligado[static_cast<std::size_t>(indice)])
                throw ErrorBD(SQLITE_RANGE, "parámetro repetido: " + nombre);
            ligado[static_cast<std::size_t>(indice)] = true;
            ligar(indice, valor);
        }
        for (int i = 1; i <= total; ++i)
            if (!ligado[static_cast<std::size_t>(i)]) throw ErrorBD(SQLITE_RANGE, "parámetro sin valor");
    }

    // Steps once: true with a row ready, false when done.
    bool paso() {
        const int rc = sqlite3_step(_st);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fallar(_bd);
    }

    Fila fila() {
        // The column names are read once and shared by the rows of this statement, so a row adds
        // only its values and stays usable after the statement is gone.
        if (!_columnas) {
            auto nombres = std::make_shared<std::vector<std::string>>();
            const int n = sqlite3_column_count(_st);
            for (int i = 0; i < n; ++i) {
                const char* nombre = sqlite3_column_name(_st, i);
                nombres->emplace_back(nombre ? nombre : "");
            }
            _columnas = std::move(nombres);
        }
        std::vector<Valor> valores;
        valores.reserve(_columnas->size());
        for (int i = 0; i < static_cast<int>(_columnas->size()); ++i) {
            switch (sqlite3_column_type(_st, i)) {
                case SQLITE_INTEGER:
                    valores.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(_st, i)));
                    break;
                case SQLITE_FLOAT: valores.emplace_back(sqlite3_column_double(_st, i)); break;
                case SQLITE_TEXT: {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_st, i));
                    // Asked after the text pointer, so it is the size of the UTF-8 form. The
                    // explicit length keeps zero bytes inside the text.
                    const int n = sqlite3_column_bytes(_st, i);
                    if (p == nullptr && n > 0) throw ErrorBD(SQLITE_NOMEM, "sin memoria");
                    valores.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(n)));
                    break;
                }
                case SQLITE_BLOB: {
                    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(_st, i));
                    const int n = sqlite3_column_bytes(_st, i);
                    if (p == nullptr && n > 0) throw ErrorBD(SQLITE_NOMEM, "sin memoria");
                    // SQLite gives a null pointer for a blob of length zero, which is an empty
                    // value here and not an error.
                    valores.emplace_back(p ? Bytes(p, p + n) : Bytes{});
                    break;
                }
                default: valores.emplace_back(Nulo{});
            }
        }
        return Fila(_columnas, std::move(valores));
    }

    // Makes the statement ready for another run. A reset alone keeps the old bindings, hence the
    // separate clearing.
    void reiniciar() {
        sqlite3_reset(_st);  // its error, if any, was already raised by the step that failed
        comprobar(_bd, sqlite3_clear_bindings(_st));
    }

    sqlite3_stmt* crudo() const { return _st; }

private:
    sqlite3* _bd;
    sqlite3_stmt* _st = nullptr;
    std::shared_ptr<const std::vector<std::string>> _columnas;
};

namespace {

template <class P>
void ejecutar_con(sqlite3* bd, std::string_view sql, const P& p) {
    Sentencia s(bd, sql);
    s.ligar(p);
    while (s.paso()) {
    }
}

sqlite3* sin_conexion() { throw ErrorBD(SQLITE_MISUSE, "conexión cerrada"); }

}  // namespace

// ---- Fila ----

Fila::Fila(std::shared_ptr<const std::vector<std::string>> columnas, std::vector<Valor> valores)
    : _columnas(std::move(columnas)), _valores(std::move(valores)) {}

// Compares names exactly, case included, and the first match wins; if a join yields a name twice,
// the later column is reachable through en. The reference lives no longer than this row's values.
const Valor& Fila::operator[](std::string_view columna) const {
    for (std::size_t i = 0; i < _columnas->size(); ++i)
        if ((*_columnas)[i] == columna) return _valores[i];
    throw ErrorBD(SQLITE_RANGE, "columna desconocida: " + std::string(columna));
}

const Valor& Fila::en(std::size_t posicion) const {
    if (posicion >= _valores.size()) throw ErrorBD(SQLITE_RANGE, "columna fuera de rango");
    return _valores[posicion];
}

// Converts nothing: a real 3.0, the text "3" or NULL raises ErrorValor, while an unknown column
// raises ErrorBD.
std::int64_t Fila::entero(std::string_view c) const {
    if (const auto* e = std::get_if<std::int64_t>(&(*this)[c])) return *e;
    throw ErrorValor("columna " + std::string(c) + ": se esperaba un entero");
}

std::string Fila::texto(std::string_view c) const {
    if (const auto* t = std::get_if<std::string>(&(*this)[c])) return *t;
    throw ErrorValor("columna " + std::string(c) + ": se esperaba texto");
}

std::optional<std::string> Fila::texto_o_nulo(std::string_view c) const {
    const Valor& v = (*this)[c];
    if (std::holds_alternative<Nulo>(v)) return std::nullopt;
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    throw ErrorValor("columna " + std::string(c) + ": se esperaba texto o NULL");
}

bool Fila::es_nulo(std::string_view c) const { return std::holds_alternative<Nulo>((*this)[c]); }

const std::vector<std::string>& Fila::columnas() const { return *_columnas; }

// ---- Conexion ----

Conexion::Conexion(sqlite3* bd, std::string registro)
    : _bd(bd), _hilo(std::this_thread::get_id()), _registro(std::move(registro)) {
    registrar(_registro);
}

Conexion::Conexion(Conexion&& otra) noexcept
    : _bd(std::exchange(otra._bd, nullptr)), _hilo(otra._hilo), _registro(std::move(otra._registro)) {
    // A moved-from string has no guaranteed content; clearing it keeps the old object's cerrar
    // from taking back a registry entry that now belongs to this one.
    otra._registro.clear();
}

Conexion& Conexion::operator=(Conexion&& otra) noexcept {
    if (this != &otra) {
        cerrar();
        _bd = std::exchange(otra._bd, nullptr);
        _hilo = otra._hilo;
        _registro = std::move(otra._registro);
        otra._registro.clear();
    }
    return *this;
}

Conexion::~Conexion() { cerrar(); }

// Can be called again without effect, as handle and key are emptied. sqlite3_close_v2 accepts a
// connection with open statements, such as a living Cursor's, and frees it once the last is
// finalised.
void Conexion::cerrar() {
    if (_bd != nullptr) {
        sqlite3_close_v2(_bd);
        _bd = nullptr;
    }
    desregistrar(_registro);
    _registro.clear();
}

Conexion Conexion::abrir(const fs::path& ruta) {
    const std::string nombre = ruta.string();
    const bool memoria = nombre == ":memory:";
    sqlite3* bd = nullptr;
    const int rc = sqlite3_open_v2(nombre.c_str(), &bd,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that carries the error and must be closed;
        // code and text are copied out before that.
        const int codigo = bd ? sqlite3_extended_errcode(bd) : rc;
        const std::string mensaje = bd ? sqlite3_errmsg(bd) : sqlite3_errstr(rc);
        sqlite3_close_v2(bd);
        throw ErrorBD(codigo, mensaje);
    }
    // con owns the handle from here, so an exception in a later step closes it. An in-memory
    // database gets an empty key and stays out of the registry.
    Conexion con(bd, memoria ? std::string() : clave_registro(ruta));
    sqlite3_extended_result_codes(bd, 1);
    comprobar(bd, sqlite3_busy_timeout(bd, 10000));
    // This setting belongs to the connection, not the file, and has no effect inside a
    // transaction, so it is made on each open and before migrar.
    con.ejecutar("PRAGMA foreign_keys = ON");
    con.ejecutar("PRAGMA secure_delete = ON");
    // Switching to WAL rewrites the file header, so a file of a newer version is refused
    // before that: it must stay exactly as the newer program left it.
    _rechazar_si_mas_nueva(con);
    if (!memoria) con.ejecutar("PRAGMA journal_mode = WAL");
    con.ejecutar("PRAGMA synchronous = FULL");
    migrar(con);
    return con;
}

Conexion Conexion::desde_imagen(const Bytes& imagen) {
    sqlite3* bd = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &bd,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(bd);
        throw ErrorBD(rc, sqlite3_errstr(rc));
    }
    Conexion con(bd);
    sqlite3_extended_result_codes(bd, 1);
    // SQLite takes ownership of a buffer from its own allocator and frees it on close.
    const auto n = static_cast<sqlite3_int64>(imagen.size());
    // sqlite3_malloc64 returns null for size 0, which would look like lack of memory, so an empty
    // image still asks for one byte.
    auto* copia = static_cast<unsigned char*>(sqlite3_malloc64(imagen.empty() ? 1 : imagen.size()));
    if (copia == nullptr) throw ErrorBD(SQLITE_NOMEM, "sin memoria");
    if (!imagen.empty()) std::memcpy(copia, imagen.data(), imagen.size());
    // With FREEONCLOSE SQLite frees the buffer even if this call fails, so it must not be freed
    // here. RESIZEABLE lets the database grow beyond n.
    comprobar(bd, sqlite3_deserialize(bd, "main", copia, n, n,
                                      SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE));
    return con;
}

namespace {

// The path as the "file:" form of SQLite's URI names wants it: every byte but the unreserved
// ones percent-encoded, so that "?", "#" or "%" in a folder's name stay part of the path.
std::string uri_de(const fs::path& ruta, const char* opciones) {
    static const char* HEX = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : fs::absolute(ruta).string()) {
        const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (letra || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            // Works byte by byte: a space becomes %20, and ñ in UTF-8 becomes %C3%B1.
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 0xF];
        }
    }
    // opciones is appended unencoded, because its "?" has to start the query part.
    return uri + opciones;
}

}  // namespace

Conexion Conexion::_abrir_uri(const fs::path& ruta, const char* opciones) {
    sqlite3* bd = nullptr;
    const int rc = sqlite3_open_v2(uri_de(ruta, opciones).c_str(), &bd,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const int codigo = bd ? sqlite3_extended_errcode(bd) : rc;
        const std::string mensaje = bd ? sqlite3_errmsg(bd) : sqlite3_errstr(rc);
        sqlite3_close_v2(bd);
        throw ErrorBD(codigo, mensaje);
    }
    sqlite3_extended_result_codes(bd, 1);
    // Readers are registered too, so hay_conexion reports them like writers.
    return Conexion(bd, clave_registro(ruta));
}

Conexion Conexion::solo_lectura(const fs::path& ruta) {
    // immutable=1 makes SQLite skip locking and change detection, so the file must not change
    // while this connection is open.
    Conexion con = _abrir_uri(ruta, "?immutable=1");
    sqlite3_limit(con._bd, SQLITE_LIMIT_LENGTH, MAX_VALOR_LEIDO);
    return con;
}

Conexion Conexion::abrir_lectura(const fs::path& ruta) {
    // Read-only but not immutable: it takes the usual shared locks and reads the write-ahead
    // log, so each read transaction sees the last committed state of the live file.
    Conexion con = _abrir_uri(ruta, "?mode=ro");
    comprobar(con._bd, sqlite3_busy_timeout(con._bd, 10000));
    return con;
}

// The resolved path used as registry key; empty for an in-memory, closed or moved-from connection.
std::filesystem::path Conexion::ruta() const { return _registro; }

void Conexion::ejecutar(std::string_view sql, const Parametros& p) { ejecutar_con(_abierta(), sql, p); }

void Conexion::ejecutar(std::string_view sql, const Nombrados& p) { ejecutar_con(_abierta(), sql, p); }

std::vector<Fila> Conexion::consultar(std::string_view sql, const Parametros& p) {
    std::vector<Fila> filas;
    recorrer(sql, p, [&](const Fila& f) {
        filas.push_back(f);
        return true;
    });
    return filas;
}

// Returning false after the first row stops recorrer, so further rows are not read; without a row
// the result is nullopt.
std::optional<Fila> Conexion::uno(std::string_view sql, const Parametros& p) {
    std::optional<Fila> primera;
    recorrer(sql, p, [&](const Fila& f) {
        primera = f;
        return false;
    });
    return primera;
}

// Passes rows to f one by one until it returns false. The statement stays open while f runs and is
// finalised on leaving, also when f throws.
void Conexion::recorrer(std::string_view sql, const Parametros& p,
                        const std::function<bool(const Fila&)>& f) {
    Sentencia s(_abierta(), sql);
    s.ligar(p);
    while (s.paso()) {
        if (!f(s.fila())) break;
    }
}

// Connections are opened with SQLITE_OPEN_NOMUTEX, so SQLite does not guard them against use from
// two threads; this check ties them to the thread that created them. Moving a Conexion keeps that
// first thread.
sqlite3* Conexion::_abierta() const {
    if (_bd == nullptr) return sin_conexion();
    if (std::this_thread::get_id() != _hilo) throw ErrorBD(SQLITE_MISUSE, "conexión de otro hilo");
    return _bd;
}

// A closed connection answers 0 here and in the two counters below instead of throwing; use from
// another thread still throws.
std::int64_t Conexion::ultimo_id() const { return _bd ? sqlite3_last_insert_rowid(_abierta()) : 0; }

std::int64_t Conexion::cambios() const { return _bd ? sqlite3_changes64(_abierta()) : 0; }

std::int64_t Conexion::cambios_totales() const { return _bd ? sqlite3_total_changes64(_abierta()) : 0; }

// The value changes when another connection commits to the file, not through this one's own
// writes. Compare only values read on the same connection.
std::int64_t Conexion::version_datos() {
    Sentencia s(_abierta(), "PRAGMA data_version");
    if (!s.paso()) throw ErrorBD(SQLITE_ERROR, "data_version sin valor");
    return sqlite3_column_int64(s.crudo(), 0);
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so 0 means an
// open transaction.
bool Conexion::en_transaccion() const { return _bd != nullptr && sqlite3_get_autocommit(_abierta()) == 0; }

bool Conexion::de_escritura() const { return _bd != nullptr && sqlite3_db_readonly(_abierta(), "main") == 0; }

sqlite3* Conexion::crudo() { return _abierta(); }

// ---- Cursor

Cursor::Cursor(Conexion& con, std::string_view sql, const Parametros& p)
    : _s(std::make_unique<Sentencia>(con.crudo(), sql)) {
    _s->ligar(p);
}

Cursor::~Cursor() = default;

bool Cursor::siguiente() { return _s->paso(); }

void Cursor::reiniciar(const Parametros& p) {
    // The reset must come before binding: SQLite refuses new values for a statement still part way
    // through its rows.
    _s->reiniciar();
    _s->ligar(p);
}

// Ask before entero, texto or bytes on the same column: those may convert the value, after which
// SQLite no longer defines its type.
Clase Cursor::clase(int columna) const {
    switch (sqlite3_column_type(_s->crudo(), columna)) {
        case SQLITE_INTEGER: return Clase::entero;
        case SQLITE_FLOAT: return Clase::real;
        case SQLITE_TEXT: return Clase::texto;
        case SQLITE_BLOB: return Clase::blob;
        default: return Clase::nulo;
    }
}

// Unlike Fila::entero this does not check the type: SQLite converts, and NULL gives 0.
std::int64_t Cursor::entero(int columna) const { return sqlite3_column_int64(_s->crudo(), columna); }

// The view points into SQLite's memory and is lost with the next siguiente or reiniciar, or with
// the Cursor. NULL and empty text both come out empty; clase tells them apart.
std::string_view Cursor::texto(int columna) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_s->crudo(), columna));
    const int n = sqlite3_column_bytes(_s->crudo(), columna);
    if (p == nullptr && n > 0) throw ErrorBD(SQLITE_NOMEM, "sin memoria");
    return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

// The pointer lives as briefly as the view from texto. An empty blob gives a null pointer and size
// 0.
std::pair<const std::uint8_t*, std::size_t> Cursor::bytes(int columna) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(_s->crudo(), columna));
    const int n = sqlite3_column_bytes(_s->crudo(), columna);
    if (p == nullptr && n > 0) throw ErrorBD(SQLITE_NOMEM, "sin memoria");
    return {p, static_cast<std::size_t>(n)};
}

// Sees connections of this process only, and the answer holds just for the moment of the call,
// since another thread may open the file right after.
bool hay_conexion(const fs::path& ruta) {
    const std::string clave = clave_registro(ruta);
    std::lock_guard<std::mutex> cerrojo(registro_mutex);
    return registro_abiertas().count(clave) > 0;
}

}  // namespace tarvelinco::db
