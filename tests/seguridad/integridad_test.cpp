/*
 * Checks the integrity module, where parts are framed with their lengths and signed with
 * HMAC-SHA256 as 64 lower-case hex digits. Signatures are tested first by themselves, then as a
 * chain in which each link signs the previous one and its row, then as short readable codes. The
 * last tests feed messages piece by piece through Firmante and Recorrido and require what the free
 * functions give. A message fed that way is opened by empezar, filled with parte or parte_hex and
 * closed by terminar, in that order. Expected values come from fixed digests or from computations
 * made here by another route.
 */
#include "seguridad/integridad.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "seguridad/ayuda.h"

using namespace tarvelinco;
using namespace tarvelinco::integridad;

namespace {

const Bytes LLAVE = [] {
    Bytes k(32);
    for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}();

using prueba::de_hex;
using prueba::de_texto;

// The readable code of a digest, computed bit by bit rather than by division: symbol i takes
// bits 5i … 5i+4 counted from the least significant end.
std::string codigo_esperado(const std::string& digesto_hex, int largo) {
    const Bytes d = de_hex(digesto_hex);
    const std::string alfabeto = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string s;
    for (int i = 0; i < largo; ++i) {
        int v = 0;
        for (int b = 0; b < 5; ++b) {
            const int k = 5 * i + b;
            // d is big-endian, so bit 0 lies in d[31], the last byte. A digest ending in cff7
            // gives symbol 0 the low bits 10111 of f7, 23, 'Z', and symbol 1 the bits 11111 that
            // straddle f7 and cf, 31, '9'. Bits from 256 on count as zero, which keeps the index
            // inside d.
            if (k < 256 && ((d[31 - k / 8] >> (k % 8)) & 1)) v |= 1 << b;
        }
        s.push_back(alfabeto[v]);
    }
    return s;
}

}  // namespace

TEST(Firmar, KnownAnswers) {
    // Reference values computed outside this program with the same framing.
    EXPECT_EQ(firmar(LLAVE, {}), "d38b42096d80f45f826b44a9d5607de72496a415d3f4a1a8c88e3bb9da8dc1cb");
    EXPECT_EQ(firmar(LLAVE, {std::string("ñ"), std::int64_t{-15000}, Bytes{1, 2}, std::string()}),
              "697b0eca9a1921e8e357580752d8af12a9d760207998c27d3e74a613bd1492aa");
}

TEST(Firmar, FramingSeparatesPartsAndIgnoresKind) {
    using S = std::string;
    // Both sides join to the same "ab"; the framed lengths, 2 and 0 against 1 and 1, tell them
    // apart.
    EXPECT_NE(firmar(LLAVE, {S("ab"), S("")}), firmar(LLAVE, {S("a"), S("b")}));
    EXPECT_NE(firmar(LLAVE, {S("ab")}), firmar(LLAVE, {S("a"), S("b")}));
    const std::string cuarenta_y_dos = firmar(LLAVE, {S("x"), std::int64_t{42}});
    // A number is signed as its decimal text, so the kind of a part leaves no trace; a field
    // changed from integer to the same digits as text keeps its old signature.
    EXPECT_EQ(cuarenta_y_dos, firmar(LLAVE, {S("x"), S("42")}));
    EXPECT_EQ(cuarenta_y_dos, firmar(LLAVE, {S("x"), Bytes{'4', '2'}}));
    EXPECT_EQ(firmar(LLAVE, {std::int64_t{0}}), firmar(LLAVE, {S("0")}));
    // The magnitude of INT64_MIN does not fit in an int64_t, so a conversion that negated the
    // number first would overflow here.
    EXPECT_EQ(firmar(LLAVE, {std::int64_t{INT64_MIN}}), firmar(LLAVE, {S("-9223372036854775808")}));
    EXPECT_NE(firmar(LLAVE, {std::int64_t{15000}}), firmar(LLAVE, {std::int64_t{-15000}}));
    EXPECT_NE(firmar(LLAVE, {S("x")}), firmar(Bytes(32, 1), {S("x")}));
}

