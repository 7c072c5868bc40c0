/*
 * Fixes how typed text is cleaned, compared and limited: names, reasons, stages, PINs, recovery
 * passwords and lists of people. Names and reasons are trimmed, collapsed and composed before
 * their length is measured in code points, whereas PINs and recovery passwords are taken exactly
 * as typed. Names also have a comparison key that ignores case and accents, and by that measure a
 * list may not hold the same person twice.
 */
#include <gtest/gtest.h>

#include "core/errores.h"
#include "core/reglas.h"
#include "regla_esperada.h"

namespace r = tarvelinco::reglas;

namespace {

// Repeats a whole UTF-8 sequence, which the count constructor of std::string cannot do because it
// repeats a single byte.
std::string repetir(std::string_view s, int veces) {
    std::string salida;
    for (int i = 0; i < veces; ++i) salida += s;
    return salida;
}

}  // namespace

TEST(LimpiarTexto, CollapsesWhiteSpaceAndNormalises) {
    EXPECT_EQ(r::limpiar_texto("  Ana\t María \n", 60, "Nombre"), "Ana María");
    EXPECT_EQ(r::limpiar_texto("Ana\nMaría\u00a0Luz\u2028\u3000", 60, "Nombre"), "Ana María Luz");
    // "e" + U+0301 composes to "é" (NFC).
    EXPECT_EQ(r::limpiar_texto("Jose\u0301", 60, "Nombre"), "Jos\u00e9");
    // Text that is empty once trimmed is refused, and the label passed in becomes the message.
    EXPECT_TRUE(rompe([] { r::limpiar_texto(" \t\u00a0\n", 60, "Motivo"); }, "texto_invalido", "Motivo"));
}

