// Loans, payments, corrections and postponement, and the loan and movement queries.

#include <functional>

#include "fixture_operaciones.h"

namespace tarvelinco::prueba {
namespace {

using Prestamos = FixtureOperaciones;
using tiempo::momento;

// Follows one loan from opening to zero. Amounts go in as whole pesos, while balances come back
// and movements are stored in centavos.
TEST_F(Prestamos, PrestamoAbonoYPagoHastaCero) {
    const auto p = prestar(2, 1000, 3);  // 11:00 with three a day: next is 13:00
    EXPECT_EQ(eventos("prestamo"),
              (std::vector<std::string>{"prestamo id=" + std::to_string(p) + " persona=2 monto=$1,000"}));
    EXPECT_EQ(proximo_guardado(p), "2025-03-04T13:00:00");

    // 1,000 less 400 leaves 600 pesos, returned as 60000 centavos.
    EXPECT_EQ(s().abonar(p, 400, PIN_CAJA), 60000);
    EXPECT_EQ(proximo_guardado(p), "2025-03-04T13:00:00");  // a partial payment keeps it
    EXPECT_EQ(eventos("abono").back(), "abono prestamo=" + std::to_string(p) + " monto=$400");

    EXPECT_EQ(s().abonar(p, 600, PIN_CAJA), 0);
    // A zero balance clears the stored reminder, so a paid loan has no next time at all.
    EXPECT_EQ(proximo_guardado(p), std::nullopt);
    EXPECT_EQ(eventos("pago").back(), "pago prestamo=" + std::to_string(p) + " monto=$600");
    // The last payment is audited as "pago" but stored as an ordinary "abono" with a negative
    // amount. Row 0 is the loan, row 1 the 400 and row 2 the 600.
    const auto tipos = con().consultar("SELECT tipo, monto FROM movimientos ORDER BY id");
    EXPECT_EQ(tipos[2].texto("tipo"), "abono");
    EXPECT_EQ(tipos[2].entero("monto"), -60000);

    const auto pr = s().prestamo(p);
    ASSERT_TRUE(pr);
    EXPECT_TRUE(pr->pagado());
    // Called without an argument, the list holds just the loans that still owe; passing false
    // brings in the paid ones.
    EXPECT_TRUE(s().prestamos().empty());
    EXPECT_EQ(s().prestamos(false).size(), 1u);
    EXPECT_TRUE(rechaza([&] { s().abonar(p, 1, PIN_CAJA); }, "prestamo_pagado", "Pagado"));
}

// At 17:00 the day's reminder hours for two a day are over, so the first one moves to 10:00 the
// next day.
TEST_F(Prestamos, PrimerAvisoSegunLaHora) {
    hora = momento(2025, 3, 4, 17, 0, 0);
    const auto p = prestar(1, 200, 2);
    EXPECT_EQ(proximo_guardado(p), "2025-03-05T10:00:00");
}

// Most cases are wrong in more than one way, and the expected code shows which check comes first.
// The first one is closed, below the minimum, for an unknown person and with too many reminders,
// yet it reports "cerrado".
TEST_F(Prestamos, RechazosDePrestarEnSuOrden) {
    struct Caso {
        const char* nombre;
        std::function<void()> preparar;
        std::int64_t persona, pesos, avisos;
        std::string codigo, mensaje;
    };
    const std::string cerrado =
        "Préstamos cerrados · " + reglas::texto_apertura(momento(2025, 3, 4, 20, 0, 0), s().config());
    const std::vector<Caso> casos = {
        {"cerrado y todo mal", [&] { hora = momento(2025, 3, 4, 20, 0, 0); }, 99, 1, 5, "cerrado", cerrado},
        {"monto bajo", [] {}, 99, 99, 5, "monto_fuera_de_rango", "Monto"},
        {"monto alto", [] {}, 99, 100001, 5, "monto_fuera_de_rango", "Monto"},
        {"avisos", [] {}, 99, 100, 5, "avisos_invalidos", "Avisos por día"},
        {"persona", [] {}, 99, 100, 2, "persona_no_autorizada", "¿Quién?"},
        {"límite",
         [&] {
             // Person 3 uses up the day's three loans and person 1 is refused: the limit is shared
             // by everybody. The 6,000 pesos would also break the person's cap, so the daily limit
             // is checked before it.
             for (int i = 0; i < 3; ++i) prestar(3, 100);
         },
         1, 6000, 2, "limite_diario", "Límite del día · 3 de 3"},
        {"caja",
         [&] {
             // The cash box is shared too: what person 3 owes leaves just 50 of the 100,000 pesos.
             // The 6,000 asked is over the cap as well, which puts the cash check before the cap
             // check.
             const auto p = prestar(3, 100);
             s().ajustar(p, 99850, "subida", PIN_CAJA);  // 99,950 pesos out
         },
         1, 6000, 2, "caja_insuficiente", "Caja disponible"},
        {"tope", [&] { prestar(1, 4900); }, 1, 101, 2, "tope_persona", "Tope de la persona"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case needs a fresh setup and its own 11:00. Otherwise the 20:00 of the first case
        // would keep the rest closed, and the three loans of the limit case would block the
        // preparation of the next one.
        configurar();
        hora = momento(2025, 3, 4, 11, 0, 0);
        c.preparar();
        // Counted after the preparation, which may itself lend and correct, so that the comparison
        // covers the refused loan alone.
        const auto movs = cuenta("movimientos");
        const auto loans = cuenta("prestamos");
        const auto lim = eventos("limite alcanzado").size();
        const auto tope = eventos("tope alcanzado").size();
        EXPECT_TRUE(rechaza([&] { prestar(c.persona, c.pesos, c.avisos); }, c.codigo, c.mensaje));
        EXPECT_EQ(cuenta("movimientos"), movs);
        EXPECT_EQ(cuenta("prestamos"), loans);
        // The comparison adds 1 or 0: a refusal by the daily limit or by the cap leaves its own
        // audit line although no row is written, and the other refusals leave neither.
        EXPECT_EQ(eventos("limite alcanzado").size(), lim + (c.codigo == "limite_diario"));
        EXPECT_EQ(eventos("tope alcanzado").size(), tope + (c.codigo == "tope_persona"));
    }
    // The line names the person who asked, not the one whose loans filled the day.
    EXPECT_EQ(eventos("limite alcanzado").back(), "limite alcanzado persona=1");
    EXPECT_EQ(eventos("tope alcanzado").back(), "tope alcanzado persona=1");
}

// The flags pile up without being cleared, so each new exception shows its rank: a broken chain
// wins over altered settings, and those win over an altered clock.
TEST_F(Prestamos, BloqueosAntesDeLaTransaccion) {
    s().marcar_reloj_alterado("retroceso");
    EXPECT_THROW(prestar(1, 100), servicio::RelojAlterado);
    ServicioPrueba::config_alterada(s()) = true;
    EXPECT_THROW(prestar(1, 100), servicio::ConfigAlterada);
    ServicioPrueba::cadena_ok(s()) = false;
    // Taken after the clock mark, which writes an audit line of its own; the refused loan must add
    // none.
    const auto n = lineas().size();
    EXPECT_THROW(prestar(1, 100), servicio::RegistroAlterado);
    EXPECT_EQ(lineas().size(), n);
    EXPECT_EQ(cuenta("prestamos"), 0);
}

// The edit goes behind the service's back, so the flag is still clear when the first loan checks
// it. That loan's own read of the settings raises the flag, and the next loan is the one refused.
TEST_F(Prestamos, ConfigAlteradaPorLaPropiaLecturaNoFrenaEsePrestamo) {
    con().ejecutar("UPDATE ajustes SET datos = datos || ' ' WHERE id = 2");
    EXPECT_NO_THROW(prestar(1, 100));
    EXPECT_TRUE(s().config_alterada());
    EXPECT_THROW(prestar(1, 100), servicio::ConfigAlterada);
}

// These two flags stop new loans but not money coming back or corrections: 500 - 100 = 400 pesos,
// then + 1 = 401, returned as 40100.
TEST_F(Prestamos, PagosAceptadosConBanderasDeConfigYReloj) {
    const auto p = prestar(1, 500);
    s().marcar_reloj_alterado("salto");
    ServicioPrueba::config_alterada(s()) = true;
    EXPECT_EQ(s().abonar(p, 100, PIN_CAJA), 40000);
    EXPECT_EQ(s().ajustar(p, 1, "x", PIN_CAJA), 40100);
}

TEST_F(Prestamos, RechazosDeAbonar) {
    const auto p = prestar(1, 500);
    EXPECT_TRUE(rechaza([&] { s().abonar(p, 10, "11111111"); }, "pin_incorrecto", "PIN incorrecto"));
    EXPECT_TRUE(rechaza([&] { s().abonar(p, 0, PIN_CAJA); }, "abono_invalido", "¿Cuánto paga?"));
    EXPECT_TRUE(rechaza([&] { s().abonar(p, 501, PIN_CAJA); }, "abono_invalido", "¿Cuánto paga?"));
    // A payment to an unknown loan is answered as already paid, unlike a correction, which reports
    // that the loan does not exist.
    EXPECT_TRUE(rechaza([&] { s().abonar(999, 1, PIN_CAJA); }, "prestamo_pagado", "Pagado"));
    // The one movement is the loan itself.
    EXPECT_EQ(cuenta("movimientos"), 1);
    EXPECT_TRUE(eventos("abono").empty());
}

TEST_F(Prestamos, CorreccionArribaYAbajoConMotivoSellado) {
    const auto p = prestar(1, 500);
    // The reason is trimmed and its inner runs of blanks become one space before it is sealed, as
    // the decrypted text below shows.
    EXPECT_EQ(s().ajustar(p, 25, "  cobro   de más\t", PIN_CAJA), 52500);
    EXPECT_EQ(s().ajustar(p, -125, "descuento", PIN_CAJA), 40000);
    EXPECT_EQ(eventos("ajuste"),
              (std::vector<std::string>{"ajuste prestamo=1 monto=$25", "ajuste prestamo=1 monto=$-125"}));
    const auto filas =
        con().consultar("SELECT monto, motivo FROM movimientos WHERE tipo = 'ajuste' ORDER BY id");
    ASSERT_EQ(filas.size(), 2u);
    EXPECT_EQ(filas[0].entero("monto"), 2500);
    EXPECT_EQ(filas[1].entero("monto"), -12500);
    const std::string aad(servicio::AAD_MOTIVO);
    EXPECT_EQ(cifrado::descifrar_texto(llaves_prueba().datos(), std::get<Bytes>(filas[0]["motivo"]), aad),
              "cobro de más");
    EXPECT_EQ(cifrado::descifrar_texto(llaves_prueba().datos(), std::get<Bytes>(filas[1]["motivo"]), aad),
              "descuento");
    // Sealed under its own column label: another one does not open it.
    EXPECT_THROW(cifrado::descifrar_texto(llaves_prueba().datos(), std::get<Bytes>(filas[0]["motivo"]),
                                          std::string(servicio::AAD_FALTA_CLIENTE)),
                 cifrado::ErrorCifrado);
    secreto("cobro de");
    secreto("descuento");
    EXPECT_TRUE(s().verificar_cadena());
}

// Reaching zero by a correction clears the reminder just as a payment does. Raising the balance
// from zero sets a new one counted from the current time: at 12:30 with four a day, 14:00.
TEST_F(Prestamos, CorreccionHastaCeroYReapertura) {
    const auto p = prestar(1, 500, 4);
    EXPECT_EQ(s().ajustar(p, -500, "condonado", PIN_CAJA), 0);
    EXPECT_EQ(proximo_guardado(p), std::nullopt);
    EXPECT_EQ(eventos("ajuste").back(), "ajuste prestamo=1 monto=$-500");
    hora = momento(2025, 3, 4, 12, 30, 0);
    EXPECT_EQ(s().ajustar(p, 50, "reabierto", PIN_CAJA), 5000);
    EXPECT_EQ(proximo_guardado(p), "2025-03-04T14:00:00");
    // A correction that leaves a positive balance keeps the time.
    hora = momento(2025, 3, 4, 15, 0, 0);
    // 14:00 has already passed by now, and it is still left alone: only a reopening computes a new
    // time.
    s().ajustar(p, 5, "x", PIN_CAJA);
    EXPECT_EQ(proximo_guardado(p), "2025-03-04T14:00:00");
}

TEST_F(Prestamos, RechazosDeAjustar) {
    const auto p = prestar(1, 500);
    const auto caso = [&](std::int64_t id, std::int64_t pesos, const std::string& motivo) {
        // Captured by copy because the returned function runs later, inside rechaza, when the
        // parameters of caso no longer exist.
        return [=, this] { s().ajustar(id, pesos, motivo, PIN_CAJA); };
    };
    // The amount and the reason are wrong as well, so this shows that the PIN is checked first.
    EXPECT_TRUE(rechaza([&] { s().ajustar(p, 0, "", "11111111"); }, "pin_incorrecto", "PIN incorrecto"));
    EXPECT_TRUE(rechaza(caso(p, 0, "   "), "texto_invalido", "Motivo"));  // reason before amount
    EXPECT_TRUE(rechaza(caso(p, 10, std::string(201, 'a')), "texto_invalido", "Motivo"));
    EXPECT_TRUE(rechaza(caso(p, 10, "con\u200bformato"), "texto_invalido", "Motivo"));
    EXPECT_TRUE(rechaza(caso(p, 0, "x"), "ajuste_invalido", "Monto"));
    // Too large for centavos: refused, never wrapped into a small amount.
    EXPECT_TRUE(rechaza(caso(p, INT64_MAX / 10, "x"), "ajuste_invalido", "Monto"));
    // Times 100 and wrapped to 64 bits, this would come out as +16 centavos, and the INT64_MAX /
    // 10 above as -80: both small enough to look like real corrections.
    EXPECT_TRUE(rechaza(caso(p, INT64_MIN / 50, "x"), "ajuste_invalido", "Monto"));
    EXPECT_TRUE(rechaza(caso(999, 10, "x"), "prestamo_inexistente", "Préstamo"));
    // One peso more than the balance: a correction may reach zero but not go below it.
    EXPECT_TRUE(rechaza(caso(p, -501, "x"), "ajuste_invalido", "Monto"));
    // 500 + 99,501 is one peso over the 100,000 of the cash box. The huge raise that follows does
    // fit in centavos (9223372036854775800, 7 below INT64_MAX), but adding the 50000 already owed
    // would overflow.
    EXPECT_TRUE(rechaza(caso(p, 99501, "x"), "caja_insuficiente", "Caja disponible"));
    // A raise whose sum with the balance does not fit is still just beyond the cash box.
    EXPECT_TRUE(rechaza(caso(p, 92233720368547758, "x"), "caja_insuficiente", "Caja disponible"));
    EXPECT_EQ(s().ajustar(p, 99500, "x", PIN_CAJA), reglas::CAJA_MAXIMA);  // exactly full
    // The loan and the one accepted correction; no refusal above left a movement.
    EXPECT_EQ(cuenta("movimientos"), 2);
    EXPECT_EQ(eventos("ajuste").size(), 1u);
}

TEST_F(Prestamos, Posponer) {
    const auto p = prestar(1, 500, 4);
    // Taken after the loan, which writes its own line. Postponing needs no PIN and is not audited,
    // whether it succeeds or is refused.
    const auto lineas_antes = lineas().size();
    hora = momento(2025, 3, 4, 12, 30, 0);
    EXPECT_EQ(s().posponer(p), momento(2025, 3, 4, 14, 0, 0));
    EXPECT_EQ(proximo_guardado(p), "2025-03-04T14:00:00");
    hora = momento(2025, 3, 4, 14, 0, 0);  // at a reminder hour: the next one
    EXPECT_EQ(s().posponer(p), momento(2025, 3, 4, 16, 0, 0));
    hora = momento(2025, 3, 8, 16, 30, 0);  // Saturday after the last hour: Monday
    EXPECT_EQ(s().posponer(p), momento(2025, 3, 10, 10, 0, 0));
    EXPECT_TRUE(rechaza([&] { s().posponer(999); }, "prestamo_inexistente", "Préstamo"));
    EXPECT_TRUE(eventos("posponer").empty());
    EXPECT_EQ(lineas().size(), lineas_antes);  // no audit line of any name
}

TEST_F(Prestamos, ConsultasDePrestamos) {
    const auto a = prestar(1, 300);
    // One minute apart, so that the order by time is certain and the second loan's 11:01 can be
    // told from the first one's 11:00.
    avanzar(std::chrono::minutes(1));
    const auto b = prestar(2, 200, 4);
    s().abonar(a, 300, PIN_CAJA);
    s().baja_persona(PIN_CAJA, 1);  // paid up, so it may leave; the loan keeps the name

    const auto pend = s().prestamos();
    ASSERT_EQ(pend.size(), 1u);
    EXPECT_EQ(pend[0], (modelos::Prestamo{b, 2, "Bartolo Ybarra", 20000, 20000, momento(2025, 3, 4, 11, 1, 0),
                                          4, momento(2025, 3, 4, 12, 0, 0)}));
    const auto todos = s().prestamos(false);
    ASSERT_EQ(todos.size(), 2u);
    EXPECT_EQ(todos[0].id, b);  // newest first
    EXPECT_EQ(todos[1].persona, "Zulema Quintero");
    EXPECT_EQ(todos[1].proximo_aviso, std::nullopt);
    // One loan read directly is the list's record.
    EXPECT_EQ(s().prestamo(a), todos[1]);
    EXPECT_EQ(s().prestamo(b), todos[0]);
    EXPECT_EQ(s().prestamo(999), std::nullopt);
    con().ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (50, 2)");
    EXPECT_EQ(s().prestamo(50), std::nullopt);  // a loan row without movements

    // A borrower whose row fails its signature shows as "?" and keeps the id.
    con().ejecutar("UPDATE personas SET activa = 0 WHERE id = 2");
    // The person's signature also covers the active flag, so editing that column alone is enough
    // to make the name unreadable here.
    EXPECT_EQ(s().prestamos()[0].persona, "?");
    EXPECT_EQ(s().prestamos()[0].persona_id, 2);
    EXPECT_EQ(s().prestamo(b)->persona, "?");
}

// Movements are appended directly, without the checks of the operations, so they can sit on the
// exact edges of a day.
TEST_F(Prestamos, MovimientosPorDiaYSaldoAlCierre) {
    con().ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (1, 2)");
    // Sets the clock first, since the movement takes its time from it; the amount is in centavos.
    const auto en = [&](tiempo::Momento t, std::int64_t monto, const char* tipo) {
        hora = t;
        ServicioPrueba::anotar(s(), 1, tipo, monto, 1);
    };
    en(momento(2025, 3, 1, 0, 0, 0), 10000, "prestamo");
    en(momento(2025, 3, 15, 23, 59, 59), -2000, "abono");
    en(momento(2025, 3, 16, 0, 0, 0), -3000, "abono");

    // Both dates are included as whole days: 23:59:59 on the 15th is in, and midnight of the 16th
    // belongs to the next range.
    const auto q1 = s().movimientos_entre(tiempo::fecha(2025, 3, 1), tiempo::fecha(2025, 3, 15));
    ASSERT_EQ(q1.size(), 2u);
    EXPECT_EQ(q1[1], (modelos::Movimiento{2, 1, "abono", -2000, 1, "Zulema Quintero",
                                          momento(2025, 3, 15, 23, 59, 59)}));
    EXPECT_EQ(s().movimientos_entre(tiempo::fecha(2025, 3, 16), tiempo::fecha(2025, 3, 16)).size(), 1u);
    // The balance at the close of a day adds up the movements until its end: 10000 - 2000 = 8000
    // on the 15th, less 3000 = 5000 on the 16th, and 0 before the first one.
    EXPECT_EQ(s().saldo_pendiente_al(tiempo::fecha(2025, 3, 15)), 8000);
    EXPECT_EQ(s().saldo_pendiente_al(tiempo::fecha(2025, 3, 16)), 5000);
    EXPECT_EQ(s().saldo_pendiente_al(tiempo::fecha(2025, 2, 28)), 0);
}

}  // namespace
}  // namespace tarvelinco::prueba
