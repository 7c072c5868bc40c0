// Person rows: sealed names, keyed duplicate check, row signatures and the activation flag.

#include <gtest/gtest.h>

#include "fixture_servicio.h"

using namespace tarvelinco;
using namespace tarvelinco::prueba;

namespace {

// Works on the row layer of the personas table through ServicioPrueba and checks it against the
// raw columns read through con(). Inserts and activation changes go through tx, so each helper
// call is one committed transaction unless it throws. The tests then edit rows with plain SQL,
// which leaves the old signature in place, and read the lists again to see whether the row is
// dropped, refused or reported. Ids are predictable because the table starts empty and numbering
// follows the highest id present.
class FilasPersonas : public FixtureServicio {
protected:
    std::int64_t insertar(const std::string& nombre) {
        return ServicioPrueba::tx(
            s(), [&](db::Conexion&) { return ServicioPrueba::insertar_persona(s(), nombre); });
    }
    void cambiar_activa(std::int64_t pid, std::int64_t activa) {
        ServicioPrueba::tx(s(), [&](db::Conexion&) { ServicioPrueba::cambiar_activa(s(), pid, activa); });
    }
    std::string hmac(std::int64_t id) {
        return con().uno("SELECT hmac FROM personas WHERE id = ?", {id})->texto("hmac");
    }
};

}  // namespace

TEST_F(FilasPersonas, InsertedRowsAreSealedSignedAndNumberedInOrder) {
    EXPECT_EQ(insertar("Zulema Quintero"), 1);
    EXPECT_EQ(insertar("Bartolo Ybarra"), 2);
    const auto fila = con().uno("SELECT * FROM personas WHERE id = 1");
    // Searches the raw stored bytes, since a name read through the service would come back already
    // opened.
    const Bytes& sellado = ServicioPrueba::blob((*fila)["nombre"]);
    EXPECT_EQ(std::string(sellado.begin(), sellado.end()).find("Zulema"), std::string::npos);
    // The key can be computed again from the name alone, which is what lets a duplicate be found
    // without opening any sealed name.
    EXPECT_EQ(fila->texto("clave"), ServicioPrueba::clave_persona(s(), "Zulema Quintero"));
    EXPECT_EQ(fila->texto("clave").size(), 64u);
    EXPECT_EQ(fila->entero("activa"), 1);
    EXPECT_EQ(ServicioPrueba::nombres_personas(s()),
              (std::map<std::int64_t, std::string>{{1, "Zulema Quintero"}, {2, "Bartolo Ybarra"}}));
    EXPECT_TRUE(lineas().empty());
}

TEST_F(FilasPersonas, SameNameUpToCaseAccentsAndSpacingIsRefusedWhateverTheOldRowIs) {
    insertar("Carmela Núñez");
    const auto repetida = [&](const std::string& nombre) {
        return rechaza([&] { insertar(nombre); }, "persona_repetida", "¿Quién puede pedir?");
    };
    EXPECT_TRUE(repetida("carmela nunez"));
    EXPECT_TRUE(repetida("  CARMELA   NÚÑEZ "));
    // A deactivated person still holds the name, so the next attempt must fail as well.
    cambiar_activa(1, 0);
    EXPECT_TRUE(repetida("Carmela Nuñez"));
    // The stored signature was made for activa = 0, so setting 1 by plain SQL makes the row an
    // altered one. Its key must still block the name.
    con().ejecutar("UPDATE personas SET activa = 1 WHERE id = 1");  // now fails its signature
    EXPECT_TRUE(repetida("Carmela Núñez"));
    EXPECT_EQ(con().uno("SELECT COUNT(*) AS n FROM personas")->entero("n"), 1);
}

