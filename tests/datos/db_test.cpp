/*
 * Drives the database layer through real SQLite files in temporary folders and through in-memory
 * databases. Opening a path creates or checks the schema, statements then run with positional or
 * named parameters, and rows come back as Fila values whose accessors check the stored type. Where
 * a test needs a file that Conexion would not produce, or must look at one without migrating it,
 * it uses the plain sqlite3 calls instead. Inner scopes matter throughout: leaving one closes its
 * connection, and the checks that follow depend on that.
 */
#include "datos/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "prueba_carpeta.h"

namespace fs = std::filesystem;
using namespace tarvelinco;
using namespace tarvelinco::db;

namespace {

// Binary mode keeps the bytes as they are, so two readings can be compared to prove a file
// untouched. A file that cannot be opened gives an empty string, not an error.
std::string leer_todo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::int64_t version(Conexion& con) { return std::get<std::int64_t>(con.uno("PRAGMA user_version")->en(0)); }

// Rowid order in sqlite_master is creation order for a fresh schema, so the result also shows the
// order in which the script ran. The filter drops SQLite's own entries, such as the automatic
// indexes behind UNIQUE columns.
std::vector<std::string> objetos(Conexion& con) {
    std::vector<std::string> nombres;
    for (const Fila& f :
         con.consultar("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"))
        nombres.push_back(f.texto("type") + " " + f.texto("name"));
    return nombres;
}

// A connection to a file with a person and a loan that movements can point at.
struct ConDatos : ::testing::Test {
    // Members are destroyed in reverse order, so declaring dir before con means the connection is
    // gone before the folder object is. Swapping them would end the folder first, with its
    // database still open.
    prueba::Carpeta dir;
    Conexion con = Conexion::abrir(dir / "tarvelinco.db");
    // Both rows take id 1 explicitly because movimiento() and the tests refer to them by that
    // number. The clave 'k1' is also what the duplicate case of the constraint test collides with.
    void SetUp() override {
        con.ejecutar("INSERT INTO personas (id, nombre, clave, activa, hmac) VALUES (1, ?, 'k1', 1, 'h')",
                     {Bytes{1, 2}});
        con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (1, 2)");
    }
    // Adds a movement of 5000 by person 1. Only the loan and the type vary; in a fresh database
    // the first one gets id 1, which the append-only test relies on.
    void movimiento(std::int64_t prestamo, const std::string& tipo = "prestamo") {
        con.ejecutar(
            "INSERT INTO movimientos (prestamo_id, tipo, monto, persona_id, creado, creado_utc, hmac) "
            "VALUES (?, ?, 5000, 1, '2024-01-02T10:00:00', '2024-01-02T16:00:00+00:00', 'h')",
            {prestamo, tipo});
    }
};

}  // namespace

TEST(Esquema, NewFileGetsVersionOneWithItsElevenObjectsAndWal) {
    prueba::Carpeta dir;
    Conexion con = Conexion::abrir(dir / "tarvelinco.db");
    EXPECT_EQ(version(con), 1);
    // The order is part of the expectation, since objetos() lists by creation: each index and
    // trigger on movimientos has to come after its table.
    const std::vector<std::string> esperados = {"table ajustes",
                                                "table estado",
                                                "table personas",
                                                "table prestamos",
                                                "table movimientos",
                                                "index movimientos_prestamo",
                                                "index movimientos_creado",
                                                "trigger movimientos_sin_update",
                                                "trigger movimientos_sin_delete",
                                                "table clientes",
                                                "table tickets"};
    EXPECT_EQ(objetos(con), esperados);
    // The journal mode is stored in the file, while foreign_keys and synchronous belong to the
    // connection, so they have to be set on each opening and not only when the file is created.
    EXPECT_EQ(con.uno("PRAGMA journal_mode")->texto("journal_mode"), "wal");
    EXPECT_EQ(con.uno("PRAGMA foreign_keys")->entero("foreign_keys"), 1);
    EXPECT_EQ(con.uno("PRAGMA secure_delete")->entero("secure_delete"), 1);
    EXPECT_EQ(con.uno("PRAGMA synchronous")->entero("synchronous"), 2);  // FULL
    EXPECT_FALSE(con.en_transaccion());
    // Exactly two columns besides the primary keys may hold NULL.
    std::vector<std::string> nulables;
    // A primary key column can report notnull = 0 in table_info even though it is a key, so pk
    // must be tested as well or the ids would be listed as nullable.
    for (const char* tabla :
         {"ajustes", "estado", "personas", "prestamos", "movimientos", "clientes", "tickets"})
        for (const Fila& c : con.consultar(std::string("PRAGMA table_info(") + tabla + ")"))
            if (c.entero("notnull") == 0 && c.entero("pk") == 0)
                nulables.push_back(std::string(tabla) + "." + c.texto("name"));
    EXPECT_EQ(nulables, (std::vector<std::string>{"prestamos.proximo_aviso", "movimientos.motivo"}));
}

