// The two signed settings copies, the first setup and the installation values.

#include <gtest/gtest.h>

#include "fixture_servicio.h"

using namespace tarvelinco;
using namespace tarvelinco::prueba;
using nlohmann::json;

namespace {

// Gives the tests direct SQL access to the two rows of `ajustes`, so that the service meets copies
// it did not write itself. Rows are edited through con() and read through s(), and both work on
// the same store.
class Ajustes : public FixtureServicio {
protected:
    std::string texto(std::int64_t id) {
        return con().uno("SELECT datos FROM ajustes WHERE id = ?", {id})->texto("datos");
    }
    // Row `id` with `datos`, signed or with a signature that does not verify.
    void poner_fila(std::int64_t id, const std::string& datos, bool firmada) {
        // The signature covers the label and the text but not the row id, so equal texts get equal
        // signatures in both rows. A failing row gets 64 times 'f' instead, which leaves its text
        // readable.
        const std::string firma =
            firmada
                ? integridad::firmar(llaves_prueba().hmac(), {std::string(servicio::ETIQUETA_AJUSTES), datos})
                : std::string(64, 'f');
        con().ejecutar("INSERT OR REPLACE INTO ajustes (id, datos, hmac) VALUES (?, ?, ?)",
                       {id, datos, firma});
    }
    // Only `limite` changes. json keeps its keys sorted and dump() is compact, so the same base
    // and limit give the same bytes: 3 and 3 are equal texts, 3 and 7 differ only in that number.
    // The table test needs this for its equal and different copies.
    static std::string con_limite_de(const std::string& base, std::int64_t limite) {
        json d = json::parse(base);
        d["limite"] = limite;
        return d.dump();
    }
    // A set that the setup accepts, returned by value so that a test can spoil one field of its
    // own copy. The days are out of order, 4, 0, 2, so that their sorting into 0, 2, 4 can be
    // seen.
    servicio::ConfiguracionInicial valores() {
        return {.dias = {4, 0, 2},
                .limite = 5,
                .personas = {"Zulema Quintero", "Bartolo Ybarra"},
                .tope_pesos = 3000,
                .pin_acceso = PIN_ACCESO,
                .pin_caja = PIN_CAJA,
                .recuperacion = RECUPERACION};
    }
    std::int64_t cuenta(const char* tabla) {
        return con().uno(std::string("SELECT COUNT(*) AS n FROM ") + tabla)->entero("n");
    }
};

}  // namespace

// With no rows stored, a read is refused as `sin_configurar` and not as ConfigAlterada, and it
// neither sets the altered flag nor writes an audit line.
TEST_F(Ajustes, EmptyInstallationIsNotConfigured) {
    EXPECT_FALSE(s().configurado());
    EXPECT_TRUE(s().instalacion_vacia());
    EXPECT_TRUE(rechaza([&] { s().config(); }, "sin_configurar", "Configuración"));
    EXPECT_TRUE(rechaza([&] { s().verificar_pin_caja(PIN_CAJA); }, "sin_configurar", "Configuración"));
    EXPECT_FALSE(s().config_alterada());
    EXPECT_TRUE(lineas().empty());
}

// Row states: absent; valid with a limit; altered (a text whose signature fails); or the
// other row's text with a signature that fails.
enum class Fila { Ausente, Valida, Alterada, FirmaMala };
// `l1` and `l2` are the limits for rows 1 and 2. An absent row ignores its number, and a FirmaMala
// row takes the number of the other row.
struct CasoTabla {
    const char* nombre;
    Fila f1;
    std::int64_t l1;
    Fila f2;
    std::int64_t l2;
    std::int64_t limite;  // the limit read, 0 when refused with ConfigAlterada
    bool marcada;
};

