// The service frame (errors, time text, clock, transaction scope) and the signed state values.

#include <gtest/gtest.h>

#include "fixture_servicio.h"

using namespace tarvelinco;
using namespace tarvelinco::prueba;
using nlohmann::ordered_json;
using servicio::Servicio;

namespace {

// Covers the frame the service operations rest on: error types, time text, the clock, the
// transaction scope and the signed key and value rows of the estado table. Values are written with
// poner_valor, or with poner_estado inside tx, and read back with valor or estado, which verify
// the signature before the text is parsed as JSON. The helpers of the fixture go around that path:
// filas counts raw rows and editar_estado changes one column without signing again, so the next
// read meets an altered row.
class Marco : public FixtureServicio {
protected:
    std::int64_t filas(const char* tabla) {
        return con().uno(std::string("SELECT COUNT(*) AS n FROM ") + tabla)->entero("n");
    }
    void editar_estado(const std::string& clave, const std::string& columna, const std::string& valor) {
        con().ejecutar("UPDATE estado SET " + columna + " = ? WHERE clave = ?", {valor, clave});
    }
};

// Throws the error twice: first caught by its own type to check the code and message, then as a
// ReglaRota, because a handler for rule errors in general must catch it too.
template <class E>
void atrapado_por_su_tipo_y_por_regla(const char* codigo, const char* mensaje) {
    try {
        throw E();
    } catch (const E& e) {
        EXPECT_EQ(e.codigo, codigo);
        EXPECT_EQ(e.mensaje, mensaje);
        EXPECT_STREQ(e.what(), mensaje);
    }
    EXPECT_THROW(throw E(), reglas::ReglaRota);
}

}  // namespace

TEST(ServicioErrores, EachHasItsCodeAndMessageAndIsARuleError) {
    atrapado_por_su_tipo_y_por_regla<servicio::PinIncorrecto>("pin_incorrecto", "PIN incorrecto");
    atrapado_por_su_tipo_y_por_regla<servicio::RegistroAlterado>("registro_alterado", "Registro alterado");
    atrapado_por_su_tipo_y_por_regla<servicio::ConfigAlterada>(
        "config_alterada", "Configuración alterada \u00b7 Escribe tu PIN de caja");
    atrapado_por_su_tipo_y_por_regla<servicio::RelojAlterado>(
        "reloj_alterado", "Hora de la PC cambiada \u00b7 Escribe tu PIN de caja");
}

TEST(ServicioTiempo, IsoCutsTheFractionAndDtReadsItBack) {
    // With 999999 microseconds, rounding would give 09:30:06, so the expected 09:30:05 proves the
    // fraction is cut.
    const auto t = tiempo::momento(2025, 3, 1, 9, 30, 5, 999999);
    EXPECT_EQ(servicio::_iso(t), "2025-03-01T09:30:05");
    EXPECT_EQ(servicio::_dt(servicio::_iso(t)), tiempo::a_segundos(t));
    // An absent text and an empty one both mean no time, while text in another form, such as a
    // space instead of the T, is an error.
    EXPECT_EQ(servicio::_dt(std::nullopt), std::nullopt);
    EXPECT_EQ(servicio::_dt(std::string()), std::nullopt);
    EXPECT_THROW(servicio::_dt(std::string("2025-03-01 09:30:05")), ErrorValor);
}

TEST(ServicioLabels, AreDistinctAndOfTheirWidths) {
    const std::vector<std::pair<std::string_view, std::size_t>> etiquetas = {
        {servicio::ETIQUETA_ESTADO, 6},         {servicio::ETIQUETA_AJUSTES, 7},
        {servicio::ETIQUETA_CLAVE_PERSONA, 13}, {servicio::ETIQUETA_PERSONA, 7},
        {servicio::AAD_NOMBRE_PERSONA, 15},     {servicio::AAD_LLAVE_RESPALDO, 8}};
    // insert reports false in second when the label was already there. Labels must differ because
    // one is signed together with the fields, and a shared label could let a signature of one kind
    // of row match another.
    std::set<std::string_view> vistas;
    for (const auto& [texto, largo] : etiquetas) {
        EXPECT_EQ(texto.size(), largo) << texto;
        EXPECT_TRUE(vistas.insert(texto).second) << texto;
    }
}

TEST_F(Marco, FreshServiceHasCleanFlagsAndRanNothing) {
    EXPECT_TRUE(s().cadena_ok());
    EXPECT_FALSE(s().config_alterada());
    EXPECT_FALSE(ServicioPrueba::personas_alteradas(s()));
    EXPECT_TRUE(lineas().empty());
    EXPECT_FALSE(con().en_transaccion());
}