// The inner scope closes the first connection, so the second opening meets a finished file at
// version 1. Running the script again there would fail on tables that already exist; the surviving
// row shows that the schema was neither run again nor rebuilt.
TEST(Esquema, ReopeningVersionOneKeepsTheData) {
    prueba::Carpeta dir;
    {
        Conexion con = Conexion::abrir(dir / "tarvelinco.db");
        con.ejecutar("INSERT INTO estado (clave, valor, hmac) VALUES ('a', '1', 'h')");
    }
    Conexion con = Conexion::abrir(dir / "tarvelinco.db");
    EXPECT_EQ(version(con), 1);
    EXPECT_EQ(con.consultar("SELECT * FROM estado").size(), 1u);
}

// An in-memory database cannot use write-ahead logging and keeps reporting "memory" as its journal
// mode. Opening one must accept that answer and still apply the schema and the per-connection
// settings.
TEST(Esquema, MemoryDatabaseGetsSchemaWithoutWal) {
    Conexion con = Conexion::abrir(":memory:");
    EXPECT_EQ(version(con), 1);
    EXPECT_EQ(objetos(con).size(), 11u);
    EXPECT_EQ(con.uno("PRAGMA journal_mode")->texto("journal_mode"), "memory");
    EXPECT_EQ(con.uno("PRAGMA foreign_keys")->entero("foreign_keys"), 1);
}

