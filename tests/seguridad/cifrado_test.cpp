/*
 * Exercises the encryption module: sealed envelopes of bytes and of text, the tag check and offset
 * reads over one large envelope, HKDF, and the key set derived from a master key. Refusals are
 * compared by their text: "formato" means the envelope's shape was wrong, "llave o datos" that its
 * tag did not verify. SobreEnPartes seals 70000 bytes for each of its tests and compares
 * Comprobacion and Lectura with what the one-call functions give. Fixed vectors pin HKDF and the
 * derived keys.
 */
#include "seguridad/cifrado.h"

#include <gtest/gtest.h>

#include <sstream>

#include "seguridad/ayuda.h"

using namespace tarvelinco;
using namespace tarvelinco::cifrado;
using prueba::de_hex;
using prueba::de_texto;

namespace {

const Bytes LLAVE(32, 0x11);

// Only ErrorCifrado is caught, so an exception of another kind escapes and fails the test instead
// of passing for a reason. The marker returned on success lets that outcome be compared as text
// too.
std::string motivo_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const ErrorCifrado& e) {
        return e.what();
    }
    return "(sin error)";
}

std::string motivo_al_abrir(const Bytes& blob, const Bytes& llave = LLAVE, const Bytes& aad = {}) {
    return motivo_de([&] { descifrar(llave, blob, aad); });
}

}  // namespace

TEST(Sobre, LayoutAndRoundTrip) {
    const Bytes vacio = cifrar(LLAVE, {});
    // An empty plaintext leaves just the fixed parts: 4 bytes of magic, 12 of nonce and 16 of tag.
    // The ciphertext is as long as the plaintext, so the 14 letters below give 46.
    ASSERT_EQ(vacio.size(), 32u);
    EXPECT_EQ(std::string(vacio.begin(), vacio.begin() + 4), "TLK1");
    EXPECT_EQ(descifrar(LLAVE, vacio), Bytes{});

    const Bytes datos = de_texto("cuarenta pesos");
    const Bytes a = cifrar(LLAVE, datos, de_texto("col"));
    const Bytes b = cifrar(LLAVE, datos, de_texto("col"));
    EXPECT_EQ(a.size(), 32u + datos.size());
    // The nonce is new on each call, so equal key, text and associated data still give different
    // envelopes; the next check looks at the nonce bytes, offsets 4 to 15, by themselves.
    EXPECT_NE(a, b);
    EXPECT_NE(Bytes(a.begin() + 4, a.begin() + 16), Bytes(b.begin() + 4, b.begin() + 16));
    EXPECT_EQ(descifrar(LLAVE, a, de_texto("col")), datos);
    EXPECT_EQ(descifrar(LLAVE, b, de_texto("col")), datos);
    // No associated data and empty associated data are the same thing.
    EXPECT_EQ(descifrar(LLAVE, cifrar(LLAVE, datos), Bytes{}), datos);
}

TEST(Sobre, NotAnEnvelopeIsFormato) {
    Bytes corto = de_texto("TLK1");
    // Padding to 31 keeps the magic right and leaves the length one byte short; the next sample
    // keeps a valid length and spoils just the fourth magic byte. Each of these refusals therefore
    // has a single cause.
    corto.resize(31, 0);
    Bytes magia_mala = cifrar(LLAVE, {});
    magia_mala[3] = '2';
    for (const Bytes& b : {Bytes{}, corto, de_texto(std::string(40, 'x')), magia_mala})
        EXPECT_EQ(motivo_al_abrir(b), "formato");
    // Exactly 32 bytes with the magic is a well-formed envelope whose tag fails.
    Bytes justo = de_texto("TLK1");
    justo.resize(32, 0);
    EXPECT_EQ(motivo_al_abrir(justo), "llave o datos");
}

TEST(Sobre, EveryAlteredByteIsRefused) {
    const Bytes aad = de_texto("nombre");
    const Bytes sobre = cifrar(LLAVE, de_texto("Ana"), aad);
    for (std::size_t i = 0; i < sobre.size(); ++i) {
        Bytes alterado = sobre;
        alterado[i] ^= 0x01;
        // In these 35 bytes, 0 to 3 are the magic, 4 to 15 the nonce, 16 to 18 the ciphertext and
        // 19 to 34 the tag. A changed magic is reported as a format error, not as a failed tag.
        EXPECT_EQ(motivo_al_abrir(alterado, LLAVE, aad), i < 4 ? "formato" : "llave o datos") << i;
    }
    Bytes truncado(sobre.begin(), sobre.end() - 1);
    EXPECT_EQ(motivo_al_abrir(truncado, LLAVE, aad), "llave o datos");
}

