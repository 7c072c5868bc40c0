// The check of every signed kind of record at once: each alteration is found without any of its
// rows having been read before, and audited as its own reader audits it.

#include <gtest/gtest.h>

#include <functional>

#include "fixture_servicio.h"
#include "seguridad/integridad.h"

using namespace tarvelinco;
using namespace tarvelinco::prueba;

namespace {

class Alteraciones : public FixtureServicio {
protected:
    // A configured store with one sound receipt register row, nothing of it read yet.
    void preparar() {
        // This runs again for each case, and each case expects only its own audit line, so
        // configurar() has to start from a sound store every time.
        configurar();
        const std::string codigo = "ABCDEFGHJKMN";
        // The signature covers the label, the folio, the code and the number 1, in that order, and
        // none of the three dates. Changing `codigo` alone therefore breaks it.
        con().ejecutar("INSERT INTO tickets VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {std::string("Q-2025-05"), std::string("2025-03-01"), std::string("2025-03-15"),
                        codigo, std::int64_t{1}, std::string("2025-03-16T09:00:00"),
                        integridad::firmar(llaves_prueba().hmac(),
                                           {std::string(servicio::ETIQUETA_TICKET), std::string("Q-2025-05"),
                                            codigo, std::int64_t{1}})});
        // A new service has read nothing and remembers no earlier finding, so what it reports
        // comes from its own check of the rows.
        nuevo_servicio();
    }
    // The audit lines written since `desde`.
    std::vector<std::string> desde(std::size_t desde) const {
        // The two iterators form one range, so both calls of lineas() must give the same list, and
        // `desde` must not exceed its size.
        return {lineas().begin() + static_cast<std::ptrdiff_t>(desde), lineas().end()};
    }
};

}  // namespace

TEST_F(Alteraciones, CadaClaseFirmadaSeRevisaSinHaberseLeidoYSeAuditaComoSuLector) {
    struct Caso {
        const char* nombre;
        std::function<void()> alterar;
        // An empty list also means that sin_alteraciones() must return true.
        std::vector<std::string> auditado;  // empty: nothing altered
    };
    const Caso casos[] = {
        {"sin alterar", [] {}, {}},
        {"dos nombres intercambiados", [this] { intercambiar_nombres(1, 2); }, {"personas alteradas id=1"}},
        {"una persona dada de baja a mano",
         [this] { con().ejecutar("UPDATE personas SET activa = 0 WHERE id = 3"); },
         {"personas alteradas id=3"}},
        {"una fila del registro de recibos alterada",
         [this] { con().ejecutar("UPDATE tickets SET codigo = 'ZZZZZZZZZZZZ'"); },
         {"tickets alterados folio=Q-2025-05"}},
        {"un valor de estado alterado",
         [this] {
             con().ejecutar(
                 "UPDATE estado SET valor = '\"2030-01-01T00:00:00\"' WHERE clave = 'ultima_hora'");
         },
         {"estado alterado clave=ultima_hora"}},
        {"un valor de estado copiado bajo otra clave",
         [this] {
             // The value and its signature are copied unchanged and only the key differs, so this
             // is found only because the signature is bound to the key.
             con().ejecutar(
                 "INSERT INTO estado (clave, valor, hmac) SELECT 'reloj_alterado', valor, hmac FROM estado "
                 "WHERE clave = 'ultima_hora'");
         },
         {"estado alterado clave=reloj_alterado"}},
        {"una copia de los ajustes alterada",
         [this] { con().ejecutar("UPDATE ajustes SET datos = datos || ' ' WHERE id = 2"); },
         {"configuracion alterada"}},
        {"un movimiento sin eslabón",
         [this] {
             // The loan goes in first because the movement refers to it. The link 'x' does not
             // verify, so the count of good rows is 0.
             con().ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (1, 2)");
             con().ejecutar(
                 "INSERT INTO movimientos (id, prestamo_id, tipo, monto, persona_id, creado, creado_utc, "
                 "hmac) "
                 "VALUES (1, 1, 'prestamo', 10000, 1, '2025-03-03T11:00:00', '2025-03-03T17:00:00+00:00', "
                 "'x')");
         },
         {"cadena rota movimientos=0"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        preparar();
        c.alterar();
        const std::size_t antes = lineas().size();
        EXPECT_EQ(s().sin_alteraciones(), c.auditado.empty());
        EXPECT_EQ(desde(antes), c.auditado);
    }
}

TEST_F(Alteraciones, LoHalladoEnEstaCorridaCuentaAunqueYaSeHayaReescrito) {
    preparar();
    con().ejecutar("UPDATE estado SET valor = '\"2030-01-01T00:00:00\"' WHERE clave = 'ultima_hora'");
    s().registrar_hora();  // reads the altered hour, then writes a sound one over it
    EXPECT_EQ(eventos("estado alterado"), std::vector<std::string>{"estado alterado clave=ultima_hora"});
    // The finding is kept by the service object: sound rows do not clear it, and neither does
    // asking again. Only the new service below, which never met the altered row, answers true.
    EXPECT_FALSE(s().sin_alteraciones());
    EXPECT_FALSE(s().sin_alteraciones());
    EXPECT_EQ(eventos("estado alterado").size(), 1u);  // the rows are sound now
    nuevo_servicio();                                  // the next start
    EXPECT_TRUE(s().sin_alteraciones());
}