TEST_F(Marco, NowDropsMicrosecondsWithoutRounding) {
    // The last microsecond of the day is the worst case: rounding up would move the date to March
    // 2.
    hora = tiempo::momento(2025, 3, 1, 23, 59, 59, 999999);
    EXPECT_EQ(s().ahora(), tiempo::momento(2025, 3, 1, 23, 59, 59));
}

TEST_F(Marco, ScopeCommitsOrUndoesEverythingAndPassesTheSameError) {
    ServicioPrueba::tx(s(), [&](db::Conexion& c) {
        ServicioPrueba::poner_estado(s(), "a", 1);
        EXPECT_TRUE(c.en_transaccion());
    });
    EXPECT_FALSE(con().en_transaccion());
    EXPECT_EQ(s().valor("a"), 1);

    // Caught by hand instead of with EXPECT_THROW so that the code can be read, which shows the
    // error of the callback arrives unchanged.
    try {
        ServicioPrueba::tx(s(), [&](db::Conexion&) {
            ServicioPrueba::poner_estado(s(), "b", 2);
            throw reglas::ReglaRota("x", "y");
        });
        FAIL() << "no error";
    } catch (const reglas::ReglaRota& e) {
        EXPECT_EQ(e.codigo, "x");
    }
    EXPECT_FALSE(con().en_transaccion());
    // Without a default, a missing key reads as JSON null, so this shows that the write of b was
    // undone.
    EXPECT_EQ(s().valor("b"), nullptr);
    // The scope hands back whatever the callback returns.
    EXPECT_EQ(ServicioPrueba::tx(s(), [](db::Conexion&) { return 7; }), 7);
}

