/*
 * Takes backup files through their whole life: written from a database and a receipts folder,
 * opened with the password, and applied to a data folder. The fixture derives one key for the
 * suite, so a test can seal a crafted archive by hand and have it open with CONTRASENA like one
 * made by crear(). Databases are compared through a text dump of their rows, receipts byte for
 * byte. Refusals are judged both by the error raised and by what is left on disk afterwards.
 */
#include "datos/respaldo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "plataforma/archivos.h"
#include "prueba_carpeta.h"
#include "prueba_contenido.h"
#include "prueba_zip.h"
#include "seguridad/acceso.h"
#include "seguridad/cifrado.h"

namespace fs = std::filesystem;
using namespace tarvelinco;
using namespace tarvelinco::respaldo;
using db::Conexion;

namespace {

// SetUpTestSuite derives the sealing key from this text and razon() opens with it by default, so
// both sides of a test change together.
const std::string CONTRASENA = "caballo correcto bateria";

Bytes bytes_de(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Stands beside respaldo::escribir, which takes a Paquete and a time; the arguments decide which
// of the two is called. It truncates a file already there and makes no folders, so the parent must
// exist.
void escribir(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes concatenar(std::initializer_list<Bytes> partes) {
    Bytes r;
    for (const Bytes& p : partes) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Every row of every table, with the SQLite type of each value.
std::vector<std::string> volcado(Conexion& con) {
    std::vector<std::string> filas;
    for (const char* tabla :
         {"ajustes", "estado", "personas", "prestamos", "movimientos", "clientes", "tickets"}) {
        // The fixed order lets two databases with the same rows give the same list, whatever order
        // SQLite would return them in.
        for (const db::Fila& f : con.consultar(std::string("SELECT * FROM ") + tabla + " ORDER BY rowid")) {
            std::string s = tabla;
            // Each value carries a letter for its type, so the integer 1 ("|i1") and the text "1"
            // ("|t1") do not compare equal. A value of none of the four types tested leaves "|d"
            // alone, without its content.
            for (std::size_t i = 0; i < f.columnas().size(); ++i) {
                const db::Valor& v = f.en(i);
                if (std::holds_alternative<db::Nulo>(v))
                    s += "|NULL";
                else if (const auto* e = std::get_if<std::int64_t>(&v))
                    s += "|i" + std::to_string(*e);
                else if (const auto* t = std::get_if<std::string>(&v))
                    s += "|t" + *t;
                else if (const auto* b = std::get_if<Bytes>(&v))
                    s += "|b" + std::string(b->begin(), b->end());
                else
                    s += "|d";
            }
            filas.push_back(s);
        }
    }
    return filas;
}

// Puts at least one row in each table that volcado() reads, with integers, texts, blobs and NULLs
// among the values, so a round trip that lost a table or changed a type would show in the dump.
void poblar(Conexion& con) {
    con.ejecutar("INSERT INTO ajustes (id, datos, hmac) VALUES (1, '{}', 'h1'), (2, '{}', 'h2')");
    con.ejecutar("INSERT INTO estado (clave, valor, hmac) VALUES ('cadena', '[1]', 'h')");
    con.ejecutar("INSERT INTO personas (id, nombre, clave, activa, hmac) VALUES (1, ?, 'k', 1, 'h')",
                 {bytes_de("sobre")});
    con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia, proximo_aviso) VALUES (1, 3, NULL)");
    con.ejecutar(
        "INSERT INTO movimientos (prestamo_id, tipo, monto, persona_id, creado, creado_utc, motivo, hmac) "
        "VALUES (1, 'prestamo', 50000, 1, '2024-03-01T10:00:00', '2024-03-01T16:00:00+00:00', NULL, 'e')");
    con.ejecutar(
        "INSERT INTO clientes (nombre, falta, etapa, creado, actualizado) VALUES (?, ?, 2, 'a', 'b')",
        {bytes_de("n"), bytes_de("f")});
    con.ejecutar("INSERT INTO tickets VALUES ('Q-2024-05', '2024-03-01', '2024-03-15', 'ABC', 1, 'c', 'h')");
}

// Gives each test a folder of its own, a fixed master key and a fixed clock, on top of the salt
// and key shared by the suite. With that clock a backup is named respaldo-20240305-143009.
class Respaldo : public ::testing::Test {
protected:
    // scrypt is slow: the backup key is derived once for the whole suite.
    static void SetUpTestSuite() {
        _sal = new Bytes(16);
        // The bytes run 1, 8, 15 up to 106, all different, so a salt stored shifted or cut short
        // would not compare equal to this one.
        for (std::size_t i = 0; i < 16; ++i) (*_sal)[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // The salt has to be filled before this call: the key belongs to exactly these 16 bytes,
        // and opening a file derives it again from the copy stored in the file.
        _llave = new Bytes(acceso::derivar_llave(CONTRASENA, *_sal));
    }
    static void TearDownTestSuite() {
        delete _sal;
        delete _llave;
    }
    static const Bytes& sal() { return *_sal; }
    static const Bytes& llave() { return *_llave; }

    // A backup file sealed by hand around the given plaintext.
    fs::path sellado(const Bytes& plano, const std::string& nombre = "a mano.tlkr") {
        // The layout is 5 bytes of magic, 16 of salt, and the envelope from offset 21 on. The
        // magic also goes into the cipher call, and the tests that decrypt an envelope themselves
        // pass the same value to descifrar().
        const fs::path ruta = dir / nombre;
        escribir(ruta, concatenar({MAGIA, sal(), cifrado::cifrar(llave(), plano, MAGIA)}));
        return ruta;
    }

    // Why opening is refused; a refused file leaves nothing of the folder it was opened into.
    std::string razon(const fs::path& ruta, const std::string& contrasena = CONTRASENA) {
        // The counter gives each call a folder not used before ("abierto 1", "abierto 2"), so the
        // check that it is gone cannot be answered by an earlier opening.
        const fs::path carpeta = dir / ("abierto " + std::to_string(++aperturas));
        // This text stays when the file opens. Only ErrorCifrado is turned into a reason; another
        // exception, such as the one for an absent file, passes through to the test.
        std::string r = "abierto";
        try {
            // The returned record is not kept, so it dies with this statement and takes its folder
            // along; the check below therefore holds after a successful opening as well.
            abrir(ruta, contrasena, carpeta);
        } catch (const cifrado::ErrorCifrado& e) {
            r = e.what();
        }
        EXPECT_FALSE(fs::exists(carpeta)) << ruta;
        return r;
    }
    int aperturas = 0;

    prueba::Carpeta dir;
    const Bytes maestra = Bytes(32, 0x42);
    const tiempo::Momento ahora = tiempo::momento(2024, 3, 5, 14, 30, 9, 250000);

private:
    // Null until SetUpTestSuite runs and freed by TearDownTestSuite, so sal() and llave() may be
    // used only between the two, as the test bodies do.
    static inline Bytes* _sal = nullptr;
    static inline Bytes* _llave = nullptr;
};

}  // namespace

TEST_F(Respaldo, RoundTripRestoresRowsAndReceiptFiles) {
    const fs::path tickets = dir / "datos" / "Tickets";
    fs::create_directories(tickets / "Q-dentro.tlk");  // a folder is not a receipt
    const Bytes r1 = bytes_de("TLK1 recibo uno"), r2 = bytes_de("TLK1 recibo dos");
    // The later receipt is written first, while the archive is expected to list 01 before 02: its
    // order comes from the names and not from the order of writing.
    escribir(tickets / "Q-2024-02.tlk", r2);
    escribir(tickets / "Q-2024-01.tlk", r1);
    // None of these may enter the backup: the prefix "Q-" and the extension ".tlk" must match in
    // exact case, and a backslash in the name rules a file out.
    for (const char* otro :
         {"q-2024-03.tlk", "Q-2024-04.TLK", "X-2024-05.tlk", "Q-2024-06.tmp", "Q-a\\b.tlk", "notas.txt"})
        escribir(tickets / otro, bytes_de("otro"));
    Conexion viva = Conexion::abrir(dir / "datos" / "tarvelinco.db");
    poblar(viva);
    // Taken before the backup; the image inside the archive and the restored database are both
    // measured against this one dump.
    const auto filas = volcado(viva);
    ASSERT_EQ(viva.uno("PRAGMA journal_mode")->texto("journal_mode"), "wal");

    const fs::path ruta = crear(viva, tickets, maestra, sal(), llave(), dir / "respaldos", ahora);
    EXPECT_EQ(ruta, dir / "respaldos" / "respaldo-20240305-143009.tlkr");
    EXPECT_FALSE(fs::exists(dir / "respaldos" / "respaldo-20240305-143009.tmp"));

    // The file: magic, salt, then the envelope over the archive.
    const Bytes archivo = archivos::leer(ruta);
    // The slices below cut at offset 21, magic plus salt, so the test stops here if the file does
    // not reach past it.
    ASSERT_GT(archivo.size(), 21u);
    EXPECT_TRUE(Bytes(archivo.begin(), archivo.begin() + 5) == MAGIA);
    EXPECT_TRUE(Bytes(archivo.begin() + 5, archivo.begin() + 21) == sal());
    const auto miembros =
        prueba::miembros_zip(cifrado::descifrar(llave(), Bytes(archivo.begin() + 21, archivo.end()), MAGIA));
    std::vector<std::string> nombres;
    for (const auto& [n, d] : miembros) nombres.push_back(n);
    // The order is part of the expectation: database, key, then the receipts sorted by name. The
    // checks below rely on it when they take members 0 and 1.
    EXPECT_EQ(nombres, (std::vector<std::string>{"tarvelinco.db", "llave", "Tickets/Q-2024-01.tlk",
                                                 "Tickets/Q-2024-02.tlk"}));
    EXPECT_TRUE(miembros[1].second == maestra);
    const Bytes& imagen = miembros[0].second;
    // An SQLite header is 100 bytes long, so the two bytes read next are inside the image.
    ASSERT_GT(imagen.size(), 100u);
    // Bytes 18 and 19 of the header are the write and read versions: 2 stands for WAL, 1 for a
    // rollback journal. The live database is in WAL mode, yet the image must say 1, since a
    // database held in memory cannot use a WAL.
    EXPECT_EQ(imagen[18], 1);
    EXPECT_EQ(imagen[19], 1);
    Conexion copia = Conexion::desde_imagen(imagen);
    EXPECT_EQ(volcado(copia), filas);

    const Contenido c = abrir(ruta, CONTRASENA, dir / "abierto");
    EXPECT_TRUE(c.maestra == maestra);
    EXPECT_TRUE(archivos::leer(c.db) == imagen);
    ASSERT_EQ(c.tickets.size(), 2u);
    EXPECT_TRUE(archivos::leer(c.tickets.at("Q-2024-01.tlk")) == r1);
    // The database and the receipts are files of the folder opened into, nothing else is.
    EXPECT_EQ(c.carpeta, dir / "abierto");
    EXPECT_EQ(c.db, dir / "abierto" / "tarvelinco.db");
    EXPECT_EQ(c.tickets.at("Q-2024-02.tlk"), dir / "abierto" / "Tickets" / "Q-2024-02.tlk");
    EXPECT_TRUE(archivos::leer(c.tickets.at("Q-2024-02.tlk")) == r2);
    std::vector<std::string> abiertos;
    for (const auto& e : fs::recursive_directory_iterator(c.carpeta))
        abiertos.push_back(fs::relative(e.path(), c.carpeta).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(abiertos.begin(), abiertos.end());
    EXPECT_EQ(abiertos, (std::vector<std::string>{"Tickets", "Tickets/Q-2024-01.tlk", "Tickets/Q-2024-02.tlk",
                                                  "tarvelinco.db"}));

    // Restore into another data folder that holds stale companions and a receipt of its own.
    const fs::path destino = dir / "nuevo";
    fs::create_directories(destino / "Tickets");
    // An old -wal belongs to the pages of the database being replaced. Left beside the new file it
    // could be taken for that file's own log, so the restore has to clear it away.
    escribir(destino / "tarvelinco.db-wal", bytes_de("viejo wal"));
    escribir(destino / "tarvelinco.db-shm", bytes_de("viejo shm"));
    escribir(destino / "Tickets" / "Q-2023-24.tlk", bytes_de("propio"));
    aplicar(c, destino / "tarvelinco.db", destino / "Tickets");
    EXPECT_FALSE(fs::exists(destino / "tarvelinco.db-wal"));
    EXPECT_FALSE(fs::exists(destino / "tarvelinco.restaurando"));
    EXPECT_TRUE(archivos::leer(destino / "Tickets" / "Q-2024-01.tlk") == r1);
    EXPECT_TRUE(archivos::leer(destino / "Tickets" / "Q-2024-02.tlk") == r2);
    // Receipts are merged by name: one that the backup does not hold survives the restore.
    EXPECT_TRUE(archivos::leer(destino / "Tickets" / "Q-2023-24.tlk") == bytes_de("propio"));
    Conexion restaurada = Conexion::abrir(destino / "tarvelinco.db");
    EXPECT_EQ(volcado(restaurada), filas);
    // The image was stored in rollback format; once restored and opened as a live database, the
    // file is in WAL mode again.
    EXPECT_EQ(restaurada.uno("PRAGMA journal_mode")->texto("journal_mode"), "wal");
}

// The day's backup is written on a thread of its own from a connection of its own: the file
// holds what the backup through the live connection holds, byte for byte in its members.
TEST_F(Respaldo, WrittenBesideTheLiveConnectionGivesTheSameArchive) {
    const fs::path tickets = dir / "datos" / "Tickets";
    fs::create_directories(tickets);
    escribir(tickets / "Q-2024-01.tlk", bytes_de("TLK1 recibo uno"));
    escribir(tickets / "notas.txt", bytes_de("otro"));
    Conexion viva = Conexion::abrir(dir / "datos" / "tarvelinco.db");
    poblar(viva);
    // Two backup files of the same data differ, because each is sealed with a new nonce, so the
    // comparison is made on the decrypted members.
    const auto miembros_de = [&](const fs::path& ruta) {
        const Bytes archivo = archivos::leer(ruta);
        return prueba::miembros_zip(
            cifrado::descifrar(llave(), Bytes(archivo.begin() + 21, archivo.end()), MAGIA));
    };
    const auto esperado =
        miembros_de(crear(viva, tickets, maestra, sal(), llave(), dir / "por la viva", ahora));

    // The package carries paths and keys but no connection, which is what lets the worker thread
    // open one for itself.
    Paquete p;
    p.db = dir / "datos" / "tarvelinco.db";
    p.tickets = tickets;
    p.maestra = maestra;
    p.sal = sal();
    p.llave = llave();
    fs::path ruta;
    // The join comes before ruta is read, so the two threads never touch it at once. An exception
    // escaping the lambda would end the whole program, not just fail this test.
    std::thread([&] { ruta = escribir(p, dir / "aparte", ahora); }).join();
    EXPECT_EQ(ruta, dir / "aparte" / "respaldo-20240305-143009.tlkr");
    const auto aparte = miembros_de(ruta);
    // Database, key and one receipt; notas.txt is left out here too.
    ASSERT_EQ(aparte.size(), 3u);
    EXPECT_EQ(aparte, esperado);
    // The test's own connection is closed first, or hay_conexion() would report that one and say
    // nothing about the worker's.
    viva.cerrar();
    EXPECT_FALSE(db::hay_conexion(dir / "datos" / "tarvelinco.db"));  // the worker's connection closed too

    p.db = dir / "no existe.db";  // a copy is never made of a database that is not there
    EXPECT_THROW(escribir(p, dir / "nunca", ahora), db::ErrorBD);
    EXPECT_FALSE(fs::exists(dir / "no existe.db"));
}

// While the interface thread goes on writing, the worker's copy is one committed state: every
// transaction below adds two rows, so a copy taken in the middle of one would hold an odd number.
TEST_F(Respaldo, WrittenWhileTheStoreWritesHoldsOneWholeState) {
    const fs::path ruta = dir / "tarvelinco.db";
    // Opening creates the file with its tables, so both threads find a complete database from the
    // start.
    Conexion::abrir(ruta).cerrar();
    std::atomic<bool> parar = false;
    std::atomic<int> escritas = 0;
    std::thread escritor([&] {
        Conexion con = Conexion::abrir(ruta);
        // Each pass uses two ids, 1 and 2, then 3 and 4, so no insert collides with an earlier
        // one.
        for (std::int64_t id = 1; !parar; id += 2) {
            db::transaccion(con, [&] {
                con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (?, 3)", db::Parametros{id});
                con.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (?, 3)",
                             db::Parametros{id + 1});
            });
            // Raised only after the commit, so the count never runs ahead of the database: when it
            // reads 20, at least 40 rows are committed.
            ++escritas;
        }
    });
    Paquete p;
    p.db = ruta;
    // No such folder exists, so the archive holds just the database and the key.
    p.tickets = dir / "sin recibos";
    p.maestra = maestra;
    p.sal = sal();
    p.llave = llave();
    std::vector<std::int64_t> cuentas;
    // Pass i waits for 20 * (i + 1) committed transactions before copying. At i = 2 that is 60
    // transactions, so the copy must hold at least 120 rows; more may have been committed by the
    // time it is taken.
    for (int i = 0; i < 6; ++i) {
        while (escritas < 20 * (i + 1)) std::this_thread::yield();
        // One second more per pass gives each backup its own name; within the same second the
        // later file would replace the earlier.
        const fs::path archivo = escribir(p, dir / "r", ahora + std::chrono::seconds(i));
        const Contenido c = abrir(archivo, CONTRASENA, dir / ("abierto " + std::to_string(i)));
        Conexion copia = Conexion::solo_lectura(c.db);
        cuentas.push_back(copia.uno("SELECT count(*) AS n FROM prestamos")->entero("n"));
    }
    parar = true;
    escritor.join();
    for (std::size_t i = 0; i < cuentas.size(); ++i) {
        EXPECT_EQ(cuentas[i] % 2, 0) << i;
        EXPECT_GE(cuentas[i], 40 * static_cast<std::int64_t>(i + 1)) << i;  // what was committed is in it
    }
}

TEST_F(Respaldo, WithoutReceiptsFolderOnlyDatabaseAndKey) {
    // A database in memory has no file to copy, so crear() has to read it through the connection
    // it is given.
    Conexion con = Conexion::abrir(":memory:");
    const fs::path ruta = crear(con, dir / "no existe", maestra, sal(), llave(), dir / "r", ahora);
    const Bytes archivo = archivos::leer(ruta);
    const auto miembros =
        prueba::miembros_zip(cifrado::descifrar(llave(), Bytes(archivo.begin() + 21, archivo.end()), MAGIA));
    ASSERT_EQ(miembros.size(), 2u);
    EXPECT_EQ(miembros[0].first, "tarvelinco.db");
    EXPECT_EQ(miembros[1].first, "llave");
    // An absent receipts folder comes back as an empty map, not as an error.
    EXPECT_TRUE(prueba::abrir_aparte(ruta, CONTRASENA).tickets.empty());
}

TEST_F(Respaldo, PruningKeepsThirtyAndNeverTheNewFile) {
    struct Caso {
        std::string nombre;
        std::vector<std::string> previos;  // files already in the folder
        std::vector<std::string> borrados;
    };
    // serie(1, 3) gives respaldo-20240101-000000.tlkr to respaldo-20240103-000000.tlkr. As January
    // names they sort before the new file, which is dated 5 March.
    const auto serie = [](int desde, int cuantos) {
        std::vector<std::string> v;
        for (int i = desde; i < desde + cuantos; ++i) {
            char b[64];
            std::snprintf(b, sizeof b, "respaldo-202401%02d-000000.tlkr", i);
            v.push_back(b);
        }
        return v;
    };
    const auto mas = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::string> altos;  // names that sort after every time-named file
    // The numbers 10 to 39 all have two digits, so text order is also numeric order and zz10 is
    // the smallest name.
    for (int i = 0; i < 30; ++i) altos.push_back("respaldo-zz" + std::to_string(10 + i) + ".tlkr");
    // The new file counts towards the thirty. With 29 earlier files the total is 30 and nothing
    // goes; with 30 it is 31 and the smallest name goes. In the third case 31 + 13 + 1 = 45, so
    // fifteen go: the thirteen 2023 names and the first two of January. In the upper-case case
    // with other files beside them, 28 + 1 + 1 = 30 names match, so the removed .tmp is not a
    // result of the count.
    const std::vector<Caso> casos = {
        {"30 en total", serie(1, 29), {}},
        {"31: el menor", serie(1, 30), {"respaldo-20240101-000000.tlkr"}},
        {"45: los 15 menores",
         mas(serie(1, 31),
             {"respaldo-2023a.tlkr", "respaldo-2023b.tlkr", "respaldo-2023c.tlkr", "respaldo-2023d.tlkr",
              "respaldo-2023e.tlkr", "respaldo-2023f.tlkr", "respaldo-2023g.tlkr", "respaldo-2023h.tlkr",
              "respaldo-2023i.tlkr", "respaldo-2023j.tlkr", "respaldo-2023k.tlkr", "respaldo-2023l.tlkr",
              "respaldo-2023m.tlkr"}),
         mas(serie(1, 2),
             {"respaldo-2023a.tlkr", "respaldo-2023b.tlkr", "respaldo-2023c.tlkr", "respaldo-2023d.tlkr",
              "respaldo-2023e.tlkr", "respaldo-2023f.tlkr", "respaldo-2023g.tlkr", "respaldo-2023h.tlkr",
              "respaldo-2023i.tlkr", "respaldo-2023j.tlkr", "respaldo-2023k.tlkr", "respaldo-2023l.tlkr",
              "respaldo-2023m.tlkr"})},
        {"copia cuenta entre las nuevas",
         mas(serie(1, 29), {"respaldo-copia.tlkr"}),
         {"respaldo-20240101-000000.tlkr"}},
        {"mayúsculas cuentan; .tmp y otros no",
         mas(serie(1, 28), {"RESPALDO-20230101-000000.TLKR", "respaldo-20240305-143009.tmp", "otro.tlkr",
                            "respaldo-x.tlkr.bak"}),
         {"respaldo-20240305-143009.tmp"}},
        {"mayúsculas, 31",
         mas(serie(1, 29), {"RESPALDO-20230101-000000.TLKR"}),
         {"RESPALDO-20230101-000000.TLKR"}},
        // A backup cut short leaves a whole sealed temporary of its own second behind.
        {"temporales de respaldos anteriores",
         mas(serie(1, 3), {"respaldo-20231231-235959.tmp", "RESPALDO-20230101-000000.TMP", "otro.tmp"}),
         {"respaldo-20231231-235959.tmp", "RESPALDO-20230101-000000.TMP"}},
        // 31 matching files: the smallest of the others goes, the new one stays.
        {"el nuevo queda aunque 30 nombres vayan después", altos, {"respaldo-zz10.tlkr"}},
    };
    Conexion con = Conexion::abrir(":memory:");
    for (const Caso& c : casos) {
        // A new folder for each case, so the count starts from the files in previos alone.
        prueba::Carpeta carpeta;
        for (const std::string& n : c.previos) escribir(carpeta / n, bytes_de("x"));
        const fs::path nuevo = crear(con, dir / "nada", maestra, sal(), llave(), carpeta.ruta(), ahora);
        EXPECT_TRUE(fs::exists(nuevo)) << c.nombre;
        for (const std::string& n : c.previos) {
            // Files not listed as removed must still be there, so a case fails on one deletion too
            // many as well as on one too few.
            const bool borrado = std::find(c.borrados.begin(), c.borrados.end(), n) != c.borrados.end();
            EXPECT_EQ(fs::exists(carpeta / n), !borrado) << c.nombre << ": " << n;
        }
    }
}

// Whoever must remove a backup cut short finds its temporary by this name: the very one the
// write goes through (something that cannot be cleared away standing there stops it).
TEST_F(Respaldo, TheTemporaryIsTheNameTheWriteGoesThrough) {
    Conexion con = Conexion::abrir(":memory:");
    const fs::path t = temporal(dir / "r", ahora);
    EXPECT_EQ(t, dir / "r" / "respaldo-20240305-143009.tmp");
    // With something inside it, this folder can be neither deleted by a plain remove nor
    // overwritten by a file, so the temporary's path stays blocked.
    fs::create_directories(t / "dentro");
    EXPECT_THROW(crear(con, dir / "nada", maestra, sal(), llave(), dir / "r", ahora), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "r" / "respaldo-20240305-143009.tlkr"));
    // One second later the temporary has another name, so the obstacle, still in place, does not
    // stop this backup.
    const fs::path otro =
        crear(con, dir / "nada", maestra, sal(), llave(), dir / "r", ahora + std::chrono::seconds(1));
    EXPECT_EQ(otro, dir / "r" / "respaldo-20240305-143010.tlkr");
}

// Over tampered data no backup is pruned, but a temporary is never a backup: those of backups
// cut short go all the same.
TEST_F(Respaldo, WithoutPruningOnlyTheTemporariesOfCutBackupsGo) {
    prueba::Carpeta carpeta;
    std::vector<std::string> quedan;
    // Forty names are more than the thirty that pruning leaves, so a pruning by mistake would
    // show. Days run to 28 and then the month advances: i = 28 gives 20230128 and i = 29 gives
    // 20230201.
    for (int i = 1; i <= 40; ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "respaldo-2023%02d%02d-000000.tlkr", (i - 1) / 28 + 1, (i - 1) % 28 + 1);
        quedan.push_back(b);
    }
    quedan.push_back("otro.tmp");
    quedan.push_back("respaldo.tmp");  // not a backup's temporary: no time in its name
    const std::vector<std::string> temporales = {"respaldo-20231231-235959.tmp",
                                                 "RESPALDO-20230101-000000.TMP"};
    for (const std::string& n : quedan) escribir(carpeta / n, bytes_de("x"));
    for (const std::string& n : temporales) escribir(carpeta / n, bytes_de("cortado"));
    Conexion con = Conexion::abrir(":memory:");
    // The final false turns off the removal of older backups; the temporaries are cleared
    // regardless of it.
    const fs::path nuevo = crear(con, dir / "nada", maestra, sal(), llave(), carpeta.ruta(), ahora, false);
    EXPECT_TRUE(fs::exists(nuevo));
    for (const std::string& n : quedan) EXPECT_TRUE(fs::exists(carpeta / n)) << n;
    for (const std::string& n : temporales) EXPECT_FALSE(fs::exists(carpeta / n)) << n;
}

TEST_F(Respaldo, SameSecondReplacesTheEarlierBackup) {
    Conexion con = Conexion::abrir(":memory:");
    const fs::path a = crear(con, dir / "nada", maestra, sal(), llave(), dir / "r", ahora);
    const Bytes primero = archivos::leer(a);
    // The clock stands at 14:30:09.25, and half a second more is 09.75: still second 9, hence the
    // same name.
    const fs::path b =
        crear(con, dir / "nada", maestra, sal(), llave(), dir / "r", ahora + std::chrono::milliseconds(500));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(archivos::leer(b) == primero);  // a new nonce
    // A single entry is left in the folder, so the second write left no temporary behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "r"), fs::directory_iterator{}), 1);
}

TEST_F(Respaldo, OpenRefusesEveryMalformedFile) {
    const Bytes cabeza = concatenar({MAGIA, sal()});
    // Four bytes of envelope magic and 28 more make 32, and with the 21 of the header the file has
    // 53 bytes.
    const Bytes sobre_vacio = concatenar({bytes_de("TLK1"), Bytes(28, 0)});
    struct Caso {
        std::string nombre;
        Bytes contenido;
        std::string razon;
    };
    // "formato" is the answer when the layout alone rules the file out, "llave o datos" when
    // decryption was tried and failed. The 53-byte file gets that far; 52 bytes, or 40 bytes
    // without the envelope's magic after the header, do not.
    const std::vector<Caso> casos = {
        {"vacio", {}, "formato"},
        {"magia de sobre", concatenar({bytes_de("TLK1"), Bytes(60, 0)}), "formato"},
        {"52 bytes", concatenar({cabeza, Bytes(31, 0)}), "formato"},
        {"53 bytes", concatenar({cabeza, sobre_vacio}), "llave o datos"},
        {"sobre sin su magia", concatenar({cabeza, Bytes(40, 0)}), "formato"},
    };
    for (const Caso& c : casos) {
        escribir(dir / c.nombre, c.contenido);
        EXPECT_EQ(razon(dir / c.nombre), c.razon) << c.nombre;
    }
    // A file that is not there is an input error and not a refused backup, which is why razon() is
    // not used here; the target folder must not appear either.
    EXPECT_THROW(abrir(dir / "no existe", CONTRASENA, dir / "abierto"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "abierto"));
}

TEST_F(Respaldo, OpenChecksTheSizeBeforeReading) {
    // Sparse files: the size limit is tested without writing 200 MB.
    const fs::path grande = dir / "grande.tlkr";
    // The header and the envelope's magic are in place, so between the two checks below only the
    // length of the file differs.
    escribir(grande, concatenar({MAGIA, sal(), bytes_de("TLK1")}));
    fs::resize_file(grande, MAX_RESPALDO + 1);
    EXPECT_EQ(razon(grande), "formato");
    // The limit itself is still allowed; only one byte more is too much.
    fs::resize_file(grande, MAX_RESPALDO);
    EXPECT_EQ(razon(grande), "llave o datos");  // passed the size test, reached decryption
}

TEST_F(Respaldo, WrongPasswordOrAlteredSaltGiveKeyOrData) {
    Conexion con = Conexion::abrir(":memory:");
    const fs::path ruta = crear(con, dir / "nada", maestra, sal(), llave(), dir / "r", ahora);
    // A wrong password and altered contents share one reason, since decryption cannot tell which
    // of the two made it fail.
    EXPECT_EQ(razon(ruta, "otra contraseña"), "llave o datos");
    Bytes alterado = archivos::leer(ruta);
    // The salt covers offsets 5 to 20, so this flips one bit of it. The magic still matches, but
    // the key derived from the altered salt is another one.
    alterado[7] ^= 1;
    escribir(dir / "alterado.tlkr", alterado);
    EXPECT_EQ(razon(dir / "alterado.tlkr"), "llave o datos");
}

TEST_F(Respaldo, OnlyPlainReceiptNamesUnderTicketsAreTaken) {
    // Of the eight members besides the database and the key, two are taken: those directly under
    // "Tickets/" with the prefix "Q-", the extension ".tlk" in lower case and no further
    // separator. The others are skipped without making the opening fail.
    const prueba::Miembros miembros = {
        {"tarvelinco.db", bytes_de("imagen")},         {"llave", maestra},
        {"Tickets/Q-2024-01.tlk", bytes_de("uno")},    {"Tickets/sub/Q-2024-02.tlk", bytes_de("x")},
        {"Tickets/Q-a\\b.tlk", bytes_de("x")},         {"Tickets/Q-2024-03.TLK", bytes_de("x")},
        {"Tickets/X-2024-04.tlk", bytes_de("x")},      {"Q-2024-05.tlk", bytes_de("x")},
        {"otro/Tickets/Q-2024-06.tlk", bytes_de("x")}, {"Tickets/Q-2024-07.tlk", bytes_de("siete")},
    };
    const Contenido c = prueba::abrir_aparte(sellado(prueba::hacer_zip(miembros)), CONTRASENA);
    // Opening does not ask whether this member is really a database: a plain text passes. That is
    // found out later, by verificar() or aplicar().
    EXPECT_TRUE(archivos::leer(c.db) == bytes_de("imagen"));
    std::map<std::string, Bytes> tickets;
    for (const auto& [nombre, archivo] : c.tickets) tickets[nombre] = archivos::leer(archivo);
    EXPECT_EQ(tickets, (std::map<std::string, Bytes>{{"Q-2024-01.tlk", bytes_de("uno")},
                                                     {"Q-2024-07.tlk", bytes_de("siete")}}));
    // Counts the files on disk as well as the map's entries: a skipped member must not have been
    // written out.
    EXPECT_EQ(std::distance(fs::directory_iterator(c.carpeta / "Tickets"), fs::directory_iterator{}), 2);
}

TEST_F(Respaldo, MissingMemberOrBadArchiveAreNotEnvelopeErrors) {
    // The envelopes here are sound, so the failure lies in what they hold: ErrorBusqueda for an
    // absent member, ErrorZip for contents that are no archive. razon() catches neither.
    EXPECT_THROW(prueba::abrir_aparte(
                     sellado(prueba::hacer_zip({{"tarvelinco.db", bytes_de("i")}}), "sin llave"), CONTRASENA),
                 ErrorBusqueda);
    EXPECT_THROW(prueba::abrir_aparte(sellado(prueba::hacer_zip({{"llave", maestra}}), "sin db"), CONTRASENA),
                 ErrorBusqueda);
    EXPECT_THROW(prueba::abrir_aparte(sellado(bytes_de("esto no es un zip"), "no zip"), CONTRASENA),
                 ErrorZip);
    // What was opened before the refusal goes with it.
    EXPECT_THROW(
        abrir(sellado(prueba::hacer_zip({{"llave", maestra}}), "sin db"), CONTRASENA, dir / "a medias"),
        ErrorBusqueda);
    EXPECT_FALSE(fs::exists(dir / "a medias"));
}

// How far the resident memory rose above its size at the start while `f` ran: the kernel's
// high-water mark is reset first.
std::int64_t pico_durante(const std::function<void()>& f) {
    // Finds a line such as "VmRSS:   1234 kB" by its start and returns 1234: stoll skips the
    // blanks before the number and stops at the unit. Without such a line the result is -1.
    const auto kb = [](const std::string& campo) {
        std::ifstream estado("/proc/self/status");
        for (std::string linea; std::getline(estado, linea);)
            if (linea.rfind(campo, 0) == 0) return std::stoll(linea.substr(campo.size()));
        return -1LL;
    };
    {
        // The stream closes at the end of this block, which hands the value to the kernel before
        // the starting size is read.
        std::ofstream reinicio("/proc/self/clear_refs");
        reinicio << "5";
    }
    const std::int64_t antes = kb("VmRSS:");
    f();
    // The status file counts in units of 1024 bytes; the result is in bytes, ready to compare with
    // limits such as 96 << 20.
    return (kb("VmHWM:") - antes) * 1024;
}

TEST_F(Respaldo, MembersInflatingPastTheCapAreRefusedWithBoundedMemory) {
    const std::uint64_t cuarto = 256ull << 20;  // a quarter of a gibibyte of zeros
    std::uint32_t crc = 0, crc_llave = 0;
    const Bytes ceros = prueba::ceros_desinflados(cuarto, &crc);
    ASSERT_LT(ceros.size(), 1u << 20) << "the crafted file stays small";
    const prueba::MiembroCrudo llave{"llave", prueba::ceros_desinflados(32, &crc_llave), 32, crc_llave};
    // The content and its checksum are the same each time; only the size the headers declare
    // changes from case to case.
    const auto db = [&](std::uint32_t declarado) {
        return prueba::MiembroCrudo{"tarvelinco.db", ceros, declarado, crc};
    };
    const auto c32 = static_cast<std::uint32_t>(cuarto);
    // One member of this size fits under the cap and two do not. The third case depends on both
    // facts, and the first on the second of them.
    ASSERT_LT(cuarto, MAX_CONTENIDO);
    ASSERT_GT(2 * cuarto, MAX_CONTENIDO);

    // Below the cap a hand-made archive opens: the refusals below come from the sizes alone.
    std::uint32_t crc_mega = 0;
    const Bytes mega = prueba::ceros_desinflados(1 << 20, &crc_mega);
    const Contenido abierto = prueba::abrir_aparte(
        sellado(prueba::zip_a_mano({llave, {"tarvelinco.db", mega, 1u << 20, crc_mega}})), CONTRASENA);
    EXPECT_EQ(archivos::leer(abierto.db), Bytes(1 << 20, 0));

    struct Caso {
        std::string nombre;
        std::vector<prueba::MiembroCrudo> miembros;
    };
    // The first case is over the cap by its own declaration. The second declares 1000 bytes and
    // inflates to 268,435,456, which shows only while inflating. The third declares true sizes
    // that fit one by one but not added together.
    const Caso casos[] = {
        {"declara mas que el tope", {llave, db(2 * c32)}},
        {"infla mas de lo que declara", {llave, db(1000)}},
        {"juntos pasan el tope", {llave, db(c32), {"Tickets/Q-2025-01.tlk", ceros, c32, crc}}},
    };
    for (const Caso& c : casos) {
        // The archive is built and written before the measurement begins, so the peak comes from
        // opening it.
        const fs::path ruta = sellado(prueba::zip_a_mano(c.miembros), c.nombre + ".tlkr");
        std::string r;
        const std::int64_t pico = pico_durante([&] { r = razon(ruta); });
        EXPECT_EQ(r, "formato") << c.nombre;
        // scrypt takes 32 MiB; the members would take 256 MiB and more.
        EXPECT_LT(pico, 96ll << 20) << c.nombre;
    }
}

// A restore of any crafted file, opened and checked as the program does it, stays within 128
// MiB above the memory in use before it: a database member that truly inflates to 380 MiB, a
// million members, and as many members with names as long as the caps let in. The same
// archives held in memory cost several times that.
TEST_F(Respaldo, CraftedBackupsAreOpenedAndCheckedWithinBoundedMemory) {
    std::uint32_t crc_llave = 0, crc_db = 0, crc_uno = 0;
    const prueba::MiembroCrudo llave{"llave", prueba::ceros_desinflados(32, &crc_llave), 32, crc_llave};
    const std::uint64_t mib380 = 380ull << 20;
    ASSERT_LT(mib380, MAX_CONTENIDO);
    const Bytes db380 = prueba::ceros_desinflados(mib380, &crc_db);
    const Bytes uno = prueba::ceros_desinflados(1, &crc_uno);
    // `n` members in all: the key, a database of one byte, and one-byte members named
    // `prefijo` + a number padded to `largo` characters.
    const auto muchos = [&](std::size_t n, const std::string& prefijo, std::size_t largo) {
        // The key and the database are already two of the n members, so the loop adds n - 2.
        std::vector<prueba::MiembroCrudo> m = {llave, {"tarvelinco.db", uno, 1, crc_uno}};
        m.reserve(n);
        for (std::size_t i = 0; m.size() < n; ++i) {
            // Zeros fill the name up to largo: with "Tickets/Q-" (10 characters), "0.tlk" (5) and
            // largo 21, six zeros give "Tickets/Q-0000000.tlk". The comparison comes before the
            // subtraction because these sizes are unsigned: a name already too long would wrap
            // round to a huge count.
            std::string numero = std::to_string(i) + ".tlk";
            numero.insert(
                0, largo > prefijo.size() + numero.size() ? largo - prefijo.size() - numero.size() : 0, '0');
            m.push_back({prefijo + numero, uno, 1, crc_uno});
        }
        return m;
    };
    // The largest directory the caps let in: every entry 46 bytes and its name.
    const std::size_t largo_tope = MAX_DIRECTORIO / MAX_MIEMBROS - 46 - 2;
    struct Caso {
        std::string nombre;
        // A function and not a finished list, so the members of a case exist only while its file
        // is being built. They are gone again before the measurement, and the other cases do not
        // carry them.
        std::function<std::vector<prueba::MiembroCrudo>()> miembros;
        std::string resultado;
    };
    // "formato" means abrir() refused the file itself. "rechazado" means it opened and verificar()
    // turned it down, its database being nothing but zeros. In the last case about a thousand
    // entries of 46 + 9000 bytes make some nine million bytes of directory from few members.
    const Caso casos[] = {
        {"base que infla a 380 MiB",
         [&] {
             return std::vector<prueba::MiembroCrudo>{
                 llave, {"tarvelinco.db", db380, std::uint32_t(mib380), crc_db}};
         },
         "rechazado"},
        {"un millón de recibos de un byte", [&] { return muchos(1000000, "Tickets/Q-", 21); }, "formato"},
        {"tantos miembros como el tope, de nombres largos",
         [&] { return muchos(MAX_MIEMBROS, "otro/", largo_tope); }, "rechazado"},
        {"un miembro más que el tope", [&] { return muchos(MAX_MIEMBROS + 1, "otro/", 10); }, "formato"},
        {"un directorio mayor que su tope", [&] { return muchos(1000, "otro/", 9000); }, "formato"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const fs::path ruta = sellado(prueba::zip_a_mano(c.miembros()), "a medida.tlkr");
        std::string r;
        const std::int64_t pico = pico_durante([&] {
            try {
                // The record lives only inside the try, so its folder is already removed when its
                // absence is checked below.
                const Contenido abierto = abrir(ruta, CONTRASENA, dir / "abierto");
                r = verificar(abierto) ? "verificado" : "rechazado";
            } catch (const cifrado::ErrorCifrado& e) {
                r = e.what();
            }
        });
        EXPECT_EQ(r, c.resultado);
        EXPECT_LT(pico, 128ll << 20);
        EXPECT_FALSE(fs::exists(dir / "abierto"));
        std::printf("[          ] %s: %.1f MiB above the start, file %.1f MB\n", c.nombre.c_str(),
                    static_cast<double>(pico) / (1 << 20), static_cast<double>(fs::file_size(ruta)) / 1e6);
    }
}

TEST_F(Respaldo, ApplyRefusesWhileTheDatabaseIsOpen) {
    const fs::path ruta_db = dir / "tarvelinco.db";
    Conexion fuente = Conexion::abrir(":memory:");
    poblar(fuente);
    const Contenido c = prueba::contenido_de(maestra, serializar(fuente), {{"Q-2024-01.tlk", bytes_de("r")}});
    {
        // The connection lasts as long as this block. The same call that is refused here succeeds
        // after it, so the open connection is the only reason for the refusal.
        Conexion viva = Conexion::abrir(ruta_db);
        try {
            aplicar(c, ruta_db, dir / "Tickets");
            FAIL() << "aplicado con la base abierta";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::device_or_resource_busy);
        }
        // The refusal comes before the first change: the live database has no rows from the backup
        // and the receipts folder was not even created.
        EXPECT_TRUE(viva.consultar("SELECT * FROM ajustes").empty());
        EXPECT_FALSE(fs::exists(dir / "Tickets"));
    }
    aplicar(c, ruta_db, dir / "Tickets");
    Conexion restaurada = Conexion::abrir(ruta_db);
    EXPECT_EQ(volcado(restaurada), volcado(fuente));
}

TEST_F(Respaldo, ApplyReplacesAStaleTemporaryAndKeepsLiveFilesOnBadImage) {
    const fs::path ruta_db = dir / "tarvelinco.db";
    { Conexion viva = Conexion::abrir(ruta_db); }
    // The connection above has closed by now, which brings the WAL into the main file, so these
    // bytes are the whole database.
    const Bytes antes = archivos::leer(ruta_db);
    escribir(dir / "Tickets-propio.tlk", bytes_de("x"));

    // An image that is no database: nothing is replaced, no receipt is written.
    const Contenido malo =
        prueba::contenido_de(maestra, Bytes(8192, 0x33), {{"Q-2024-01.tlk", bytes_de("r")}});
    // 8192 bytes of 0x33 carry no SQLite header, so the image has to be turned down before it
    // takes the place of the live file.
    EXPECT_THROW(aplicar(malo, ruta_db, dir / "Tickets"), db::ErrorBD);
    EXPECT_TRUE(archivos::leer(ruta_db) == antes);
    EXPECT_FALSE(fs::exists(dir / "Tickets" / "Q-2024-01.tlk"));

    // A name that would leave the receipts folder is refused before anything is written.
    Conexion fuente = Conexion::abrir(":memory:");
    poblar(fuente);
    // contenido_de() writes no file for a name with a slash, so just the map entry carries it.
    // Joined to the receipts folder, the name climbs out of "Q-" and then out of "Tickets", and
    // would end beside the database.
    const Contenido fuera =
        prueba::contenido_de(maestra, serializar(fuente), {{"Q-/../../x.tlk", bytes_de("r")}});
    EXPECT_THROW(aplicar(fuera, ruta_db, dir / "Tickets"), ErrorValor);
    EXPECT_TRUE(archivos::leer(ruta_db) == antes);

    // A complete database left by an earlier failed rename is overwritten by the new copy.
    { Conexion vieja = Conexion::abrir(dir / "tarvelinco.restaurando"); }
    const Contenido bueno = prueba::contenido_de(maestra, serializar(fuente));
    aplicar(bueno, ruta_db, dir / "Tickets");
    EXPECT_FALSE(fs::exists(dir / "tarvelinco.restaurando"));
    // This backup has no receipts: the folder exists but is empty, which also shows that the two
    // refused restores left nothing in it.
    EXPECT_TRUE(fs::is_empty(dir / "Tickets"));
    Conexion restaurada = Conexion::abrir(ruta_db);
    EXPECT_EQ(volcado(restaurada), volcado(fuente));
}

TEST_F(Respaldo, ApplyTouchesNoLiveFileUntilEverythingNewIsWritten) {
    Conexion fuente = Conexion::abrir(":memory:");
    poblar(fuente);
    const Contenido c = prueba::contenido_de(
        maestra, serializar(fuente),
        {{"Q-2024-01.tlk", bytes_de("nuevo 1")}, {"Q-2024-02.tlk", bytes_de("nuevo 2")}});
    // Each step made to fail by a non-empty folder standing where its file goes.
    struct Caso {
        const char* paso;
        // Path inside the data folder where the blocking folder is put.
        const char* estorbo;
        bool db_reemplazada;  // the failure comes after the database's own rename
    };
    // Only the last obstacle is met after the database has been replaced. The four before it must
    // leave both the old database and the old receipt as they were.
    const std::vector<Caso> casos = {
        {"escribir un recibo", "Tickets/Q-2024-02.tmp", false},
        {"escribir la base", "tarvelinco.restaurando", false},
        {"borrar -wal", "tarvelinco.db-wal", false},
        {"borrar -shm", "tarvelinco.db-shm", false},
        {"renombrar un recibo", "Tickets/Q-2024-02.tlk", true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.paso);
        prueba::Carpeta d;
        const fs::path ruta_db = d / "tarvelinco.db";
        {
            Conexion viva = Conexion::abrir(ruta_db);
            // This row sets the old database apart from the backup's, so comparing bytes later
            // tells which of the two is in place.
            viva.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (7, 2)");
        }
        // A companion file still standing here would keep the obstacle folder of the same name
        // from being created.
        fs::remove(d / "tarvelinco.db-wal");
        fs::remove(d / "tarvelinco.db-shm");
        const Bytes antes = archivos::leer(ruta_db);
        fs::create_directories(d / "Tickets");
        escribir(d / "Tickets" / "Q-2024-01.tlk", bytes_de("viejo"));
        fs::create_directories(d / caso.estorbo / "dentro");

        EXPECT_ANY_THROW(aplicar(c, ruta_db, d / "Tickets"));
        // Checked in both directions: the bytes must be unchanged in the early failures and must
        // have changed in the late one.
        EXPECT_EQ(archivos::leer(ruta_db) == antes, !caso.db_reemplazada);
        // After the database's rename the first receipt may already be the new one, so its content
        // is checked only for the earlier failures.
        if (!caso.db_reemplazada) {
            EXPECT_EQ(archivos::leer(d / "Tickets" / "Q-2024-01.tlk"), bytes_de("viejo"));
        }
        EXPECT_FALSE(fs::exists(d / "Tickets" / "Q-2024-01.tmp"));
        // Asks for a regular file because in one case the obstacle, a folder, bears this very name
        // and is still standing.
        EXPECT_FALSE(fs::is_regular_file(d / "tarvelinco.restaurando"));  // no temporary left

        // Once the obstacle is gone the same restore goes through.
        fs::remove_all(d / caso.estorbo);
        // A restore that failed halfway can be repeated from the same opened backup. In the last
        // case the database is already the new one, and this run replaces it once more and brings
        // in the receipts.
        aplicar(c, ruta_db, d / "Tickets");
        Conexion restaurada = Conexion::abrir(ruta_db);
        EXPECT_EQ(volcado(restaurada), volcado(fuente));
        EXPECT_EQ(archivos::leer(d / "Tickets" / "Q-2024-01.tlk"), bytes_de("nuevo 1"));
        EXPECT_EQ(archivos::leer(d / "Tickets" / "Q-2024-02.tlk"), bytes_de("nuevo 2"));
        EXPECT_FALSE(fs::exists(d / "Tickets" / "Q-2024-01.tmp"));
        EXPECT_FALSE(fs::exists(d / "tarvelinco.restaurando"));
    }
}
