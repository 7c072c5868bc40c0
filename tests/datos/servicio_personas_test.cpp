// The people operations: listing, adding, renaming, deactivating and reactivating.

#include "fixture_operaciones.h"

namespace tarvelinco::prueba {
namespace {

using Personas = FixtureOperaciones;

// Runs the people operations as a caller would, each with the cash PIN, against the three people
// the fixture starts with: Zulema is 1, Bartolo 2 and Carmela 3. Results are checked through
// personas(), which lists active people, or personas(true), which adds the inactive ones, and
// through the audit lines. Many cases break two rules at once to fix which refusal is reported
// first. The helper here reduces a list to its names, keeping the order.
std::vector<std::string> nombres(const std::vector<modelos::Persona>& v) {
    std::vector<std::string> n;
    for (const auto& p : v) n.push_back(p.nombre);
    return n;
}

TEST_F(Personas, ListaOrdenadaConSaldos) {
    const auto p = prestar(3, 700);
    s().abonar(p, 200, PIN_CAJA);
    const auto lista = s().personas();
    // Sorted by name and not by id: the ids here run 2, 3, 1.
    EXPECT_EQ(nombres(lista),
              (std::vector<std::string>{"Bartolo Ybarra", "Carmela Núñez", "Zulema Quintero"}));
    // Loans and payments are given in whole units and balances come back in hundredths: 700 - 200
    // = 500, so 50000.
    EXPECT_EQ(lista[1], (modelos::Persona{3, "Carmela Núñez", true, 50000}));
    EXPECT_EQ(lista[0].saldo, 0);
}

TEST_F(Personas, AgregarRenombrarBajaYReactivar) {
    secreto("Amparo");
    secreto("Ábalos");
    const auto id = s().agregar_persona(PIN_CAJA, "  Amparo   Ábalos ");
    EXPECT_EQ(id, 4);
    EXPECT_EQ(eventos("alta persona").back(), "alta persona id=4");
    EXPECT_TRUE(rechaza([&] { s().agregar_persona(PIN_CAJA, "AMPARO ABALOS"); }, "persona_repetida",
                        "¿Quién puede pedir?"));

    // Renaming to the same name in other case keeps the key and rewrites the envelope.
    const auto antes = con().uno("SELECT nombre, clave FROM personas WHERE id = 4");
    // The new name has the key this row already holds, so the duplicate check must not count the
    // person being renamed.
    s().renombrar_persona(PIN_CAJA, 4, "amparo ábalos");
    const auto despues = con().uno("SELECT nombre, clave FROM personas WHERE id = 4");
    EXPECT_EQ(antes->texto("clave"), despues->texto("clave"));
    EXPECT_NE(std::get<Bytes>((*antes)["nombre"]), std::get<Bytes>((*despues)["nombre"]));
    EXPECT_EQ(eventos("renombrar persona").back(), "renombrar persona id=4");
    EXPECT_TRUE(rechaza([&] { s().renombrar_persona(PIN_CAJA, 4, "zulema quintero"); }, "persona_repetida",
                        "¿Quién puede pedir?"));

    s().baja_persona(PIN_CAJA, 4);
    // Back to the three people of the fixture, since the default list leaves out inactive ones.
    EXPECT_EQ(nombres(s().personas()).size(), 3u);
    EXPECT_FALSE(s().personas(true)[0].activa);  // "amparo ábalos" sorts first
    // An inactive person can be renamed and stays inactive; the name stays taken.
    s().renombrar_persona(PIN_CAJA, 4, "Amparo Ábalos");
    EXPECT_FALSE(s().personas(true)[0].activa);
    EXPECT_TRUE(rechaza([&] { s().agregar_persona(PIN_CAJA, "Amparo Abalos"); }, "persona_repetida",
                        "¿Quién puede pedir?"));
    EXPECT_TRUE(rechaza([&] { s().renombrar_persona(PIN_CAJA, 1, "amparo abalos"); }, "persona_repetida",
                        "¿Quién puede pedir?"));
    s().reactivar_persona(PIN_CAJA, 4);
    EXPECT_EQ(s().personas()[0], (modelos::Persona{4, "Amparo Ábalos", true, 0}));
    // Reactivating is audited under the same event as adding, so person 4 has one line for each.
    EXPECT_EQ(eventos("alta persona").size(), 2u);
}

TEST_F(Personas, BajaSoloSinDeudaYNuncaDelUltimo) {
    const auto p = prestar(1, 100);
    EXPECT_TRUE(
        rechaza([&] { s().baja_persona(PIN_CAJA, 1); }, "persona_debe", "No se puede dar de baja: debe"));
    s().baja_persona(PIN_CAJA, 2);
    s().baja_persona(PIN_CAJA, 3);
    // The last active person who also owes: owing is reported first.
    EXPECT_TRUE(
        rechaza([&] { s().baja_persona(PIN_CAJA, 1); }, "persona_debe", "No se puede dar de baja: debe"));
    // With the debt paid, the rule it was hiding shows: the last active person cannot be
    // deactivated.
    s().abonar(p, 100, PIN_CAJA);
    EXPECT_TRUE(rechaza([&] { s().baja_persona(PIN_CAJA, 1); }, "personas_cantidad", "¿Quién puede pedir?"));
    EXPECT_EQ(s().personas().size(), 1u);
    // Only persons 2 and 3 were deactivated, and the refused attempts left no line.
    EXPECT_EQ(eventos("baja persona").size(), 2u);
}

TEST_F(Personas, IdsDesconocidosOAlterados) {
    for (const auto pid : {99, 2}) {
        SCOPED_TRACE(pid);
        // Flips the flag without signing again, so person 2 exists but is altered. It must be
        // refused exactly like 99, an id that is not in the table.
        if (pid == 2) con().ejecutar("UPDATE personas SET activa = 1 - activa WHERE id = 2");
        EXPECT_TRUE(rechaza([&] { s().renombrar_persona(PIN_CAJA, pid, "Otra"); }, "persona_no_autorizada",
                            "¿Quién?"));
        EXPECT_TRUE(rechaza([&] { s().baja_persona(PIN_CAJA, pid); }, "persona_no_autorizada", "¿Quién?"));
        EXPECT_TRUE(
            rechaza([&] { s().reactivar_persona(PIN_CAJA, pid); }, "persona_no_autorizada", "¿Quién?"));
    }
    // Even the list that includes inactive people leaves out the altered row.
    EXPECT_EQ(nombres(s().personas(true)), (std::vector<std::string>{"Carmela Núñez", "Zulema Quintero"}));
    EXPECT_TRUE(eventos("baja persona").empty());
}

TEST_F(Personas, PinAntesQueNombre) {
    // Both the PIN and the name are wrong, and the PIN error has to win, so a caller without the
    // PIN learns nothing about the name.
    EXPECT_TRUE(rechaza([&] { s().agregar_persona("11111111", ""); }, "pin_incorrecto", "PIN incorrecto"));
    EXPECT_TRUE(rechaza([&] { s().agregar_persona(PIN_CAJA, "\t "); }, "texto_invalido", "Nombre"));
    EXPECT_TRUE(rechaza([&] { s().renombrar_persona(PIN_CAJA, 1, std::string(61, 'a')); }, "texto_invalido",
                        "Nombre"));
}

TEST_F(Personas, CincuentaActivasComoMaximo) {
    // 47 more people straight through the row layer (no PIN each), then the 50th by the operation.
    ServicioPrueba::tx(s(), [&](db::Conexion&) {
        // Ids 4 to 49 add 46 rows to the 3 of the fixture, which gives 49 active people and leaves
        // one place.
        for (int i = 4; i <= 49; ++i) ServicioPrueba::insertar_persona(s(), "Persona " + std::to_string(i));
    });
    ASSERT_EQ(ServicioPrueba::personas_activas(s()).size(), 49u);
    EXPECT_EQ(s().agregar_persona(PIN_CAJA, "Persona 50"), 50);
    EXPECT_TRUE(rechaza([&] { s().agregar_persona(PIN_CAJA, "Persona 49"); }, "personas_cantidad",
                        "¿Quién puede pedir?"));  // full comes before the duplicate
    // Person 1 is already active, yet the limit is still what gets reported.
    EXPECT_TRUE(
        rechaza([&] { s().reactivar_persona(PIN_CAJA, 1); }, "personas_cantidad", "¿Quién puede pedir?"));
    // Deactivating frees a place, 50 to 49, and reactivating the same person takes it again.
    s().baja_persona(PIN_CAJA, 50);
    s().reactivar_persona(PIN_CAJA, 50);
    EXPECT_EQ(s().personas().size(), 50u);
}

}  // namespace
}  // namespace tarvelinco::prueba
