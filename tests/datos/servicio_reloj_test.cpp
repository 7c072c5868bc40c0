// The clock-change lock: the stored flag, the high-water mark of the clock and their reset.

#include <gtest/gtest.h>

#include <chrono>

#include "fixture_servicio.h"

using namespace tarvelinco;
using namespace tarvelinco::prueba;
using namespace std::chrono_literals;

namespace {

class Reloj : public FixtureServicio {
protected:
    void SetUp() override {
        FixtureServicio::SetUp();
        configurar();
    }
    std::string marca() { return s().valor("ultima_hora").get<std::string>(); }
};

}  // namespace

TEST_F(Reloj, MarkRisesOnlyWithTheClock) {
    EXPECT_EQ(marca(), "2025-03-03T10:00:00");  // written by the first setup
    s().registrar_hora();
    EXPECT_EQ(marca(), "2025-03-03T11:00:00");
    avanzar(-2min);
    s().registrar_hora();
    EXPECT_EQ(marca(), "2025-03-03T11:00:00");
    avanzar(3min);
    s().registrar_hora();
    EXPECT_EQ(marca(), "2025-03-03T11:01:00");
    EXPECT_FALSE(s().reloj_alterado());
}

TEST_F(Reloj, StartUpDetectsOnlyAMoveBackBeyondFiveMinutes) {
    s().registrar_hora();  // mark 11:00:00
    struct Caso {
        std::chrono::seconds atras;
        bool detecta;
    };
    for (const auto& c : {Caso{4min, false}, Caso{5min, false}, Caso{5min + 1s, true}}) {
        SCOPED_TRACE(c.atras.count());
        hora = instalado() + 1h - c.atras;
        nuevo_servicio();
        s().revisar_reloj_arranque();
        EXPECT_EQ(s().reloj_alterado(), c.detecta);
        EXPECT_EQ(marca(), "2025-03-03T11:00:00");  // the mark stays until the clock passes it
    }
    EXPECT_EQ(eventos("cambio de reloj"), std::vector<std::string>{"cambio de reloj motivo=retroceso"});
    // A jump forward is not noticed at start-up.
    hora = instalado() + 72h;
    s().desbloquear_reloj(PIN_CAJA);
    hora += 30 * 24h;
    s().revisar_reloj_arranque();
    EXPECT_FALSE(s().reloj_alterado());
}

TEST_F(Reloj, CashPinClearsTheFlagAndMakesNowTheMark) {
    s().registrar_hora();
    avanzar(-1h);
    s().marcar_reloj_alterado("salto");
    s().marcar_reloj_alterado("retroceso");
    EXPECT_EQ(eventos("cambio de reloj"),
              (std::vector<std::string>{"cambio de reloj motivo=salto", "cambio de reloj motivo=retroceso"}));
    nuevo_servicio();
    EXPECT_TRUE(s().reloj_alterado());  // survives a restart

    EXPECT_THROW(s().desbloquear_reloj("00001111"), servicio::PinIncorrecto);
    EXPECT_TRUE(s().reloj_alterado());
    EXPECT_EQ(marca(), "2025-03-03T11:00:00");
    EXPECT_TRUE(eventos("reloj aceptado").empty());

    s().desbloquear_reloj(PIN_CAJA);
    EXPECT_FALSE(s().reloj_alterado());
    EXPECT_EQ(marca(), "2025-03-03T10:00:00");
    EXPECT_EQ(eventos("reloj aceptado"), std::vector<std::string>{"reloj aceptado"});
    s().revisar_reloj_arranque();
    EXPECT_FALSE(s().reloj_alterado());
    // With the flag clear it still resets the mark and records the event.
    avanzar(-30s);
    s().desbloquear_reloj(PIN_CAJA);
    EXPECT_EQ(marca(), "2025-03-03T09:59:30");
    EXPECT_EQ(eventos("reloj aceptado").size(), 2u);
}

TEST_F(Reloj, TamperedFlagReadsSetAndTamperedMarkReadsAbsent) {
    s().marcar_reloj_alterado("salto");
    s().desbloquear_reloj(PIN_CAJA);
    con().ejecutar("UPDATE estado SET valor = 'false', hmac = ? WHERE clave = 'reloj_alterado'",
                   {std::string(64, 'a')});
    EXPECT_TRUE(s().reloj_alterado());
    EXPECT_TRUE(s().reloj_alterado());
    EXPECT_EQ(eventos("estado alterado").size(), 2u);
    s().desbloquear_reloj(PIN_CAJA);
    EXPECT_FALSE(s().reloj_alterado());

    // A mark edited far into the future is ignored and replaced by the current time.
    con().ejecutar("UPDATE estado SET valor = '\"2099-01-01T00:00:00\"' WHERE clave = 'ultima_hora'");
    s().revisar_reloj_arranque();
    EXPECT_FALSE(s().reloj_alterado());
    EXPECT_EQ(marca(), "2025-03-03T11:00:00");
}