TEST_F(Marco, NestedScopeJoinsAndTheOuterRollbackUndoesInnerWrites) {
    EXPECT_THROW(ServicioPrueba::tx(s(),
                                    [&](db::Conexion&) {
                                        ServicioPrueba::tx(s(), [&](db::Conexion& c) {
                                            ServicioPrueba::poner_estado(s(), "interno", true);
                                            EXPECT_TRUE(c.en_transaccion());
                                        });
                                        // Still open: the inner scope neither committed nor rolled back.
                                        EXPECT_TRUE(con().en_transaccion());
                                        // The public writer also joins the open transaction. Had
                                        // it committed on its own, its row would survive the throw
                                        // below and the count would not be 0.
                                        s().poner_valor("tambien", 1);
                                        throw std::runtime_error("fuera");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(filas("estado"), 0);
}

TEST_F(Marco, FailedCommitRollsBackAndReportsTheCommitError) {
    // A foreign key checked only at COMMIT makes the COMMIT itself fail.
    EXPECT_THROW(
        ServicioPrueba::tx(s(),
                           [&](db::Conexion& c) {
                               c.ejecutar("PRAGMA defer_foreign_keys = ON");
                               ServicioPrueba::poner_estado(s(), "x", 1);
                               c.ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (1, 2)");
                               // Loan 1 was just inserted but person 99 does not exist. With the
                               // check deferred the insert succeeds, and the broken reference
                               // surfaces only at COMMIT.
                               c.ejecutar(
                                   "INSERT INTO movimientos (prestamo_id, tipo, monto, persona_id, creado, "
                                   "creado_utc, hmac) VALUES (1, 'prestamo', 100, 99, 'a', 'b', 'c')");
                           }),
        db::ErrorBD);
    // SQLite leaves the transaction open when COMMIT fails on a deferred foreign key, so the scope
    // has to roll back itself before passing the error on.
    EXPECT_FALSE(con().en_transaccion());
    EXPECT_EQ(filas("prestamos"), 0);
    EXPECT_EQ(s().valor("x"), nullptr);
}

// ---- Signed state values

TEST_F(Marco, MissingKeyGivesTheDefaultSilently) {
    EXPECT_EQ(s().valor("nunca"), nullptr);
    EXPECT_EQ(s().valor("nunca", "x"), "x");
    // The third argument answers for a missing key and the fourth for an altered row, so 1 and not
    // 2 is expected here.
    EXPECT_EQ(ServicioPrueba::estado(s(), "nunca", 1, ordered_json(2)), 1);
    EXPECT_TRUE(lineas().empty());
}

TEST_F(Marco, ValuesRoundTripInOneCompactRowKeepingMemberOrder) {
    s().poner_valor("ultimo_respaldo", "2025-03-03");
    s().poner_valor("ultimo_respaldo", "2025-03-04");
    EXPECT_EQ(s().valor("ultimo_respaldo"), "2025-03-04");
    // The second write to the same key replaced the row instead of adding one.
    EXPECT_EQ(filas("estado"), 1);

    s().poner_valor("nulo", nullptr);
    // A stored null is a real value and must not be taken for a missing key, which would give the
    // default.
    EXPECT_EQ(s().valor("nulo", "defecto"), nullptr);

    s().poner_valor("cadena", ordered_json{{"n", 3}, {"ultimo", "ab"}});
    s().poner_valor("intentos", ordered_json{{"fallos", 2}, {"hasta", nullptr}});
    // Reads the column directly, because the exact text matters: the signature is made over it,
    // not over the parsed value.
    const auto texto = [&](const char* clave) {
        return con().uno("SELECT valor FROM estado WHERE clave = ?", {std::string(clave)})->texto("valor");
    };
    EXPECT_EQ(texto("cadena"), R"({"n":3,"ultimo":"ab"})");
    EXPECT_EQ(texto("intentos"), R"({"fallos":2,"hasta":null})");
    EXPECT_EQ(s().valor("cadena").dump(), R"({"n":3,"ultimo":"ab"})");
    EXPECT_TRUE(lineas().empty());
}

TEST_F(Marco, AlteredRowsAnswerTheAlteredValueAndAreAuditedAtEachRead) {
    struct Caso {
        const char* nombre;
        std::function<void()> alterar;
    };
    const std::vector<Caso> casos = {
        {"value edited into other valid JSON", [&] { editar_estado("k", "valor", "false"); }},
        {"signature edited", [&] { editar_estado("k", "hmac", std::string(64, '0')); }},
        {"valid row of another key copied over",
         [&] {
             // The copied value and signature belong together, but the key is one of the signed
             // fields, so a pair signed for otra does not verify under k.
             con().ejecutar(
                 "UPDATE estado SET valor = (SELECT valor FROM estado WHERE clave = 'otra'), "
                 "hmac = (SELECT hmac FROM estado WHERE clave = 'otra') WHERE clave = 'k'");
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        s().poner_valor("k", true);
        s().poner_valor("otra", false);
        caso.alterar();
        // Audit lines pile up across the cases, so each case compares with the count taken just
        // before its own reads.
        const auto antes = eventos("estado alterado").size();
        EXPECT_EQ(ServicioPrueba::estado(s(), "k", "defecto", ordered_json("alterado")), "alterado");
        // valor has a single fallback, so an altered row looks like a missing one to its caller,
        // and only the audit line tells them apart.
        EXPECT_EQ(s().valor("k", "defecto"), "defecto");
        const auto lineas_nuevas = eventos("estado alterado");
        // One line for each of the two reads, unlike altered person rows, which are audited once
        // per service.
        ASSERT_EQ(lineas_nuevas.size(), antes + 2);
        EXPECT_EQ(lineas_nuevas.back(), "estado alterado clave=k");
        // The next write replaces it with a signed value again.
        s().poner_valor("k", true);
        EXPECT_EQ(s().valor("k"), true);
    }
}

TEST_F(Marco, ValueWrittenInsideAnOpenTransactionGoesWithItsRollback) {
    EXPECT_THROW(ServicioPrueba::tx(s(),
                                    [&](db::Conexion&) {
                                        s().poner_valor("k", 1);
                                        EXPECT_EQ(s().valor("k"), 1);  // visible inside the same transaction
                                        throw std::runtime_error("x");
                                    }),
                 std::runtime_error);
    // The value was readable inside the transaction, so this also shows that no copy of it
    // outlives the rollback.
    EXPECT_EQ(s().valor("k"), nullptr);
}

TEST_F(Marco, SignedTextThatIsNotJsonIsAValueError) {
    // Signs the same broken text that is inserted below. If the two differed, the read would treat
    // the row as altered and answer the default, and the JSON error would not be reached.
    const std::string firma =
        integridad::firmar(llaves_prueba().hmac(),
                           {std::string(servicio::ETIQUETA_ESTADO), std::string("k"), std::string("{roto")});
    con().ejecutar("INSERT INTO estado (clave, valor, hmac) VALUES ('k', '{roto', ?)", {firma});
    EXPECT_THROW(s().valor("k"), ErrorValor);
}