TEST(Coincide, OnlyTheExactLowerCaseSignature) {
    const Partes partes{std::string("persona"), std::int64_t{7}};
    const std::string f = firmar(LLAVE, partes);
    EXPECT_TRUE(coincide(LLAVE, f, partes));
    std::string mayus = f;
    for (char& c : mayus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // If the signature had no letters, upper-casing would change nothing and the next check would
    // prove nothing.
    ASSERT_NE(mayus, f);
    EXPECT_FALSE(coincide(LLAVE, mayus, partes));
    EXPECT_FALSE(coincide(LLAVE, std::nullopt, partes));
    EXPECT_FALSE(coincide(LLAVE, std::string(), partes));
    EXPECT_FALSE(coincide(LLAVE, f.substr(0, 63), partes));
    EXPECT_FALSE(coincide(LLAVE, f + "0", partes));
    EXPECT_FALSE(coincide(LLAVE, f, {std::string("persona"), std::int64_t{8}}));
    std::string no_ascii = f;
    // In UTF-8 "ñ" is two bytes, so the length stays 64 and the refusal has to come from the
    // content.
    no_ascii.replace(0, 2, "ñ");
    EXPECT_FALSE(coincide(LLAVE, no_ascii, partes));
}

TEST(Cadena, StartValueAndLinkShape) {
    EXPECT_EQ(INICIO.size(), 64u);
    const std::string e = eslabon(LLAVE, INICIO, {std::int64_t{1}});
    EXPECT_EQ(e.size(), 64u);
    EXPECT_NE(e, firmar(LLAVE, {INICIO, std::int64_t{1}}));  // the movement label is signed too
    EXPECT_NE(e, eslabon(LLAVE, std::string(64, '1'), {std::int64_t{1}}));
}

namespace {

// Five movements linked as the service links them, and a source that counts what it hands out.
struct CadenaDePrueba : ::testing::Test {
    // Row i is datos[i] with enlaces[i]; both vectors must keep the same length, because the
    // source below stops by datos alone.
    std::vector<Partes> datos;
    std::vector<std::optional<std::string>> enlaces;
    std::size_t leidas = 0;

    void SetUp() override {
        std::string anterior = INICIO;
        for (std::int64_t i = 1; i <= 5; ++i) {
            datos.push_back({i, std::int64_t{100 * i}, std::string("2024-03-0") + std::to_string(i)});
            anterior = eslabon(LLAVE, anterior, datos.back());
            enlaces.push_back(anterior);
        }
    }
    ResultadoCadena recorrer() {
        // Reset so that one test can walk more than once. The source counts a row before returning
        // it, so leidas includes a row that then fails: it is the number handed out, not the
        // number of good rows.
        leidas = 0;
        return verificar_cadena(LLAVE,
                                [this]() -> std::optional<std::pair<Partes, std::optional<std::string>>> {
                                    if (leidas == datos.size()) return std::nullopt;
                                    const std::size_t i = leidas++;
                                    return std::make_pair(datos[i], enlaces[i]);
                                });
    }
    void quitar(std::size_t i) {
        datos.erase(datos.begin() + static_cast<long>(i));
        enlaces.erase(enlaces.begin() + static_cast<long>(i));
    }
};

}  // namespace

TEST_F(CadenaDePrueba, GoodChainWalksToTheEnd) {
    // The result holds whether the chain is whole, the last good link and the number of good rows.
    EXPECT_EQ(recorrer(), (ResultadoCadena{true, *enlaces[4], 5}));
    EXPECT_EQ(leidas, 5u);
}

TEST_F(CadenaDePrueba, EmptyChain) {
    datos.clear();
    enlaces.clear();
    EXPECT_EQ(recorrer(), (ResultadoCadena{true, INICIO, 0}));
}

TEST_F(CadenaDePrueba, AlteredThirdRowStopsThereWithoutReadingFurther) {
    // Row 3 was signed with 300. The walk stops with the second link and a count of 2, while
    // leidas reaches 3 because the bad row itself had to be read.
    datos[2][1] = std::int64_t{301};
    const std::string segundo = *enlaces[1];
    EXPECT_EQ(recorrer(), (ResultadoCadena{false, segundo, 2}));
    EXPECT_EQ(leidas, 3u);
}

TEST_F(CadenaDePrueba, BadFirstRow) {
    enlaces[0] = std::string(64, 'f');
    EXPECT_EQ(recorrer(), (ResultadoCadena{false, INICIO, 0}));
    EXPECT_EQ(leidas, 1u);
}

TEST_F(CadenaDePrueba, EmptyOrAbsentLinkIsBad) {
    const std::string tercero = *enlaces[2];
    for (const std::optional<std::string>& malo :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        enlaces[3] = malo;
        EXPECT_EQ(recorrer(), (ResultadoCadena{false, tercero, 3}));
        EXPECT_EQ(leidas, 4u);
    }
}

TEST_F(CadenaDePrueba, RemovedMiddleRowBreaksTheNextLink) {
    // The old row 4 now follows row 2. It is unaltered, but its link was signed over the third
    // link, so it fails there after two good rows.
    quitar(2);
    EXPECT_EQ(recorrer(), (ResultadoCadena{false, *enlaces[1], 2}));
}

TEST_F(CadenaDePrueba, SwappedRowsBreak) {
    // Row and link move together, so each pair stays as it was signed and just the order is wrong.
    std::swap(datos[1], datos[2]);
    std::swap(enlaces[1], enlaces[2]);
    EXPECT_EQ(recorrer(), (ResultadoCadena{false, *enlaces[0], 1}));
}

TEST_F(CadenaDePrueba, RemovedNewestRowsStillWalk) {
    // A link covers its own row and the ones before it, so losing the end leaves a whole chain;
    // the loss shows in the returned link and count, here the third and 3, when compared with
    // values kept elsewhere.
    quitar(4);
    quitar(3);
    EXPECT_EQ(recorrer(), (ResultadoCadena{true, *enlaces[2], 3}));
}

TEST(CodigoLegible, MatchesRfc4231Digests) {
    // HMAC-SHA256 test cases 1, 2 and 6 of RFC 4231; 52 symbols carry all 256 bits.
    struct Caso {
        Bytes llave;
        std::string datos;
        std::string digesto;
    };
    // The last key, 131 bytes, exceeds SHA-256's 64-byte block, so HMAC hashes it first.
    const Caso casos[] = {
        {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {de_texto("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(codigo_legible(c.llave, de_texto(c.datos), 52), codigo_esperado(c.digesto, 52)) << c.datos;
        EXPECT_EQ(codigo_legible(c.llave, de_texto(c.datos)), codigo_esperado(c.digesto, 12)) << c.datos;
    }
}

TEST(CodigoLegible, LengthsAndAlphabet) {
    const Bytes contenido = de_texto("{\"folio\":\"2024-03-A\"}");
    const std::string c = codigo_legible(LLAVE, contenido);
    EXPECT_EQ(c.size(), 12u);
    EXPECT_EQ(c, codigo_legible(LLAVE, contenido));
    EXPECT_EQ(c.find_first_of("IO01"), std::string::npos);
    Bytes otro = contenido;
    otro.back() ^= 1;
    EXPECT_NE(codigo_legible(LLAVE, otro), c);
    EXPECT_EQ(codigo_legible(LLAVE, contenido, 0), "");
    // Past 52 symbols the digest's bits have run out: every further symbol is the first one.
    const std::string largo = codigo_legible(LLAVE, contenido, 60);
    EXPECT_EQ(largo.substr(0, 12), c);
    EXPECT_EQ(largo.substr(52), std::string(8, 'A'));
    EXPECT_TRUE(largo[51] == 'A' || largo[51] == 'B');
}

TEST(Firmante, KeySetUpOnceSignsAsTheFreeFunctionsForEveryMessage) {
    const Firmante f(LLAVE);
    const std::vector<Partes> mensajes = {
        {},
        {std::string("ñ"), std::int64_t{-15000}, Bytes{1, 2}, std::string()},
        {std::int64_t{INT64_MIN}},
        {std::string(300, 'x'), Bytes(200, 0xAB)},
    };
    // Twice over: each signature starts from the key alone, whatever came before.
    for (int vuelta = 0; vuelta < 2; ++vuelta) {
        for (const auto& m : mensajes) {
            EXPECT_EQ(f.firmar(m), firmar(LLAVE, m));
            EXPECT_TRUE(f.coincide(firmar(LLAVE, m), m));
            EXPECT_EQ(f.eslabon(INICIO, m), eslabon(LLAVE, INICIO, m));
        }
    }
    // Fed part by part, a hex part signs as its hex text.
    const Bytes motivo = {0x00, 0x7f, 0xff, 0x10};
    // f is const, yet these calls build up one message through it, so empezar has to open it and
    // terminar close it.
    f.empezar();
    f.parte(std::string_view("MOV"));
    f.parte(std::int64_t{-7});
    f.parte_hex(motivo.data(), motivo.size());
    // Takes exactly 64 digits with no terminating zero, hence the explicit length when the string
    // is built.
    char hex[64];
    f.terminar(hex);
    EXPECT_EQ(std::string(hex, 64),
              firmar(LLAVE, {std::string("MOV"), std::int64_t{-7}, std::string("007fff10")}));
}

TEST(Firmante, WalkOneRowAtATimeAsTheChainCheck) {
    const Firmante f(LLAVE);
    const Partes uno = {std::int64_t{1}, std::string("prestamo")};
    const Partes dos = {std::int64_t{2}, std::string("abono")};
    const std::string e1 = eslabon(LLAVE, INICIO, uno), e2 = eslabon(LLAVE, e1, dos);
    const auto andar = [&](const std::vector<std::optional<std::string>>& guardados) {
        Recorrido r(f);
        const std::vector<Partes> filas = {uno, dos};
        for (std::size_t i = 0; i < guardados.size(); ++i) {
            // The parts go to f, not to r: empezar_fila opens the row on the shared signer, and
            // cerrar_fila closes it and compares it with the stored link. A false return ends the
            // walk, since later rows build on the link that failed.
            r.empezar_fila();
            f.parte(std::get<std::int64_t>(filas[i][0]));
            f.parte(std::get<std::string>(filas[i][1]));
            const auto& g = guardados[i];
            if (!r.cerrar_fila(g ? std::optional<std::string_view>(*g) : std::nullopt)) break;
        }
        return r.resultado();
    };
    EXPECT_EQ(andar({e1, e2}), (ResultadoCadena{true, e2, 2}));
    EXPECT_EQ(andar({e1, std::nullopt}), (ResultadoCadena{false, e1, 1}));
    EXPECT_EQ(andar({e2, e2}), (ResultadoCadena{false, INICIO, 0}));
    EXPECT_EQ(andar({}), (ResultadoCadena{true, INICIO, 0}));
}

namespace {

// HMAC-SHA256 of the framing built here byte by byte (each part's 8-byte big-endian length, then
// its bytes), in one call to OpenSSL: the signature as no part-by-part feeding computes it.
std::string firma_de_referencia(const std::vector<std::string>& partes) {
    std::string mensaje;
    for (const std::string& p : partes) {
        // Big-endian, high byte first: a size of 300 becomes 00 00 00 00 00 00 01 2c.
        for (int i = 7; i >= 0; --i) mensaje.push_back(static_cast<char>((p.size() >> (8 * i)) & 0xFF));
        mensaje += p;
    }
    unsigned char d[32];
    std::size_t n = 0;
    EXPECT_NE(
        EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, LLAVE.data(), LLAVE.size(),
                  reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size(), d, sizeof d, &n),
        nullptr);
    static constexpr char DIGITOS[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < n; ++i) {
        hex.push_back(DIGITOS[d[i] >> 4]);
        hex.push_back(DIGITOS[d[i] & 0xF]);
    }
    return hex;
}

}  // namespace

TEST(Firmante, PartsOfEveryLengthSignAsTheWholeMessageAtOnce) {
    // Parts shorter and longer than what is gathered before each call to OpenSSL, and parts that
    // end right at its edge or one byte beyond it, alone and after others.
    const std::vector<std::vector<std::size_t>> casos = {{1016},
                                                         {1017},
                                                         {1015},
                                                         {1024},
                                                         {1025},
                                                         {3000},
                                                         {0, 1016, 0},
                                                         {500, 500, 7},
                                                         {500, 516, 1},
                                                         {1000, 2000, 3},
                                                         std::vector<std::size_t>(200, 5)};
    const Firmante f(LLAVE);
    // Each part costs 8 bytes of length besides its own, so 1015, 1016 and 1017 make 1023, 1024
    // and 1025. In {500, 500, 7} the third length ends exactly at 1024; among the 200 fives, 78
    // take up 1014, the next length ends at 1022 and its five bytes cross 1024.
    for (const auto& largos : casos) {
        std::vector<std::string> textos;
        Partes partes;
        for (std::size_t i = 0; i < largos.size(); ++i) {
            textos.emplace_back(largos[i], static_cast<char>('a' + i % 26));
            partes.emplace_back(textos.back());
        }
        const std::string esperada = firma_de_referencia(textos);
        EXPECT_EQ(f.firmar(partes), esperada) << largos.size() << " partes, la primera de " << largos[0];
        EXPECT_EQ(firmar(LLAVE, partes), esperada) << largos.size() << " partes, la primera de " << largos[0];
    }
    // A hex part longer than the gathering, after a part that leaves it nearly full.
    Bytes motivo(700);
    for (std::size_t i = 0; i < motivo.size(); ++i) motivo[i] = static_cast<std::uint8_t>(i * 37);
    std::string motivo_hex;
    for (std::uint8_t b : motivo) {
        motivo_hex.push_back("0123456789abcdef"[b >> 4]);
        motivo_hex.push_back("0123456789abcdef"[b & 0xF]);
    }
    // With its length this part takes 1008 bytes and the hex part's length reaches 1016, so the
    // 1400 digits begin 8 bytes short of 1024.
    const std::string previo(1000, 'p');
    f.empezar();
    f.parte(previo);
    f.parte_hex(motivo.data(), motivo.size());
    char hex[64];
    f.terminar(hex);
    EXPECT_EQ(std::string(hex, 64), firma_de_referencia({previo, motivo_hex}));
}
