/*
 * Covers the validators behind the settings, the Config that applies them, and the cash still
 * available in EstadoCaja. Settings typed in pesos are converted to centavos, while Config takes
 * its cap in centavos already, so the two sets of bounds differ by a factor of 100. Refusals are
 * compared by code and message through rompe, which also fixes which fault is reported when
 * several are present.
 */
#include <gtest/gtest.h>

#include "core/reglas.h"
#include "regla_esperada.h"

namespace r = tarvelinco::reglas;

TEST(ReglaRota, KeepsCodeAndShowsMessage) {
    const r::ReglaRota e("tope_invalido", "Tope por persona");
    EXPECT_EQ(e.codigo, "tope_invalido");
    EXPECT_EQ(e.mensaje, "Tope por persona");
    EXPECT_STREQ(e.what(), "Tope por persona");
}

TEST(ValidarDias, MergesDuplicatesAndRefusesEmptyOrOutOfRange) {
    // Input order and repeats do not matter: {3, 1, 3} ends up equal to {1, 3}.
    EXPECT_EQ(r::validar_dias_abiertos({0, 0, 6}), (r::Dias{0, 6}));
    EXPECT_EQ(r::validar_dias_abiertos(std::vector<int>{3, 1, 3}), (r::Dias{1, 3}));
    EXPECT_TRUE(
        rompe([] { r::validar_dias_abiertos(std::vector<int>{}); }, "dias_invalidos", "Días que abre"));
    for (const std::int64_t malo : {std::int64_t{7}, std::int64_t{-1}, INT64_MIN})
        EXPECT_TRUE(rompe(
            [&] {
                // The valid 1 beside the bad value shows that one wrong day refuses the whole
                // list.
                r::validar_dias_abiertos({1, malo});
            },
            "dias_invalidos", "Días que abre"))
            << malo;
    // An unsigned value that would wrap into 0…6 if cast carelessly.
    EXPECT_TRUE(rompe([] { r::validar_dias_abiertos(std::vector<std::uint64_t>{UINT64_MAX}); },
                      "dias_invalidos", "Días que abre"));
}

// Both ranges include their ends: 1 to 20 loans a day, and 2 to 4 reminders a day.
TEST(ValidarLimiteYAvisos, AcceptExactlyTheirRanges) {
    EXPECT_EQ(r::validar_limite_diario(1), 1);
    EXPECT_EQ(r::validar_limite_diario(20), 20);
    for (const std::int64_t malo : {std::int64_t{0}, std::int64_t{21}, INT64_MAX})
        EXPECT_TRUE(rompe([&] { r::validar_limite_diario(malo); }, "limite_invalido", "Préstamos por día"));
    for (const std::int64_t n : {2, 3, 4}) EXPECT_EQ(r::validar_avisos_por_dia(n), n);
    for (const std::int64_t malo : {0, 1, 5})
        EXPECT_TRUE(rompe([&] { r::validar_avisos_por_dia(malo); }, "avisos_invalidos", "Avisos por día"));
}

TEST(ValidarTopePesos, ConvertsAndRefusesOutOfRangeWithoutOverflow) {
    // Pesos go in and centavos come out, so 100 gives 10,000.
    EXPECT_EQ(r::validar_tope_pesos(100), 10'000);
    EXPECT_EQ(r::validar_tope_pesos(100'000), 10'000'000);
    // INT64_MAX / 100 + 1 pesos would wrap into a small, valid-looking number if multiplied
    // carelessly; so would the most negative values.
    for (const std::int64_t malo :
         {std::int64_t{99}, std::int64_t{100'001}, std::int64_t{0}, std::int64_t{-500}, INT64_MAX,
          INT64_MAX / 100 + 1, INT64_MIN, INT64_MIN / 100 - 1})
        EXPECT_TRUE(rompe([&] { r::validar_tope_pesos(malo); }, "tope_invalido", "Tope por persona")) << malo;
}

TEST(Config, DefaultsAreValid) {
    const r::Config c;
    EXPECT_EQ(c.dias_abiertos(), (r::Dias{0, 1, 2, 3, 4}));
    EXPECT_EQ(c.limite_diario(), 3);
    EXPECT_EQ(c.tope_persona(), 500'000);
    // Equality goes by value: two separately built default configurations are equal, and one
    // changed field is enough to make them differ.
    EXPECT_EQ(c, r::Config(r::Config::Valores{}));
    EXPECT_NE(c, r::Config({.limite_diario = 4}));
}

TEST(Config, CapBoundsInCentavosAndCheckOrder) {
    // One centavo below 10,000 is refused, a step that whole pesos could not express.
    EXPECT_TRUE(rompe([] { r::Config({.tope_persona = 9'999}); }, "tope_invalido", "Tope por persona"));
    EXPECT_EQ(r::Config({.tope_persona = 10'000}).tope_persona(), 10'000);
    EXPECT_EQ(r::Config({.tope_persona = 10'000'000}).tope_persona(), 10'000'000);
    EXPECT_TRUE(rompe([] { r::Config({.tope_persona = 10'000'001}); }, "tope_invalido", "Tope por persona"));
    // Two faults at once show the order: days are checked before the daily limit, and below, the
    // limit before the cap.
    EXPECT_TRUE(rompe([] { r::Config({.dias_abiertos = {}, .limite_diario = 0}); }, "dias_invalidos",
                      "Días que abre"));
    EXPECT_TRUE(rompe([] { r::Config({.dias_abiertos = {7}}); }, "dias_invalidos", "Días que abre"));
    EXPECT_TRUE(rompe([] { r::Config({.limite_diario = 0, .tope_persona = 1}); }, "limite_invalido",
                      "Préstamos por día"));
}

TEST(EstadoCaja, DisponibleNeverNegative) {
    EXPECT_EQ(r::EstadoCaja{.saldo_pendiente_total = 0}.disponible(), 10'000'000);
    // The capacity is 10,000,000 centavos, so a balance of 9,999,999 leaves 1.
    EXPECT_EQ(r::EstadoCaja{.saldo_pendiente_total = 9'999'999}.disponible(), 1);
    EXPECT_EQ(r::EstadoCaja{.saldo_pendiente_total = 10'000'000}.disponible(), 0);
    EXPECT_EQ(r::EstadoCaja{.saldo_pendiente_total = INT64_MAX}.disponible(), 0);
    // Subtracting INT64_MIN from the capacity does not fit in 64 bits. The test asks only for a
    // positive result and leaves the exact value open.
    EXPECT_GT(r::EstadoCaja{.saldo_pendiente_total = INT64_MIN}.disponible(), 0);
}
