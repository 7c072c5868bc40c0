/*
 * Pins the arithmetic of half-month periods: which one holds a date, its number, folio and
 * successor, how two compare, and which closed ones are still to issue. Days 1 to 15 form the
 * first half and day 16 to the month's end the second, so a year numbers them 1 to 24.
 */
#include "core/quincena.h"

#include <gtest/gtest.h>

namespace q = tarvelinco::quincena;
namespace t = tarvelinco::tiempo;

namespace {

// Builds a period straight from its days, so expected values do not rest on periodo_de, and a
// range that is no real half can be made too.
q::Periodo p(int anio, unsigned mes, unsigned d1, unsigned d2) {
    return {t::fecha(anio, mes, d1), t::fecha(anio, mes, d2)};
}

std::vector<std::string> folios(const std::vector<q::Periodo>& lista) {
    std::vector<std::string> salida;
    for (const auto& x : lista) salida.push_back(x.folio());
    return salida;
}

}  // namespace

TEST(Quincena, HalvesOfTheMonthAndFebruary) {
    EXPECT_EQ(q::periodo_de(t::fecha(2025, 4, 15)), p(2025, 4, 1, 15));
    EXPECT_EQ(q::periodo_de(t::fecha(2025, 4, 16)), p(2025, 4, 16, 30));
    // April's first half follows three whole months: 3 * 2 + 1 = 7.
    EXPECT_EQ(q::periodo_de(t::fecha(2025, 4, 1)).folio(), "Q-2025-07");
    // Century years are leap only when divisible by 400, hence 1900 with 28 days and 2000 with 29.
    const std::tuple<int, unsigned> febreros[] = {{2024, 29}, {2025, 28}, {1900, 28}, {2000, 29}};
    for (const auto& [anio, ultimo] : febreros) {
        const q::Periodo f = q::periodo_de(t::fecha(anio, 2, 20));
        EXPECT_EQ(f, p(anio, 2, 16, ultimo)) << anio;
        EXPECT_EQ(f.numero(), 4);
        EXPECT_EQ(q::ultimo_dia(anio, 2), static_cast<int>(ultimo));
    }
    EXPECT_EQ(q::periodo_de(t::fecha(2024, 2, 20)).folio(), "Q-2024-04");
    for (const int mes : {1, 3, 5, 7, 8, 10, 12}) EXPECT_EQ(q::ultimo_dia(2025, mes), 31);
    for (const int mes : {4, 6, 9, 11}) EXPECT_EQ(q::ultimo_dia(2025, mes), 30);
    EXPECT_THROW(q::ultimo_dia(2025, 13), std::invalid_argument);
}

TEST(Quincena, YearEndAndFolioShape) {
    const q::Periodo dic = q::periodo_de(t::fecha(2025, 12, 31));
    EXPECT_EQ(dic, p(2025, 12, 16, 31));
    EXPECT_EQ(dic.numero(), 24);
    EXPECT_EQ(dic.folio(), "Q-2025-24");
    EXPECT_EQ(dic.siguiente(), p(2026, 1, 1, 15));
    EXPECT_EQ(dic.siguiente().folio(), "Q-2026-01");
    EXPECT_EQ(p(2025, 1, 1, 15).siguiente(), p(2025, 1, 16, 31));
    EXPECT_EQ(p(2024, 2, 16, 29).siguiente(), p(2024, 3, 1, 15));
    // The year is padded to four digits, which the fixed-width folio needs.
    EXPECT_EQ(q::periodo_de(t::fecha(987, 6, 20)).folio(), "Q-0987-12");
    // Every fortnight of a year, in order, numbered 1 to 24.
    q::Periodo x = p(2024, 1, 1, 15);
    for (int n = 1; n <= 24; ++n, x = x.siguiente()) EXPECT_EQ(x.numero(), n);
    // The 24th step has crossed into the next year.
    EXPECT_EQ(x, p(2025, 1, 1, 15));
}

TEST(Quincena, FolioBackToItsFortnight) {
    // Every folio a fortnight gives names that fortnight again.
    q::Periodo x = p(2024, 1, 1, 15);
    for (int n = 1; n <= 24; ++n, x = x.siguiente())
        EXPECT_EQ(q::periodo_del_folio(x.folio()), x) << x.folio();
    EXPECT_EQ(q::periodo_del_folio("Q-0987-12"), p(987, 6, 16, 30));
    // Refused are numbers outside 1 to 24, a lower-case prefix, wrong widths or separators, and
    // surrounding spaces.
    for (const char* otro : {"Q-2025-00", "Q-2025-25", "Q-2025-99", "q-2025-05", "Q-2025-5", "Q-2025-005",
                             " Q-2025-05", "Q-2025-05 ", "Q-20a5-05", "Q-2025_05", "Q-2025-0x", ""})
        EXPECT_EQ(q::periodo_del_folio(otro), std::nullopt) << otro;
}

TEST(Quincena, OrderedByStartThenEnd) {
    const q::Periodo a = p(2025, 1, 1, 15), b = p(2025, 1, 16, 31), c = p(2025, 2, 1, 15);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_GT(c, a);
    EXPECT_LE(a, a);
    EXPECT_NE(a, b);
    // With equal starts the end decides, so the 14th sorts before the 15th.
    EXPECT_LT(p(2025, 1, 1, 14), a);
}

TEST(Quincena, ClosedFortnightsStillToIssue) {
    using O = std::optional<q::Periodo>;
    // With nothing issued yet, the list begins at the half holding the start date, January 10, and
    // stops before the one holding March 20, which is still open.
    EXPECT_EQ(folios(q::periodos_por_generar(O{}, t::fecha(2024, 3, 20), t::fecha(2024, 1, 10))),
              (std::vector<std::string>{"Q-2024-01", "Q-2024-02", "Q-2024-03", "Q-2024-04", "Q-2024-05"}));
    EXPECT_EQ(q::periodos_por_generar(O{}, t::fecha(2024, 3, 20), t::fecha(2024, 1, 10))[3],
              p(2024, 2, 16, 29));
    // Once a period has been issued, the list continues from it, whatever the start date.
    for (const auto desde : {t::fecha(2020, 1, 1), t::fecha(2024, 3, 20), t::fecha(2030, 1, 1)})
        EXPECT_TRUE(q::periodos_por_generar(p(2024, 3, 1, 15), t::fecha(2024, 3, 20), desde).empty());
    EXPECT_EQ(q::periodos_por_generar(p(2024, 12, 1, 15), t::fecha(2025, 1, 2), t::fecha(2024, 1, 1)),
              (std::vector<q::Periodo>{p(2024, 12, 16, 31)}));
    // A start on a half's last day still includes that half, closed since the 16th.
    EXPECT_EQ(q::periodos_por_generar(O{}, t::fecha(2024, 3, 16), t::fecha(2024, 3, 15)),
              (std::vector<q::Periodo>{p(2024, 3, 1, 15)}));
    // A start date later than today leaves nothing to issue.
    EXPECT_TRUE(q::periodos_por_generar(O{}, t::fecha(2024, 3, 16), t::fecha(2024, 5, 1)).empty());
    // A receipt already issued for a later fortnight than today's lists nothing.
    EXPECT_TRUE(
        q::periodos_por_generar(p(2024, 6, 1, 15), t::fecha(2024, 3, 16), t::fecha(2024, 1, 1)).empty());
    // A gap of a whole year lists every fortnight of it.
    EXPECT_EQ(q::periodos_por_generar(p(2023, 12, 16, 31), t::fecha(2025, 1, 3), t::fecha(2020, 1, 1)).size(),
              24u);
}