TEST(LimpiarTexto, LengthInCodePointsAfterCollapsingAndComposition) {
    // Sixty letters and four spaces pass, since the outer spaces are gone before the count.
    EXPECT_EQ(r::validar_nombre("  " + std::string(60, 'a') + "  "), std::string(60, 'a'));
    EXPECT_TRUE(rompe([] { r::validar_nombre(std::string(61, 'a')); }, "texto_invalido", "Nombre"));
    // 60 × (e + combining acute) = 120 code points in, 60 after composition.
    EXPECT_EQ(r::validar_nombre(repetir("e\u0301", 60)), repetir("\u00e9", 60));
    // Letters outside the BMP count one each (4 bytes of UTF-8, 2 UTF-16 units).
    EXPECT_NO_THROW(r::validar_nombre(repetir("\U0001D400", 60)));
    EXPECT_TRUE(rompe([] { r::validar_nombre(repetir("\U0001D400", 61)); }, "texto_invalido", "Nombre"));
    EXPECT_EQ(r::validar_falta(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_TRUE(rompe([] { r::validar_falta(std::string(201, 'x')); }, "texto_invalido", "Falta:"));
    EXPECT_TRUE(rompe([] { r::validar_falta(""); }, "texto_invalido", "Falta:"));
}

TEST(LimpiarTexto, RefusesOtherCategoriesAndBadUtf8) {
    // Each text looks close to a valid name but holds an invisible, control, private-use or
    // unassigned character, or broken UTF-8. All of them give the same refusal. The length 5 on
    // one of them keeps the NUL and the x after it, which a plain literal would lose.
    for (const std::string& malo : {
             std::string("An\u200ba"), std::string("An\u00ada"), std::string("An\ax"),
             std::string("An\ue000a"), std::string("Ana\0x", 5), std::string("Ana\x7f"),
             std::string("Ana\u200d"), std::string("Ana\u202e"), std::string("Ana\ufeff"),
             std::string("Ana\U000E0001"),       // tag character: format
             std::string("Ana\U0010FFFD"),       // private use, plane 16
             std::string("Ana\U0003FFFE"),       // unassigned noncharacter
             std::string("Ana\xc3"),             // cut short
             std::string("Ana\xc0\xa0"),         // overlong space
             std::string("Ana\xed\xa0\x80"),     // encoded surrogate
             std::string("Ana\xf4\x90\x80\x80")  // above U+10FFFF
         })
        EXPECT_TRUE(rompe([&] { r::validar_nombre(malo); }, "texto_invalido", "Nombre"))
            << ::testing::PrintToString(malo);
}

TEST(ClaveNombre, CaseAccentsAndCompatibilityFormsMakeNoDifference) {
    // The key must also survive forms that change length, such as ß to "ss". "Ana" with a spacing
    // acute keeps a final space, because that space appears only when the accent is decomposed,
    // after the ends were trimmed.
    const std::pair<const char*, const char*> casos[] = {
        {"Andrea", "andrea"},
        {"andrea ", "andrea"},
        {"  José \t  María  ", "jose maria"},
        {"Straße", "strasse"},
        {"\uff2a\uff4f\uff53\uff45", "jose"},  // full-width "Jose"
        {"Pen\u0303a", "pena"},                // decomposed ñ
        {"PEÑA", "pena"},
        {"\ufb01lomena", "filomena"},  // the "fi" ligature
        {"Ana\u00b4", "ana "},         // spacing acute → space + mark
        {"\u0130rem", "irem"},         // İ folds to i + combining dot
    };
    for (const auto& [nombre, clave] : casos) EXPECT_EQ(r::clave_nombre(nombre), clave) << nombre;
    EXPECT_EQ(r::clave_nombre("Peña"), r::clave_nombre("pena"));
    // Broken UTF-8 raises ErrorValor here, not the ReglaRota that validar_nombre gives.
    EXPECT_THROW(r::clave_nombre("Ana\xff"), tarvelinco::ErrorValor);
}

TEST(Etapa, OnlyTheThreeStages) {
    for (const std::int64_t e : {1, 2, 3}) EXPECT_EQ(r::validar_etapa(e), e);
    for (const std::int64_t malo : {0, 4})
        EXPECT_TRUE(rompe([&] { r::validar_etapa(malo); }, "etapa_invalida", "Etapa"));
    EXPECT_EQ(r::ETAPAS.at(2), "Intermedio");
}

TEST(Pin, FourToEightAsciiDigitsAsTheyCome) {
    for (const char* bueno : {"0000", "4821", "12345678"}) EXPECT_EQ(r::validar_pin(bueno), bueno);
    // Nothing is trimmed, so a space or newline at either end is refused, as are Arabic-Indic and
    // full-width digits.
    for (const char* malo : {"123", "123456789", "12a4", " 1234", "1234 ", "1234\n", "\n1234",
                             "\u0661\u0662\u0663\u0664", "\uff11\uff12\uff13\uff14", ""})
        EXPECT_TRUE(rompe([&] { r::validar_pin(malo); }, "pin_invalido", "PIN de 4 a 8 dígitos"))
            << ::testing::PrintToString(std::string(malo));
    // The literal is split because "\034" would be read as one octal escape. The length 5 keeps
    // the NUL inside the string.
    EXPECT_TRUE(rompe(
        [] {
            r::validar_pin(
                std::string("12\0"
                            "34",
                            5));
        },
        "pin_invalido", "PIN de 4 a 8 dígitos"));
}

TEST(Pin, PairMustDiffer) {
    EXPECT_TRUE(
        rompe([] { r::validar_pines("4821", "4821"); }, "pines_iguales", "El PIN de caja debe ser distinto"));
    // PINs are compared as text: 4821 and 04821 are equal as numbers but count as different.
    EXPECT_NO_THROW(r::validar_pines("4821", "04821"));
    // Equal but badly formed PINs report the format, so each PIN is checked before the pair is
    // compared.
    EXPECT_TRUE(rompe([] { r::validar_pines("12", "12"); }, "pin_invalido", "PIN de 4 a 8 dígitos"));
    EXPECT_TRUE(rompe([] { r::validar_pines("1234", "12x4"); }, "pin_invalido", "PIN de 4 a 8 dígitos"));
}

TEST(Recuperacion, AtLeastTenCodePointsUntouched) {
    EXPECT_TRUE(rompe([] { r::validar_recuperacion("123456789"); }, "recuperacion_corta",
                      "Contraseña de recuperación"));
    // Ten spaces are accepted and returned unchanged, which shows that this text is neither
    // trimmed nor collapsed.
    EXPECT_EQ(r::validar_recuperacion("          "), "          ");
    // Nine letters of two bytes each: 18 bytes, still too short.
    EXPECT_TRUE(rompe([] { r::validar_recuperacion(repetir("ñ", 9)); }, "recuperacion_corta",
                      "Contraseña de recuperación"));
    EXPECT_EQ(r::validar_recuperacion(repetir("ñ", 10)), repetir("ñ", 10));
    // Ten valid digits already reach the minimum, so it is the broken last byte that causes the
    // refusal.
    EXPECT_TRUE(rompe([] { r::validar_recuperacion("0123456789\xff"); }, "recuperacion_corta",
                      "Contraseña de recuperación"));
}

TEST(ListaPersonas, NamesFirstThenCountThenDuplicates) {
    // The result holds the cleaned names in the order given.
    EXPECT_EQ(r::validar_lista_personas({"  Ana ", "Luis"}), (std::vector<std::string>{"Ana", "Luis"}));
    EXPECT_TRUE(rompe([] { r::validar_lista_personas({}); }, "personas_cantidad", "¿Quién puede pedir?"));
    std::vector<std::string> nombres;
    // 51 distinct names, one more than the 50 allowed.
    for (int i = 0; i < 51; ++i) nombres.push_back("Persona " + std::to_string(i));
    EXPECT_TRUE(
        rompe([&] { r::validar_lista_personas(nombres); }, "personas_cantidad", "¿Quién puede pedir?"));
    // The list is still one too long, so the blank name reporting first shows that names are
    // checked before the count.
    nombres[1] = " ";
    EXPECT_TRUE(rompe([&] { r::validar_lista_personas(nombres); }, "texto_invalido", "Nombre"));
    nombres[1] = "Persona 1";
    nombres.pop_back();
    EXPECT_EQ(r::validar_lista_personas(nombres).size(), 50u);
    EXPECT_TRUE(rompe(
        [] {
            // "Peña" and "pena" differ as text but have the same clave_nombre, so they count as
            // one person.
            r::validar_lista_personas({"Peña", "Luis", "pena"});
        },
        "persona_repetida", "¿Quién puede pedir?"));
}
