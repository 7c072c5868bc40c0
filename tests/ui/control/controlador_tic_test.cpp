// The controller's start, its tick (clock watch, daily tasks, reminders, idle lock, tray alert)
// and its event filter.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <atomic>
#include <fstream>

#include "controlador_prueba.h"
#include "datos/respaldo.h"

namespace tarvelinco::prueba {
namespace {

using namespace std::chrono_literals;

class ControladorTic : public FixtureControlador {
protected:
    // A loan made at 11:00 of the installation day, whose first reminder is at 16:00; the
    // clock is then at 17:00, with that reminder due.
    std::int64_t prestar_debido() {
        hora = tiempo::momento(2025, 3, 3, 11, 0, 0);
        const std::int64_t id = prestar(0);
        hora = tiempo::momento(2025, 3, 3, 17, 0, 0);
        return id;
    }
};

TEST_F(ControladorTic, ArranqueConfiguradoRevisaAbreLosCobrosDebidosYLuegoLaVentana) {
    configurar();
    const std::int64_t id = prestar_debido();
    construir();
    EXPECT_TRUE(icono->visible);  // shown by the constructor, before any window
    EXPECT_FALSE(principal->w.isVisible());
    EXPECT_FALSE(ctl->timer().isActive());
    EXPECT_FALSE(ctl->fecha());

    ctl->arrancar(true);
    respaldo_tras_arranque();

    EXPECT_TRUE(ctl->timer().isActive());
    EXPECT_EQ(ctl->timer().interval(), programador::INTERVALO_MS);
    EXPECT_EQ(ctl->fecha(), tiempo::fecha(2025, 3, 3));
    // The daily tasks ran once (start-up checks), not again in the immediate tick.
    EXPECT_EQ(eventos("respaldo").size(), 1u);
    ASSERT_EQ(ctl->cobros().size(), 1u);
    EXPECT_TRUE(ctl->cobros().count(id));
    EXPECT_EQ(principal_visible_al_cobro, std::vector<bool>{false});  // before the main window
    EXPECT_TRUE(icono->alertado);
    EXPECT_TRUE(principal->w.isVisible());
    EXPECT_EQ(principal->pagina, "pin");
}

TEST_F(ControladorTic, ArranqueEnBandejaNoMuestraLaVentana) {
    configurar();
    prestar_debido();
    construir();
    ctl->arrancar(false);
    EXPECT_TRUE(ctl->timer().isActive());
    EXPECT_EQ(ctl->cobros().size(), 1u);
    EXPECT_FALSE(principal->w.isVisible());
}

TEST_F(ControladorTic, SinConfigurarCorreElAsistenteYSoloDespuesLasRevisiones) {
    construir();
    bool icono_durante = false;
    asistente = [&](QDialog&, ventanas::Comandos&) {
        icono_durante = icono->visible;
        EXPECT_FALSE(ctl->fecha());
        // A tray click during the wizard only raises it: no second wizard.
        icono->abrir();
        s().configuracion_inicial(configuracion_de_prueba());
        return static_cast<int>(QDialog::Accepted);
    };
    ctl->arrancar(true);
    EXPECT_TRUE(icono_durante);
    EXPECT_EQ(asistentes, 1);
    EXPECT_TRUE(ctl->timer().isActive());
    EXPECT_TRUE(ctl->fecha());
    EXPECT_TRUE(principal->w.isVisible());
}

TEST_F(ControladorTic, AsistenteCerradoSinAjustesNoArrancaNada) {
    construir();
    asistente = [](QDialog&, ventanas::Comandos&) { return 0; };
    ctl->arrancar(true);
    EXPECT_EQ(asistentes, 1);
    EXPECT_FALSE(ctl->timer().isActive());
    EXPECT_FALSE(ctl->fecha());
    EXPECT_FALSE(principal->w.isVisible());
    EXPECT_TRUE(lanzados.empty());
}

TEST_F(ControladorTic, RestauracionDesdeElAsistenteReiniciaSinTimerNiTic) {
    construir();
    asistente = [](QDialog&, ventanas::Comandos&) {
        return ventanas::RESULTADO_RESTAURADO;
    };  // its restore link succeeded
    ctl->arrancar(true);
    EXPECT_EQ(lanzados, std::vector<QStringList>{QStringList{"--reinicio"}});
    EXPECT_EQ(liberados, 1);
    EXPECT_EQ(ctl->fase(), ventanas::Fase::restaurando);
    EXPECT_EQ(ctl->codigo_salida(), 0);
    EXPECT_FALSE(ctl->timer().isActive());
    EXPECT_FALSE(ctl->fecha());
    EXPECT_FALSE(principal->w.isVisible());
    EXPECT_TRUE(eventos("respaldo").empty());
}

TEST_F(ControladorTic, BloqueoPorInactividadTrasMasDe600Segundos) {
    configurar();
    construir();
    ctl->arrancar(false);
    ctl->desbloquear();  // at mono 1000
    EXPECT_EQ(principal->pagina, "contenido");

    mono = 1600;  // exactly 600 s: stays
    ctl->tic();
    EXPECT_TRUE(ctl->desbloqueado());
    mono = 1630;
    ctl->tic();
    EXPECT_FALSE(ctl->desbloqueado());
    EXPECT_EQ(principal->pagina, "pin");

    // Locked: however long the idle time, the tick never locks again.
    const int antes = principal->actualizaciones;
    mono = 100000;
    ctl->tic();
    ctl->tic();
    EXPECT_EQ(principal->actualizaciones, antes);
}

TEST_F(ControladorTic, UnaTeclaEnOtraVentanaCuentaComoUsoYMoverElRatonNo) {
    configurar();
    construir();
    ctl->arrancar(false);
    ctl->desbloquear();  // at mono 1000
    QWidget otra;

    mono = 1500;
    QKeyEvent tecla(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(&otra, &tecla);
    mono = 2050;  // 550 s after the key
    ctl->tic();
    EXPECT_TRUE(ctl->desbloqueado());

    mono = 2090;
    QMouseEvent mover(QEvent::MouseMove, QPointF(3, 3), QPointF(3, 3), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&otra, &mover);
    mono = 2110;  // 610 s after the key
    ctl->tic();
    EXPECT_FALSE(ctl->desbloqueado());
}

TEST_F(ControladorTic, ElFiltroNoConsumeNingunEvento) {
    configurar();
    construir();
    QKeyEvent tecla(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QWheelEvent rueda(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    for (QEvent* e : std::initializer_list<QEvent*>{&tecla, &rueda})
        EXPECT_FALSE(ctl->eventFilter(&principal->w, e));
}

TEST_F(ControladorTic, TablaDelRelojDePared) {
    configurar();
    construir();
    ctl->arrancar(false);  // primes the watch with (pared, 1000)
    struct Caso {
        std::chrono::minutes pared;
        const char* motivo;  // nullptr: nothing marked
    };
    const Caso casos[] = {{-4min, nullptr}, {-6min, "retroceso"}, {23h, nullptr}, {25h, "salto"}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.pared.count());
        const auto antes = eventos("cambio de reloj").size();
        mono += 30;
        const tiempo::Momento base = pared + 30s;  // what the monotonic clock expects
        pared = base + c.pared;
        ctl->tic();
        const auto lineas_reloj = eventos("cambio de reloj");
        if (c.motivo) {
            ASSERT_EQ(lineas_reloj.size(), antes + 1);
            EXPECT_NE(lineas_reloj.back().find(c.motivo), std::string::npos) << lineas_reloj.back();
            EXPECT_TRUE(s().reloj_alterado());
        } else {
            EXPECT_EQ(lineas_reloj.size(), antes);
        }
    }
}

TEST_F(ControladorTic, SinConfigurarUnSaltoDeRelojNoSeMarca) {
    construir();
    ctl->tic();  // primes the watch
    pared -= 10min;
    mono += 30;
    ctl->tic();
    EXPECT_TRUE(eventos("cambio de reloj").empty());
    EXPECT_FALSE(s().reloj_alterado());
    EXPECT_FALSE(icono->alertado);
}

TEST_F(ControladorTic, MedianocheEmiteRecibosYRespaldoUnaSolaVez) {
    configurar();
    construir();
    ctl->arrancar(false);
    respaldo_tras_arranque();
    EXPECT_EQ(eventos("respaldo").size(), 1u);
    EXPECT_TRUE(tickets->lista().empty());

    hora = tiempo::momento(2025, 3, 16, 0, 0, 30);  // the first fortnight has just closed
    ctl->tic();
    ctl->tic();
    ctl->esperar_respaldo();
    EXPECT_EQ(eventos("respaldo").size(), 2u);
    ASSERT_EQ(tickets->lista().size(), 1u);
    EXPECT_EQ(tickets->lista()[0].final, 1);
    EXPECT_EQ(s().valor("ultimo_respaldo"), "2025-03-16");
    EXPECT_EQ(ctl->fecha(), tiempo::fecha(2025, 3, 16));
}

// The day's backup never runs inside the start: it begins once the main window has drawn its
// first frame, or, the window left hidden, once the event loop has turned.
TEST_F(ControladorTic, ElRespaldoDelDiaEmpiezaTrasLaVentanaOTrasUnaVueltaDelBucle) {
    configurar();
    std::atomic<int> escritos = 0;
    escribir_respaldo = [&](const respaldo::Paquete& p, const std::filesystem::path& carpeta,
                            tiempo::Momento ahora) {
        ++escritos;
        return respaldo::escribir(p, carpeta, ahora);
    };
    for (const bool ventana : {true, false}) {
        SCOPED_TRACE(ventana ? "ventana" : "bandeja");
        s().poner_valor("ultimo_respaldo", "2000-01-01");
        const std::size_t antes = eventos("respaldo").size();
        construir();
        ctl->arrancar(ventana);
        EXPECT_EQ(principal->w.isVisible(), ventana);
        EXPECT_TRUE(app::ControladorPrueba::respaldo_diferido(*ctl));
        ctl->esperar_respaldo();  // nothing was started to wait for
        EXPECT_EQ(escritos, 0);
        EXPECT_EQ(eventos("respaldo").size(), antes);
        if (ventana) {
            // Still waiting while the window has not been drawn.
            if (!principal->w.windowHandle()->isExposed()) {
                EXPECT_TRUE(app::ControladorPrueba::respaldo_diferido(*ctl));
            }
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&principal->w));
        }
        respaldo_tras_arranque();
        EXPECT_EQ(escritos, 1);
        EXPECT_EQ(eventos("respaldo").size(), antes + 1);
        EXPECT_EQ(s().valor("ultimo_respaldo"), tiempo::iso_fecha(tiempo::fecha_de(hora)));
        ctl.reset();
        escritos = 0;
    }
}

// A tick at rest takes the reminders the last read found; a write, even through another
// connection, makes the next tick read them again: a reminder cleared there is not raised.
TEST_F(ControladorTic, LosAvisosSeLeenDeNuevoTrasUnaEscrituraAunDeOtraConexion) {
    configurar();
    const std::int64_t id = prestar_debido();
    construir();
    ctl->arrancar(false);
    ASSERT_EQ(ctl->cobros().size(), 1u);
    abiertos.back()->cerrar_pagado();  // forgotten by the controller; the reminder is still due
    ASSERT_TRUE(ctl->cobros().empty());
    ctl->tic();
    ASSERT_EQ(ctl->cobros().size(), 1u);
    abiertos.back()->cerrar_pagado();
    {
        db::Conexion otra = db::Conexion::abrir(ruta_bd());
        otra.ejecutar("UPDATE prestamos SET proximo_aviso = NULL WHERE id = ?", db::Parametros{id});
    }
    ctl->tic();
    EXPECT_TRUE(ctl->cobros().empty());
}

TEST_F(ControladorTic, UnRespaldoDeHoyEvitaElAutomatico) {
    configurar();
    s().poner_valor("ultimo_respaldo", tiempo::iso_fecha(tiempo::fecha_de(hora)));
    construir();
    ctl->arrancar(false);
    EXPECT_TRUE(eventos("respaldo").empty());
    EXPECT_FALSE(std::filesystem::exists(respaldos()));
}

TEST_F(ControladorTic, CarpetaDeRespaldosNoEscribibleSeAuditaSinMensaje) {
    configurar();
    std::ofstream(respaldos()) << "no soy una carpeta";
    construir();
    ctl->arrancar(false);  // a message box here would never return
    respaldo_tras_arranque();
    EXPECT_EQ(lineas(), std::vector<std::string>{"respaldo fallo"});
    EXPECT_TRUE(icono->notificaciones.empty());
    EXPECT_EQ(s().valor("ultimo_respaldo"), nullptr);
}

TEST_F(ControladorTic, UnFalloDeLosAvisosNoImpideElBloqueoNiLaAlerta) {
    configurar();
    const std::int64_t id = prestar_debido();
    construir();
    ctl->arrancar(false);
    ASSERT_EQ(ctl->cobros().size(), 1u);
    ctl->desbloquear();
    icono->alertado = false;

    con().ejecutar("ALTER TABLE prestamos RENAME TO prestamos_fuera");  // every load now fails
    EXPECT_ANY_THROW(s().avisos_pendientes());
    mono += 700;
    ctl->tic();
    EXPECT_FALSE(ctl->desbloqueado());
    EXPECT_TRUE(icono->alertado);  // one window is still open
    EXPECT_TRUE(ctl->cobros().count(id));
}

}  // namespace
}  // namespace tarvelinco::prueba