TEST_F(FilasPersonas, AlteredRowsVanishFromEveryListAndAreAuditedOncePerService) {
    for (const auto& n : PERSONAS) insertar(n);
    struct Caso {
        const char* nombre;
        std::string sql;
    };
    // Each statement takes the id as its only parameter. The swapped name is a genuine envelope
    // copied from row 1 that opens without error, so only the signature of the row can tell that
    // it is out of place.
    const std::vector<Caso> casos = {
        {"activation edited", "UPDATE personas SET activa = 0 WHERE id = ?"},
        {"name swapped",
         "UPDATE personas SET nombre = (SELECT nombre FROM personas WHERE id = 1) WHERE id = ?"},
        {"key edited", "UPDATE personas SET clave = 'x' || clave WHERE id = ?"},
        {"signature edited", "UPDATE personas SET hmac = 'x' WHERE id = ?"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Ids are reused from the highest one left, so after this delete the two inserts take 2
        // and 3 again in each case.
        con().ejecutar("DELETE FROM personas WHERE id > 1");
        insertar("Bartolo Ybarra");
        insertar("Carmela Núñez");
        // The altered rows are audited once per service, so without a new one the later cases
        // would add no line and the count below would fail.
        nuevo_servicio();
        const auto antes = eventos("personas alteradas").size();
        // Row 3 is altered before row 2 so that the id in the audit line cannot come from the
        // order of the edits.
        con().ejecutar(c.sql, db::Parametros{std::int64_t{3}});
        con().ejecutar(c.sql, db::Parametros{std::int64_t{2}});
        EXPECT_EQ(ServicioPrueba::personas_activas(s()), std::set<std::int64_t>{1});
        EXPECT_EQ(ServicioPrueba::nombres_personas(s()),
                  (std::map<std::int64_t, std::string>{{1, "Zulema Quintero"}}));
        EXPECT_EQ(ServicioPrueba::filas_personas(s()).size(), 1u);
        EXPECT_TRUE(ServicioPrueba::personas_alteradas(s()));
        // Four reads have met the bad rows by now, yet only one line may have been added.
        const auto lineas_nuevas = eventos("personas alteradas");
        ASSERT_EQ(lineas_nuevas.size(), antes + 1);
        EXPECT_EQ(lineas_nuevas.back(), "personas alteradas id=2");  // the lowest bad id
        EXPECT_TRUE(rechaza([&] { cambiar_activa(2, 1); }, "persona_no_autorizada", "¿Quién?"));
    }
    // The bad rows still count for the next id.
    EXPECT_EQ(insertar("Dionisio Ulloa"), 4);
    secreto("Dionisio");
}

TEST_F(FilasPersonas, ActivationChangeResignsTheRow) {
    insertar("Zulema Quintero");
    // Kept to show that the signature depends only on the content of the row: 1 to 0 must change
    // it, and 0 back to 1 must give the same text again.
    const std::string original = hmac(1);
    cambiar_activa(1, 0);
    EXPECT_NE(hmac(1), original);
    EXPECT_TRUE(ServicioPrueba::personas_activas(s()).empty());
    EXPECT_EQ(ServicioPrueba::nombres_personas(s()).size(), 1u);  // inactive people keep their name
    cambiar_activa(1, 1);
    EXPECT_EQ(hmac(1), original);
    cambiar_activa(1, 1);  // the same value rewrites the same signature
    EXPECT_EQ(hmac(1), original);
    EXPECT_EQ(ServicioPrueba::personas_activas(s()), std::set<std::int64_t>{1});
    EXPECT_TRUE(rechaza([&] { cambiar_activa(9, 0); }, "persona_no_autorizada", "¿Quién?"));
    // Refusing an unknown id is not a sign of tampering, so the flag stays down.
    EXPECT_FALSE(ServicioPrueba::personas_alteradas(s()));
}

TEST_F(FilasPersonas, NameThatDoesNotOpenIsAnEnvelopeError) {
    insertar("Zulema Quintero");
    // A sealed name of another column's context, signed as a valid row: it cannot be opened.
    const Bytes ajeno = cifrado::cifrar_texto(llaves_prueba().datos(), "x", "otra.columna");
    const std::string clave = ServicioPrueba::clave_persona(s(), "Zulema Quintero");
    // The signature covers the id, key, envelope and activation written here, so the row passes
    // that check and the failure comes from opening the name.
    con().ejecutar("UPDATE personas SET nombre = ?, hmac = ? WHERE id = 1",
                   {ajeno, ServicioPrueba::firma_persona(s(), 1, clave, ajeno, 1)});
    EXPECT_THROW(ServicioPrueba::nombres_personas(s()), cifrado::ErrorCifrado);
    // A name stored as text where the envelope belongs is an altered row, even signed as text:
    // it leaves the lists instead of failing them.
    con().ejecutar("UPDATE personas SET nombre = 'Zulema' WHERE id = 1");
    con().ejecutar("UPDATE personas SET hmac = ? WHERE id = 1",
                   {ServicioPrueba::firma_persona(s(), 1, clave, std::string("Zulema"), 1)});
    EXPECT_TRUE(ServicioPrueba::nombres_personas(s()).empty());
    // Exactly one line in the whole test: the envelope error above was thrown without auditing the
    // row as altered.
    EXPECT_EQ(eventos("personas alteradas"), std::vector<std::string>{"personas alteradas id=1"});
}

TEST_F(FilasPersonas, FailedSetupInsertsNoOne) {
    // A list whose second name repeats the first only after cleaning fails in the rules; a
    // failure inside the transaction rolls the people back with everything else.
    EXPECT_THROW(ServicioPrueba::tx(s(),
                                    [&](db::Conexion&) {
                                        ServicioPrueba::insertar_persona(s(), "Zulema Quintero");
                                        // Differs only in case, so it gives the same key and
                                        // throws after the first person is already in the table.
                                        ServicioPrueba::insertar_persona(s(), "zulema quintero");
                                    }),
                 reglas::ReglaRota);
    EXPECT_FALSE(con().uno("SELECT 1 FROM personas"));
}
