// Settings confirmation, PIN recovery and the settings and PIN changes under the cash PIN.

#include <gtest/gtest.h>

#include "fixture_servicio.h"

using namespace tarvelinco;
using namespace tarvelinco::prueba;
using nlohmann::json;

namespace {

// Eight digits, so it has the form of a valid PIN and is refused for not matching. It serves both
// as a wrong cash PIN and as a wrong recovery password.
const std::string MAL = "00001111";
const std::string NUEVO_ACCESO = "27182818";
const std::string NUEVO_CAJA = "31415926";

// Gives each test a configured service plus direct SQL access to the two stored copies of the
// settings, rows 1 and 2 of ajustes. The tests call the service, then compare the raw rows and the
// audit events.
class Cambios : public FixtureServicio {
protected:
    void SetUp() override {
        FixtureServicio::SetUp();
        // Must follow the base SetUp and come before any call to fila, which reads rows that have
        // to exist already.
        configurar();
        for (const auto& x : {MAL, NUEVO_ACCESO, NUEVO_CAJA}) secreto(x);
    }
    // Returns the text together with its signature, so comparing two results checks both. The row
    // must exist, because the query result is dereferenced directly.
    std::pair<std::string, std::string> fila(std::int64_t id) {
        const auto f = con().uno("SELECT datos, hmac FROM ajustes WHERE id = ?", {id});
        return {f->texto("datos"), f->texto("hmac")};
    }
    json datos() { return json::parse(fila(1).first); }
    // A trailing space leaves the JSON meaning the same but changes the signed text. Row 2
    // therefore counts as altered while row 1 stays intact and can serve as the source for a
    // repair.
    void alterar_fila_2() { con().ejecutar("UPDATE ajustes SET datos = datos || ' ' WHERE id = 2"); }
};

}  // namespace

TEST_F(Cambios, ConfirmingWritesTheKeptCopyBackAndClearsTheFlag) {
    const auto original = fila(1);
    alterar_fila_2();
    // A wrong cash PIN must not repair anything: the flag stays up and row 2 keeps its extra
    // space.
    EXPECT_THROW(s().confirmar_config(MAL), servicio::PinIncorrecto);
    EXPECT_TRUE(s().config_alterada());
    EXPECT_NE(fila(2), original);  // nothing rewritten

    s().confirmar_config(PIN_CAJA);
    EXPECT_FALSE(s().config_alterada());
    EXPECT_EQ(fila(1), original);
    EXPECT_EQ(fila(2), original);
    EXPECT_EQ(eventos("configuracion confirmada").size(), 1u);
    // Reading again checks that the rewritten copies are accepted. The single "configuracion
    // alterada" event below covers the whole test, so neither the refused attempt nor this read
    // audits the same damage twice.
    s().config();
    EXPECT_FALSE(s().config_alterada());
    EXPECT_EQ(eventos("configuracion alterada").size(), 1u);
}

TEST_F(Cambios, RecoveryReplacesBothPinsAndKeepsTheFlag) {
    alterar_fila_2();
    // This read notices the damage before the recovery, so the test can show that the flag
    // outlives it.
    s().config();
    const json antes = datos();
    s().recuperar_pines(RECUPERACION, NUEVO_ACCESO, NUEVO_CAJA);
    // The flag stays up even though both rows now match. Recovery proves knowledge of the recovery
    // password and does not stand in for confirming the settings.
    EXPECT_TRUE(s().config_alterada());
    EXPECT_EQ(fila(1), fila(2));
    const json despues = datos();
    // The other settings must be carried over. Both objects are const, so operator[] cannot add a
    // missing key and each name listed here has to be in the stored text.
    for (const char* k : {"recuperacion", "respaldo", "instalado", "v", "dias", "limite", "tope"})
        EXPECT_EQ(despues[k], antes[k]) << k;
    EXPECT_EQ(eventos("pines recuperados").size(), 1u);
    s().verificar_pin_acceso(NUEVO_ACCESO);
    s().verificar_pin_caja(NUEVO_CAJA);
    EXPECT_THROW(s().verificar_pin_caja(PIN_CAJA), servicio::PinIncorrecto);
}