TEST(Sobre, OtherKeyOrOtherAadIsRefused) {
    const Bytes sobre = cifrar(LLAVE, de_texto("Ana"), de_texto("nombre"));
    EXPECT_EQ(motivo_al_abrir(sobre, Bytes(32, 0x12), de_texto("nombre")), "llave o datos");
    EXPECT_EQ(motivo_al_abrir(sobre, LLAVE, de_texto("nombrf")), "llave o datos");
    EXPECT_EQ(motivo_al_abrir(sobre, LLAVE, {}), "llave o datos");
    EXPECT_EQ(motivo_al_abrir(cifrar(LLAVE, de_texto("Ana")), LLAVE, de_texto("nombre")), "llave o datos");
}

TEST(Sobre, KeyOfWrongLengthIsRejected) {
    EXPECT_THROW(cifrar(Bytes(31, 1), {}), std::invalid_argument);
    EXPECT_THROW(descifrar(Bytes(33, 1), cifrar(LLAVE, {})), std::invalid_argument);
}

// An envelope taken a piece at a time, as a backup too large to hold is: its tag over the
// pieces, and its plaintext read from any offset, agree with the whole envelope's.
class SobreEnPartes : public ::testing::Test {
protected:
    SobreEnPartes() {
        // The factor alone would repeat every 256 bytes; adding i / 251 shifts the pattern, so
        // claro[0] is 0 but claro[256] is 1, and a read from the wrong offset shows.
        for (std::size_t i = 0; i < claro.size(); ++i)
            claro[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
        sobre = cifrar(LLAVE, claro, aad);
    }
    const std::uint8_t* nonce() const { return sobre.data() + MAGIA.size(); }
    const std::uint8_t* cifrado() const { return nonce() + NONCE; }
    std::size_t largo() const { return sobre.size() - MAGIA.size() - NONCE - TAG; }
    // Feeds the ciphertext in pieces of `trozo` bytes, then the tag.
    std::string comprobar(std::size_t trozo, const Bytes& s, const Bytes& llave, const Bytes& con_aad) {
        return motivo_de([&] {
            const std::uint8_t* c = s.data() + MAGIA.size() + NONCE;
            // Needs an envelope of at least 32 bytes, since the unsigned subtraction would wrap
            // below that. With 70032 it gives 70000, fed at 4096 as 17 full pieces and one of 368;
            // an empty ciphertext feeds no piece and goes straight to the tag.
            const std::size_t n = s.size() - MAGIA.size() - NONCE - TAG;
            Comprobacion comprobacion(llave, s.data() + MAGIA.size(), con_aad);
            for (std::size_t i = 0; i < n; i += trozo) comprobacion.parte(c + i, std::min(trozo, n - i));
            comprobacion.terminar(c + n);
        });
    }
    Bytes claro = Bytes(70000);
    const Bytes aad = de_texto("TLKR1");
    Bytes sobre;
};

TEST_F(SobreEnPartes, ElTagSeCompruebaPorPartesComoEntero) {
    for (std::size_t trozo : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{70000}})
        EXPECT_EQ(comprobar(trozo, sobre, LLAVE, aad), "(sin error)") << trozo;
    // Offsets 16 and 17 open the ciphertext, size - 17 is its last byte (70015) and size - 1 the
    // tag's last (70031).
    for (std::size_t i :
         {std::size_t{16}, std::size_t{17}, std::size_t{40000}, sobre.size() - 17, sobre.size() - 1}) {
        Bytes alterado = sobre;
        alterado[i] ^= 0x01;
        EXPECT_EQ(comprobar(4096, alterado, LLAVE, aad), "llave o datos") << i;
    }
    EXPECT_EQ(comprobar(4096, sobre, Bytes(32, 0x12), aad), "llave o datos");
    EXPECT_EQ(comprobar(4096, sobre, LLAVE, de_texto("TLKR2")), "llave o datos");
    EXPECT_EQ(comprobar(4096, cifrar(LLAVE, {}, aad), LLAVE, aad), "(sin error)");
    EXPECT_THROW(Comprobacion(Bytes(31, 1), nonce(), aad), std::invalid_argument);
}

TEST_F(SobreEnPartes, LaLecturaDescifraDesdeCualquierPunto) {
    ASSERT_EQ(descifrar(LLAVE, sobre, aad), claro);
    // The reader gets the key and nonce but no tag, so checking the envelope is Comprobacion's
    // part. Each call takes an offset and a pointer already moved to that offset, and the two must
    // agree.
    Lectura lectura(LLAVE, nonce());
    const std::pair<std::size_t, std::size_t> tramos[] = {
        {0, 70000}, {0, 1},     {1, 15},       {15, 2},    {16, 16},
        {17, 4096}, {4095, 33}, {65537, 4463}, {69999, 1}, {300, 0},
    };
    for (const auto& [desde, n] : tramos) {
        Bytes leido(n);
        lectura.descifrar(desde, cifrado() + desde, leido.data(), n);
        EXPECT_EQ(leido, Bytes(claro.begin() + desde, claro.begin() + desde + n)) << desde << "+" << n;
    }
    // The same reader serves reads in any order.
    Bytes a(10), b(10);
    lectura.descifrar(50000, cifrado() + 50000, a.data(), 10);
    lectura.descifrar(3, cifrado() + 3, b.data(), 10);
    EXPECT_EQ(a, Bytes(claro.begin() + 50000, claro.begin() + 50010));
    EXPECT_EQ(b, Bytes(claro.begin() + 3, claro.begin() + 13));
    EXPECT_EQ(largo(), claro.size());
}

