// The balances held in memory against the grouped query over every movement, after each kind
// of change: the service's own appends, rollbacks, commits of another connection and edits
// made behind the program's back, through another connection or through the service's own.

#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "fixture_operaciones.h"

namespace tarvelinco::prueba {
namespace {

using Memo = FixtureOperaciones;

using Registro = std::tuple<std::int64_t, std::optional<std::int64_t>, std::int64_t, std::int64_t,
                            std::optional<std::string>>;

template <class Mapa>
std::vector<Registro> registros(const Mapa& saldos) {
    std::vector<Registro> v;
    for (const auto& [id, s] : saldos)
        v.emplace_back(s.prestamo_id, s.persona_id, s.monto, s.saldo, s.creado);
    return v;
}

// Everything the memo feeds, compared with what the full computation gives now.
void igual_al_calculo_completo(servicio::Servicio& s, const char* caso) {
    SCOPED_TRACE(caso);
    const auto completos = ServicioPrueba::saldos_completos(s);
    EXPECT_EQ(registros(ServicioPrueba::saldos(s)), registros(completos));

    std::map<std::int64_t, std::int64_t> por_persona;
    std::int64_t total = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> pendientes, todos;  // newest first
    for (auto it = completos.rbegin(); it != completos.rend(); ++it) {
        const auto& r = it->second;
        todos.emplace_back(r.prestamo_id, r.saldo);
        if (r.saldo <= 0) continue;
        pendientes.emplace_back(r.prestamo_id, r.saldo);
        if (r.persona_id) por_persona[*r.persona_id] += r.saldo;
        total += r.saldo;
    }
    const auto estado = s.estado_caja();
    EXPECT_EQ(estado.saldo_por_persona, por_persona);
    EXPECT_EQ(estado.saldo_pendiente_total, total);
    const auto lista = [](const std::vector<modelos::Prestamo>& ps) {
        std::vector<std::pair<std::int64_t, std::int64_t>> v;
        for (const auto& p : ps) v.emplace_back(p.id, p.saldo);
        return v;
    };
    EXPECT_EQ(lista(s.prestamos()), pendientes);
    EXPECT_EQ(lista(s.prestamos(false)), todos);
}

TEST_F(Memo, SigueAlCalculoCompletoTrasCadaCambio) {
    const auto a = prestar(1, 1000);
    const auto b = prestar(2, 500);
    // Two loans of today: the other connection makes the third the daily limit allows.
    db::Conexion otra = db::Conexion::abrir(ruta_bd());
    auditoria::Auditor auditor_otro;
    servicio::Servicio otro(
        otra, llaves_prueba(), [this] { return hora; }, auditor_otro);

    struct Caso {
        const char* nombre;
        std::function<void()> cambio;
    };
    const std::vector<Caso> casos = {
        {"abono propio", [&] { s().abonar(a, 400, PIN_CAJA); }},
        {"pago total propio", [&] { s().abonar(b, 500, PIN_CAJA); }},
        {"ajuste propio que reabre", [&] { s().ajustar(b, 100, "reabre", PIN_CAJA); }},
        {"posponer propio", [&] { s().posponer(a); }},
        {"rollback de la transacción del servicio",
         [&] {
             EXPECT_THROW(ServicioPrueba::tx(s(),
                                             [&](db::Conexion&) {
                                                 ServicioPrueba::agregar(s(), a, "abono", -100, 1);
                                                 s().estado_caja();  // read while the row is still there
                                                 throw std::runtime_error("falla");
                                             }),
                          std::runtime_error);
         }},
        {"rollback hecho por fuera del servicio",
         [&] {
             con().ejecutar("BEGIN IMMEDIATE");
             ServicioPrueba::agregar(s(), a, "abono", -200, 1);
             s().estado_caja();
             con().ejecutar("ROLLBACK");
         }},
        {"préstamo de otra conexión", [&] { otro.prestar(3, 200, 2); }},
        {"abono de otra conexión", [&] { ServicioPrueba::anotar(otro, a, "abono", -100, 1); }},
        // Only an edit outside the program makes a loan whose first movement comes after those
        // of a higher loan: the memo, which keeps its loans in id order, is not used then.
        {"primer movimiento de un préstamo por debajo del más nuevo",
         [&] {
             con().ejecutar("INSERT INTO prestamos (id, avisos_por_dia) VALUES (0, 2)");
             s().estado_caja();  // current again, so the append itself meets the loan
             ServicioPrueba::anotar(s(), 0, "prestamo", 300, 2);
         }},
        {"monto cambiado por otra conexión",
         [&] {
             otra.ejecutar("DROP TRIGGER IF EXISTS movimientos_sin_update");
             otra.ejecutar("UPDATE movimientos SET monto = monto + 700 WHERE id = 1");
         }},
        // This connection's own writes never move data_version: the memo must not hide them.
        {"monto cambiado por la misma conexión",
         [&] { con().ejecutar("UPDATE movimientos SET monto = monto - 300 WHERE id = 2"); }},
        {"persona cambiada por la misma conexión",
         [&] { con().ejecutar("UPDATE movimientos SET persona_id = 3 WHERE id = 1"); }},
        {"último movimiento borrado por la misma conexión",
         [&] {
             con().ejecutar("DROP TRIGGER IF EXISTS movimientos_sin_delete");
             con().ejecutar("DELETE FROM movimientos WHERE id = (SELECT MAX(id) FROM movimientos)");
         }},
        {"abono propio tras las ediciones", [&] { ServicioPrueba::anotar(s(), a, "abono", -1000, 1); }},
    };
    igual_al_calculo_completo(s(), "inicio");
    for (const auto& c : casos) {
        s().estado_caja();  // the memo is built and current before each change
        c.cambio();
        igual_al_calculo_completo(s(), c.nombre);
    }
}

// The service's own writes that touch no movement keep the memo keyed, so the next read uses
// it as it is; a commit of another connection, whatever it wrote, has it rebuilt.
TEST_F(Memo, EscriturasSinMovimientoLoConservan) {
    const auto a = prestar(1, 1000);
    const std::int64_t cliente = s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    db::Conexion otra = db::Conexion::abrir(ruta_bd());
    struct Caso {
        const char* nombre;
        std::function<void()> escritura;
        bool conserva;
    };
    const std::vector<Caso> casos = {
        {"cliente nuevo", [&] { s().guardar_cliente("Pablo Mena", "firma", 2); }, true},
        {"cliente cambiado", [&] { s().guardar_cliente("Ofelia Ruiz", "otra cosa", 2, cliente); }, true},
        {"aviso de clientes mostrado", [&] { s().aviso_clientes_mostrado(); }, true},
        {"cliente visto", [&] { s().marcar_visto(cliente); }, true},
        {"ajustes", [&] { s().cambiar_config(PIN_CAJA, {.limite = 7}); }, true},
        {"persona renombrada", [&] { s().renombrar_persona(PIN_CAJA, 2, "Otro Nombre"); }, true},
        {"valor de estado", [&] { s().poner_valor("prueba", 1); }, true},
        {"hora registrada",
         [&] {
             hora += std::chrono::minutes(1);
             s().registrar_hora();
         },
         true},
        {"cliente de otra conexión", [&] { otra.ejecutar("UPDATE clientes SET etapa = 3"); }, false},
        {"abono propio tras todo", [&] { s().abonar(a, 100, PIN_CAJA); }, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        s().estado_caja();
        ASSERT_TRUE(ServicioPrueba::memo_vigente(s()));
        c.escritura();
        EXPECT_EQ(ServicioPrueba::memo_vigente(s()), c.conserva);
        igual_al_calculo_completo(s(), c.nombre);
    }
    otra.cerrar();
}

// A movement holding a class the program never writes is summed as SQLite sums it: the memo
// gives the answer of the grouped query, here the refusal of a balance that is not an integer.
TEST_F(Memo, ValorAjenoQuedaEnManosDeLaConsulta) {
    const auto p = prestar(1, 1000);
    s().estado_caja();
    quitar_protecciones();
    con().ejecutar("UPDATE movimientos SET monto = 12.5 WHERE id = 1");
    // The memo does not sum a real itself: every reader gets the grouped query's whole part.
    EXPECT_EQ(ServicioPrueba::saldos_completos(s()).at(p).saldo, 12);
    EXPECT_EQ(s().estado_caja().saldo_pendiente_total, 12);
    const auto prestamos = s().prestamos();
    ASSERT_EQ(prestamos.size(), 1u);
    EXPECT_EQ(prestamos[0].id, p);
}

}  // namespace
}  // namespace tarvelinco::prueba