TEST_F(Cambios, RecoveryRefusalsStoreNoPins) {
    const auto original = fila(1);
    EXPECT_THROW(s().recuperar_pines(MAL, NUEVO_ACCESO, NUEVO_CAJA), servicio::PinIncorrecto);
    EXPECT_EQ(eventos("pin incorrecto"), std::vector<std::string>{"pin incorrecto tipo=recuperacion"});
    // The right password resets the count before the new PINs are refused.
    EXPECT_TRUE(rechaza([&] { s().recuperar_pines(RECUPERACION, NUEVO_ACCESO, NUEVO_ACCESO); },
                        "pines_iguales", "El PIN de caja debe ser distinto"));
    // The password check leaves its event and its reset count behind even though the same call is
    // then refused, so those writes do not depend on the PIN change succeeding.
    EXPECT_EQ(eventos("pin correcto"), std::vector<std::string>{"pin correcto tipo=recuperacion"});
    // The value is compared as exact text, so key order and spacing count as well as the numbers.
    EXPECT_EQ(con().uno("SELECT valor FROM estado WHERE clave = 'intentos'")->texto("valor"),
              R"({"fallos":0,"hasta":null})");
    EXPECT_TRUE(rechaza([&] { s().recuperar_pines(RECUPERACION, "12", NUEVO_CAJA); }, "pin_invalido",
                        "PIN de 4 a 8 dígitos"));
    // Neither the wrong password nor the two refused PIN pairs may touch the stored settings.
    EXPECT_EQ(fila(1), original);
    EXPECT_TRUE(eventos("pines recuperados").empty());
}

TEST_F(Cambios, SettingsChangeStoresEachGivenValueAndAuditsRealChanges) {
    // Starting from a damaged copy shows that a settings change under the cash PIN also clears the
    // flag, unlike a recovery.
    alterar_fila_2();
    s().config();
    ASSERT_TRUE(s().config_alterada());
    // Stored: days 0-5, limit 3, cap 5,000 pesos, and the hiding key.
    s().cambiar_config(PIN_CAJA, {.dias = std::set<std::int64_t>{4, 0, 2},
                                  .limite = LIMITE,
                                  .tope_pesos = 7000,
                                  .ocultar_detalles = true});
    EXPECT_FALSE(s().config_alterada());
    EXPECT_EQ(fila(1), fila(2));
    const json d = datos();
    EXPECT_EQ(d["dias"], json::parse("[0,2,4]"));
    // The cap is given in pesos and stored in hundredths: 7000 becomes 700000. The audit line
    // below shows it in pesos again.
    EXPECT_EQ(d["tope"], 700000);
    EXPECT_EQ(d["ocultar_detalles"], true);
    EXPECT_TRUE(s().ocultar_detalles());
    EXPECT_EQ(
        eventos("cambio configuracion"),
        (std::vector<std::string>{"cambio configuracion campo=dias antes=0, 1, 2, 3, 4, 5 despues=0, 2, 4",
                                  "cambio configuracion campo=tope antes=5000 despues=7000",
                                  "cambio configuracion campo=ocultar_detalles antes=False despues=True"}));

    // The same values again, and no value at all: both copies rewritten, nothing audited.
    s().cambiar_config(PIN_CAJA, {.dias = std::set<std::int64_t>{0, 2, 4}, .limite = LIMITE});
    s().cambiar_config(PIN_CAJA);
    // Still the three events of the first call: repeated values and omitted fields add none.
    EXPECT_EQ(eventos("cambio configuracion").size(), 3u);
}

TEST_F(Cambios, SettingsChangeWithHidingAbsentFromTheText) {
    json d = datos();
    d.erase("ocultar_detalles");
    // Written through the service's own writer inside a transaction, because a plain SQL edit of
    // the text would count as an alteration.
    ServicioPrueba::tx(s(), [&](db::Conexion&) { ServicioPrueba::escribir_ajustes(s(), d); });
    // An absent key counts as false. Setting false therefore adds the key to the text but is no
    // real change, so nothing is audited.
    s().cambiar_config(PIN_CAJA, {.ocultar_detalles = false});
    EXPECT_EQ(datos()["ocultar_detalles"], false);
    EXPECT_TRUE(eventos("cambio configuracion").empty());
}

