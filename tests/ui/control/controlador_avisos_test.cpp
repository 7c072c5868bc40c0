// Reminder dispatch: collection windows with their cascade, the overdue summary, the clients'
// notification, and the main window's banners.

#include <QApplication>

#include "controlador_prueba.h"

namespace tarvelinco::prueba {
namespace {

// Checks what the controller shows by reading what the fake windows, tray icon and main window
// record. The fixture leaves a configured but unstarted controller, so a test writes loans or
// clients through the service, moves `hora` when time matters, and then calls the controller.
// Notification clicks are stored callbacks that a test runs by hand, and their effect depends on
// whether the main window was unlocked first. No event loop runs here, so a closed window is
// released only when its deferred deletion is delivered explicitly.
class ControladorAvisos : public FixtureControladorConfigurado {
protected:
    // Delivers only the queued `deleteLater` deletions, which is what turns a closed window's
    // QPointer in `abiertos` null.
    static void borrar_pendientes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(ControladorAvisos, CascadaDeVentanasYAlertaDeLaBandeja) {
    const std::int64_t a = prestar(0), b = prestar(1), c = prestar(2);
    for (std::int64_t id : {a, b, c}) ctl->mostrar_cobro(id);
    ASSERT_EQ(abiertos.size(), 3u);
    EXPECT_EQ(abiertos[0]->indice, 0);
    EXPECT_EQ(abiertos[1]->indice, 1);
    EXPECT_EQ(abiertos[2]->indice, 2);
    EXPECT_TRUE(icono->alertado);

    ctl->mostrar_cobro(a);  // already open: only raised
    EXPECT_EQ(abiertos.size(), 3u);
    EXPECT_EQ(ctl->cobros().size(), 3u);

    abiertos[1]->cerrar_pagado();
    borrar_pendientes();
    EXPECT_TRUE(abiertos[1].isNull());  // released once closed
    EXPECT_EQ(ctl->cobros().size(), 2u);
    ctl->mostrar_cobro(b);  // the loan still owes: a new window, at the number open now
    ASSERT_EQ(abiertos.size(), 4u);
    // The index is the count of windows open, not a free slot: a and c remain, so b gets 2, the
    // same index c already has.
    EXPECT_EQ(abiertos[3]->indice, 2);

    // `abiertos` keeps an entry for each window ever built, so the released one is a null pointer
    // that must be skipped.
    for (auto& w : abiertos) {
        if (w) w->cerrar_pagado();
    }
    EXPECT_TRUE(ctl->cobros().empty());
    EXPECT_FALSE(icono->alertado);
}

TEST_F(ControladorAvisos, UnPrestamoPagadoOInexistenteNoAbreNada) {
    const std::int64_t a = prestar(0);
    // `prestar` lends 100, so this payment clears the whole balance.
    s().abonar(a, 100, PIN_CAJA);
    ctl->mostrar_cobro(a);
    ctl->mostrar_cobro(9999);
    EXPECT_TRUE(abiertos.empty());
    EXPECT_FALSE(icono->alertado);
}

TEST_F(ControladorAvisos, DosPrestamosAtrasadosAbrenDosVentanasYUnResumen) {
    prestar(0);
    prestar(1);
    // The clock moves after lending, so both loans date from the day before when `arrancar` looks
    // for missed reminders.
    hora = tiempo::momento(2025, 3, 4, 9, 0, 0);  // the 16:00 reminders of yesterday were missed
    ctl->arrancar(false);
    EXPECT_EQ(ctl->cobros().size(), 2u);
    ASSERT_EQ(icono->notificaciones.size(), 1u);
    EXPECT_EQ(icono->notificaciones[0].titulo, "Tarve Linco");
    EXPECT_EQ(icono->notificaciones[0].texto, "Avisos pendientes: 2");
    EXPECT_FALSE(icono->notificaciones[0].al_clic);

    ctl->tic();  // still unhandled: raised again, summary again, no new window
    EXPECT_EQ(abiertos.size(), 2u);
    EXPECT_EQ(icono->notificaciones.size(), 2u);
}

TEST_F(ControladorAvisos, TextosDeLaNotificacionDeClientes) {
    struct Cliente {
        const char* nombre;
        const char* falta;
        std::int64_t etapa;
    };
    struct Caso {
        const char* nombre;
        std::vector<Cliente> clientes;  // saved in this order
        // Passed to `avisar_clientes`; a nonzero value gives even a single client the general
        // title and count, though its click still opens that client.
        std::int64_t resumen;
        std::string titulo, texto;
        // Whether the click opens a client for editing, which happens when exactly one is pending.
        bool con_id;
    };
    // Stage 3 is not counted, and the text quotes the lowest stage, most recent first. In
    // "varios", Dora is left out, giving 3, and Cira beats Beto because both are at stage 1 and
    // she was saved later.
    const std::vector<Caso> casos = {
        {"uno", {{"Ana <b>", "papeles & firma", 1}}, 0, "Ana <b>", "Falta: papeles & firma", true},
        {"uno en resumen",
         {{"Ana", "papeles", 2}},
         3,
         "Clientes",
         "1 con pendientes \u00b7 Falta: papeles",
         true},
        {"varios",
         {{"Beto", "llamar", 1}, {"Ana", "papeles", 2}, {"Cira", "firmar", 1}, {"Dora", "nada", 3}},
         0,
         "Clientes",
         "3 con pendientes \u00b7 Falta: firmar",
         false},
        {"etapa 2 sola",
         {{"Beto", "llamar", 2}, {"Ana", "papeles", 2}},
         0,
         "Clientes",
         "2 con pendientes \u00b7 Falta: papeles",
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Clients left from the previous case would change the count.
        con().ejecutar("DELETE FROM clientes");
        std::int64_t id = 0;
        for (const Cliente& cl : c.clientes) {
            id = s().guardar_cliente(cl.nombre, cl.falta, cl.etapa);
            hora += std::chrono::seconds(1);  // the last one saved is the most recent
        }
        icono->notificaciones.clear();
        avisar_clientes(c.resumen);
        ASSERT_EQ(icono->notificaciones.size(), 1u);
        EXPECT_EQ(icono->notificaciones[0].titulo, c.titulo);
        EXPECT_EQ(icono->notificaciones[0].texto, c.texto);
        principal->editados.clear();
        // While locked, the click would stop at the PIN page and record no edit.
        ctl->desbloquear();
        icono->notificaciones[0].al_clic();
        ASSERT_EQ(principal->editados.size(), c.con_id ? 1u : 0u);
        if (c.con_id) {
            EXPECT_EQ(principal->editados[0], id);
        }
        EXPECT_EQ(principal->pestana, ventanas::Pestana::clientes);
        for (const auto& cl : s().clientes()) EXPECT_EQ(cl.marcado, cl.etapa != 3);
    }
}

TEST_F(ControladorAvisos, DetallesOcultosDicenTienesUnAvisoYElClicSigueAbriendoAlCliente) {
    // Hiding details replaces the title and text, but the callback must still carry the client's
    // id.
    s().cambiar_config(PIN_CAJA, {.ocultar_detalles = true});
    const std::int64_t id = s().guardar_cliente("Ana", "papeles", 1);
    avisar_clientes(0);
    ASSERT_EQ(icono->notificaciones.size(), 1u);
    EXPECT_EQ(icono->notificaciones[0].titulo, "Tarve Linco");
    EXPECT_EQ(icono->notificaciones[0].texto, "Tienes un aviso");
    ctl->desbloquear();
    icono->notificaciones[0].al_clic();
    EXPECT_EQ(principal->editados, std::vector<std::optional<std::int64_t>>{id});
}

TEST_F(ControladorAvisos, SinClientesPendientesNoHayNotificacion) {
    s().guardar_cliente("Ana", "nada", 3);
    avisar_clientes(0);
    EXPECT_TRUE(icono->notificaciones.empty());
}

TEST_F(ControladorAvisos, ElClicConLaVentanaBloqueadaSoloMuestraElPin) {
    s().guardar_cliente("Ana", "papeles", 1);
    avisar_clientes(0);
    ASSERT_EQ(icono->notificaciones.size(), 1u);
    icono->notificaciones[0].al_clic();
    EXPECT_TRUE(principal->w.isVisible());
    EXPECT_EQ(principal->pagina, "pin");
    // The tab is chosen even while locked, but no client is opened for editing.
    EXPECT_EQ(principal->pestana, ventanas::Pestana::clientes);
    EXPECT_TRUE(principal->editados.empty());
}

TEST_F(ControladorAvisos, ElCorteDeLaNotificacionCuentaCaracteres) {
    const std::string ene = "\u00f1";  // two bytes in UTF-8
    struct Caso {
        std::string texto, esperado;
    };
    // The third text is 250 characters in 251 bytes, so a cut by bytes would split the last
    // letter. The fourth has 251 characters and loses that letter whole.
    const Caso casos[] = {
        {std::string(250, 'a'), std::string(250, 'a')},
        {std::string(251, 'a'), std::string(250, 'a')},
        {std::string(249, 'a') + ene + "b", std::string(249, 'a') + ene},
        {std::string(250, 'a') + ene, std::string(250, 'a')},
    };
    for (const Caso& c : casos) EXPECT_EQ(app::primeros_caracteres(c.texto, 250), c.esperado);
}

TEST_F(ControladorAvisos, BanderasEnOrden) {
    EXPECT_TRUE(ctl->banners().empty());
    // The conditions are set in the reverse of the expected order, so the result can't just follow
    // the order in which they arose.
    s().marcar_reloj_alterado("salto");
    ServicioPrueba::config_alterada(s()) = true;
    ServicioPrueba::cadena_ok(s()) = false;
    const std::vector<ventanas::Banner> esperados = {
        {"Registro alterado", "error"},
        {"Configuración alterada \u00b7 Escribe tu PIN de caja", "error"},
        {"Hora de la PC cambiada \u00b7 Escribe tu PIN de caja", "error"},
    };
    EXPECT_EQ(ctl->banners(), esperados);
}

}  // namespace
}  // namespace tarvelinco::prueba
