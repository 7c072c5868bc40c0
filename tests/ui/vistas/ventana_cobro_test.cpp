#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/base/componentes.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/ventana_cobro.h"

namespace tarvelinco::ventana_cobro {
namespace {

using componentes::DialogoPin;
using prueba::Guion;
using prueba::pulsar;

// A step that types an amount and presses "Pagar".
auto teclear_monto(QString texto) {
    // The text is captured by value because the step runs later, when the dialog opens, after this
    // function has returned.
    return [texto](DialogoCuanto* d) {
        prueba::escribir(d, "", texto);
        pulsar(d, "Pagar");
    };
}

// Each test gets a new fixture, and with it one open loan of $1,500 and an empty list of closings.
// Windows are built by the tests themselves, so that a test can use several or choose another
// loan.
class Cobro : public prueba::FixtureUi {
protected:
    void SetUp() override {
        FixtureUi::SetUp();
        // The clock is fixed before the loan is made; the postponement test compares the new
        // reminder with this same value.
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);  // a Tuesday, open
        id = s().prestar(persona("Zulema Quintero"), 1500, 2);
    }

    // The newest window is the one the stand-in's refresh reaches, as the controller's would.
    std::unique_ptr<VentanaCobro> ventana(std::int64_t prestamo, bool ocultar = false) {
        auto w = std::make_unique<VentanaCobro>(comandos, prestamo, ocultar);
        // Each call replaces the previous hook. The QPointer turns a refresh into a no-op once the
        // window has been destroyed, which matters in the tests that build one window per loop
        // round.
        comandos.al_refrescar = [p = QPointer<VentanaCobro>(w.get())] {
            if (p) p->refrescar();
        };
        return w;
    }
    static QString quien(QWidget* w) { return w->findChild<QLabel*>("secundario")->text(); }
    static QString debes(QWidget* w) { return w->findChild<QLabel*>("deuda")->text(); }
    // A trailing "-" marks a disabled button, so one list comparison checks texts, order and state
    // together: {"Posponer-", "Pagar-"} means both are disabled.
    static QStringList estado_botones(QWidget* w) {
        QStringList r;
        for (auto* b : w->findChildren<QPushButton*>()) r << b->text() + (b->isEnabled() ? "" : "-");
        return r;
    }
    // In hundredths, while loans and adjustments are entered in whole units: 1500 lent reads back
    // as 150000. The loan must exist, since the result is dereferenced unchecked.
    std::int64_t saldo() { return s().prestamo(id)->saldo; }
    // Adds up both kinds of event, so a zero rules out a payment recorded under either name.
    std::size_t pagos() { return eventos("pago").size() + eventos("abono").size(); }

