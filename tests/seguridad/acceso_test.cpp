/*
 * Checks key derivation from a password, salted hash records for secrets, and the count of failed
 * attempts that leads to a timed lock. Derivation is held to fixed expected bytes, while a record
 * made by hash_secreto goes back to verificar_secreto unchanged, rewritten or damaged. The attempt
 * state is a plain value: tras_fallo and tras_acierto return the next state, which the caller has
 * to keep, and revisar throws PinBloqueado while a lock runs. Times are passed in, so nothing here
 * waits.
 */
#include "seguridad/acceso.h"

#include <gtest/gtest.h>

#include "seguridad/ayuda.h"

using namespace tarvelinco;
using namespace tarvelinco::acceso;
using namespace std::chrono_literals;
using prueba::de_hex;

// The first number is the output length in bytes, followed by N, r and p: 64 bytes with N=16, r=1,
// p=1 here, and with N=1024, r=8, p=16 below.
TEST(Scrypt, Rfc7914Vectors) {
    EXPECT_EQ(scrypt("", {}, 64, 16, 1, 1),
              de_hex("77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
                     "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"));
    EXPECT_EQ(scrypt("password", prueba::de_texto("NaCl"), 64, 1024, 8, 16),
              de_hex("fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
                     "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"));
}

TEST(DerivarLlave, UsesTheFixedParameters) {
    Bytes sal(16);
    for (int i = 0; i < 16; ++i) sal[i] = static_cast<std::uint8_t>(i);
    // scrypt N=32768, r=8, p=1 computed by an independent implementation. Backups opened on
    // another installation depend on this value.
    const Bytes llave = derivar_llave("1234", sal);
    EXPECT_EQ(llave, de_hex("ecabed4ddb75111ffb04b51a0a76b2190cb6f03b607656b085366bf47f78c196"));
    // One flipped salt bit must already lead to another key.
    sal[0] ^= 1;
    EXPECT_NE(derivar_llave("1234", sal), llave);
}

