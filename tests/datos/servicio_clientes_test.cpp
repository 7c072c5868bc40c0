// Clients, their marks and the reminders handed to the scheduler.

#include "fixture_operaciones.h"

namespace tarvelinco::prueba {
namespace {

using Clientes = FixtureOperaciones;
using tiempo::momento;

// Passes the client names and texts to secreto before the test body runs. The tests on plain
// Clientes make their own call as their last step.
class ClientesSecretos : public Clientes {
protected:
    void SetUp() override {
        Clientes::SetUp();
        for (const char* t : {"Ofelia", "Paz", "Rigo", "Tomás", "acta", "firma", "sello"}) secreto(t);
    }
};

TEST_F(ClientesSecretos, AltaEdicionYOrden) {
    // Runs of spaces shrink to one and outer spaces are dropped, so the client reads back as
    // "Ofelia Paz" with "acta". The event carries the id and stage but not the texts.
    const auto a = s().guardar_cliente("Ofelia   Paz", " acta ", 1);
    EXPECT_EQ(eventos("alta cliente"),
              (std::vector<std::string>{"alta cliente id=" + std::to_string(a) + " etapa=1"}));
    EXPECT_EQ(s().cliente(a), (modelos::Cliente{a, "Ofelia Paz", "acta", 1, false, hora}));
    // Moving the clock between saves gives each client a different time, which the order within a
    // stage depends on.
    avanzar(std::chrono::seconds(1));
    const auto b = s().guardar_cliente("Rigo", "firma", 1);
    avanzar(std::chrono::seconds(1));
    const auto c = s().guardar_cliente("Tomás", "sello", 3);
    std::vector<std::int64_t> orden;
    for (const auto& cl : s().clientes()) orden.push_back(cl.id);
    // Lower stages come first, and within a stage the latest save leads. So b precedes a in stage
    // 1, while c comes last in stage 3 although it was saved most recently.
    EXPECT_EQ(orden, (std::vector<std::int64_t>{b, a, c}));

    // A save that changes nothing still moves the client to the top of its stage.
    avanzar(std::chrono::seconds(1));
    // The fourth argument names an existing client: the save updates it and returns the same id
    // instead of adding a row.
    EXPECT_EQ(s().guardar_cliente("Ofelia Paz", "acta", 1, a), a);
    EXPECT_EQ(s().clientes().front().id, a);
    EXPECT_EQ(eventos("cambio cliente").back(), "cambio cliente id=" + std::to_string(a) + " etapa=1");
    // Both texts are sealed afresh under their own column label.
    const auto fila = con().uno("SELECT nombre, falta FROM clientes WHERE id = ?", db::Parametros{a});
    EXPECT_EQ(cifrado::descifrar_texto(llaves_prueba().datos(), std::get<Bytes>((*fila)["falta"]),
                                       std::string(servicio::AAD_FALTA_CLIENTE)),
              "acta");
    // The label is authenticated with the ciphertext, so a sealed name does not open as the other
    // column's text. Swapping the two columns would be noticed on reading.
    EXPECT_THROW(cifrado::descifrar_texto(llaves_prueba().datos(), std::get<Bytes>((*fila)["nombre"]),
                                          std::string(servicio::AAD_FALTA_CLIENTE)),
                 cifrado::ErrorCifrado);
    // An unknown id gives an empty result here, while saving under one is refused.
    EXPECT_EQ(s().cliente(999), std::nullopt);
}

TEST_F(ClientesSecretos, RechazosSinEscribirNiAuditar) {
    const auto a = s().guardar_cliente("Rigo", "firma", 2);
    // Counts the whole audit log after the one valid save, so a line of any kind written by a
    // refusal would show.
    const auto n = lineas().size();
    // Stage 0 is invalid too, yet this call and the next report texto_invalido: the texts are
    // checked before the stage. The lengths of 61 and 201 are refused for the name and the other
    // text.
    EXPECT_TRUE(
        rechaza([&] { s().guardar_cliente(std::string(61, 'x'), "", 0); }, "texto_invalido", "Nombre"));
    EXPECT_TRUE(
        rechaza([&] { s().guardar_cliente("Rigo", std::string(201, 'x'), 0); }, "texto_invalido", "Falta:"));
    EXPECT_TRUE(rechaza([&] { s().guardar_cliente("Rigo", "firma", 0); }, "etapa_invalida", "Etapa"));
    EXPECT_TRUE(rechaza([&] { s().guardar_cliente("Rigo", "firma", 4); }, "etapa_invalida", "Etapa"));
    // Texts and stage are valid here, so only the unknown id is left to refuse, and no new client
    // may be created in its place.
    EXPECT_TRUE(
        rechaza([&] { s().guardar_cliente("Rigo", "firma", 1, 999); }, "cliente_inexistente", "Clientes"));
    EXPECT_EQ(lineas().size(), n);
    EXPECT_EQ(cuenta("clientes"), 1);
    EXPECT_EQ(s().cliente(a)->etapa, 2);
}

TEST_F(ClientesSecretos, MarcasDelAvisoDeClientes) {
    const auto a = s().guardar_cliente("Ofelia", "acta", 1);
    const auto b = s().guardar_cliente("Rigo", "firma", 2);
    const auto c = s().guardar_cliente("Tomás", "sello", 3);
    hora = momento(2025, 3, 4, 11, 0, 30);
    // Showing the notice marks the clients in stages 1 and 2 and returns them with the mark
    // already set. Stage 3 takes no part. The next time is then stored: from 11:00:30 it is 15:00
    // the same day.
    const auto mostrados = s().aviso_clientes_mostrado();
    ASSERT_EQ(mostrados.size(), 2u);
    EXPECT_EQ(mostrados[0].id, a);
    EXPECT_EQ(mostrados[1].id, b);
    EXPECT_TRUE(mostrados[0].marcado && mostrados[1].marcado);
    EXPECT_FALSE(s().cliente(c)->marcado);
    EXPECT_EQ(ServicioPrueba::estado(s(), "clientes_proximo"), "2025-03-04T15:00:00");

    s().guardar_cliente("Ofelia", "acta", 2, a);  // stage 1 to 2 keeps the mark
    EXPECT_TRUE(s().cliente(a)->marcado);
    s().guardar_cliente("Rigo", "firma", 3, b);  // stage 3 clears it
    EXPECT_FALSE(s().cliente(b)->marcado);
    s().marcar_visto(a);
    EXPECT_FALSE(s().cliente(a)->marcado);
    // Marking an unknown client as seen is silently accepted, unlike saving one.
    EXPECT_NO_THROW(s().marcar_visto(999));

    // Ten seconds past the last slot of the day, so the next time moves to 11:00 the following
    // day.
    hora = momento(2025, 3, 4, 15, 0, 10);
    s().aviso_clientes_mostrado();
    EXPECT_EQ(ServicioPrueba::estado(s(), "clientes_proximo"), "2025-03-05T11:00:00");
}

TEST_F(Clientes, AvisoSinClientesConAvisoSoloMueveLaHora) {
    s().guardar_cliente("Tomás", "sello", 3);
    // With only a stage 3 client there is nothing to remind of, and asking for pending reminders
    // stores no time. Showing the notice does store one, even though it returns no clients.
    EXPECT_TRUE(s().avisos_pendientes().empty());
    EXPECT_TRUE(ServicioPrueba::estado(s(), "clientes_proximo").is_null());
    EXPECT_TRUE(s().aviso_clientes_mostrado().empty());
    EXPECT_EQ(ServicioPrueba::estado(s(), "clientes_proximo"), "2025-03-04T15:00:00");
    secreto("Tomás");
}

TEST_F(Clientes, ClienteQueNoAbreNoPierdeSuAviso) {
    s().guardar_cliente("Ofelia", "acta", 1);
    // A single zero byte cannot be opened as a sealed text, so any read of this client throws.
    con().ejecutar("UPDATE clientes SET falta = X'00'");
    EXPECT_THROW(s().aviso_clientes_mostrado(), cifrado::ErrorCifrado);
    // Nothing was committed: the marks and the next time stay as they were.
    EXPECT_EQ(con().uno("SELECT marcado FROM clientes")->entero("marcado"), 0);
    EXPECT_TRUE(ServicioPrueba::estado(s(), "clientes_proximo").is_null());
    // One unreadable client fails the whole list; it is not left out quietly.
    EXPECT_THROW(s().clientes(), cifrado::ErrorCifrado);
    secreto("Ofelia");
}

TEST_F(Clientes, HoraGuardadaVaciaEsUnValorMalo) {
    const auto a = s().guardar_cliente("Ofelia", "acta", 1);
    // Client rows carry no signature, so an outside edit reaches the reader as it is.
    con().ejecutar("UPDATE clientes SET actualizado = ''");
    // An empty time is refused as a bad value, not taken as a missing one, both for a single
    // client and for the list.
    EXPECT_THROW(s().cliente(a), ErrorValor);
    EXPECT_THROW(s().clientes(), ErrorValor);
    secreto("Ofelia");
}

TEST_F(Clientes, HoraDelAvisoDeClientes) {
    struct Caso {
        tiempo::Momento ahora;
        tiempo::Momento esperado;
    };
    // The slots are 11:00 and 15:00, and the next one must be strictly later than now: exactly
    // 11:00 gives 15:00. After 15:00 it moves to the next day, and from Saturday 8 March it skips
    // Sunday to Monday the 10th.
    for (const auto& c : {Caso{momento(2025, 3, 4, 10, 0, 0), momento(2025, 3, 4, 11, 0, 0)},
                          Caso{momento(2025, 3, 4, 11, 0, 0), momento(2025, 3, 4, 15, 0, 0)},
                          Caso{momento(2025, 3, 4, 16, 0, 0), momento(2025, 3, 5, 11, 0, 0)},
                          Caso{momento(2025, 3, 8, 16, 0, 0), momento(2025, 3, 10, 11, 0, 0)}}) {
        // Configuring again for each case matters because a stored time is reused: the slot from
        // the previous case would otherwise be returned.
        configurar();
        hora = c.ahora;
        s().guardar_cliente("Ofelia", "acta", 1);
        const auto avisos = s().avisos_pendientes();
        // There is one reminder for all clients together, with 0 in place of a client id.
        EXPECT_EQ(avisos, (std::vector<programador::AvisoPendiente>{{"cliente", 0, c.esperado}}));
        // Once stored, later calls give the same time.
        hora += std::chrono::hours(30);
        EXPECT_EQ(s().avisos_pendientes(), avisos);
    }
    // An altered stored time is audited and replaced by the next slot after now.
    con().ejecutar("UPDATE estado SET valor = '\"2030-01-01T11:00:00\"' WHERE clave = 'clientes_proximo'");
    hora = momento(2025, 3, 11, 12, 0, 0);
    EXPECT_EQ(s().avisos_pendientes().back().proximo, momento(2025, 3, 11, 15, 0, 0));
    EXPECT_EQ(eventos("estado alterado").back(), "estado alterado clave=clientes_proximo");
    EXPECT_EQ(ServicioPrueba::estado(s(), "clientes_proximo"), "2025-03-11T15:00:00");
    secreto("Ofelia");
}

TEST_F(Clientes, AvisosDePrestamosPrimeroMasNuevoPrimero) {
    const auto a = prestar(1, 500, 2);
    const auto b = prestar(2, 300, 4);
    const auto c = prestar(3, 200, 3);
    s().abonar(c, 200, PIN_CAJA);  // paid: no reminder, even when postponed
    s().posponer(c);
    s().guardar_cliente("Ofelia", "acta", 2);
    const auto avisos = s().avisos_pendientes();
    // Loans come newest first, then the client reminder. The order is not by due time: the client
    // entry at 15:00 follows loan a at 16:00.
    EXPECT_EQ(avisos,
              (std::vector<programador::AvisoPendiente>{{"prestamo", b, momento(2025, 3, 4, 12, 0, 0)},
                                                        {"prestamo", a, momento(2025, 3, 4, 16, 0, 0)},
                                                        {"cliente", 0, momento(2025, 3, 4, 15, 0, 0)}}));
    // The same loans, in the same order, as the pending-loan list gives them.
    std::vector<programador::AvisoPendiente> desde_lista;
    for (const auto& p : s().prestamos())
        if (p.proximo_aviso) desde_lista.push_back({"prestamo", p.id, *p.proximo_aviso});
    // The last entry is the client reminder, which the loan list does not have, so it is left out
    // of the comparison.
    EXPECT_EQ(std::vector(avisos.begin(), avisos.end() - 1), desde_lista);
    secreto("Ofelia");
}

}  // namespace
}  // namespace tarvelinco::prueba
