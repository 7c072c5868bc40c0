/*
 * Defines which typed texts count as an amount in whole pesos. Fixed lists cover spaces, the
 * dollar sign, grouping and foreign digits, then every short text over a small alphabet is
 * compared with MONTO_RE. Values too large for 64 bits come back as INT64_MAX, which leaves the
 * range checks that follow to refuse them.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/reglas.h"
#include "regla_esperada.h"

namespace r = tarvelinco::reglas;

TEST(ParsearMonto, AcceptedForms) {
    // Leading zeros are allowed, even in a first group: "0,500" is 500. Unicode spaces around the
    // amount and after the dollar sign are skipped.
    const std::pair<const char*, std::int64_t> casos[] = {
        {"1500", 1500},
        {"1,500", 1500},
        {"$1,500", 1500},
        {"  $ 1,500  ", 1500},
        {"\t$\u00a01500\n", 1500},
        {"1,000,000", 1'000'000},
        {"1000000", 1'000'000},
        {"007", 7},
        {"0", 0},
        {"0,500", 500},
        {"\u3000$\u20031,234,567\u2029", 1'234'567},
    };
    for (const auto& [texto, pesos] : casos) EXPECT_EQ(r::parsear_monto(texto), pesos) << texto;
}

TEST(ParsearMonto, RefusedForms) {
    // Commas need one to three digits before the first and exactly three after each, which rules
    // out "1500,000". Digits of other scripts are refused, and so is U+200B, which Unicode does
    // not class as white space.
    for (const char* malo : {"",
                             "   ",
                             "$",
                             "$$1500",
                             "1500$",
                             "-1500",
                             "12.50",
                             "1,50",
                             "12,34",
                             "1500,000",
                             ",500",
                             "1,500,",
                             "1 500",
                             "\u0661\u0665\u0660\u0660",
                             "\uff11\uff15\uff10\uff10",
                             "1,500\n,000",
                             "$\u200b1500",
                             "1500\xff",
                             "US$1500",
                             "+1500"})
        EXPECT_TRUE(rompe([&] { r::parsear_monto(malo); }, "monto_invalido", "Monto")) << malo;
}

TEST(ParsearMonto, HugeDigitStringsNeverWrapIntoARange) {
    // 2^64 + 1500 would read as 1500 if the digits wrapped around.
    EXPECT_EQ(r::parsear_monto("18446744073709553116"), INT64_MAX);
    // This is INT64_MAX itself, the largest value that is read exactly.
    EXPECT_EQ(r::parsear_monto("9,223,372,036,854,775,807"), INT64_MAX);
    EXPECT_EQ(r::parsear_monto(std::string(100'000, '9')), INT64_MAX);
    // 92233720368547759 still fits in 64 bits, but a hundred times that does not, so the range
    // must be checked before converting to centavos.
    EXPECT_TRUE(rompe([] { r::validar_monto(r::parsear_monto("92233720368547759")); }, "monto_fuera_de_rango",
                      "Monto"));
    EXPECT_TRUE(rompe([] { r::validar_tope_pesos(r::parsear_monto("99999999999999999999")); },
                      "tope_invalido", "Tope por persona"));
    EXPECT_TRUE(rompe([] { r::validar_abono(r::parsear_monto("99999999999999999999"), INT64_MAX); },
                      "abono_invalido", "¿Cuánto paga?"));
}

TEST(ParsearMonto, ShapeAgreesWithThePatternOnEveryShortText) {
    // Every text of up to 7 characters over the alphabet that matters, against the pattern
    // matched as a whole.
    const std::regex patron{std::string(r::MONTO_RE)};
    const std::string alfabeto = "01,x";
    std::vector<std::string> textos{""};
    // Each round extends only the texts added by the round before, from desde up to hasta, so no
    // text is built twice. Seven rounds over four characters give 1 + 4 + … + 16,384 = 21,845
    // texts. Indices are used because push_back may move the vector's storage.
    for (std::size_t largo = 0, desde = 0; largo < 7; ++largo) {
        const std::size_t hasta = textos.size();
        for (std::size_t i = desde; i < hasta; ++i)
            for (const char c : alfabeto) textos.push_back(textos[i] + c);
        desde = hasta;
    }
    int aceptados = 0;
    for (const auto& texto : textos) {
        const bool esperado = std::regex_match(texto, patron);
        bool obtenido = true;
        // Only ReglaRota counts as a refusal; another exception escapes the loop and fails the
        // test.
        try {
            r::parsear_monto(texto);
        } catch (const r::ReglaRota&) {
            obtenido = false;
        }
        EXPECT_EQ(obtenido, esperado) << '"' << texto << '"';
        aceptados += obtenido;
    }
    // Guards against agreement by refusing everything. Texts made only of 0 and 1 already number 2
    // + 4 + … + 128 = 254.
    EXPECT_GT(aceptados, 100);
}