namespace {

std::string mayusculas(std::string s) {
    // The cast to unsigned char matters where char is signed, since toupper is undefined for
    // negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Blanks go before each digit pair, not inside one: "ab12" becomes space, tab, "ab", space, tab,
// "12", newline.
std::string con_espacios(const std::string& h) {
    std::string s;
    for (std::size_t i = 0; i < h.size(); i += 2) s += " \t" + h.substr(i, 2);
    return s + "\n";
}

bool es_hex_minuscula(const std::string& s, std::size_t largo) {
    return s.size() == largo && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(Secretos, RecordsVerifyWithTheirOwnSaltOnly) {
    const nlohmann::json a = hash_secreto("4821");
    const nlohmann::json b = hash_secreto("4821");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(es_hex_minuscula(a.at("sal").get<std::string>(), 32));
    EXPECT_TRUE(es_hex_minuscula(a.at("hash").get<std::string>(), 64));
    // The same secret hashed twice gives different records because each has its own salt, so both
    // must be stored together.
    EXPECT_NE(a["sal"], b["sal"]);
    EXPECT_NE(a["hash"], b["hash"]);
    EXPECT_TRUE(verificar_secreto("4821", a));
    EXPECT_TRUE(verificar_secreto("4821", b));
    EXPECT_FALSE(verificar_secreto("4822", a));
    EXPECT_FALSE(verificar_secreto("4821 ", a));

    // Upper-case hex and white space before digit pairs read like the stored form.
    nlohmann::json otra_forma = {{"sal", mayusculas(a["sal"].get<std::string>())},
                                 {"hash", con_espacios(a["hash"].get<std::string>())}};
    EXPECT_TRUE(verificar_secreto("4821", otra_forma));
    // Another salt with the same hash does not verify.
    nlohmann::json otra_sal = a;
    otra_sal["sal"] = b["sal"];
    EXPECT_FALSE(verificar_secreto("4821", otra_sal));
}

TEST(Secretos, NoUnicodeNormalisation) {
    const std::string compuesta = "Jos\xC3\xA9 clave";      // é precomposed
    const std::string descompuesta = "Jose\xCC\x81 clave";  // e + combining acute
    // Both spellings look alike on screen but differ in bytes (C3 A9 against 65 CC 81), so a
    // record made from one refuses the other.
    const nlohmann::json r = hash_secreto(compuesta);
    EXPECT_TRUE(verificar_secreto(compuesta, r));
    EXPECT_FALSE(verificar_secreto(descompuesta, r));
}

TEST(Secretos, MalformedRecordsAreFalse) {
    const std::string sal(32, 'a'), hash(64, 'b');
    const nlohmann::json malos[] = {
        nlohmann::json::array({sal, hash}),
        nlohmann::json("texto"),
        nlohmann::json(),
        {{"sal", sal}},
        {{"hash", hash}},
        {{"sal", sal.substr(1)}, {"hash", hash}},
        {{"sal", 1234}, {"hash", hash}},
        {{"sal", sal}, {"hash", nullptr}},
        {{"sal", sal}, {"hash", "zz" + hash.substr(2)}},
        {{"sal", "a a" + sal.substr(3)}, {"hash", hash}},  // white space inside a pair
        {{"sal", sal}, {"hash", hash.substr(0, 62)}},      // well-formed hex, 31 bytes: one run
    };
    // A bad record has to come back as false; an exception escaping from verificar_secreto would
    // fail the test as well.
    for (const nlohmann::json& m : malos) EXPECT_FALSE(verificar_secreto("1234", m)) << m.dump();
}

namespace {
const tiempo::Momento T = tiempo::momento(2024, 3, 14, 10, 0, 0);

// Returns the seconds carried by the exception, or -1 when revisar lets the attempt through.
std::int64_t segundos_al_revisar(const EstadoIntentos& e, tiempo::Momento ahora) {
    try {
        e.revisar(ahora);
    } catch (const PinBloqueado& p) {
        EXPECT_EQ(std::string(p.what()), "Bloqueado " + std::to_string(p.segundos) + " s");
        return p.segundos;
    }
    return -1;
}
}  // namespace

TEST(Intentos, FifthFailureLocksForFiveMinutes) {
    EstadoIntentos e;
    EXPECT_EQ(e, (EstadoIntentos{0, std::nullopt}));
    for (int i = 1; i <= 4; ++i) {
        e = e.tras_fallo(T);
        EXPECT_EQ(e, (EstadoIntentos{i, std::nullopt}));
        EXPECT_NO_THROW(e.revisar(T));
    }
    // The fifth failure sets the lock and puts the count back to 0 in the same step.
    e = e.tras_fallo(T);
    EXPECT_EQ(e, (EstadoIntentos{0, T + 5min}));
    EXPECT_EQ(FALLOS_MAX, 5);
}

TEST(Intentos, SecondsLeftRoundUp) {
    const EstadoIntentos bloqueado{0, T + TIEMPO_BLOQUEO};
    struct Caso {
        std::chrono::microseconds desde_t;
        std::int64_t esperado;
    };
    // The figure is the whole seconds left plus one: 300 s left gives 301, 299.5 s gives 300 and
    // 0.5 s gives 1. At exactly five minutes the lock is already over. A clock set back one minute
    // leaves 360 s, hence 361.
    const Caso casos[] = {
        {0us, 301},
        {500ms, 300},
        {4min + 59s + 500ms, 1},
        {4min + 59s + 800ms, 1},
        {4min + 59s + 999999us, 1},
        {5min, -1},
        {6min, -1},
        {-1min, 361},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(segundos_al_revisar(bloqueado, T + c.desde_t), c.esperado) << c.desde_t.count();
    EXPECT_EQ(PinBloqueado(301).what(), std::string("Bloqueado 301 s"));
}

TEST(Intentos, AfterALockAndAfterSuccess) {
    const EstadoIntentos pasado{0, T - 1s};
    EXPECT_NO_THROW(pasado.revisar(T));
    // A failure after the lock has run out counts as the first of a new series and drops the old
    // end time.
    EXPECT_EQ(pasado.tras_fallo(T), (EstadoIntentos{1, std::nullopt}));
    EXPECT_EQ(EstadoIntentos::tras_acierto(), EstadoIntentos{});
    // A success between failures starts the count again.
    EstadoIntentos e = EstadoIntentos{}.tras_fallo(T).tras_fallo(T).tras_fallo(T).tras_fallo(T);
    // Four failures are discarded here, so the four that follow stop one short of the lock.
    e = EstadoIntentos::tras_acierto();
    for (int i = 0; i < 4; ++i) e = e.tras_fallo(T);
    EXPECT_FALSE(e.bloqueado_hasta);
}
