/*
 * Checks that a loan's paid state follows from its balance and that records compare by their
 * contents, not by id alone.
 */
#include "datos/modelos.h"

#include <gtest/gtest.h>

using namespace tarvelinco;
using namespace tarvelinco::modelos;

TEST(Modelos, LoanIsPaidAtOrBelowZero) {
    const auto creado = tiempo::momento(2024, 3, 4, 10, 0);
    // The balances stand on both sides of the limit: 1 is still owed, 0 is settled, and -100
    // counts as paid too.
    for (const auto& [saldo, pagado] :
         std::vector<std::pair<std::int64_t, bool>>{{1, false}, {0, true}, {-100, true}}) {
        const Prestamo p{1, 2, "Ana", 50000, saldo, creado, 2, std::nullopt};
        EXPECT_EQ(p.pagado(), pagado) << saldo;
    }
}

TEST(Modelos, RecordsCompareByEveryField) {
    const Persona a{1, "Ana", true, 500};
    EXPECT_EQ(a, (Persona{1, "Ana", true, 500}));
    EXPECT_NE(a, (Persona{2, "Ana", true, 500}));
    EXPECT_NE(a, (Persona{1, "Ana", false, 500}));
    EXPECT_NE(a, (Persona{1, "Ana", true, 501}));

    const auto t = tiempo::momento(2024, 3, 4, 10, 0);
    const Prestamo p{1, 2, "Ana", 50000, 50000, t, 3, t};
    // Only the last field differs, a set optional against an empty one.
    EXPECT_NE(p, (Prestamo{1, 2, "Ana", 50000, 50000, t, 3, std::nullopt}));
    EXPECT_EQ((Movimiento{1, 1, "abono", -100, 2, "?", t}), (Movimiento{1, 1, "abono", -100, 2, "?", t}));
    EXPECT_NE((Cliente{1, "Luis", "INE", 1, false, t}), (Cliente{1, "Luis", "INE", 1, true, t}));
}
