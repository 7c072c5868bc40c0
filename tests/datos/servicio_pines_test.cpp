// PIN checks and the lock-out shared by the access PIN, the cash PIN and the recovery password.

#include <gtest/gtest.h>

#include <chrono>

#include "fixture_servicio.h"

using namespace tarvelinco;
using namespace tarvelinco::prueba;
using namespace std::chrono_literals;

namespace {

const std::string MAL = "00001111";

class Pines : public FixtureServicio {
protected:
    void SetUp() override {
        FixtureServicio::SetUp();
        configurar();
        secreto(MAL);
    }
    std::optional<std::string> intentos() {
        const auto f = con().uno("SELECT valor FROM estado WHERE clave = 'intentos'");
        if (!f) return std::nullopt;
        return f->texto("valor");
    }
    void mal_acceso() { EXPECT_THROW(s().verificar_pin_acceso(MAL), servicio::PinIncorrecto); }
    void mal_caja() { EXPECT_THROW(s().verificar_pin_caja(MAL), servicio::PinIncorrecto); }
    // The three checks, each with its right secret.
    std::vector<std::function<void()>> correctos() {
        return {[&] { s().verificar_pin_acceso(PIN_ACCESO); }, [&] { s().verificar_pin_caja(PIN_CAJA); },
                [&] { s().recuperar_pines(RECUPERACION, PIN_ACCESO, PIN_CAJA); }};
    }
};

}  // namespace

TEST_F(Pines, FifthWrongEntryOfAnySecretLocksAllThreeForFiveMinutes) {
    for (int i = 0; i < 4; ++i) mal_acceso();
    EXPECT_EQ(intentos(), R"({"fallos":4,"hasta":null})");
    const auto antes = lineas().size();
    EXPECT_EQ(segundos_bloqueado([&] { s().recuperar_pines(MAL, "1111", "2222"); }), 300);
    EXPECT_EQ(std::vector<std::string>(lineas().begin() + antes, lineas().end()),
              (std::vector<std::string>{"pin incorrecto tipo=recuperacion", "pin bloqueado minutos=5"}));
    EXPECT_EQ(intentos(), R"({"fallos":0,"hasta":"2025-03-03T11:05:00"})");

    // During the lock even the right secrets are refused, nothing is written or audited.
    const auto guardado = intentos();
    const auto lineas_antes = lineas().size();
    for (const auto& f : correctos()) EXPECT_EQ(segundos_bloqueado(f), 301);
    EXPECT_EQ(s().segundos_bloqueo(), 301);
    avanzar(270s + 400ms);
    for (const auto& f : correctos()) EXPECT_EQ(segundos_bloqueado(f), 30 + 1);
    EXPECT_EQ(s().segundos_bloqueo(), 31);
    EXPECT_EQ(intentos(), guardado);
    EXPECT_EQ(lineas().size(), lineas_antes);

    // At the stored end the check runs again, and the count starts from zero.
    avanzar(30s);
    EXPECT_EQ(s().segundos_bloqueo(), 0);
    mal_caja();
    EXPECT_EQ(intentos(), R"({"fallos":1,"hasta":null})");
}

TEST_F(Pines, RightEntryOfAnySecretResetsTheSharedCount) {
    for (int i = 0; i < 4; ++i) mal_caja();
    s().verificar_pin_acceso(PIN_ACCESO);
    EXPECT_EQ(intentos(), R"({"fallos":0,"hasta":null})");
    EXPECT_EQ(eventos("pin correcto"), std::vector<std::string>{"pin correcto tipo=pin_acceso"});
    for (int i = 0; i < 4; ++i) mal_caja();  // four more: still no lock
    EXPECT_EQ(s().segundos_bloqueo(), 0);
    EXPECT_EQ(eventos("pin incorrecto").size(), 8u);
    EXPECT_TRUE(eventos("pin bloqueado").empty());
}

TEST_F(Pines, RightEntryWithoutFailuresWritesNothing) {
    s().verificar_pin_caja(PIN_CAJA);
    EXPECT_EQ(intentos(), std::nullopt);
    EXPECT_EQ(eventos("pin correcto"), std::vector<std::string>{"pin correcto tipo=pin_caja"});
    // The access PIN does not open the cash checks, nor the other way round.
    EXPECT_THROW(s().verificar_pin_caja(PIN_ACCESO), servicio::PinIncorrecto);
    EXPECT_THROW(s().verificar_pin_acceso(PIN_CAJA), servicio::PinIncorrecto);
    EXPECT_THROW(s().verificar_pin_acceso(""), servicio::PinIncorrecto);
}

TEST_F(Pines, LockedChecksDeriveNothing) {
    using reloj = std::chrono::steady_clock;
    const auto t0 = reloj::now();
    mal_caja();  // one scrypt derivation
    const auto una_derivacion = reloj::now() - t0;
    for (int i = 0; i < 3; ++i) mal_caja();
    EXPECT_EQ(segundos_bloqueado([&] { s().verificar_pin_caja(MAL); }), 300);
    const auto t1 = reloj::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(segundos_bloqueado([&] { s().verificar_pin_caja(MAL); }), 301);
    EXPECT_LT(reloj::now() - t1, una_derivacion);
}

TEST_F(Pines, TamperedCounterReadsAsLockedAtEveryCheckAndStaysAsFound) {
    s().poner_valor("intentos", {{"fallos", 2}, {"hasta", nullptr}});
    con().ejecutar(R"(UPDATE estado SET valor = '{"fallos":0,"hasta":null}' WHERE clave = 'intentos')");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(segundos_bloqueado([&] { s().verificar_pin_caja(PIN_CAJA); }), 301);
        avanzar(1min);
    }
    EXPECT_EQ(s().segundos_bloqueo(), 301);
    EXPECT_EQ(eventos("estado alterado").size(), 3u);
    EXPECT_EQ(eventos("estado alterado").front(), "estado alterado clave=intentos");
    EXPECT_EQ(intentos(), R"({"fallos":0,"hasta":null})");
    EXPECT_TRUE(eventos("pin correcto").empty());
}

TEST_F(Pines, CountedFailureStaysWhenTheOperationIsRefusedLater) {
    // A wrong PIN with an invalid value: the PIN error wins and its failure is stored.
    EXPECT_THROW(s().cambiar_config(MAL, {.limite = 0}), servicio::PinIncorrecto);
    EXPECT_THROW(s().desbloquear_reloj(MAL), servicio::PinIncorrecto);
    EXPECT_EQ(intentos(), R"({"fallos":2,"hasta":null})");
    // A right PIN resets the count even though the change itself is refused afterwards.
    EXPECT_TRUE(rechaza([&] { s().cambiar_config(PIN_CAJA, {.limite = 0}); }, "limite_invalido",
                        "Préstamos por día"));
    EXPECT_EQ(intentos(), R"({"fallos":0,"hasta":null})");
}