// The file is made with plain sqlite3 and marked as version 2, one above the version 1 that a new
// file gets. The refusal has to come before anything is written, the journal mode included,
// because switching to WAL alone changes the header.
TEST(Esquema, NewerVersionIsRefusedAndFileUnchanged) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "nueva.db";
    {
        sqlite3* bd = nullptr;
        ASSERT_EQ(sqlite3_open(ruta.c_str(), &bd), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(bd, "CREATE TABLE x (a); PRAGMA user_version = 2;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(bd);
    }
    // Taken after sqlite3_close, so the bytes are those of a finished file with no connection
    // still holding changes.
    const std::string antes = leer_todo(ruta);
    try {
        Conexion::abrir(ruta);
        FAIL() << "se esperaba un error";
    } catch (const ErrorBD&) {
        // ErrorBD is caught ahead of std::runtime_error so that a failure of the database itself
        // cannot pass for the version message expected in the next handler.
        FAIL() << "no debe ser un error de la base";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Base de datos de una versión más nueva");
    }
    // Comparing inside EXPECT_TRUE keeps the raw bytes of the database out of the failure message,
    // which EXPECT_EQ would print.
    EXPECT_TRUE(leer_todo(ruta) == antes);  // not even switched to WAL
    // An opening that throws must also leave the register of open files; otherwise the path would
    // count as in use with no connection to close.
    EXPECT_FALSE(hay_conexion(ruta));
}

// The file holds a table called ajustes while its user_version is still 0, the default of a new
// database. The script begins by creating ajustes, so the migration collides with it and has to be
// undone.
TEST(Esquema, FailedMigrationLeavesNothingOfTheStep) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "vieja.db";
    {
        sqlite3* bd = nullptr;
        ASSERT_EQ(sqlite3_open(ruta.c_str(), &bd), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(bd, "CREATE TABLE ajustes (z);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(bd);
    }
    EXPECT_THROW(Conexion::abrir(ruta), ErrorBD);
    // The result is inspected with plain sqlite3 because Conexion::abrir would try the migration
    // again and throw. Both the table count and user_version must be as before, which leaves the
    // file ready for another attempt.
    sqlite3* bd = nullptr;
    ASSERT_EQ(sqlite3_open(ruta.c_str(), &bd), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(bd, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);  // only the old table
    sqlite3_finalize(st);
    sqlite3_prepare_v2(bd, "PRAGMA user_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(bd);
}

// SQLite stores user_version as a signed number, so -1 is a legal value in a file. It is not newer
// than the known version, yet no script starts from it, and that surfaces as std::out_of_range.
TEST(Esquema, VersionWithoutScriptFailsInsideTheTransaction) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "negativa.db";
    {
        sqlite3* bd = nullptr;
        ASSERT_EQ(sqlite3_open(ruta.c_str(), &bd), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(bd, "PRAGMA user_version = -1;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(bd);
    }
    EXPECT_THROW(Conexion::abrir(ruta), std::out_of_range);
}

// Each case breaks the schema in a way that SQLite itself must refuse, with no check in the C++
// code taking part. The foreign key case also depends on foreign_keys being on for this
// connection.
TEST_F(ConDatos, SchemaRefusesRowsOutsideItsConstraints) {
    struct Caso {
        const char* sql;
        Parametros p;
    };
    // Among the cases, 'k1' repeats the clave of the fixture's person, activa = 2 falls outside
    // its permitted values, 'regalo' is no accepted tipo, and loan 99 does not exist.
    const std::vector<Caso> casos = {
        {"INSERT INTO ajustes (id, datos, hmac) VALUES (3, '{}', 'h')", {}},
        {"INSERT INTO personas (nombre, clave, activa, hmac) VALUES (?, 'k1', 1, 'h')", {Bytes{3}}},
        {"INSERT INTO personas (nombre, clave, activa, hmac) VALUES (?, 'k2', 2, 'h')", {Bytes{3}}},
        {"INSERT INTO prestamos (avisos_por_dia) VALUES (5)", {}},
        {"INSERT INTO movimientos (prestamo_id, tipo, monto, persona_id, creado, creado_utc, hmac) "
         "VALUES (1, 'regalo', 1, 1, 'a', 'b', 'h')",
         {}},
        {"INSERT INTO movimientos (prestamo_id, tipo, monto, persona_id, creado, creado_utc, hmac) "
         "VALUES (99, 'abono', 1, 1, 'a', 'b', 'h')",
         {}},
        {"INSERT INTO clientes (nombre, falta, etapa, creado, actualizado) VALUES (?, ?, 0, 'a', 'b')",
         {Bytes{1}, Bytes{2}}},
        {"INSERT INTO tickets (folio, inicio, fin, codigo, final, creado) VALUES ('Q', 'a', 'b', 'c', 1, "
         "'d')",
         {}},
    };
    // ADD_FAILURE records the accepted statement and lets the loop go on, so one run reports every
    // constraint that has gone missing.
    for (const Caso& c : casos) {
        try {
            con.ejecutar(c.sql, c.p);
            ADD_FAILURE() << "aceptado: " << c.sql;
        } catch (const ErrorBD& e) {
            // The low byte of an extended result code is its primary code. A foreign key failure
            // is 787, and 787 & 0xFF = 19, which is SQLITE_CONSTRAINT; the mask lets CHECK, UNIQUE
            // and foreign key cases share one test.
            EXPECT_EQ(e.codigo & 0xFF, SQLITE_CONSTRAINT) << c.sql;
        }
    }
    // The same client row as in the refused case but with etapa 1, which shows that the 0 was what
    // got it refused. marcado is left out of the insert to read back its default.
    con.ejecutar(
        "INSERT INTO clientes (nombre, falta, etapa, creado, actualizado) VALUES (?, ?, 1, 'a', 'b')",
        {Bytes{1}, Bytes{2}});
    EXPECT_EQ(con.uno("SELECT marcado FROM clientes")->entero("marcado"), 0);
}

// One movement points at both the loan and the person, so either delete would leave it with a
// broken reference.
TEST_F(ConDatos, LoanOrPersonWithMovementsCannotBeDeleted) {
    movimiento(1);
    EXPECT_THROW(con.ejecutar("DELETE FROM prestamos WHERE id = 1"), ErrorBD);
    EXPECT_THROW(con.ejecutar("DELETE FROM personas WHERE id = 1"), ErrorBD);
}

TEST_F(ConDatos, MovementsAreAppendOnly) {
    movimiento(1);
    // The movement was inserted before this BEGIN, so it is already committed and the ROLLBACK
    // further down does not remove it. The open transaction is there to see what an abort does to
    // it.
    con.ejecutar("BEGIN IMMEDIATE");
    for (const char* sql : {"UPDATE movimientos SET monto = 1 WHERE id = 1",
                            "DELETE FROM movimientos WHERE id = 1", "DELETE FROM movimientos"}) {
        try {
            con.ejecutar(sql);
            ADD_FAILURE() << "aceptado: " << sql;
        } catch (const ErrorBD& e) {
            // The text comes from RAISE(ABORT) in the trigger and must reach the caller unchanged.
            // The extended code is 1811, and 1811 & 0xFF is again 19.
            EXPECT_STREQ(e.what(), "movimientos: solo agregar");
            EXPECT_EQ(e.codigo & 0xFF, SQLITE_CONSTRAINT);
        }
        EXPECT_TRUE(con.en_transaccion());  // the abort undoes only its own statement
    }
    con.ejecutar("ROLLBACK");
    // Still 5000: none of the three statements took effect, the DELETE without a WHERE included.
    EXPECT_EQ(con.uno("SELECT monto FROM movimientos WHERE id = 1")->entero("monto"), 5000);
    // The triggers fire per row: a statement that touches no row succeeds.
    con.ejecutar("UPDATE movimientos SET monto = 1 WHERE id = 42");
    con.ejecutar("DELETE FROM movimientos WHERE id = 42");
    EXPECT_EQ(con.cambios(), 0);
}

TEST(Partir, SchemaScriptGivesElevenStatementsInOrder) {
    const auto piezas = partir(ESQUEMA_1);
    ASSERT_EQ(piezas.size(), 11u);
    // rfind with position 0 can match only at the start of the string, so comparing with 0 is a
    // prefix test.
    EXPECT_EQ(piezas[0].rfind("CREATE TABLE ajustes", 0), 0u);
    EXPECT_NE(piezas[4].find("CREATE TABLE movimientos"), std::string::npos);  // after its comment line
    // A trigger body has a semicolon of its own at the end of a line. The piece must run on to
    // END;, because cutting after the SELECT would leave two fragments that cannot be prepared.
    EXPECT_EQ(piezas[7],
              "CREATE TRIGGER movimientos_sin_update BEFORE UPDATE ON movimientos FOR EACH ROW\nBEGIN\n"
              "    SELECT RAISE(ABORT, 'movimientos: solo agregar');\nEND;");
    EXPECT_EQ(piezas[10].rfind("CREATE TABLE tickets", 0), 0u);
}

// Pieces are cut at line ends where a statement is complete, not at each semicolon. Two statements
// on one line therefore stay together, and such a piece would be refused by ejecutar(), so a
// script needs each statement to end its own line.
TEST(Partir, EdgeCases) {
    struct Caso {
        std::string sql;
        std::vector<std::string> piezas;
    };
    // An unfinished tail such as "SELECT 2" without its semicolon is dropped silently. A semicolon
    // at a line end inside a quoted string does not cut, a comment after a statement stays with
    // it, and blank lines and the carriage return disappear between pieces.
    const std::vector<Caso> casos = {
        {"", {}},
        {"\n   \n\t\n", {}},
        {"SELECT 1;\nSELECT 2", {"SELECT 1;"}},
        {"-- nota\nSELECT 1; -- fin\n\nSELECT 'a;\nb';\r\nSELECT 3;",
         {"-- nota\nSELECT 1; -- fin", "SELECT 'a;\nb';", "SELECT 3;"}},
        {"SELECT 1; SELECT 2;\n", {"SELECT 1; SELECT 2;"}},
    };
    for (const Caso& c : casos) EXPECT_EQ(partir(c.sql), c.piezas) << c.sql;
}

// sqlite3_prepare_v2 compiles just the first statement and hands back the rest, so a second one
// would be lost unnoticed unless the rest is examined. The refusal has to come before the first
// INSERT runs, hence the empty table.
TEST(Conexion, RefusesTextWithASecondStatementWithoutRunningIt) {
    Conexion con = Conexion::abrir(":memory:");
    EXPECT_THROW(con.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (2); INSERT INTO prestamos "
                              "(avisos_por_dia) VALUES (3)"),
                 ErrorBD);
    EXPECT_TRUE(con.consultar("SELECT * FROM prestamos").empty());
    // Text holding only blanks has no statement to run and is an error, while a comment after a
    // complete statement is accepted.
    EXPECT_THROW(con.ejecutar("   "), ErrorBD);
    con.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (2); -- comentario");
    EXPECT_EQ(con.ultimo_id(), 1);
}

TEST(Conexion, ValuesKeepTheirSqliteType) {
    Conexion con = Conexion::abrir(":memory:");
    // A name may be given with or without its colon: "id" and ":clave" both find their
    // placeholders.
    con.ejecutar(
        "INSERT INTO personas (id, nombre, clave, activa, hmac) VALUES (:id, :nombre, :clave, 1, 'h')",
        Nombrados{{"id", std::int64_t{7}}, {"nombre", std::string("texto")}, {":clave", std::string("k")}});
    // The data pointer of an empty vector may be null, and sqlite3_bind_blob binds NULL for a null
    // pointer. An empty byte string must still arrive as a blob of length zero, since nombre does
    // not admit NULL.
    con.ejecutar("INSERT INTO personas (id, nombre, clave, activa, hmac) VALUES (8, ?, 'k2', 1, 'h')",
                 {Bytes{}});
    con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia, proximo_aviso) VALUES (1, 3, NULL)");

    const Fila texto = *con.uno("SELECT * FROM personas WHERE id = ?", {std::int64_t{7}});
    EXPECT_EQ(texto.columnas(), (std::vector<std::string>{"id", "nombre", "clave", "activa", "hmac"}));
    EXPECT_TRUE(
        std::holds_alternative<std::string>(texto["nombre"]));  // a TEXT where a BLOB belongs stays TEXT
    EXPECT_EQ(texto.entero("id"), 7);
    EXPECT_EQ(std::get<std::int64_t>(texto.en(0)), 7);
    // The typed accessors do not convert: text asked for as an integer, or the reverse, is
    // ErrorValor. A column that is not in the row is ErrorBD instead, and so is index 5 here,
    // because the five columns run from 0 to 4.
    EXPECT_THROW(texto.entero("clave"), ErrorValor);
    EXPECT_THROW(texto.texto("activa"), ErrorValor);
    EXPECT_THROW(texto["falta"], ErrorBD);
    EXPECT_THROW(texto.en(5), ErrorBD);

    const Fila vacio = *con.uno("SELECT nombre, typeof(nombre) AS tipo FROM personas WHERE id = 8");
    EXPECT_EQ(vacio.texto("tipo"), "blob");  // an empty byte string is not NULL
    EXPECT_EQ(std::get<Bytes>(vacio["nombre"]), Bytes{});

    const Fila prestamo = *con.uno("SELECT proximo_aviso, 1.5 AS x FROM prestamos");
    EXPECT_TRUE(prestamo.es_nulo("proximo_aviso"));
    EXPECT_EQ(prestamo.texto_o_nulo("proximo_aviso"), std::nullopt);
    EXPECT_EQ(std::get<double>(prestamo["x"]), 1.5);
    // texto_o_nulo accepts text or NULL and nothing else; the double in x is refused, not turned
    // into text.
    EXPECT_THROW(prestamo.texto_o_nulo("x"), ErrorValor);
    // No matching row gives an empty optional. The dereferences of uno() above hold because each
    // of those rows was inserted first.
    EXPECT_FALSE(con.uno("SELECT * FROM prestamos WHERE id = 99").has_value());

    EXPECT_THROW(con.consultar("SELECT * FROM personas WHERE id = ?"), ErrorBD);  // missing parameter
    EXPECT_THROW(con.ejecutar("SELECT :a", Nombrados{{"b", std::int64_t{1}}}), ErrorBD);
    con.ejecutar("UPDATE prestamos SET proximo_aviso = ?", {std::string("2024-01-01T10:00:00")});
    EXPECT_EQ(con.cambios(), 1);
}

// SQLite runs a placeholder that was never bound as NULL, without any error, so a mistyped or
// repeated name would store NULL silently. The binding has to detect that itself.
TEST(Conexion, EveryNamedPlaceholderIsBoundExactlyOnce) {
    Conexion con = Conexion::abrir(":memory:");
    const auto uno = std::int64_t{1};
    struct Caso {
        const char* sql;
        Nombrados p;
    };
    // In all five cases the number of values equals the number of parameters SQLite reports, so
    // comparing totals would accept them. The last counts three because ?3 fixes the highest
    // position, yet b and c match no name.
    const std::vector<Caso> malos = {
        {"SELECT :a, :b", Nombrados{{"a", uno}, {"a", uno}}},   // b would run as NULL
        {"SELECT :a, :b", Nombrados{{"a", uno}, {":a", uno}}},  // the same name, marked
        {"SELECT :a", Nombrados{{"b", uno}}},                   // unknown name
        {"SELECT :a, ?", Nombrados{{"a", uno}, {"a", uno}}},    // a nameless one left unbound
        {"SELECT :a, ?3", Nombrados{{"a", uno}, {"b", uno}, {"c", uno}}},
    };
    for (const auto& c : malos) EXPECT_THROW(con.consultar(c.sql, {}), ErrorBD) << c.sql;  // sanity: unbound
    for (const auto& c : malos) EXPECT_THROW(con.ejecutar(c.sql, c.p), ErrorBD) << c.sql;
    con.ejecutar("CREATE TABLE t (a, b)");
    // Given in the reverse of the order in the SQL: b must receive 2 by its name, where binding by
    // position would have put 2 in a.
    con.ejecutar("INSERT INTO t VALUES (:a, :b)", Nombrados{{"b", std::int64_t{2}}, {"a", uno}});
    EXPECT_EQ(con.uno("SELECT a, b FROM t")->entero("b"), 2);
}

// The callback returns true to continue. It sees sizes 1 and 2 and goes on, then returns false at
// 3, so the third row is still delivered and the fourth and fifth are not.
TEST(Conexion, WalkStopsWhenAsked) {
    Conexion con = Conexion::abrir(":memory:");
    for (int i = 0; i < 5; ++i) con.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (2)");
    std::vector<std::int64_t> vistos;
    con.recorrer("SELECT id FROM prestamos ORDER BY id", {}, [&](const Fila& f) {
        vistos.push_back(f.entero("id"));
        return vistos.size() < 3;
    });
    EXPECT_EQ(vistos, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(Transaccion, CommitsRollsBackAndJoinsAnOpenOne) {
    Conexion con = Conexion::abrir(":memory:");
    const auto cuenta = [&] { return con.consultar("SELECT * FROM prestamos").size(); };
    // transaccion() hands back what the function returns, here the new id, after committing.
    const std::int64_t id = transaccion(con, [&] {
        EXPECT_TRUE(con.en_transaccion());
        con.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (2)");
        return con.ultimo_id();
    });
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(con.en_transaccion());
    EXPECT_EQ(cuenta(), 1u);

    // The last insert breaks the limit on avisos_por_dia after two valid ones have run. Had the
    // inner call committed by itself, the row with 4 would survive; the count stays at the 1 left
    // by the first transaction.
    EXPECT_THROW(transaccion(con,
                             [&] {
                                 con.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (3)");
                                 // The inner call joins the outer transaction; its failure undoes both rows.
                                 transaccion(con, [&] {
                                     con.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (4)");
                                     con.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (9)");
                                 });
                             }),
                 ErrorBD);
    EXPECT_FALSE(con.en_transaccion());
    EXPECT_EQ(cuenta(), 1u);

    // An exception unrelated to the database also ends the transaction, and it reaches the caller
    // with its own type.
    EXPECT_THROW(transaccion(con, [] { throw std::logic_error("x"); }), std::logic_error);
    EXPECT_FALSE(con.en_transaccion());
}

// Loading does not judge the bytes: 4096 of them with no SQLite header are accepted, and the error
// appears at the first query. Code that loads an image must therefore run a query before relying
// on it.
TEST(Conexion, ImageLoadsIntoMemoryAndGarbageFailsOnUse) {
    Conexion vacia = Conexion::desde_imagen(Bytes(4096, 0x5A));
    EXPECT_THROW(vacia.consultar("SELECT * FROM sqlite_master"), ErrorBD);
}

// The connection that checks a backup's database where it was inflated: it reads, and nothing
// done through it changes the file or leaves anything beside it, whatever the folder is called
// and whichever journal mode the file's header names.
TEST(SoloLectura, LeeSinCambiarNiDejarNadaJuntoAlArchivo) {
    prueba::Carpeta dir;
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "cabecera wal" : "cabecera de diario");
        // In an SQLite URI, ? and # end the path and %20 is read as a space. Folder names
        // containing them show that the path is escaped; otherwise another file would be opened.
        const fs::path carpeta = dir / (wal ? "con wal ?#%20" : "sin wal ?#%20");
        fs::create_directories(carpeta);
        const fs::path ruta = carpeta / "tarvelinco.db";
        {
            Conexion con = Conexion::abrir(ruta);
            con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (4, 3)");
            // WAL mode stays recorded in the file after closing, so the other kind of header needs
            // an explicit switch back.
            if (!wal) con.ejecutar("PRAGMA journal_mode = DELETE");
        }
        // When the last connection to a WAL database closes, SQLite folds the log into the main
        // file and removes its side files. Finding one entry confirms that the starting state is
        // complete in that file.
        ASSERT_EQ(std::distance(fs::directory_iterator(carpeta), fs::directory_iterator{}), 1);
        const std::string antes = leer_todo(ruta);
        // Byte 18 of the SQLite header is the write version, 2 for WAL and 1 for a rollback
        // journal. This makes sure the two passes really start from different files.
        ASSERT_EQ(static_cast<int>(antes[18]), wal ? 2 : 1);
        {
            Conexion con = Conexion::solo_lectura(ruta);
            EXPECT_TRUE(hay_conexion(ruta));
            EXPECT_EQ(con.uno("SELECT avisos_por_dia FROM prestamos WHERE id = 4")->entero("avisos_por_dia"),
                      3);
            try {
                con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (5, 1)");
                ADD_FAILURE() << "escribió";
            } catch (const ErrorBD& e) {
                EXPECT_EQ(e.codigo & 0xFF, SQLITE_READONLY);
            }
            EXPECT_THROW(con.ejecutar("CREATE TABLE otra (x)"), ErrorBD);
        }
        // Checked once the reader has closed. An ordinary connection reading a WAL file would
        // create -wal and -shm files beside it, so the directory count matters as much as the
        // bytes.
        EXPECT_EQ(leer_todo(ruta), antes);
        EXPECT_EQ(std::distance(fs::directory_iterator(carpeta), fs::directory_iterator{}), 1);
    }
    EXPECT_THROW(Conexion::solo_lectura(dir / "no existe.db"), ErrorBD);
}

TEST(SoloLectura, UnValorMasLargoQueElTopeSeRehusaSinLeerse) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "tarvelinco.db";
    {
        Conexion con = Conexion::abrir(ruta);
        con.ejecutar("CREATE TABLE v (id INTEGER PRIMARY KEY, b BLOB)");
        // zeroblob(n) makes n zero bytes inside SQLite, so the large values need not be built
        // here. The writing connection stores the one that is a byte over the limit, which shows
        // that the limit belongs to the read-only one.
        con.ejecutar("INSERT INTO v VALUES (1, zeroblob(?)), (2, zeroblob(?))",
                     {std::int64_t{MAX_VALOR_LEIDO}, std::int64_t{MAX_VALOR_LEIDO + 1}});
    }
    Conexion con = Conexion::solo_lectura(ruta);
    // A value of exactly MAX_VALOR_LEIDO bytes is still read; the limit is inclusive.
    EXPECT_EQ(std::get<Bytes>(con.uno("SELECT b FROM v WHERE id = 1")->en(0)).size(),
              static_cast<std::size_t>(MAX_VALOR_LEIDO));
    try {
        con.uno("SELECT b FROM v WHERE id = 2");
        ADD_FAILURE() << "leído";
    } catch (const ErrorBD& e) {
        EXPECT_EQ(e.codigo, SQLITE_TOOBIG);
    }
}

// The backup's worker reads the live file beside the connection that writes it: it sees what
// was committed, never a transaction still open, cannot write, counts as a connection to the
// file, and needs the file to exist (it creates nothing).
TEST(Conexion, ReadOnlyBesideTheWriterSeesOnlyCommittedRows) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "carpeta ?#%20" / "tarvelinco.db";
    fs::create_directories(ruta.parent_path());
    Conexion escritor = Conexion::abrir(ruta);
    escritor.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (1, 3)");
    const auto cuenta = [](Conexion& c) { return c.uno("SELECT count(*) AS n FROM prestamos")->entero("n"); };
    {
        Conexion lector = Conexion::abrir_lectura(ruta);
        EXPECT_EQ(lector.ruta(), escritor.ruta());
        EXPECT_EQ(cuenta(lector), 1);  // committed, still in the write-ahead log
        // BEGIN IMMEDIATE takes the write lock at once. In WAL mode that does not hold up the
        // reader, which goes on seeing the last committed state.
        escritor.ejecutar("BEGIN IMMEDIATE");
        escritor.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (2, 3)");
        EXPECT_EQ(cuenta(lector), 1);
        escritor.ejecutar("COMMIT");
        // Each count is a read of its own, so the next one picks up the commit. A reader that kept
        // a transaction open would stay on its older view.
        EXPECT_EQ(cuenta(lector), 2);
        try {
            lector.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (9, 1)");
            ADD_FAILURE() << "escribió";
        } catch (const ErrorBD& e) {
            EXPECT_EQ(e.codigo & 0xFF, SQLITE_READONLY);
        }
        // With the writer closed, the path must still count as open on account of lector alone.
        escritor.cerrar();
        EXPECT_TRUE(hay_conexion(ruta));
    }
    EXPECT_FALSE(hay_conexion(ruta));
    EXPECT_THROW(Conexion::abrir_lectura(dir / "no existe.db"), ErrorBD);
    EXPECT_FALSE(fs::exists(dir / "no existe.db"));
    // An in-memory database has no file, so its path is empty.
    EXPECT_TRUE(Conexion::abrir(":memory:").ruta().empty());
}

TEST(Conexion, OpenFilesAreKnownUntilClosed) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "tarvelinco.db";
    EXPECT_FALSE(hay_conexion(ruta));
    {
        Conexion con = Conexion::abrir(ruta);
        EXPECT_TRUE(hay_conexion(ruta));
        // The same file spelled with an extra "." must be recognised, so the register cannot rest
        // on the path text exactly as it was given.
        EXPECT_TRUE(hay_conexion(dir.ruta() / "." / "tarvelinco.db"));
        // Moving hands the registration over with the connection: the path stays registered once,
        // and closing movida clears it although con still exists as an object.
        Conexion movida = std::move(con);
        EXPECT_TRUE(hay_conexion(ruta));
        movida.cerrar();
        EXPECT_FALSE(hay_conexion(ruta));
        EXPECT_THROW(movida.consultar("SELECT 1"), ErrorBD);
    }
    {
        // Connections to one path are counted, not merely marked. Closing a leaves b open, so the
        // path stays known until the scope ends.
        Conexion a = Conexion::abrir(ruta);
        Conexion b = Conexion::abrir(ruta);
        a.cerrar();
        EXPECT_TRUE(hay_conexion(ruta));
    }
    EXPECT_FALSE(hay_conexion(ruta));
}

