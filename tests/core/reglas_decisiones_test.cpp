/*
 * Exercises the decisions on lending, repaying and removing a person. Caso holds a loan request
 * that passes as it stands, and each test spoils chosen fields and calls validar() to see which
 * refusal wins. The order matters as much as the limits: closed, amount, reminders, person, daily
 * limit, cash. Requests are in pesos, while balances, caps and results are in centavos.
 */
#include <gtest/gtest.h>

#include "core/reglas.h"
#include "core/tiempo.h"
#include "regla_esperada.h"

namespace r = tarvelinco::reglas;
namespace t = tarvelinco::tiempo;

namespace {

const t::Momento ABIERTO = t::momento(2025, 3, 5, 12, 0);   // a Wednesday
const t::Momento TEMPRANO = t::momento(2025, 3, 5, 8, 59);  // same day, before opening
const t::Momento SABADO = t::momento(2025, 3, 8, 12, 0);
constexpr std::int64_t ANA = 7;

struct Caso {
    std::int64_t pesos = 1'000;
    std::int64_t persona = ANA;
    std::int64_t avisos = 3;
    // ANA is the one active person and nothing is owed, so another id such as 99 is refused as
    // unauthorised.
    r::EstadoCaja estado{.saldo_pendiente_total = 0, .personas_activas = {ANA}};
    r::Config config{};
    t::Momento ahora = ABIERTO;

    // Builds the argument afresh from the current fields, so a test can change one field between
    // calls and see the effect. On success it returns the amount in centavos, 100,000 for the
    // default 1,000 pesos.
    std::int64_t validar() const {
        return r::validar_prestamo({.pesos = pesos,
                                    .persona_id = persona,
                                    .avisos_por_dia = avisos,
                                    .estado = estado,
                                    .config = config,
                                    .ahora = ahora});
    }
};

}  // namespace