TEST_F(Ajustes, DecisionTableOfTheTwoCopies) {
    // Two valid but different copies give row 2's limit: 3 and 7 read 7, while 7 and 3 read 3.
    // Otherwise the copy that verifies is used. An absent row 2, or one with equal text and a bad
    // signature, stays unmarked; the same state in row 1 is marked.
    const std::vector<CasoTabla> casos = {
        {"both valid and equal", Fila::Valida, 3, Fila::Valida, 3, 3, false},
        {"row 2 absent", Fila::Valida, 3, Fila::Ausente, 0, 3, false},
        {"row 2 equal text, bad signature", Fila::Valida, 3, Fila::FirmaMala, 3, 3, false},
        {"both valid, texts differ", Fila::Valida, 3, Fila::Valida, 7, 7, true},
        {"row 1 older valid text", Fila::Valida, 7, Fila::Valida, 3, 3, true},
        {"row 2 altered", Fila::Valida, 3, Fila::Alterada, 7, 3, true},
        {"row 1 altered", Fila::Alterada, 7, Fila::Valida, 3, 3, true},
        {"row 1 equal text, bad signature", Fila::FirmaMala, 3, Fila::Valida, 3, 3, true},
        {"row 1 absent", Fila::Ausente, 0, Fila::Valida, 7, 7, true},
        {"both altered", Fila::Alterada, 7, Fila::Alterada, 9, 0, true},
        {"row 1 absent, row 2 altered", Fila::Ausente, 0, Fila::Alterada, 7, 0, true},
        {"row 1 altered, row 2 absent", Fila::Alterada, 7, Fila::Ausente, 0, 0, true},
    };
    configurar();
    const std::string original = texto(1);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // The altered flag and the once-only audit line belong to one service object. Without a
        // new one, a marked case would leave its flag set for the next case and hold back that
        // case's line.
        nuevo_servicio();
        const auto antes = eventos("configuracion alterada").size();
        con().ejecutar("DELETE FROM ajustes");
        const auto poner = [&](std::int64_t id, Fila f, std::int64_t l, std::int64_t otro) {
            if (f == Fila::Ausente) return;
            // Taking the other row's limit makes the two texts identical, so only the signature is
            // at fault. In "row 1 equal text, bad signature" both rows say 3.
            const std::string datos = con_limite_de(original, f == Fila::FirmaMala ? otro : l);
            poner_fila(id, datos, f == Fila::Valida);
        };
        poner(1, c.f1, c.l1, c.l2);
        poner(2, c.f2, c.l2, c.l1);
        for (int lectura = 0; lectura < 3; ++lectura) {
            // 0 can stand for a refusal because the setup does not accept a limit of 0.
            if (c.limite)
                EXPECT_EQ(s().config().limite_diario(), c.limite);
            else
                EXPECT_THROW(s().config(), servicio::ConfigAlterada);
        }
        EXPECT_EQ(s().config_alterada(), c.marcada);
        EXPECT_EQ(eventos("configuracion alterada").size(), antes + (c.marcada ? 1 : 0));
        // A read never repairs the rows.
        if (c.f1 != Fila::Ausente) {
            EXPECT_EQ(json::parse(texto(1))["limite"], c.f1 == Fila::FirmaMala ? c.l2 : c.l1);
        }
    }
}

TEST_F(Ajustes, NoValidCopyRefusesEveryReader) {
    configurar();
    // There is no WHERE, so both copies lose their signature but keep readable, equal texts. The
    // refusals below can then come only from the signatures.
    con().ejecutar("UPDATE ajustes SET hmac = ?", {std::string(64, '0')});
    // The PINs and the recovery password are the fixture's own, so no refusal here is due to a
    // wrong secret. Each call is wrapped in a function so that it runs inside EXPECT_THROW.
    const std::vector<std::pair<const char*, std::function<void()>>> lectores = {
        {"config", [&] { s().config(); }},
        {"ocultar_detalles", [&] { s().ocultar_detalles(); }},
        {"instalado_en", [&] { s().instalado_en(); }},
        {"llave_respaldo", [&] { s().llave_respaldo(); }},
        {"verificar_pin_acceso", [&] { s().verificar_pin_acceso(PIN_ACCESO); }},
        {"verificar_pin_caja", [&] { s().verificar_pin_caja(PIN_CAJA); }},
        {"confirmar_config", [&] { s().confirmar_config(PIN_CAJA); }},
        {"recuperar_pines", [&] { s().recuperar_pines(RECUPERACION, "1111", "2222"); }},
        {"cambiar_config", [&] { s().cambiar_config(PIN_CAJA, {.limite = 4}); }},
        {"cambiar_pines", [&] { s().cambiar_pines(PIN_CAJA); }},
        {"desbloquear_reloj", [&] { s().desbloquear_reloj(PIN_CAJA); }},
    };
    for (const auto& [nombre, f] : lectores) {
        SCOPED_TRACE(nombre);
        EXPECT_THROW(f(), servicio::ConfigAlterada);
    }
    EXPECT_TRUE(s().config_alterada());
    EXPECT_EQ(eventos("configuracion alterada").size(), 1u);
    // The counter was never touched: no check ran.
    EXPECT_TRUE(eventos("pin correcto").empty());
    EXPECT_FALSE(con().uno("SELECT 1 FROM estado WHERE clave = 'intentos'"));
    // A new service meeting the same rows flags and audits again.
    nuevo_servicio();
    EXPECT_THROW(s().config(), servicio::ConfigAlterada);
    EXPECT_EQ(eventos("configuracion alterada").size(), 2u);
}

