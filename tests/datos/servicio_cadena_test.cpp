// The movement chain, balances from the movements, the cash-box snapshot and the loan blocks.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixture_operaciones.h"

namespace tarvelinco::prueba {
namespace {

using Cadena = FixtureOperaciones;

// With no movements there is no link to check and no signed head is needed: the check passes and
// leaves the flag good.
TEST_F(Cadena, VaciaVerificaSinAuditar) {
    EXPECT_TRUE(s().verificar_cadena());
    EXPECT_TRUE(s().cadena_ok());
    EXPECT_TRUE(eventos("cadena rota").empty());
}

TEST_F(Cadena, AgregaEnOrdenConCabezaFirmadaYEnlaces) {
    const auto p = prestar(1, 500);
    avanzar(std::chrono::seconds(5));
    s().abonar(p, 50, PIN_CAJA);
    ServicioPrueba::anotar(s(), p, "ajuste", 1000, 1, "error de caja");
    ServicioPrueba::anotar(s(), p, "ajuste", -500, 1, "");  // an empty reason stores no envelope

    const auto filas = con().consultar("SELECT * FROM movimientos ORDER BY id");
    ASSERT_EQ(filas.size(), 4u);
    // The first row has no predecessor, so INICIO stands in for the previous link. From then on
    // each row is checked against the stored link of the row before it.
    std::string anterior = integridad::INICIO;
    std::int64_t id = 1;
    for (const auto& f : filas) {
        // Ids must run 1, 2, 3, 4 without a gap.
        EXPECT_EQ(f.entero("id"), id++);
        // Every stored link is the link over the previous one and the row's own values.
        std::string motivo;
        // The reason is stored as bytes but enters the link as lower-case hex, so the byte 0xAB
        // becomes "ab". A NULL reason enters as an empty text. The link covers the stored bytes,
        // so checking it does not require opening the envelope.
        if (!f.es_nulo("motivo")) {
            for (auto b : std::get<Bytes>(f["motivo"])) {
                static constexpr char d[] = "0123456789abcdef";
                motivo += d[b >> 4];
                motivo += d[b & 15];
            }
        }
        // The link depends on these eight values in this order, the id included; a different order
        // would give a different link.
        const integridad::Partes datos{
            f.entero("id"),         f.entero("prestamo_id"), f.texto("tipo"),       f.entero("monto"),
            f.entero("persona_id"), f.texto("creado"),       f.texto("creado_utc"), motivo};
        EXPECT_EQ(f.texto("hmac"), integridad::eslabon(llaves_prueba().hmac(), anterior, datos));
        anterior = f.texto("hmac");
    }
    // Payments are stored as negative centavos: 50 pesos become -5000.
    EXPECT_EQ(filas[1].entero("monto"), -5000);
    EXPECT_EQ(filas[1].texto("creado"), "2025-03-04T11:00:05");
    EXPECT_TRUE(filas[0].es_nulo("motivo"));
    EXPECT_FALSE(filas[2].es_nulo("motivo"));
    EXPECT_TRUE(filas[3].es_nulo("motivo"));
    // The signed head holds the number of rows and the last link. It is what reveals a row missing
    // from the end, which the links alone could not show.
    EXPECT_EQ(ServicioPrueba::estado(s(), "cadena"),
              (nlohmann::ordered_json{{"n", 4}, {"ultimo", anterior}}));
    EXPECT_EQ(ServicioPrueba::estado(s(), "cadena").dump().substr(0, 6), "{\"n\":4");
    EXPECT_TRUE(s().verificar_cadena());
}

TEST_F(Cadena, CreadoUtcEsElMismoInstanteEnUtc) {
    prestar(1, 500);
    const auto f = con().uno("SELECT creado, creado_utc FROM movimientos");
    EXPECT_EQ(f->texto("creado_utc"), tiempo::iso_utc(tiempo::parsear_iso(f->texto("creado"))));
    // The date and time take 19 characters, so the offset starts at position 19.
    EXPECT_EQ(f->texto("creado_utc").substr(19), "+00:00");
}

// A movement and the chain head have to change together, so appending requires an open transaction
// and throws before it writes anything.
TEST_F(Cadena, AgregarFueraDeTransaccionNoEscribe) {
    EXPECT_THROW(ServicioPrueba::agregar(s(), 1, "prestamo", 100, 1), std::logic_error);
    EXPECT_EQ(cuenta("movimientos"), 0);
}

// Each edit made behind the program's back, and the count of rows that still verify.
struct Alteracion {
    const char* nombre;
    std::function<void(db::Conexion&)> editar;
    std::int64_t verificadas;
    bool cabeza_alterada = false;  // the head's signature fails too: audited at each check
};

TEST_F(Cadena, CadaAlteracionRompeLaCadenaYSeAuditaUnaVez) {
    // Each case starts from three linked rows. An edit in row 2 leaves 1 good row, and removing
    // row 3 leaves 2. When only the head is wrong or gone, all 3 rows verify and the check still
    // fails.
    const std::vector<Alteracion> casos = {
        {"monto de la fila 2",
         [](db::Conexion& c) { c.ejecutar("UPDATE movimientos SET monto = -100 WHERE id = 2"); }, 1},
        {"fila nueva detrás del programa",
         [](db::Conexion& c) {
             // Row 4 takes over the link of row 3, which was made from other values, so it does
             // not verify and the count stays at 3.
             c.ejecutar(
                 "INSERT INTO movimientos (id, prestamo_id, tipo, monto, persona_id, creado, "
                 "creado_utc, motivo, hmac) SELECT 4, prestamo_id, 'abono', -100, persona_id, creado, "
                 "creado_utc, NULL, hmac FROM movimientos WHERE id = 3");
         },
         3},
        {"cabeza borrada", [](db::Conexion& c) { c.ejecutar("DELETE FROM estado WHERE clave = 'cadena'"); },
         3},
        {"cabeza editada",
         [](db::Conexion& c) {
             // The head's own signature is left as it was, so the edited value fails it and is
             // audited as altered state besides the broken chain.
             c.ejecutar("UPDATE estado SET valor = '{\"n\":2,\"ultimo\":\"x\"}' WHERE clave = 'cadena'");
         },
         3, true},
        {"monto de la fila 2 y cabeza editada",
         [](db::Conexion& c) {
             c.ejecutar("UPDATE movimientos SET monto = -100 WHERE id = 2");
             c.ejecutar("UPDATE estado SET valor = '{\"n\":3,\"ultimo\":\"x\"}' WHERE clave = 'cadena'");
         },
         1, true},
        {"última fila borrada", [](db::Conexion& c) { c.ejecutar("DELETE FROM movimientos WHERE id = 3"); },
         2},
        {"motivo de otro tipo",
         [](db::Conexion& c) { c.ejecutar("UPDATE movimientos SET motivo = 'texto' WHERE id = 3"); }, 2},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        configurar();
        const auto p = prestar(1, 500);
        ServicioPrueba::anotar(s(), p, "abono", -10000, 1);
        ServicioPrueba::anotar(s(), p, "ajuste", 500, 1, "revisión");
        // The chain must be sound before the edit, otherwise the failure below would prove nothing
        // about this case.
        ASSERT_TRUE(s().verificar_cadena());
        const auto antes = eventos("cadena rota").size();
        const auto alteradas = eventos("estado alterado").size();
        quitar_protecciones();
        caso.editar(con());
        EXPECT_FALSE(s().verificar_cadena());
        EXPECT_FALSE(s().cadena_ok());
        EXPECT_FALSE(s().verificar_cadena());  // still broken: no second line
        const auto lineas_rota = eventos("cadena rota");
        ASSERT_EQ(lineas_rota.size(), antes + 1);
        EXPECT_EQ(lineas_rota.back(), "cadena rota movimientos=" + std::to_string(caso.verificadas));
        // Two checks ran. The broken chain is audited once, when it is first found, but an altered
        // head is audited each time it is read, hence 2.
        EXPECT_EQ(eventos("estado alterado").size(), alteradas + (caso.cabeza_alterada ? 2u : 0u));
    }
}

// The chain walked in ranges side by side, each from the stored link of the row before it,
// joins into exactly what the one walk gives: count, last link, head check and audit line. An
// edit at each row in turn falls on the first and the last row of a range for every number of
// ranges tried.
TEST_F(Cadena, EnTramosDaLoMismoQueUnSoloRecorrido) {
    // With 12 rows, the 12 ranges tried below leave one row to each. The case that edits the
    // head's count spells out 12 in its SQL, so it has to change together with N.
    static constexpr std::int64_t N = 12;
    const auto p = prestar(1, 500);
    for (std::int64_t i = 2; i <= N; ++i) {
        // Rows 4, 8 and 12 carry a reason and the others have none, so the ranges meet both kinds
        // of row.
        if (i % 4 == 0)
            ServicioPrueba::anotar(s(), p, "ajuste", -100, 1, "revisión");
        else
            ServicioPrueba::anotar(s(), p, "abono", -100, 1);
    }
    ASSERT_TRUE(s().verificar_cadena());
    quitar_protecciones();

    // Builds a step that runs later, so it keeps its own copy of the statements. `k` is bound only
    // where a statement has a '?': "DELETE ... WHERE id = ?" gets it, while "DROP TABLE guardada"
    // runs without parameters.
    const auto sql = [this](std::vector<std::string> sentencias, std::int64_t k = 0) {
        return [this, sentencias, k] {
            for (const auto& t : sentencias)
                if (t.find('?') == std::string::npos)
                    con().ejecutar(t);
                else
                    con().ejecutar(t, db::Parametros{k});
        };
    };
    // `deshacer` must put the store back exactly as it was, because all the cases share the same
    // 12 rows.
    struct Caso {
        std::string nombre;
        std::function<void()> editar, deshacer;
    };
    std::vector<Caso> casos = {{"intacta", [] {}, [] {}}};
    for (std::int64_t k = 1; k <= N; ++k) {
        const std::string fila = " de la fila " + std::to_string(k);
        casos.push_back({"monto" + fila, sql({"UPDATE movimientos SET monto = monto + 1 WHERE id = ?"}, k),
                         sql({"UPDATE movimientos SET monto = monto - 1 WHERE id = ?"}, k)});
        // The stored link is compared as exact text, so the same link in capitals must fail.
        // lower() restores it because links are stored in lower case.
        casos.push_back({"enlace guardado alterado" + fila,
                         sql({"UPDATE movimientos SET hmac = upper(hmac) WHERE id = ?"}, k),
                         sql({"UPDATE movimientos SET hmac = lower(hmac) WHERE id = ?"}, k)});
        // The bytes stay the same and only the storage class changes; that alone must count as an
        // alteration.
        casos.push_back({"enlace guardado como blob" + fila,
                         sql({"UPDATE movimientos SET hmac = CAST(hmac AS BLOB) WHERE id = ?"}, k),
                         sql({"UPDATE movimientos SET hmac = CAST(hmac AS TEXT) WHERE id = ?"}, k)});
        // The row waits in a temporary table, which the undo step drops so that the next case can
        // create it again. For row 12 no gap is left inside the chain, and only the head's count
        // gives the loss away.
        casos.push_back({"hueco: falta la fila " + std::to_string(k),
                         sql({"CREATE TEMP TABLE guardada AS SELECT * FROM movimientos WHERE id = ?",
                              "DELETE FROM movimientos WHERE id = ?"},
                             k),
                         sql({"INSERT INTO movimientos SELECT * FROM guardada", "DROP TABLE guardada"})});
    }
    // A row linked as the program links it, but past a gap in the ids.
    casos.push_back(
        {"hueco antes de una fila bien enlazada",
         [this] {
             // The new row gets id 18 and a correct link over row 12's link. Its own values
             // verify, so the fault lies in the missing ids 13 to 17 and in the head, which still
             // counts 12.
             const auto u = con().uno("SELECT * FROM movimientos WHERE id = ?", {N});
             const integridad::Partes datos{N + 6,
                                            u->entero("prestamo_id"),
                                            std::string("abono"),
                                            std::int64_t{-100},
                                            u->entero("persona_id"),
                                            u->texto("creado"),
                                            u->texto("creado_utc"),
                                            std::string()};
             con().ejecutar(
                 "INSERT INTO movimientos (id, prestamo_id, tipo, monto, persona_id, creado, "
                 "creado_utc, motivo, hmac) VALUES (?, ?, 'abono', -100, ?, ?, ?, NULL, ?)",
                 db::Parametros{std::int64_t{N + 6}, u->entero("prestamo_id"), u->entero("persona_id"),
                                u->texto("creado"), u->texto("creado_utc"),
                                integridad::eslabon(llaves_prueba().hmac(), u->texto("hmac"), datos)});
         },
         sql({"DELETE FROM movimientos WHERE id > ?"}, N)});
    casos.push_back({"cabeza borrada",
                     sql({"CREATE TEMP TABLE guardada AS SELECT * FROM estado WHERE clave = 'cadena'",
                          "DELETE FROM estado WHERE clave = 'cadena'"}),
                     sql({"INSERT INTO estado SELECT * FROM guardada", "DROP TABLE guardada"})});
    // Only the count changes, from 12 to 11, and the signature is not renewed. The undo step
    // deletes the edited row before it puts the saved one back, since both have the same key.
    casos.push_back(
        {"cabeza con otra cuenta",
         sql({"CREATE TEMP TABLE guardada AS SELECT * FROM estado WHERE clave = 'cadena'",
              "UPDATE estado SET valor = replace(valor, '\"n\":12', '\"n\":11') WHERE clave = 'cadena'"}),
         sql({"DELETE FROM estado WHERE clave = 'cadena'", "INSERT INTO estado SELECT * FROM guardada",
              "DROP TABLE guardada"})});

    const auto verificar = [this](int tramos) {
        // A line is written only when the flag goes from good to broken. Without this reset, every
        // check after the first failing one would stay silent and return an empty line.
        ServicioPrueba::cadena_ok(s()) = true;
        const auto antes = eventos("cadena rota");
        const bool ok = ServicioPrueba::verificar(s(), tramos);
        auto despues = eventos("cadena rota");
        EXPECT_LE(despues.size(), antes.size() + 1);
        return std::pair(ok, despues.size() > antes.size() ? despues.back() : std::string());
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        caso.editar();
        // The single walk is the reference that every cut walk below has to match.
        const integridad::ResultadoCadena uno = ServicioPrueba::recorrer(s(), 1);
        const auto [ok, linea] = verificar(1);
        EXPECT_EQ(ok, caso.nombre == "intacta");
        EXPECT_EQ(linea.empty(), ok);
        for (const int tramos : {2, 5, 12}) {
            SCOPED_TRACE("tramos " + std::to_string(tramos));
            const auto juntos = ServicioPrueba::en_tramos(s(), tramos);
            ASSERT_TRUE(juntos);  // really cut and walked side by side
            EXPECT_EQ(*juntos, uno);
            EXPECT_EQ(verificar(tramos), std::pair(ok, linea));
        }
        caso.deshacer();
        // Proves that the undo step worked: 12 good rows ending in the head's last link. It is an
        // ASSERT because later cases would otherwise run over a store that is already damaged.
        ASSERT_EQ(ServicioPrueba::recorrer(s(), 1),
                  (integridad::ResultadoCadena{
                      true, ServicioPrueba::estado(s(), "cadena").at("ultimo").get<std::string>(), N}));
    }
}

// Where other connections could not read what this one does, the chain is walked once, on it:
// inside its own open transaction, and over a store opened read-only as a backup's copy is.
TEST_F(Cadena, SinArchivoVivoOEnTransaccionSeRecorreUnaVez) {
    prestar(1, 500);
    prestar(2, 300);
    const integridad::ResultadoCadena todo = ServicioPrueba::recorrer(s(), 1);
    EXPECT_EQ(ServicioPrueba::en_tramos(s(), 2), todo);
    ServicioPrueba::tx(s(), [&](db::Conexion&) {
        // The empty result means that the chain was not cut. recorrer() still gives the full
        // result when asked for 2 ranges, because it falls back to the single walk.
        EXPECT_FALSE(ServicioPrueba::en_tramos(s(), 2));
        EXPECT_EQ(ServicioPrueba::recorrer(s(), 2), todo);
    });
    // Moves everything from the write-ahead log into the main database file, so the read-only
    // connection finds all the rows there.
    con().ejecutar("PRAGMA wal_checkpoint(TRUNCATE)");
    db::Conexion copia = db::Conexion::solo_lectura(ruta_bd());
    auditoria::Auditor auditor;
    servicio::Servicio otro(
        copia, llaves_prueba(), [this] { return hora; }, auditor);
    EXPECT_FALSE(ServicioPrueba::en_tramos(otro, 2));
    EXPECT_TRUE(ServicioPrueba::verificar(otro, 2));
    // A ":memory:" store belongs to its own connection, so no second connection could walk a part
    // of it.
    db::Conexion memoria = db::Conexion::abrir(":memory:");
    servicio::Servicio vacio(
        memoria, llaves_prueba(), [this] { return hora; }, auditor);
    EXPECT_FALSE(ServicioPrueba::en_tramos(vacio, 2));
    EXPECT_TRUE(ServicioPrueba::verificar(vacio, 2));
}

TEST_F(Cadena, RotaBloqueaPrestamosPagosYCorreccionesHastaVerificarBien) {
    const auto p = prestar(1, 500);
    quitar_protecciones();
    con().ejecutar("UPDATE movimientos SET monto = 90000 WHERE id = 1");
    // The failed check clears the flag that the operations below look at; they are refused until a
    // later check passes.
    EXPECT_FALSE(s().verificar_cadena());
    EXPECT_TRUE(rechaza([&] { prestar(2, 200); }, "registro_alterado", "Registro alterado"));
    EXPECT_TRUE(rechaza([&] { s().abonar(p, 10, PIN_CAJA); }, "registro_alterado", "Registro alterado"));
    EXPECT_TRUE(
        rechaza([&] { s().ajustar(p, 10, "x", PIN_CAJA); }, "registro_alterado", "Registro alterado"));
    // The PIN is checked before the chain flag.
    EXPECT_TRUE(rechaza([&] { s().abonar(p, 10, "00000000"); }, "pin_incorrecto", "PIN incorrecto"));
    // The refused operations left no row behind: only the first loan is there.
    EXPECT_EQ(cuenta("movimientos"), 1);
    // Put back as it was: the next check passes and the operations run again.
    con().ejecutar("UPDATE movimientos SET monto = 50000 WHERE id = 1");
    EXPECT_TRUE(s().verificar_cadena());
    // Lent 500 pesos and paid 10: 50000 - 1000 = 49000 centavos.
    EXPECT_EQ(s().abonar(p, 10, PIN_CAJA), 49000);
}

TEST_F(Cadena, SaldosDesdeLosMovimientos) {
    EXPECT_TRUE(ServicioPrueba::saldos(s()).empty());
    EXPECT_EQ(s().estado_caja().disponible(), reglas::CAJA_MAXIMA);

    const auto a = prestar(1, 300);
    const auto b = prestar(1, 200);
    const auto c = prestar(2, 400);
    // Paid in full, the loan keeps its record with balance 0 and its original amount, but its
    // borrower drops out of the per-person totals.
    s().abonar(c, 400, PIN_CAJA);
    const auto saldos = ServicioPrueba::saldos(s());
    ASSERT_EQ(saldos.size(), 3u);
    EXPECT_EQ(saldos.at(c).saldo, 0);
    EXPECT_EQ(saldos.at(c).monto, 40000);
    EXPECT_EQ(saldos.at(c).persona_id, 2);
    EXPECT_EQ(saldos.at(a).creado, "2025-03-04T11:00:00");
    EXPECT_EQ(ServicioPrueba::por_persona(s()), (std::map<std::int64_t, std::int64_t>{{1, 50000}}));
    // The per-person totals are those of the balance records above 0, summed by borrower.
    std::map<std::int64_t, std::int64_t> esperado;
    for (const auto& [id, r] : saldos)
        if (r.saldo > 0) esperado[*r.persona_id] += r.saldo;
    EXPECT_EQ(ServicioPrueba::por_persona(s()), esperado);
    // Reading one loan alone must agree with the record that the full calculation gives for it.
    for (const auto id : {a, b, c}) {
        const auto uno = ServicioPrueba::saldo_de(s(), id);
        ASSERT_TRUE(uno);
        EXPECT_EQ(uno->saldo, saldos.at(id).saldo);
        EXPECT_EQ(uno->monto, saldos.at(id).monto);
        EXPECT_EQ(uno->persona_id, saldos.at(id).persona_id);
        EXPECT_EQ(uno->creado, saldos.at(id).creado);
    }
    EXPECT_FALSE(ServicioPrueba::saldo_de(s(), 99));

    const auto e = s().estado_caja();
    EXPECT_EQ(e.saldo_pendiente_total, 50000);
    // Counts the loans made today, so the one already paid back is included.
    EXPECT_EQ(e.prestamos_hoy, 3);
    EXPECT_EQ(e.personas_activas, (std::set<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(e.disponible(), reglas::CAJA_MAXIMA - 50000);
}

TEST_F(Cadena, TotalDeLaCajaQueNoCabeEsUnValorMalo) {
    prestar(1, 500);
    prestar(2, 500);
    quitar_protecciones();  // amounts edited outside the program, each near the largest integer
    // Each amount fits in 64 bits, whose largest value is about 9.22e18, but the two together make
    // 1e19. The per-person totals still work because each borrower has one loan; only the sum for
    // the whole box overflows, and it throws instead of wrapping round.
    con().ejecutar("UPDATE movimientos SET monto = 5000000000000000000");
    EXPECT_EQ(ServicioPrueba::por_persona(s()).size(), 2u);
    EXPECT_THROW(s().estado_caja(), ErrorValor);
}

TEST_F(Cadena, UnMontoGuardadoComoOtraClaseEsUnaAlteracionQueSeLee) {
    struct Caso {
        const char* nombre;
        const char* monto;  // the SQL of the recast loan amount (100 pesos lent); a whole
                            // real or a numeric text would be stored as an integer again
        std::int64_t saldo;
    };
    // A real is cut towards zero: 10000.75 reads as 10000, and -0.5 as 0, where rounding down
    // would give -1. A text that is not a number reads as 0.
    const Caso casos[] = {
        {"real", "10000.75", 10000},
        {"real negativo", "-0.5", 0},
        {"texto", "'cien'", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        configurar();
        const auto p = prestar(1, 100);
        quitar_protecciones();
        con().ejecutar(std::string("UPDATE movimientos SET monto = ") + c.monto + " WHERE id = 1");
        EXPECT_FALSE(s().verificar_cadena());  // the banner "Registro alterado"
        // With `false` the list includes loans whose balance is 0, so the damaged loan still
        // appears; the default call below leaves it out.
        const auto prestamos = s().prestamos(false);
        ASSERT_EQ(prestamos.size(), 1u);
        EXPECT_EQ(prestamos[0].id, p);
        EXPECT_EQ(s().prestamos().size(), c.saldo > 0 ? 1u : 0u);
        EXPECT_EQ(ServicioPrueba::saldos(s()).at(p).saldo, c.saldo);
        EXPECT_EQ(s().estado_caja().saldo_pendiente_total, c.saldo);
        EXPECT_EQ(s().saldo_pendiente_al(
                      tiempo::Fecha{std::chrono::year{2025}, std::chrono::March, std::chrono::day{4}}),
                  c.saldo);
    }
}

TEST_F(Cadena, PrestamosDelDiaPorFechaLocal) {
    con().ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (1, 2)");
    // The last microsecond of one day and the first instant of the next: each loan must count on
    // its own date, and neither on both.
    hora = tiempo::momento(2025, 3, 4, 23, 59, 59, 999999);
    ServicioPrueba::anotar(s(), 1, "prestamo", 10000, 1);
    hora = tiempo::momento(2025, 3, 5, 0, 0, 0);
    ServicioPrueba::anotar(s(), 1, "prestamo", 10000, 1);
    EXPECT_EQ(ServicioPrueba::del_dia(s(), tiempo::fecha(2025, 3, 4)), 1);
    EXPECT_EQ(ServicioPrueba::del_dia(s(), tiempo::fecha(2025, 3, 5)), 1);
    EXPECT_EQ(ServicioPrueba::del_dia(s(), tiempo::fecha(2025, 3, 6)), 0);
}

// Each step adds a fault that ranks higher and leaves the earlier ones in place, so the exception
// type shows the order: chain first, then settings, then clock.
TEST_F(Cadena, BloqueosEnSuOrden) {
    EXPECT_NO_THROW(ServicioPrueba::bloqueos(s()));
    const auto antes = lineas().size();
    s().marcar_reloj_alterado("salto");
    EXPECT_THROW(ServicioPrueba::bloqueos(s()), servicio::RelojAlterado);
    ServicioPrueba::config_alterada(s()) = true;
    EXPECT_THROW(ServicioPrueba::bloqueos(s()), servicio::ConfigAlterada);
    ServicioPrueba::cadena_ok(s()) = false;
    // The clock flag is not even read then: a tampered flag row would audit.
    con().ejecutar("UPDATE estado SET hmac = 'x' WHERE clave = 'reloj_alterado'");
    EXPECT_THROW(ServicioPrueba::bloqueos(s()), servicio::RegistroAlterado);
    EXPECT_TRUE(eventos("estado alterado").empty());
    EXPECT_EQ(lineas().size(), antes + 1);  // only the clock change itself
}

}  // namespace
}  // namespace tarvelinco::prueba
