// The window commands: showing and locking the main window, leaving the program, receipts.

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include "controlador_prueba.h"
#include "reportes/tickets_prueba.h"
#include "ui/modal.h"

namespace tarvelinco::prueba {
namespace {

class ControladorComandos : public FixtureControlador {
protected:
    void SetUp() override {
        FixtureControlador::SetUp();
        hora = tiempo::momento(2025, 3, 3, 11, 0, 0);
    }
};

TEST_F(ControladorComandos, SalirSinConfigurarNoPidePin) {
    construir();
    ctl->salir();
    EXPECT_EQ(eventos("cierre").size(), 1u);
    EXPECT_FALSE(icono->visible);
    EXPECT_EQ(ctl->fase(), ventanas::Fase::saliendo);
    EXPECT_EQ(ctl->codigo_salida(), 0);
    ctl->abrir();  // leaving: no command runs any more
    EXPECT_FALSE(principal->w.isVisible());
}

TEST_F(ControladorComandos, SalirConPinIncorrectoPideOtraVezYCancelarSigueCorriendo) {
    configurar();
    construir();
    QString error;
    Guion g;
    g.pin_caja("11112222");
    g.luego([&](QWidget* d) {
        error = d->findChild<QLabel*>("error")->text();
        pulsar(d, "Cancelar");
    });
    ctl->salir();
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(error, "PIN incorrecto");
    EXPECT_TRUE(eventos("cierre").empty());
    EXPECT_TRUE(icono->visible);
    EXPECT_EQ(ctl->fase(), ventanas::Fase::en_marcha);
}

TEST_F(ControladorComandos, SalirTerminaElBucleAunqueUnCobroNoSeDejeCerrar) {
    configurar();
    prestar(0);
    hora = tiempo::momento(2025, 3, 3, 17, 0, 0);
    construir();
    ctl->arrancar(false);
    ASSERT_EQ(ctl->cobros().size(), 1u);
    Guion g;
    g.pin_caja(PIN_CAJA);
    // The tray's "Salir" once the loop turns; a deadline ends a broken test instead of a hang.
    QTimer::singleShot(0, [this] { icono->salir(); });
    QObject plazo;  // the deadline dies with this test, never reaching the next one
    QTimer::singleShot(15000, &plazo, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(eventos("cierre").size(), 1u);
    EXPECT_EQ(ctl->fase(), ventanas::Fase::saliendo);
    EXPECT_TRUE(abiertos[0]);  // it refused to close, and the loop ended anyway
}

TEST_F(ControladorComandos, AbrirMuestraLaPestanaYSoloRevisaUnaVez) {
    configurar();
    construir();
    ctl->abrir(ventanas::Pestana::ticket);
    EXPECT_TRUE(principal->w.isVisible());
    EXPECT_EQ(principal->pestana, ventanas::Pestana::ticket);
    EXPECT_EQ(principal->pagina, "pin");
    EXPECT_EQ(ctl->fecha(), tiempo::fecha(2025, 3, 3));  // the start-up checks ran

    hora = tiempo::momento(2025, 3, 4, 11, 0, 0);
    ctl->abrir();  // no tab: the last one stays; the checks do not run again
    EXPECT_EQ(principal->pestana, ventanas::Pestana::ticket);
    EXPECT_EQ(ctl->fecha(), tiempo::fecha(2025, 3, 3));
}

TEST_F(ControladorComandos, BloquearConLaVentanaOcultaVuelveAlPin) {
    configurar();
    construir();
    ctl->desbloquear();
    EXPECT_EQ(principal->pagina, "contenido");
    ctl->bloquear();
    EXPECT_FALSE(principal->w.isVisible());
    EXPECT_EQ(principal->pagina, "pin");
    ctl->abrir();
    EXPECT_EQ(principal->pagina, "pin");
}

TEST_F(ControladorComandos, TicketActualLoMuestraYRefresca) {
    configurar();
    construir();
    principal->w.show();  // the Ticket tab's button is in the shown window
    ctl->ticket_actual();
    ASSERT_EQ(visto.size(), 1u);
    EXPECT_EQ(visto[0], tickets->lista().at(0).folio);
    EXPECT_EQ(principal->refrescos, 1);
    // The busy cursor while the receipt is opened, not once the viewer shows.
    EXPECT_EQ(ocupado,
              (std::vector<std::pair<std::string, bool>>{{"visor", true}, {"visor mostrado", false}}));
    EXPECT_FALSE(cursor_ocupado());
}

TEST_F(ControladorComandos, TicketActualConLaCadenaRotaAvisaYNoMuestraNada) {
    configurar();
    prestar(0);
    con().ejecutar("DROP TRIGGER movimientos_sin_update");
    con().ejecutar("UPDATE movimientos SET monto = 1");
    construir();
    QString texto;
    Guion g;
    g.entendido(texto);
    ctl->ticket_actual();
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(texto, "Registro alterado");
    EXPECT_TRUE(visto.empty());
    EXPECT_EQ(principal->refrescos, 0);
}

TEST_F(ControladorComandos, VerTicketDeUnArchivoBorradoDiceTicketNoValido) {
    configurar();
    construir();
    const std::string folio = tickets->generar_actual().at("folio").get<std::string>();
    std::filesystem::remove(ticket::TicketsPrueba::ruta(*tickets, folio));
    QString texto;
    Guion g;
    g.entendido(texto);
    ctl->ver_ticket(folio);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(texto, "Ticket no válido");
    EXPECT_TRUE(visto.empty());
}

// The one refresh after a write reaches every open collection window and the shown main
// window, once each; closing a window after its write asks for that same refresh, which comes
// on the next turn of the event loop.
TEST_F(ControladorComandos, UnRefrescoLlegaALosCobrosAbiertosYALaPrincipalVisible) {
    configurar();
    construir();
    ctl->mostrar_cobro(prestar(0));
    ctl->mostrar_cobro(prestar(1));
    ASSERT_EQ(abiertos.size(), 2u);
    principal->w.show();
    ctl->refrescar();
    EXPECT_EQ(principal->refrescos, 1);
    EXPECT_EQ(abiertos[0]->refrescos, 1);
    EXPECT_EQ(abiertos[1]->refrescos, 1);

    abiertos[0]->cerrar_pagado();
    QCoreApplication::processEvents();
    EXPECT_EQ(principal->refrescos, 2);
    EXPECT_EQ(abiertos[0]->refrescos, 1);
    EXPECT_EQ(abiertos[1]->refrescos, 2);

    // Hidden, the main window is locked on its PIN page: only the collection window reloads.
    principal->w.hide();
    ctl->refrescar();
    EXPECT_EQ(principal->refrescos, 2);
    EXPECT_EQ(abiertos[1]->refrescos, 3);
}

// Windows whose loans were settled elsewhere close themselves from inside the refresh: the
// walk steps past each and reaches every window and the main window once, and the refresh that
// their closes ask for comes once, on the next turn of the event loop, however many closed.
TEST_F(ControladorComandos, LosCobrosQueSeCierranEnElRefrescoPidenUnSoloRefrescoDespues) {
    configurar();
    const std::vector<std::int64_t> prestamos = {prestar(0), prestar(1), prestar(2)};
    const struct {
        const char* caso;
        std::vector<std::size_t> pagados;  // positions, in loan order, of the windows that close
    } casos[] = {
        {"the first", {0}}, {"the middle one", {1}}, {"the last", {2}}, {"two", {0, 2}}, {"all", {0, 1, 2}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        ctl.reset();
        abiertos.clear();
        construir();
        for (std::int64_t id : prestamos) ctl->mostrar_cobro(id);
        ASSERT_EQ(abiertos.size(), 3u);
        principal->w.show();
        for (std::size_t i : c.pagados) abiertos[i]->pagado_al_refrescar = true;

        ctl->refrescar();
        for (const auto& w : abiertos) {
            ASSERT_TRUE(w);
            EXPECT_EQ(w->refrescos, 1);
        }
        EXPECT_EQ(principal->refrescos, 1);
        EXPECT_EQ(ctl->cobros().size(), 3u - c.pagados.size());
        EXPECT_EQ(icono->alertado, !ctl->cobros().empty());

        QCoreApplication::processEvents();
        EXPECT_EQ(principal->refrescos, 2);
        for (const auto& [id, cobro] : ctl->cobros())
            EXPECT_EQ(static_cast<CobroFalso*>(cobro)->refrescos, 2);
        QCoreApplication::processEvents();
        EXPECT_EQ(principal->refrescos, 2);
    }
}

TEST_F(ControladorComandos, LaConfiguracionRefrescaAlCerrarse) {
    configurar();
    construir();
    principal->w.show();  // its "Configuración" button is in the shown window
    bool abierta = false;
    configuracion = [&](QDialog&, ventanas::Comandos&) { abierta = true; };
    ctl->abrir_configuracion();
    EXPECT_TRUE(abierta);
    EXPECT_EQ(principal->refrescos, 1);
}

}  // namespace
}  // namespace tarvelinco::prueba