// Missing settings can mean two things: on an empty store nothing was set up, but beside surviving
// records they count as altered. That is why configurado() is false here while config() throws
// ConfigAlterada.
TEST_F(Ajustes, DeletedSettingsOverExistingRecordsCountAsAltered) {
    configurar();
    con().ejecutar("DELETE FROM ajustes");
    EXPECT_FALSE(s().configurado());  // the one query of the backup check is unchanged
    EXPECT_FALSE(s().instalacion_vacia());
    EXPECT_THROW(s().config(), servicio::ConfigAlterada);
    EXPECT_THROW(s().verificar_pin_caja(PIN_CAJA), servicio::ConfigAlterada);
    EXPECT_TRUE(s().config_alterada());
    EXPECT_EQ(eventos("configuracion alterada").size(), 1u);
    // The setup does not store new PINs and a new recovery password over the records.
    auto v = valores();
    v.personas = {"Otra Persona"};
    secreto("Otra");
    EXPECT_TRUE(rechaza([&] { s().configuracion_inicial(v); }, "ya_configurado", "Configuración"));
    EXPECT_EQ(cuenta("ajustes"), 0);
    EXPECT_EQ(cuenta("personas"), 3);
}

// One `estado` row is enough: this test stores no settings and no people, yet reads count as
// altered and the setup is refused.
TEST_F(Ajustes, OnlyStateRowsLeftIsNotAnEmptyInstallationEither) {
    s().poner_valor("reloj_alterado", true);
    EXPECT_FALSE(s().instalacion_vacia());
    EXPECT_THROW(s().config(), servicio::ConfigAlterada);
    EXPECT_TRUE(rechaza([&] { s().configuracion_inicial(valores()); }, "ya_configurado", "Configuración"));
}