// Opened without SQLite's mutex, a connection serves only the thread that opened it: another
// thread is refused before SQLite is reached, and reads through a connection of its own.
TEST(Conexion, OtroHiloSeRehusaYLeePorUnaConexionPropia) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "tarvelinco.db";
    Conexion con = Conexion::abrir(ruta);
    con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (1, 3)");
    EXPECT_EQ(sqlite3_db_mutex(con.crudo()), nullptr);  // no mutex of its own to take
    Conexion lectura = Conexion::abrir_lectura(ruta);
    EXPECT_EQ(sqlite3_db_mutex(lectura.crudo()), nullptr);

    // Written by the other thread and read here only after join(), which orders the two accesses,
    // so no lock is needed.
    std::vector<std::string> rehusados;
    std::int64_t leidos = -1;
    std::thread([&] {
        // Notes a call only if it fails with SQLITE_MISUSE. One that succeeds, or fails with
        // another code, is missing from the list and makes the comparison after the join fail.
        const auto rehusa = [&](const char* que, const std::function<void()>& f) {
            try {
                f();
            } catch (const ErrorBD& e) {
                if (e.codigo == SQLITE_MISUSE) rehusados.push_back(que);
            }
        };
        rehusa("ejecutar", [&] { con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (2, 3)"); });
        rehusa("consultar", [&] { con.consultar("SELECT id FROM prestamos"); });
        // Constructing a Cursor is enough to be refused; no row has to be requested.
        rehusa("cursor", [&] { Cursor c(con, "SELECT id FROM prestamos"); });
        rehusa("transaccion", [&] { (void)con.en_transaccion(); });
        rehusa("cambios", [&] { (void)con.cambios_totales(); });
        rehusa("lectura", [&] { lectura.uno("SELECT 1"); });
        // Opened inside this thread, so the thread owns it and may read. The initial -1 in leidos
        // distinguishes a count that was never made from an empty table.
        Conexion propia = Conexion::abrir_lectura(ruta);
        leidos = propia.uno("SELECT count(*) AS n FROM prestamos")->entero("n");
    }).join();
    EXPECT_EQ(rehusados, (std::vector<std::string>{"ejecutar", "consultar", "cursor", "transaccion",
                                                   "cambios", "lectura"}));
    EXPECT_EQ(leidos, 1);
    // Its own thread goes on using it; nothing of the refused write happened.
    EXPECT_EQ(con.uno("SELECT count(*) AS n FROM prestamos")->entero("n"), 1);
}
