/*
 * Pins down how opening hours, opening texts and reminder times follow from a moment and a Config.
 * Moments come from one fixed week in March 2025, so each expected weekday can be checked by hand,
 * and no case reads the real clock. The questions build on each other: whether a moment is open,
 * which day opens next, then which reminder hour comes next on an open day.
 */
#include <gtest/gtest.h>

#include "core/reglas.h"
#include "core/tiempo.h"
#include "regla_esperada.h"

namespace r = tarvelinco::reglas;
namespace t = tarvelinco::tiempo;

namespace {

// The week of 3 March 2025: Monday 3 … Sunday 9; Monday 10 follows.
t::Momento dia(unsigned d, int h, int m = 0, int s = 0, int us = 0) {
    return t::momento(2025, 3, d, h, m, s, us);
}
constexpr unsigned LUN = 3, MAR = 4, MIE = 5, JUE = 6, VIE = 7, SAB = 8, DOM = 9, LUN2 = 10;

// A default Config; the tests below rely on it opening Monday to Friday.
const r::Config SEMANA;  // Monday to Friday
// Days are counted from Monday as 0, so {0} leaves one open day a week.
const r::Config SOLO_LUNES({.dias_abiertos = {0}});

}  // namespace

TEST(Apertura, MinuteBoundariesOfOpeningHours) {
    EXPECT_FALSE(r::esta_abierto(dia(LUN, 8, 59, 59, 999999), SEMANA));
    EXPECT_TRUE(r::esta_abierto(dia(LUN, 9, 0, 0), SEMANA));
    EXPECT_TRUE(r::esta_abierto(dia(VIE, 17), SEMANA));
    EXPECT_TRUE(r::esta_abierto(dia(VIE, 19, 0, 0), SEMANA));
    // The closing minute counts in full: 19:00:59.999999 is still open and 19:01:00 is not.
    // Comparing full times against 19:00:00 would break this case.
    EXPECT_TRUE(r::esta_abierto(dia(VIE, 19, 0, 59, 999999), SEMANA));
    EXPECT_FALSE(r::esta_abierto(dia(VIE, 19, 1, 0), SEMANA));
    for (int h : {0, 9, 12, 19}) EXPECT_FALSE(r::esta_abierto(dia(SAB, h), SEMANA)) << h;
    EXPECT_EQ(r::minuto(dia(MIE, 13, 45, 30, 5)), std::chrono::minutes{13 * 60 + 45});
}

TEST(Apertura, OpeningText) {
    // The text names the next opening even while open: Friday 17:00 gives Monday. Same day reads
    // "hoy", the next day "mañana", and anything later the weekday, so Saturday says "lunes" but
    // Sunday says "mañana".
    const std::pair<t::Momento, const char*> casos[] = {
        {dia(VIE, 17), "Abre lunes a las 09:00"},      {dia(VIE, 19, 1), "Abre lunes a las 09:00"},
        {dia(LUN, 8, 59, 59), "Abre hoy a las 09:00"}, {dia(JUE, 20), "Abre mañana a las 09:00"},
        {dia(SAB, 10), "Abre lunes a las 09:00"},      {dia(DOM, 10), "Abre mañana a las 09:00"},
        {dia(MIE, 12), "Abre mañana a las 09:00"},
    };
    for (const auto& [ahora, texto] : casos)
        EXPECT_EQ(r::texto_apertura(ahora, SEMANA), texto) << t::iso(ahora);
    EXPECT_EQ(r::siguiente_apertura(dia(MIE, 12), SEMANA), dia(JUE, 9));
    EXPECT_EQ(r::siguiente_apertura(dia(LUN, 8, 59, 59), SEMANA), dia(LUN, 9));

    EXPECT_EQ(r::texto_apertura(dia(LUN, 8), SOLO_LUNES), "Abre hoy a las 09:00");
    // The next Monday is seven days off, so the text must name the weekday and not say "hoy".
    EXPECT_EQ(r::texto_apertura(dia(LUN, 10), SOLO_LUNES), "Abre lunes a las 09:00");
    EXPECT_EQ(r::siguiente_apertura(dia(LUN, 10), SOLO_LUNES), dia(LUN2, 9));
    const r::Config solo_miercoles({.dias_abiertos = {2}});
    EXPECT_EQ(r::texto_apertura(dia(LUN, 10), solo_miercoles), "Abre miércoles a las 09:00");
}

