/*
 * Checks how centavos become text: commas group thousands, centavos show only when not zero, and
 * the minus follows the dollar sign.
 */
#include <gtest/gtest.h>

#include "core/reglas.h"

using tarvelinco::reglas::formato_pesos;

TEST(FormatoPesos, WholePesosCentavosAndNegatives) {
    const std::pair<std::int64_t, const char*> casos[] = {
        {12345600, "$123,456"},
        {0, "$0"},
        {10000, "$100"},
        {10000000, "$100,000"},
        {100000000, "$1,000,000"},
        {5, "$0.05"},
        {99, "$0.99"},
        {100050, "$1,000.50"},
        {123456789, "$1,234,567.89"},
        {-1500000, "$-15,000"},
        {-100, "$-1"},
    };
    for (const auto& [centavos, texto] : casos) EXPECT_EQ(formato_pesos(centavos), texto);
    // The magnitude of INT64_MIN does not fit in int64_t, so plain negation would overflow.
    EXPECT_EQ(formato_pesos(INT64_MIN), "$-92,233,720,368,547,758.08");
}
