// The schema of the database and the migrations that bring a stored file to it.

#include <sqlite3.h>

#include <cctype>
#include <stdexcept>
#include <string>

#include "datos/db.h"
#include "datos/db_esquema.h"

namespace tarvelinco::db {

// Schema version 1. Every statement ends at the end of a line, so `partir` can cut it.
const std::string_view ESQUEMA_1 = R"sql(
CREATE TABLE ajustes (
    id INTEGER PRIMARY KEY CHECK (id IN (1, 2)),
    datos TEXT NOT NULL,
    hmac TEXT NOT NULL
);
CREATE TABLE estado (
    clave TEXT PRIMARY KEY,
    valor TEXT NOT NULL,
    hmac TEXT NOT NULL
);
CREATE TABLE personas (
    id INTEGER PRIMARY KEY,
    nombre BLOB NOT NULL,
    clave TEXT NOT NULL UNIQUE,
    activa INTEGER NOT NULL CHECK (activa IN (0, 1)),
    hmac TEXT NOT NULL
);
CREATE TABLE prestamos (
    id INTEGER PRIMARY KEY,
    avisos_por_dia INTEGER NOT NULL CHECK (avisos_por_dia IN (2, 3, 4)),
    proximo_aviso TEXT
);
-- Append-only: ascending ids are the order of the signed chain.
CREATE TABLE movimientos (
    id INTEGER PRIMARY KEY,
    prestamo_id INTEGER NOT NULL REFERENCES prestamos(id),
    tipo TEXT NOT NULL CHECK (tipo IN ('prestamo', 'abono', 'ajuste')),
    monto INTEGER NOT NULL,
    persona_id INTEGER NOT NULL REFERENCES personas(id),
    creado TEXT NOT NULL,
    creado_utc TEXT NOT NULL,
    motivo BLOB,
    hmac TEXT NOT NULL
);
CREATE INDEX movimientos_prestamo ON movimientos(prestamo_id);
CREATE INDEX movimientos_creado ON movimientos(creado);
CREATE TRIGGER movimientos_sin_update BEFORE UPDATE ON movimientos FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'movimientos: solo agregar');
END;
CREATE TRIGGER movimientos_sin_delete BEFORE DELETE ON movimientos FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'movimientos: solo agregar');
END;
CREATE TABLE clientes (
    id INTEGER PRIMARY KEY,
    nombre BLOB NOT NULL,
    falta BLOB NOT NULL,
    etapa INTEGER NOT NULL CHECK (etapa IN (1, 2, 3)),
    marcado INTEGER NOT NULL DEFAULT 0,
    creado TEXT NOT NULL,
    actualizado TEXT NOT NULL
);
CREATE TABLE tickets (
    folio TEXT PRIMARY KEY,
    inicio TEXT NOT NULL,
    fin TEXT NOT NULL,
    codigo TEXT NOT NULL,
    final INTEGER NOT NULL,
    creado TEXT NOT NULL,
    hmac TEXT NOT NULL
);
)sql";

// Keyed by the version each script reaches. `migrar` looks up every step in turn, so raising
// VERSION_ESQUEMA without adding an entry here makes it throw.
const std::map<int, std::string_view> MIGRACIONES = {{1, ESQUEMA_1}};

std::int64_t _rechazar_si_mas_nueva(Conexion& con) {
    const auto fila = con.uno("PRAGMA user_version");
    const std::int64_t actual = fila ? std::get<std::int64_t>(fila->en(0)) : 0;
    if (actual > VERSION_ESQUEMA) throw std::runtime_error("Base de datos de una versión más nueva");
    return actual;
}

// A stored 0 runs the loop once, for version 1; a stored 1 skips it. If a step fails, the steps
// committed before it stay and the next call resumes from there. Call it with no transaction open,
// because SQLite does not nest BEGIN.
void migrar(Conexion& con) {
    const std::int64_t actual = _rechazar_si_mas_nueva(con);
    for (std::int64_t v = actual + 1; v <= VERSION_ESQUEMA; ++v) {
        con.ejecutar("BEGIN IMMEDIATE");
        try {
            const auto it = MIGRACIONES.find(static_cast<int>(v));
            if (it == MIGRACIONES.end())
                throw std::out_of_range("sin migración para la versión " + std::to_string(v));
            // `ejecutar` refuses text holding two statements, so the script is cut first.
            for (const std::string& sentencia : partir(it->second)) con.ejecutar(sentencia);
            // The version is a number this program produces itself, never outside input.
            con.ejecutar("PRAGMA user_version = " + std::to_string(v));
            // The version number is part of the same transaction, so the tables and the number
            // that announces them are stored together or not at all.
            con.ejecutar("COMMIT");
        } catch (...) {
            // SQLite ends the transaction by itself on some errors; a ROLLBACK then would fail and
            // hide the original exception.
            if (con.en_transaccion()) con.ejecutar("ROLLBACK");
            throw;
        }
    }
}

// Gathers lines until SQLite finds the statement complete, so cuts fall only at line ends: two
// statements sharing a line stay in one piece.
std::vector<std::string> partir(std::string_view sql) {
    std::vector<std::string> sentencias;
    std::string pendiente;
    bool hay_pendiente = false;
    std::size_t inicio = 0;
    // With "A;\n" the last pass starts at 3, the size, sees an empty line and moves to 4, which
    // ends the loop.
    while (inicio <= sql.size()) {
        std::size_t fin = sql.find_first_of("\r\n", inicio);
        if (fin == std::string_view::npos) fin = sql.size();
        const std::string_view linea = sql.substr(inicio, fin - inicio);
        std::size_t siguiente = fin + 1;
        if (fin < sql.size() && sql[fin] == '\r' && fin + 1 < sql.size() && sql[fin + 1] == '\n') ++siguiente;
        inicio = siguiente;

        bool vacia = true;
        for (char c : linea)
            if (!std::isspace(static_cast<unsigned char>(c))) vacia = false;
        if (vacia) continue;
        // The line break must go back in: without it the "--" comment above movimientos would
        // swallow its CREATE TABLE.
        if (hay_pendiente) pendiente += '\n';
        pendiente += linea;
        hay_pendiente = true;
        // A semicolon inside a trigger body does not count as the end: movimientos_sin_update is
        // cut at "END;", not after its SELECT.
        if (sqlite3_complete(pendiente.c_str())) {
            sentencias.push_back(std::move(pendiente));
            pendiente.clear();
            hay_pendiente = false;
        }
    }
    return sentencias;
}
}  // namespace tarvelinco::db