TEST_F(Cambios, SettingsChangeRefusalsStoreNothing) {
    const auto original = fila(1);
    using C = servicio::CambiosConfig;
    struct Caso {
        C cambios;
        const char* codigo;
        const char* mensaje;
    };
    // One bad day, such as -1 beside 3, refuses the whole set. In the last two cases the limit of
    // 4 differs from the stored 3, so an unchanged row also shows that no part of a refused
    // request is kept.
    const std::vector<Caso> casos = {
        {{.dias = std::set<std::int64_t>{}}, "dias_invalidos", "Días que abre"},
        {{.dias = std::set<std::int64_t>{-1, 3}}, "dias_invalidos", "Días que abre"},
        {{.limite = 21}, "limite_invalido", "Préstamos por día"},
        {{.limite = 4, .tope_pesos = 99}, "tope_invalido", "Tope por persona"},
        {{.limite = 4, .tope_pesos = 100001}, "tope_invalido", "Tope por persona"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codigo);
        // The cash PIN is right in each case, so the refusal comes from the value itself.
        EXPECT_TRUE(rechaza([&] { s().cambiar_config(PIN_CAJA, c.cambios); }, c.codigo, c.mensaje));
    }
    EXPECT_EQ(fila(1), original);
    EXPECT_TRUE(eventos("cambio configuracion").empty());
}

TEST_F(Cambios, PinChangeReplacesTheGivenPins) {
    s().cambiar_pines(PIN_CAJA, {.nuevo_caja = NUEVO_CAJA});
    // The event says only that PINs changed, not which one and not their values.
    EXPECT_EQ(eventos("cambio configuracion"), std::vector<std::string>{"cambio configuracion campo=pines"});
    EXPECT_THROW(s().verificar_pin_caja(PIN_CAJA), servicio::PinIncorrecto);
    // The refused old PIN counts as one failure. With hasta still null, the access PIN can be
    // checked right away.
    EXPECT_EQ(con().uno("SELECT valor FROM estado WHERE clave = 'intentos'")->texto("valor"),
              R"({"fallos":1,"hasta":null})");
    s().verificar_pin_acceso(PIN_ACCESO);

    // The new cash PIN now authorises changes; the old one would be refused.
    s().cambiar_pines(NUEVO_CAJA, {.nuevo_acceso = NUEVO_ACCESO});
    s().verificar_pin_acceso(NUEVO_ACCESO);
    s().verificar_pin_caja(NUEVO_CAJA);

    // Neither given: both copies rewritten unchanged, the event still written.
    const auto antes = fila(1);
    s().cambiar_pines(NUEVO_CAJA);
    EXPECT_EQ(fila(1), antes);
    // One event for each of the three calls, including the empty one. This differs from
    // cambiar_config, which audits only values that really change.
    EXPECT_EQ(eventos("cambio configuracion").size(), 3u);
}

TEST_F(Cambios, PinChangeRefusals) {
    const auto original = fila(1);
    EXPECT_THROW(s().cambiar_pines(MAL, {.nuevo_caja = NUEVO_CAJA}), servicio::PinIncorrecto);
    struct Caso {
        servicio::CambiosPines cambios;
        const char* codigo;
        const char* mensaje;
    };
    // The two PINs are compared as they would stand after the change. A single new PIN is checked
    // against the current other one, and two new PINs against each other. The last two cases have
    // three and nine digits, just outside the accepted 4 to 8.
    const std::vector<Caso> casos = {
        {{.nuevo_caja = PIN_ACCESO}, "pines_iguales", "El PIN de caja debe ser distinto"},
        {{.nuevo_acceso = PIN_CAJA}, "pines_iguales", "El PIN de caja debe ser distinto"},
        {{.nuevo_acceso = NUEVO_ACCESO, .nuevo_caja = NUEVO_ACCESO},
         "pines_iguales",
         "El PIN de caja debe ser distinto"},
        {{.nuevo_caja = "123"}, "pin_invalido", "PIN de 4 a 8 dígitos"},
        {{.nuevo_acceso = "123456789"}, "pin_invalido", "PIN de 4 a 8 dígitos"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codigo);
        EXPECT_TRUE(rechaza([&] { s().cambiar_pines(PIN_CAJA, c.cambios); }, c.codigo, c.mensaje));
    }
    // Row 1 must be unchanged after the wrong PIN and after each refused pair.
    EXPECT_EQ(fila(1), original);
    EXPECT_TRUE(eventos("cambio configuracion").empty());
}