TEST_F(Ajustes, FirstSetupStoresTheSortedTextPeopleAndHour) {
    // The 700000 microseconds show that the stored hour is cut to whole seconds: rounding would
    // give 09:15:31, but 09:15:30 is expected.
    hora = tiempo::momento(2025, 3, 5, 9, 15, 30, 700000);
    s().configuracion_inicial(valores());
    EXPECT_TRUE(s().configurado());
    EXPECT_FALSE(s().instalacion_vacia());

    const std::string t = texto(1);
    EXPECT_EQ(t, texto(2));
    // json sorts the keys while parsing, so dumping gives back the same bytes only if the stored
    // text was already sorted and had no spaces.
    const json d = json::parse(t);
    EXPECT_EQ(d.dump(), t);  // compact, keys sorted
    std::vector<std::string> claves;
    for (const auto& [k, _] : d.items()) claves.push_back(k);
    EXPECT_EQ(claves,
              (std::vector<std::string>{"dias", "instalado", "limite", "ocultar_detalles", "pin_acceso",
                                        "pin_caja", "recuperacion", "respaldo", "tope", "v"}));
    EXPECT_NE(t.find(R"("dias":[0,2,4])"), std::string::npos);
    EXPECT_NE(t.find(R"("instalado":"2025-03-05T09:15:30")"), std::string::npos);
    EXPECT_NE(t.find(R"("ocultar_detalles":false)"), std::string::npos);
    // The cap is given in pesos and stored in centavos: 3000 x 100 = 300000.
    EXPECT_NE(t.find(R"("tope":300000)"), std::string::npos);
    EXPECT_NE(t.find(R"("v":1)"), std::string::npos);
    EXPECT_EQ(d["pin_acceso"].dump().find("\"hash\""), 1u);  // hash before sal
    EXPECT_EQ(d["respaldo"]["llave"].get<std::string>().size(), 128u);
    EXPECT_EQ(d["respaldo"]["sal"].get<std::string>().size(), 32u);
    // No secret is stored in the clear, and each record has its own salt.
    for (const auto& sx : {PIN_ACCESO, PIN_CAJA, RECUPERACION}) EXPECT_EQ(t.find(sx), std::string::npos);
    EXPECT_NE(d["pin_acceso"]["sal"], d["pin_caja"]["sal"]);
    EXPECT_NE(d["recuperacion"]["sal"], d["respaldo"]["sal"]);

    const auto config = s().config();
    EXPECT_EQ(config.dias_abiertos(), (reglas::Dias{0, 2, 4}));
    EXPECT_EQ(config.limite_diario(), 5);
    EXPECT_EQ(config.tope_persona(), 300000);
    EXPECT_FALSE(s().ocultar_detalles());
    EXPECT_EQ(s().instalado_en(), tiempo::fecha(2025, 3, 5));
    EXPECT_EQ(s().valor("ultima_hora"), "2025-03-05T09:15:30");
    EXPECT_EQ(ServicioPrueba::nombres_personas(s()),
              (std::map<std::int64_t, std::string>{{1, "Zulema Quintero"}, {2, "Bartolo Ybarra"}}));
    EXPECT_EQ(ServicioPrueba::personas_activas(s()), (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(eventos("configuracion inicial"),
              std::vector<std::string>{"configuracion inicial personas=2 limite=5 dias=3"});

    // No password is passed here, yet the key must equal the one derived from the recovery
    // password and the returned salt.
    const auto [sal, llave] = s().llave_respaldo();
    EXPECT_EQ(sal.size(), 16u);
    EXPECT_EQ(llave, acceso::derivar_llave(RECUPERACION, sal));

    EXPECT_TRUE(rechaza([&] { s().configuracion_inicial(valores()); }, "ya_configurado", "Configuración"));
    // Also when the stored copies cannot be read.
    con().ejecutar("UPDATE ajustes SET datos = 'x'");
    EXPECT_TRUE(rechaza([&] { s().configuracion_inicial(valores()); }, "ya_configurado", "Configuración"));
}

// The order of the checks is tested too: some cases carry a later fault as well, and the earlier
// one must be reported. No days with limit 0 gives `dias_invalidos`; equal PINs with an empty
// recovery password give `pines_iguales`.
TEST_F(Ajustes, FirstSetupRefusesTheFirstBadValueAndStoresNothing) {
    using V = servicio::ConfiguracionInicial;
    struct Caso {
        const char* nombre;
        std::function<void(V&)> cambiar;
        const char* codigo;
        const char* mensaje;
    };
    const std::vector<Caso> casos = {
        {"no days",
         [](V& v) {
             v.dias = {};
             v.limite = 0;
         },
         "dias_invalidos", "Días que abre"},
        {"day 7",
         [](V& v) {
             v.dias = {1, 7};
         },
         "dias_invalidos", "Días que abre"},
        {"limit 0 before bad names",
         [](V& v) {
             v.limite = 0;
             v.personas = {};
         },
         "limite_invalido", "Préstamos por día"},
        {"limit 21", [](V& v) { v.limite = 21; }, "limite_invalido", "Préstamos por día"},
        {"bad name before the count", [](V& v) { v.personas = {"\t"}; }, "texto_invalido", "Nombre"},
        {"no people", [](V& v) { v.personas = {}; }, "personas_cantidad", "¿Quién puede pedir?"},
        {"51 people",
         [](V& v) {
             v.personas.clear();
             // P0 to P50 are 51 different names, so it is the count that is refused and not a
             // repetition.
             for (int i = 0; i < 51; ++i) v.personas.push_back("P" + std::to_string(i));
         },
         "personas_cantidad", "¿Quién puede pedir?"},
        {"same name twice",
         [](V& v) {
             // Names are compared without regard to case or extra spaces, so these two count as
             // one person.
             v.personas = {"Zulema Quintero", " ZULEMA  quintero "};
         },
         "persona_repetida", "¿Quién puede pedir?"},
        {"cap 99 pesos", [](V& v) { v.tope_pesos = 99; }, "tope_invalido", "Tope por persona"},
        {"cap 100001 pesos", [](V& v) { v.tope_pesos = 100001; }, "tope_invalido", "Tope por persona"},
        {"access PIN of 3 digits",
         [](V& v) {
             v.pin_acceso = "123";
             v.pin_caja = "x";
         },
         "pin_invalido", "PIN de 4 a 8 dígitos"},
        {"cash PIN with a letter", [](V& v) { v.pin_caja = "1234a"; }, "pin_invalido",
         "PIN de 4 a 8 dígitos"},
        {"equal PINs",
         [](V& v) {
             v.pin_caja = v.pin_acceso;
             v.recuperacion = "";
         },
         "pines_iguales", "El PIN de caja debe ser distinto"},
        {"recovery of 9", [](V& v) { v.recuperacion = "123456789"; }, "recuperacion_corta",
         "Contraseña de recuperación"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        V v = valores();
        c.cambiar(v);
        EXPECT_TRUE(rechaza([&] { s().configuracion_inicial(v); }, c.codigo, c.mensaje));
    }
    EXPECT_TRUE(s().instalacion_vacia());
    EXPECT_TRUE(lineas().empty());
}

// This is the lower edge: nine characters are refused in the test above, ten are enough.
TEST_F(Ajustes, RecoveryOfExactlyTenCharactersIsAccepted) {
    auto v = valores();
    v.recuperacion = "0123456789";
    secreto(v.recuperacion);
    s().configuracion_inicial(v);
    EXPECT_TRUE(s().configurado());
}

TEST_F(Ajustes, ConfiguredCopyReadsItsValues) {
    configurar();
    EXPECT_EQ(s().config().limite_diario(), LIMITE);
    EXPECT_EQ(s().config().tope_persona(), TOPE_PESOS * reglas::CENTAVOS);
    EXPECT_EQ(s().instalado_en(), tiempo::fecha_de(instalado()));
    // A text without the key reads as not hiding.
    json d = ServicioPrueba::leer_ajustes(s());
    d.erase("ocultar_detalles");
    // Writing through the service inside a transaction gives the changed text a valid signature;
    // the same edit by plain SQL would read as altered.
    ServicioPrueba::tx(s(), [&](db::Conexion&) { ServicioPrueba::escribir_ajustes(s(), d); });
    EXPECT_FALSE(s().ocultar_detalles());
    EXPECT_FALSE(s().config_alterada());
}

// Another key set means another signing key, so the copies fail their signature check first and
// the error is ConfigAlterada. Getting as far as the sealed key would give ErrorCifrado, as in the
// next test.
TEST_F(Ajustes, RowsOfAnotherInstallationFailBeforeTheKeyIsOpened) {
    configurar();
    const Bytes otra(32, 0x11);
    const auto ll = cifrado::Llaves::desde(otra);
    auditoria::Auditor a;
    servicio::Servicio ajeno(
        con(), ll, [&] { return hora; }, a);
    EXPECT_THROW(ajeno.llave_respaldo(), servicio::ConfigAlterada);
}

TEST_F(Ajustes, BackupKeyThatDoesNotOpenIsAnEnvelopeError) {
    configurar();
    json d = ServicioPrueba::leer_ajustes(s());
    std::string llave = d["respaldo"]["llave"];
    // Swaps one digit for a different one and keeps the length, so the text still has the right
    // form and the failure comes from opening it.
    llave[100] = llave[100] == '0' ? '1' : '0';
    d["respaldo"]["llave"] = llave;
    // The altered text is signed anew, so it passes the settings check and the call gets as far as
    // opening the key.
    ServicioPrueba::tx(s(), [&](db::Conexion&) { ServicioPrueba::escribir_ajustes(s(), d); });
    try {
        s().llave_respaldo();
        FAIL() << "opened";
    } catch (const cifrado::ErrorCifrado& e) {
        EXPECT_STREQ(e.what(), "llave o datos");
    }
    // Two characters cannot be a sealed key, whose text has 128, so this time the form is refused.
    d["respaldo"]["llave"] = "00";
    ServicioPrueba::tx(s(), [&](db::Conexion&) { ServicioPrueba::escribir_ajustes(s(), d); });
    try {
        s().llave_respaldo();
        FAIL() << "opened";
    } catch (const cifrado::ErrorCifrado& e) {
        EXPECT_STREQ(e.what(), "formato");
    }
}