// The label is the associated data, as its plain bytes. That lets the malformed samples be sealed
// with cifrar under "c": the tag verifies, so the refusal comes from the UTF-8 check, which throws
// ErrorValor.
TEST(SobreTexto, RoundTripAndStrictUtf8) {
    const Bytes vacio = cifrar_texto(LLAVE, "", "x");
    EXPECT_EQ(vacio.size(), 32u);
    EXPECT_EQ(descifrar_texto(LLAVE, vacio, "x"), "");
    const std::string nombre = "José Núñez, ñandú";
    EXPECT_EQ(descifrar_texto(LLAVE, cifrar_texto(LLAVE, nombre, "personas.nombre"), "personas.nombre"),
              nombre);
    EXPECT_EQ(motivo_de([&] { descifrar_texto(LLAVE, cifrar_texto(LLAVE, nombre, "a"), "b"); }),
              "llave o datos");
    // Overlong, surrogate, truncated and stray continuation bytes.
    for (const Bytes& malo : {Bytes{0xC0, 0xAF}, Bytes{0xED, 0xA0, 0x80}, Bytes{'a', 0xC3}, Bytes{0x80},
                              Bytes{0xF4, 0x90, 0x80, 0x80}})
        EXPECT_THROW(descifrar_texto(LLAVE, cifrar(LLAVE, malo, de_texto("c")), "c"), ErrorValor);
}

TEST(Hkdf, Rfc5869Case3) {
    // Test case 3 has no salt and no info; its first 32 output bytes are what a 32-byte run gives.
    const Bytes okm = de_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
    EXPECT_EQ(hkdf(Bytes(22, 0x0b), {}), okm);
}

TEST(Llaves, DerivedKeysAreFixedForAllBuilds) {
    Bytes maestra(32);
    for (int i = 0; i < 32; ++i) maestra[i] = static_cast<std::uint8_t>(i);
    const Llaves ll = Llaves::desde(maestra);
    // Every stored value depends on these derivations: they must never change.
    EXPECT_EQ(ll.maestra(), maestra);
    EXPECT_EQ(ll.datos(), de_hex("bcc33d3fa619246d52fd394016ab7b63884676eb2c462dac3ed8ebc16bb51ca1"));
    EXPECT_EQ(ll.hmac(), de_hex("ebd76181a7de162e9a452bda7ef851acab00e01e5d06944dabd335dc979732c2"));
    EXPECT_EQ(ll.tickets(), de_hex("0f11e08488c13af8ce0d88327bad4f13fecd2e410093ae53fc5cb395426deeb7"));
    const Llaves copia = ll;
    EXPECT_EQ(copia.hmac(), ll.hmac());
}

TEST(Llaves, DistinctDeterministicKeys) {
    const Bytes maestra = nueva_maestra();
    const Llaves a = Llaves::desde(maestra);
    const Llaves b = Llaves::desde(maestra);
    EXPECT_EQ(a.datos(), b.datos());
    EXPECT_EQ(a.tickets(), b.tickets());
    const Bytes* claves[] = {&a.maestra(), &a.datos(), &a.hmac(), &a.tickets()};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(claves[i]->size(), 32u);
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(*claves[i], *claves[j]);
    }
}

TEST(Llaves, WrongMasterLengthIsRefused) {
    for (std::size_t n : {0u, 31u, 33u})
        EXPECT_EQ(motivo_de([&] { Llaves::desde(Bytes(n, 7)); }), "llave maestra") << n;
}

TEST(Llaves, PrintsOnlyAsterisks) {
    const Llaves ll = Llaves::desde(Bytes(32, 0xAB));
    std::ostringstream os;
    os << ll;
    EXPECT_EQ(os.str(), "Llaves(***)");
    // GoogleTest prints values in failed assertions, so the mask has to hold through its printer
    // as well as through the stream operator.
    EXPECT_EQ(::testing::PrintToString(ll), "Llaves(***)");
}

TEST(Maestra, FreshRandomKeys) {
    const Bytes a = nueva_maestra();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, nueva_maestra());
}