TEST(ValidarMonto, RangeInPesosWithoutOverflow) {
    EXPECT_EQ(r::validar_monto(100), 10'000);
    EXPECT_EQ(r::validar_monto(100'000), 10'000'000);
    for (const std::int64_t malo : {std::int64_t{99}, std::int64_t{100'001}, std::int64_t{0},
                                    std::int64_t{-100}, INT64_MAX, INT64_MAX / 100 + 1, INT64_MIN})
        EXPECT_TRUE(rompe([&] { r::validar_monto(malo); }, "monto_fuera_de_rango", "Monto")) << malo;
}

TEST(ValidarPrestamo, ClosedComesFirst) {
    // Amount, person and reminders are all wrong as well, so only a check of the hours that runs
    // first can give "cerrado".
    Caso c{.pesos = 50, .persona = 99, .avisos = 7, .ahora = TEMPRANO};
    EXPECT_TRUE(rompe([&] { c.validar(); }, "cerrado", "Préstamos cerrados · Abre hoy a las 09:00"));
    c.ahora = SABADO;
    EXPECT_TRUE(rompe([&] { c.validar(); }, "cerrado", "Préstamos cerrados · Abre lunes a las 09:00"));
}

TEST(ValidarPrestamo, RefusalOrderWhileOpen) {
    // One fault is removed per step, and the next check in line must then report.
    EXPECT_TRUE(rompe([] { Caso{.pesos = 50, .persona = 99, .avisos = 7}.validar(); }, "monto_fuera_de_rango",
                      "Monto"));
    EXPECT_TRUE(
        rompe([] { Caso{.persona = 99, .avisos = 5}.validar(); }, "avisos_invalidos", "Avisos por día"));
    EXPECT_TRUE(rompe([] { Caso{.persona = 99}.validar(); }, "persona_no_autorizada", "¿Quién?"));
    // Daily limit, cash and cap all broken at once: the daily limit reports.
    Caso todo{.pesos = 100'000,
              .estado = {.saldo_pendiente_total = 9'000'000,
                         .saldo_por_persona = {{ANA, 400'000}},
                         .prestamos_hoy = 3,
                         .personas_activas = {ANA}}};
    EXPECT_TRUE(rompe([&] { todo.validar(); }, "limite_diario", "Límite del día · 3 de 3"));
    // With the daily limit out of the way, 10,000,000 centavos exceed both the 1,000,000 left in
    // cash and the cap of 500,000, of which 400,000 is already owed. Cash must report first.
    todo.estado.prestamos_hoy = 0;
    EXPECT_TRUE(rompe([&] { todo.validar(); }, "caja_insuficiente", "Caja disponible"));
}

TEST(ValidarPrestamo, DailyLimitMessageNamesTheLimitTwice) {
    Caso c;
    // Two loans today leave room for a third under the default limit of 3.
    c.estado.prestamos_hoy = 2;
    EXPECT_EQ(c.validar(), 100'000);
    // The message prints the limit in both places, so four loans against a limit of 3 still read
    // "3 de 3" and not "4 de 3".
    for (const std::int64_t hoy : {3, 4}) {
        c.estado.prestamos_hoy = hoy;
        EXPECT_TRUE(rompe([&] { c.validar(); }, "limite_diario", "Límite del día · 3 de 3"));
    }
    c.config = r::Config({.limite_diario = 12});
    c.estado.prestamos_hoy = 12;
    EXPECT_TRUE(rompe([&] { c.validar(); }, "limite_diario", "Límite del día · 12 de 12"));
}

TEST(ValidarPrestamo, CashAndPerPersonCapBoundaries) {
    // The cap is raised to its maximum so that cash alone can refuse here.
    Caso c{.pesos = 5'000, .config = r::Config({.tope_persona = 10'000'000})};
    c.estado.saldo_pendiente_total = 9'500'000;  // disponible 500,000
    EXPECT_EQ(c.validar(), 500'000);
    // 5,001 pesos are 500,100 centavos, 100 more than is available.
    c.pesos = 5'001;
    EXPECT_TRUE(rompe([&] { c.validar(); }, "caja_insuficiente", "Caja disponible"));
    // 100 pesos is the smallest valid amount, so the refusal cannot come from the range check.
    c.pesos = 100;
    c.estado.saldo_pendiente_total = 12'000'000;  // past the capacity: nothing available
    EXPECT_TRUE(rompe([&] { c.validar(); }, "caja_insuficiente", "Caja disponible"));

    Caso tope;  // default cap 500,000 centavos
    tope.estado.saldo_por_persona = {{ANA, 400'000}};
    // 400,000 owed plus 100,000 asked is exactly the cap of 500,000, which is allowed; one more
    // peso gives 500,100 and is refused.
    tope.pesos = 1'000;
    EXPECT_EQ(tope.validar(), 100'000);
    tope.pesos = 1'001;
    EXPECT_TRUE(rompe([&] { tope.validar(); }, "tope_persona", "Tope de la persona"));
    // A stored balance near the 64-bit limit must not wrap the sum into a small value.
    tope.pesos = 100;
    tope.estado.saldo_por_persona = {{ANA, INT64_MAX}};
    EXPECT_TRUE(rompe([&] { tope.validar(); }, "tope_persona", "Tope de la persona"));
    tope.estado.saldo_por_persona = {{ANA + 1, 500'000}};  // someone else's debt
    EXPECT_EQ(tope.validar(), 10'000);
}

TEST(ValidarAbono, BetweenOnePesoAndTheBalance) {
    // The payment is in pesos and the balance in centavos: 5 pesos settle 500 exactly, while 6
    // would pay 600.
    EXPECT_EQ(r::validar_abono(1, 100), 100);
    EXPECT_EQ(r::validar_abono(5, 500), 500);
    for (const std::int64_t malo :
         {std::int64_t{6}, std::int64_t{0}, std::int64_t{-1}, INT64_MAX / 100 + 1, INT64_MIN})
        EXPECT_TRUE(rompe([&] { r::validar_abono(malo, 500); }, "abono_invalido", "¿Cuánto paga?")) << malo;
    // Overflowing centavos are refused even against the largest balance.
    EXPECT_TRUE(
        rompe([] { r::validar_abono(INT64_MAX / 100 + 1, INT64_MAX); }, "abono_invalido", "¿Cuánto paga?"));
}

TEST(PuedeDarDeBaja, OnlyWhenNothingIsOwed) {
    // Covers a zero balance, one centavo owed and a credit of 100. Id 9 is not in the map, which
    // counts as owing nothing.
    const r::EstadoCaja e{.saldo_pendiente_total = 1, .saldo_por_persona = {{1, 0}, {2, 1}, {3, -100}}};
    EXPECT_TRUE(r::puede_dar_de_baja(9, e));
    EXPECT_TRUE(r::puede_dar_de_baja(1, e));
    EXPECT_FALSE(r::puede_dar_de_baja(2, e));
    EXPECT_TRUE(r::puede_dar_de_baja(3, e));
}