    std::int64_t id = 0;
    std::vector<std::int64_t>& cerrados = comandos.cerrados;  // what the window reported closed
};

// Its title, layout, labels and buttons are in the table of forma_test.cpp.
TEST_F(Cobro, FijaEncimaDeTodoSinCerrarNiMinimizar) {
    auto w = ventana(id);
    const auto banderas = w->windowFlags();
    for (auto f : {Qt::Window, Qt::CustomizeWindowHint, Qt::WindowTitleHint, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(banderas.testFlag(f)) << f;
    // Qt::CustomizeWindowHint drops the default title bar buttons, so these three stay off unless
    // they are asked for by name.
    for (auto f : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint, Qt::WindowSystemMenuHint})
        EXPECT_FALSE(banderas.testFlag(f)) << f;
    EXPECT_EQ(w->parentWidget(), nullptr);
    EXPECT_EQ(w->objectName(), "fondo");
    EXPECT_FALSE(w->windowIcon().isNull());
    // Equal minimum and maximum sizes keep the window from being resized. The placement test
    // relies on this size, taking 210 and 130 as its halves.
    EXPECT_EQ(w->minimumSize(), QSize(420, 260));
    EXPECT_EQ(w->maximumSize(), QSize(420, 260));
    const auto etiquetas = w->findChildren<QLabel*>();
    EXPECT_EQ(etiquetas.size(), 2);
    for (auto* l : etiquetas) EXPECT_EQ(l->alignment(), Qt::AlignCenter) << l->objectName().toStdString();
    EXPECT_FALSE(w->isVisible());  // built, not shown
}

TEST_F(Cobro, CadaVentanaMas28PixelesALaDerechaYAbajo) {
    const QPoint centro = QGuiApplication::primaryScreen()->availableGeometry().center();
    for (int i : {0, 1, 2}) {
        auto w = ventana(id);
        w->mostrar(i);
        EXPECT_TRUE(w->isVisible());
        // Half the window size is subtracted to centre it, then the step is added: for i = 2 the
        // corner lies 154 pixels left of the centre and 74 above it.
        EXPECT_EQ(w->pos(), centro - QPoint(210, 130) + QPoint(28 * i, 28 * i)) << i;
    }
    // The centre of a QRect is a whole pixel, (639, 399) for 1280 x 800, so the expected corner is
    // (485, 325).
    EXPECT_EQ(posicion(QRect(0, 0, 1280, 800), QSize(420, 260), 2), QPoint(639 - 210 + 56, 399 - 130 + 56));
}

TEST_F(Cobro, NoSeCierraNoSeEscapaYVuelveDeMinimizadaUnaVezPorMinimizar) {
    auto w = ventana(id);
    w->mostrar();
    EXPECT_FALSE(w->close());
    prueba::tecla(w.get(), Qt::Key_Escape);
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());

    // Counts how often the restoring timer fires, which tells one restoration per minimising from
    // a window that keeps restoring itself.
    QSignalSpy restauraciones(w->findChild<QTimer*>("restaurar"), &QTimer::timeout);
    for (int vez = 1; vez <= 2; ++vez) {
        // Minimised by the desktop: the window system reports it to the window.
        w->windowHandle()->setWindowStates(Qt::WindowMinimized);
        QTRY_COMPARE(restauraciones.count(), vez);
        // The widget and its native window each hold a state of their own, so both must have left
        // the minimised one.
        QTRY_VERIFY(!w->isMinimized() && !(w->windowHandle()->windowStates() & Qt::WindowMinimized));
        // Extra event rounds give a timer that is still armed the chance to fire again. The second
        // pass of the outer loop shows that the timer can be started anew.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(restauraciones.count(), vez);
    }
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(cerrados.empty());
}

TEST_F(Cobro, PagoCompletoMuestraPagadoYCierraTrasLaPausa) {
    auto w = ventana(id);
    w->mostrar();
    Guion g;
    g.pin_caja(prueba::PIN_CAJA);
    g.luego<DialogoCuanto>([](DialogoCuanto* d) {
        // The amount comes filled in with the whole balance, so Return alone pays the loan off.
        EXPECT_EQ(prueba::hijo<QLineEdit>(*d, "monto")->text(), "1,500");
        prueba::tecla(d, Qt::Key_Return);
    });
    pulsar(w.get(), "Pagar");
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(saldo(), 0);
    EXPECT_EQ(eventos("pago").size(), 1u);
    EXPECT_EQ(debes(w.get()), "Pagado");
    EXPECT_EQ(w->findChild<QLabel*>("deuda")->styleSheet(), "color: #2BA37E;");
    // With both buttons disabled, the paid loan can be neither charged again nor postponed during
    // the pause.
    EXPECT_EQ(estado_botones(w.get()), (QStringList{"Posponer-", "Pagar-"}));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(cerrados.empty());
    EXPECT_FALSE(w->close());  // still refused while "Pagado" shows
    w->refrescar();            // a write elsewhere meanwhile: "Pagado" keeps its pause
    EXPECT_EQ(debes(w.get()), "Pagado");
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(cerrados.empty());

    QTRY_COMPARE_WITH_TIMEOUT(cerrados.size(), 1u, 5000);
    EXPECT_EQ(cerrados, std::vector<std::int64_t>{id});
    EXPECT_FALSE(w->isVisible());
    // One more round of events would bring out a second report of the same closing.
    QCoreApplication::processEvents();
    EXPECT_EQ(cerrados.size(), 1u);
}

TEST_F(Cobro, PagoParcialDejaLaVentanaConElNuevoSaldo) {
    auto w = ventana(id);
    w->mostrar();
    Guion g;
    g.pin_caja(prueba::PIN_CAJA);
    g.luego<DialogoCuanto>(teclear_monto("500"));
    pulsar(w.get(), "Pagar");
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(saldo(), 100000);
    EXPECT_EQ(comandos.refrescos, 1);  // the new balance comes through the controller's refresh
    EXPECT_EQ(debes(w.get()), "Debes $1,000");
    EXPECT_EQ(estado_botones(w.get()), (QStringList{"Posponer", "Pagar"}));
    EXPECT_TRUE(w->isVisible());
    // An idle "cierre" timer means that no closing is pending; only the full payment should start
    // that pause.
    EXPECT_FALSE(w->findChild<QTimer*>("cierre")->isActive());
    EXPECT_TRUE(cerrados.empty());
}

// Every stored write ends in one refresh by the controller: a partial payment asks for it, a
// full payment and a postponement get it from the close handling (`cobro_cerrado`). Nothing stored,
// nothing refreshed. The cases run in order over the same loan.
TEST_F(Cobro, CadaEscrituraTerminaEnUnSoloRefresco) {
    // The balance carries over from row to row: $1,500 until the partial payment, $1,000 after it,
    // and zero after the last row, which pays whatever amount the dialog offers. `refrescos`
    // counts only what the window asks for itself, hence 0 in the two rows that close it.
    const struct {
        const char* caso;
        const char* boton;
        std::function<void(Guion&)> pasos;
        int refrescos;
        std::size_t cierres;
    } casos[] = {
        {"PIN cancelado", "Pagar",
         [](Guion& g) { g.luego<DialogoPin>([](DialogoPin* d) { pulsar(d, "Cancelar"); }); }, 0, 0},
        {"monto rechazado", "Pagar",
         [](Guion& g) {
             g.pin_caja(prueba::PIN_CAJA);
             g.luego<DialogoCuanto>(teclear_monto("0"));
             g.entendido([](QMessageBox*) {});
         },
         0, 0},
        {"pago parcial", "Pagar",
         [](Guion& g) {
             g.pin_caja(prueba::PIN_CAJA);
             g.luego<DialogoCuanto>(teclear_monto("500"));
         },
         1, 0},
        {"posponer", "Posponer", [](Guion&) {}, 0, 1},
        {"pago completo", "Pagar",
         [](Guion& g) {
             g.pin_caja(prueba::PIN_CAJA);
             g.luego<DialogoCuanto>([](DialogoCuanto* d) { prueba::tecla(d, Qt::Key_Return); });
         },
         0, 1},
    };
    for (const auto& c : casos) {
        // The counters live in the fixture and outlast each window, so they are reset before every
        // case.
        comandos.refrescos = 0;
        cerrados.clear();
        auto w = ventana(id);
        w->mostrar();
        Guion g;
        c.pasos(g);
        pulsar(w.get(), c.boton);
        EXPECT_TRUE(g.terminado()) << c.caso;
        // A full payment reports its closing only after the pause, hence the wait. Cases without a
        // closing get just one round of events, in which a stray report would show.
        if (c.cierres > 0) QTRY_COMPARE_WITH_TIMEOUT(cerrados.size(), c.cierres, 5000);
        QCoreApplication::processEvents();
        EXPECT_EQ(comandos.refrescos, c.refrescos) << c.caso;
        EXPECT_EQ(cerrados.size(), c.cierres) << c.caso;
    }
    EXPECT_EQ(saldo(), 0);
}

TEST_F(Cobro, MontoQueElServicioRechazaSeMuestraYNadaCambia) {
    // One amount above the $1,500 owed and one of zero: both reach the service and bring the same
    // message. The balance is untouched, so the second round starts like the first.
    for (const char* monto : {"2,000", "0"}) {
        auto w = ventana(id);
        w->mostrar();
        Guion g;
        QString visto;
        g.pin_caja(prueba::PIN_CAJA);
        g.luego<DialogoCuanto>(teclear_monto(monto));
        g.entendido(visto);
        pulsar(w.get(), "Pagar");
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(visto, "¿Cuánto paga?") << monto;
        EXPECT_EQ(saldo(), 150000);
        EXPECT_EQ(debes(w.get()), "Debes $1,500");
        EXPECT_EQ(estado_botones(w.get()), (QStringList{"Posponer", "Pagar"}));
        EXPECT_TRUE(w->isVisible());
    }
    EXPECT_EQ(pagos(), 0u);
    EXPECT_TRUE(cerrados.empty());
}

TEST_F(Cobro, CancelarCualquieraDeLosDosNoCambiaNada) {
    const struct {
        const char* caso;
        std::function<void(Guion&)> pasos;
    } casos[] = {
        {"PIN", [](Guion& g) { g.luego<DialogoPin>([](DialogoPin* d) { pulsar(d, "Cancelar"); }); }},
        {"monto",
         [](Guion& g) {
             g.pin_caja(prueba::PIN_CAJA);
             g.luego<DialogoCuanto>([](DialogoCuanto* d) { pulsar(d, "Cancelar"); });
         }},
        {"monto con Esc",
         [](Guion& g) {
             g.pin_caja(prueba::PIN_CAJA);
             g.luego<DialogoCuanto>([](DialogoCuanto* d) { prueba::tecla(d, Qt::Key_Escape); });
         }},
    };
    // Every case has its own window but shares the loan, so the checks after the loop cover all
    // three cancellations at once.
    for (const auto& c : casos) {
        auto w = ventana(id);
        w->mostrar();
        Guion g;
        c.pasos(g);
        pulsar(w.get(), "Pagar");
        EXPECT_TRUE(g.terminado()) << c.caso;
        EXPECT_EQ(debes(w.get()), "Debes $1,500") << c.caso;
        EXPECT_EQ(estado_botones(w.get()), (QStringList{"Posponer", "Pagar"})) << c.caso;
        EXPECT_TRUE(w->isVisible()) << c.caso;
        EXPECT_FALSE(w->findChild<QTimer*>("cierre")->isActive()) << c.caso;
    }
    EXPECT_EQ(saldo(), 150000);
    EXPECT_EQ(pagos(), 0u);
    EXPECT_TRUE(cerrados.empty());
}

TEST_F(Cobro, PrestamoLiquidadoEnOtraParteCierraSinPedirPin) {
    auto w = ventana(id);
    w->mostrar();
    // Settles the loan directly in the service without refreshing the window, which therefore
    // learns of it only when "Pagar" is pressed.
    s().ajustar(id, -1500, "corrección acordada", prueba::PIN_CAJA);
    Guion g;
    // Matches any dialog and closes it, so an unexpected one fails the test instead of leaving it
    // blocked in a modal loop.
    g.luego([](QWidget* d) {
        ADD_FAILURE() << "no dialog should open";
        d->close();
    });
    pulsar(w.get(), "Pagar");
    EXPECT_EQ(g.hechos(), 0);
    // The step is meant to stay unused, so it is dropped instead of being left pending in the
    // script.
    g.descartar();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(cerrados, std::vector<std::int64_t>{id});
}

TEST_F(Cobro, PrestamoAusenteAlConstruirNuncaSeMuestra) {
    auto w = ventana(id + 1000);
    // The closing is reported while the window is being constructed, before `mostrar` is called.
    // `mostrar` must then neither show it nor report it a second time.
    EXPECT_EQ(cerrados, std::vector<std::int64_t>{id + 1000});
    w->mostrar();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(cerrados.size(), 1u);
}

TEST_F(Cobro, OcultarDejaElNombreVacioYElMontoVisible) {
    for (bool ocultar : {false, true}) {
        auto w = ventana(id, ocultar);
        EXPECT_EQ(quien(w.get()), ocultar ? "" : "Zulema Quintero");
        EXPECT_EQ(debes(w.get()), "Debes $1,500");
    }
}

TEST_F(Cobro, CierreForzadoNoAvisaNiDejaCorrerLaPausa) {
    auto abierta = ventana(id);
    abierta->mostrar();
    // Unlike a closing that the window decides on itself, a forced one adds nothing to `cerrados`.
    abierta->cerrar_ya();
    EXPECT_FALSE(abierta->isVisible());

    // Forced close while "Pagado" waits its pause: the pause never reaches the callback.
    auto pagada = ventana(id);
    pagada->mostrar();
    Guion g;
    g.pin_caja(prueba::PIN_CAJA);
    g.luego<DialogoCuanto>([](DialogoCuanto* d) { prueba::tecla(d, Qt::Key_Return); });
    pulsar(pagada.get(), "Pagar");
    ASSERT_EQ(debes(pagada.get()), "Pagado");
    QTimer* pausa = pagada->findChild<QTimer*>("cierre");
    ASSERT_TRUE(pausa->isActive());
    pagada->cerrar_ya();
    // Stopping the timer matters as much as hiding the window: left running, it would report the
    // closing later.
    EXPECT_FALSE(pausa->isActive());
    EXPECT_FALSE(pagada->isVisible());
    pagada->mostrar();  // a closed window is not shown again
    EXPECT_FALSE(pagada->isVisible());
    EXPECT_TRUE(cerrados.empty());

    // Deleted while the pause runs (the controller's deleteLater): the timer goes with it.
    auto otra = ventana(s().prestar(persona("Bartolo Ybarra"), 800, 2));
    otra->mostrar();
    g.pin_caja(prueba::PIN_CAJA);
    g.luego<DialogoCuanto>([](DialogoCuanto* d) { prueba::tecla(d, Qt::Key_Return); });
    pulsar(otra.get(), "Pagar");
    // The QPointer becomes null when the timer is destroyed, so it can be tested after the window
    // has gone. The second loan is needed because the first is already paid off.
    QPointer<QTimer> suya = otra->findChild<QTimer*>("cierre");
    ASSERT_TRUE(suya && suya->isActive());
    otra.reset();
    EXPECT_TRUE(suya.isNull());
    EXPECT_TRUE(cerrados.empty());
}

TEST_F(Cobro, PosponerCierraYGuardaElProximoAviso) {
    auto w = ventana(id);
    w->mostrar();
    // Due an hour ago, as when the reminder opened the window.
    con().ejecutar("UPDATE prestamos SET proximo_aviso = ? WHERE id = ?",
                   {std::string("2025-03-04T10:00:00"), id});
    // No script is queued, because postponing asks for neither PIN nor amount.
    pulsar(w.get(), "Posponer");
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(cerrados, std::vector<std::int64_t>{id});
    // The reminder was set to 10:00 and the clock stands at 11:00, so leaving the old value in
    // place would fail here.
    EXPECT_GT(s().prestamo(id)->proximo_aviso.value(), hora);
}

TEST_F(Cobro, PosponerRechazadoMuestraElMensajeYSeQuedaAbierta) {
    auto w = ventana(id);
    w->mostrar();
    // Done once the window is open, so that the refusal comes from the postponement and not from
    // building the window.
    con().ejecutar("UPDATE ajustes SET hmac = ?", {std::string(64, '0')});  // both copies altered
    Guion g;
    QString visto;
    g.entendido(visto);
    pulsar(w.get(), "Posponer");
    EXPECT_TRUE(g.terminado());
    // Compared with the exception's own message, so a change of wording there needs no change
    // here.
    EXPECT_EQ(visto, QString::fromStdString(servicio::ConfigAlterada().mensaje));
    EXPECT_TRUE(w->isVisible());
    // The buttons must stay enabled after a refusal, since the window remains open and the user
    // can try again.
    EXPECT_EQ(estado_botones(w.get()), (QStringList{"Posponer", "Pagar"}));
    EXPECT_TRUE(cerrados.empty());
}

}  // namespace
}  // namespace tarvelinco::ventana_cobro