TEST(Apertura, NextOpenDay) {
    EXPECT_EQ(r::siguiente_dia_abierto(t::fecha(2025, 3, LUN), SOLO_LUNES), t::fecha(2025, 3, LUN2));
    // With true as the last argument the start date itself may be the answer; without it the
    // search begins the day after.
    EXPECT_EQ(r::siguiente_dia_abierto(t::fecha(2025, 3, LUN), SOLO_LUNES, true), t::fecha(2025, 3, LUN));
    EXPECT_EQ(r::siguiente_dia_abierto(t::fecha(2025, 3, VIE), SEMANA), t::fecha(2025, 3, LUN2));
    // Across a year end: Wednesday 31 December 2025 → Thursday 1 January 2026.
    EXPECT_EQ(r::siguiente_dia_abierto(t::fecha(2025, 12, 31), SEMANA), t::fecha(2026, 1, 1));
    EXPECT_TRUE(r::es_dia_abierto(t::fecha(2025, 3, VIE), SEMANA));
    EXPECT_FALSE(r::es_dia_abierto(t::fecha(2025, 3, DOM), SEMANA));
}

TEST(Avisos, LoanReminderTimes) {
    // Each row is start, reminders per day, expected time. Three a day fall at 10, 13 and 16; one
    // microsecond-free second past Friday's 16:00 therefore moves on to Monday at 10.
    const std::tuple<t::Momento, std::int64_t, t::Momento> casos[] = {
        {dia(MIE, 9, 30), 3, dia(MIE, 10)},
        {dia(MIE, 10), 3, dia(MIE, 13)},  // a time equal to desde is passed over
        {dia(MIE, 16), 3, dia(JUE, 10)},
        {dia(VIE, 16, 0, 1), 3, dia(LUN2, 10)},
        {dia(SAB, 8), 3, dia(LUN2, 10)},
        {dia(MAR, 10), 2, dia(MAR, 16)},
        {dia(MAR, 12, 30), 4, dia(MAR, 14)},
        {dia(MAR, 9, 59, 59, 999999), 4, dia(MAR, 10)},
    };
    for (const auto& [desde, n, esperado] : casos)
        EXPECT_EQ(r::siguiente_aviso_prestamo(desde, n, SEMANA), esperado) << t::iso(desde) << " con " << n;
    for (const std::int64_t malo : {0, 1, 5})
        EXPECT_TRUE(rompe([&] { r::siguiente_aviso_prestamo(dia(MIE, 9), malo, SEMANA); }, "avisos_invalidos",
                          "Avisos por día"));
}

TEST(Avisos, ClientReminderTimes) {
    // Exactly 15:00 is passed over too, and as 15 is the last client hour, Friday leads to Monday
    // at 11.
    EXPECT_EQ(r::siguiente_aviso_cliente(dia(VIE, 15), SEMANA), dia(LUN2, 11));
    EXPECT_EQ(r::siguiente_aviso_cliente(dia(MAR, 11, 0, 30), SEMANA), dia(MAR, 15));
    EXPECT_EQ(r::siguiente_aviso_cliente(dia(LUN, 6), SEMANA), dia(LUN, 11));
    // With no hours to choose from there is no next time, so the call throws instead of searching
    // on.
    EXPECT_THROW(r::siguiente_hora(dia(LUN, 6), {}, SEMANA), std::invalid_argument);
}
