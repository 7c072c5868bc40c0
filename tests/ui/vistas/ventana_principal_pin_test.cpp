// The main window's frame: its PIN page, the content page and its tabs, and PIN recovery.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ventana_principal_fixture.h"

namespace tarvelinco::ventana_principal {
namespace {

using prueba::Guion;
using prueba::hijo;
using prueba::PIN_ACCESO;
using prueba::PIN_CAJA;
using prueba::pulsar;
using servicio::ServicioPrueba;

class Marco : public prueba::FixtureVentana {
protected:
    // Types into the field without clearing it, so it relies on the field being empty. The window
    // empties it after each attempt, which the tests check.
    void entrar(const QString& pin) {
        QTest::keyClicks(VentanaPrincipalPrueba::pin(v()), pin);
        QTest::keyClick(VentanaPrincipalPrueba::pin(v()), Qt::Key_Return);
    }
    // Reads the service's own counter, which access PINs and recovery passwords share.
    int fallos() { return ServicioPrueba::intentos(s()).fallos; }
};

TEST_F(Marco, SeConstruyeOcultaEnLaPaginaPinSinLeerNada) {
    // Counting starts before the first v(), which is what builds the window, so the constructor's
    // statements would be included.
    prueba::ContadorSql sql(con().crudo());
    auto& w = v();
    // Checked before anything else is asked of the window. It must be possible to build it locked
    // without reading the database.
    EXPECT_EQ(sql.n, 0);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.objectName(), "fondo");
    EXPECT_EQ(w.windowTitle(), "Tarve Linco");
    EXPECT_EQ(w.size(), QSize(980, 700));
    EXPECT_EQ(w.minimumSize(), QSize(760, 560));
    EXPECT_EQ(VentanaPrincipalPrueba::pila(w)->count(), 2);
    EXPECT_EQ(VentanaPrincipalPrueba::pila(w)->currentIndex(), VentanaPrincipal::PIN);
    EXPECT_EQ(VentanaPrincipalPrueba::pin(w)->objectName(), "pin");
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(w)->objectName(), "error");
    EXPECT_TRUE(VentanaPrincipalPrueba::pin_error(w)->text().isEmpty());
    // Banners come with a refresh, and none has happened yet.
    EXPECT_EQ(VentanaPrincipalPrueba::banners(w)->count(), 0);
    EXPECT_EQ(VentanaPrincipalPrueba::banners(w)->spacing(), 6);

    QStringList pestanas;
    // The button ids 0 to 2 follow the order of the tabs, and other tests click the tabs by these
    // numbers.
    for (int i = 0; i < 3; ++i) {
        auto* b = VentanaPrincipalPrueba::grupo(w)->button(i);
        pestanas << b->text();
        EXPECT_EQ(b->property("tipo").toString(), "pestana");
        EXPECT_TRUE(b->isCheckable());
        EXPECT_GE(b->minimumWidth(), 120);
    }
    EXPECT_EQ(pestanas, (QStringList{"Clientes", "Préstamos", "Ticket"}));
    // The window starts on Préstamos, id 1. The checked button and the visible page are separate
    // states, so both are checked.
    EXPECT_EQ(VentanaPrincipalPrueba::grupo(w)->checkedId(), 1);
    EXPECT_EQ(VentanaPrincipalPrueba::pestanas(w)->currentIndex(), indice(ventanas::Pestana::prestamos));
    EXPECT_EQ(VentanaPrincipalPrueba::pin(w)->parentWidget()->objectName(), "tarjeta");
    EXPECT_EQ(VentanaPrincipalPrueba::pin(w)->parentWidget()->width(), 380);
}

TEST_F(Marco, FallosHastaElBloqueo) {
    v().mostrar();
    // Enter in an empty field goes to the service and counts as a wrong PIN.
    QTest::keyClick(VentanaPrincipalPrueba::pin(v()), Qt::Key_Return);
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "PIN incorrecto");
    EXPECT_EQ(fallos(), 1);
    // Failures 2 to 4. A PIN of three digits is too short to be valid but still counts, and the
    // field is emptied each time, so the next attempt starts clean.
    for (int i = 2; i <= 4; ++i) {
        entrar("123");
        EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "PIN incorrecto");
        EXPECT_TRUE(VentanaPrincipalPrueba::pin(v())->text().isEmpty());
        EXPECT_EQ(fallos(), i);
    }
    // The fifth failure in a row starts the lock of five minutes, and the message changes at once.
    entrar("1234");
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "Intenta en 5 min");
    EXPECT_TRUE(VentanaPrincipalPrueba::pin(v())->text().isEmpty());
    // While the lock runs even the right PIN is refused with the minutes left.
    avanzar(std::chrono::seconds(180));
    // 180 of the 300 seconds have passed, so 120 are left: "2 min". The right PIN neither opens
    // the window nor shortens the wait.
    entrar(QString::fromStdString(PIN_ACCESO));
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "Intenta en 2 min");
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::PIN);
    EXPECT_EQ(ctl.desbloqueos, 0);
}

TEST_F(Marco, MalYLuegoBienAbreEnPrestamos) {
    v().mostrar();
    entrar("1111");
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "PIN incorrecto");
    // This time the PIN goes in through the button; the other tests use Enter. Both ways must lead
    // to the same check.
    QTest::keyClicks(VentanaPrincipalPrueba::pin(v()), QString::fromStdString(PIN_ACCESO));
    pulsar(&v(), "Entrar");
    EXPECT_EQ(ctl.desbloqueos, 1);
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::CONTENIDO);
    EXPECT_EQ(VentanaPrincipalPrueba::pestanas(v())->currentIndex(), indice(ventanas::Pestana::prestamos));
    EXPECT_TRUE(VentanaPrincipalPrueba::pin_error(v())->text().isEmpty());
    EXPECT_TRUE(VentanaPrincipalPrueba::pin(v())->text().isEmpty());
    // A right PIN clears the failure counted before it, so scattered mistakes do not add up to a
    // lock.
    EXPECT_EQ(fallos(), 0);
    EXPECT_EQ(VentanaPrincipalPrueba::caja(v())->text(), "$100,000");  // refreshed on unlocking
}

TEST_F(Marco, OtraNegativaDelServicioSeMuestraEnLaPagina) {
    v().mostrar();
    // The stored settings no longer match their signature. Even the right PIN is then refused, and
    // the page must show the service's own message instead of "PIN incorrecto".
    romper_ajustes();
    entrar(QString::fromStdString(PIN_ACCESO));
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(),
              "Configuración alterada · Escribe tu PIN de caja");
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::PIN);
    EXPECT_EQ(ctl.desbloqueos, 0);
}

TEST_F(Marco, VolverAPulsarLaPestanaActualLaRefresca) {
    s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    auto& w = abierta(ventanas::Pestana::clientes);
    // A QPointer turns null when its widget is destroyed, so the test can ask later whether the
    // old card is still alive.
    QPointer<QWidget> antes = tarjetas(VentanaPrincipalPrueba::lista_clientes(w)).at(0);
    // Saved directly through the service, so the window still shows one card until something
    // refreshes it.
    s().guardar_cliente("Pablo Mena", "firma", 1);
    // The tab is already the current one, so neither the page nor the checked button changes. The
    // refresh has to come from the click itself.
    QTest::mouseClick(VentanaPrincipalPrueba::grupo(w)->button(0), Qt::LeftButton);
    EXPECT_EQ(VentanaPrincipalPrueba::grupo(w)->checkedId(), 0);
    const auto despues = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    EXPECT_EQ(despues.size(), 2u);
    // The old card must outlive the refresh for now, because deletion waits for the event loop. It
    // has to be hidden and out of the layout meanwhile, or it would show beside the new cards.
    ASSERT_TRUE(antes);
    EXPECT_TRUE(antes->isHidden());  // taken out, destroyed later
    EXPECT_EQ(VentanaPrincipalPrueba::lista_clientes(w)->indexOf(antes), -1);

    pulsar(&w, "Configuración");
    EXPECT_EQ(ctl.configuraciones, 1);
}

TEST_F(Marco, BloquearYDesbloquearConservaLaPestana) {
    auto& w = abierta(ventanas::Pestana::prestamos);
    // Ticket is not the tab the window starts on, so a return to the default after unlocking would
    // be noticed.
    QTest::mouseClick(VentanaPrincipalPrueba::grupo(w)->button(2), Qt::LeftButton);
    EXPECT_EQ(VentanaPrincipalPrueba::pestanas(w)->currentIndex(), indice(ventanas::Pestana::ticket));
    ctl.bloquear();
    EXPECT_EQ(VentanaPrincipalPrueba::pila(w)->currentIndex(), VentanaPrincipal::PIN);
    entrar(QString::fromStdString(PIN_ACCESO));
    EXPECT_EQ(VentanaPrincipalPrueba::pila(w)->currentIndex(), VentanaPrincipal::CONTENIDO);
    EXPECT_EQ(VentanaPrincipalPrueba::pestanas(w)->currentIndex(), indice(ventanas::Pestana::ticket));
    EXPECT_EQ(VentanaPrincipalPrueba::grupo(w)->checkedId(), 2);
}

// ======== PIN recovery

struct Pines {
    QString a1, a2, c1, c2;
};

void llenar(DialogoRecuperar* d, const QString& contrasena, const Pines& p) {
    // The first pair spells out the element type and the braced ones after it adopt it. Each field
    // is cleared before typing, since the dialog keeps its contents after an error and the keys
    // would be added to them.
    for (auto [campo, texto] : {std::pair{hijo<QLineEdit>(*d, "contrasena"), contrasena},
                                {DialogoRecuperarPrueba::a1(*d), p.a1},
                                {DialogoRecuperarPrueba::a2(*d), p.a2},
                                {DialogoRecuperarPrueba::c1(*d), p.c1},
                                {DialogoRecuperarPrueba::c2(*d), p.c2}}) {
        campo->clear();
        QTest::keyClicks(campo, texto);
    }
}

TEST_F(Marco, ElDialogoDeRecuperacionRevisaLosPinesAntesDelServicio) {
    struct Caso {
        Pines pines;
        const char* error;
    };
    // The cases fix the order of the checks: first both pairs must match, then each PIN must have
    // 4 to 8 digits, and last the two PINs must differ. "123" with "124" breaks the first two
    // rules and must report the mismatch.
    const Caso casos[] = {
        {{"1234", "1235", "5678", "5678"}, "No coinciden"},
        {{"1234", "1234", "5678", "5679"}, "No coinciden"},
        {{"123", "124", "5678", "5678"}, "No coinciden"},  // the pairs are compared first
        {{"123", "123", "5678", "5678"}, "PIN de 4 a 8 dígitos"},
        {{"1234", "1234", "12", "12"}, "PIN de 4 a 8 dígitos"},
        {{"1234", "1234", "1234", "1234"}, "El PIN de caja debe ser distinto"},
    };
    // Built without a window and shown without blocking, so the test can drive it directly and
    // read its fields between attempts.
    DialogoRecuperar d(nullptr);
    d.show();
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.error);
        // The password stays empty throughout. The dialog does not judge it; that is left to the
        // service.
        llenar(&d, "", caso.pines);
        pulsar(&d, "Guardar");
        EXPECT_EQ(hijo<QLabel>(d, "error")->text(), caso.error);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(DialogoRecuperarPrueba::a1(d)->text(), caso.pines.a1);  // everything stays as typed
    }
    // Enter presses no button of this dialog.
    QTest::keyClick(DialogoRecuperarPrueba::c2(d), Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    // With valid PINs the dialog accepts even an empty password, and no failure is counted,
    // because the service has not been asked yet.
    llenar(&d, "", {"1234", "1234", "5678", "5678"});
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(fallos(), 0);
}

// Runs the recovery from the PIN page's link with these inputs and returns the message shown.
class Recuperacion : public Marco {
protected:
    QString recuperar(const QString& contrasena, const Pines& p) {
        QString visto;
        Guion g;
        // The steps must be queued before the click: it blocks in the dialog and then in the
        // message until the script has closed both.
        g.luego<DialogoRecuperar>([&](DialogoRecuperar* d) {
            llenar(d, contrasena, p);
            pulsar(d, "Guardar");
        });
        g.entendido(visto);
        pulsar(&v(), "¿Olvidaste tu PIN?");
        EXPECT_TRUE(g.terminado());
        return visto;
    }
    const QString bien = QString::fromStdString(prueba::RECUPERACION);
};

TEST_F(Recuperacion, ContrasenaVaciaOMalaCuentaUnFallo) {
    v().mostrar();
    EXPECT_EQ(recuperar("", {"1111", "1111", "2222", "2222"}), "Contraseña incorrecta");
    EXPECT_EQ(fallos(), 1);
    // One trailing space makes the password wrong: unlike the folio of a ticket, it is not
    // trimmed.
    EXPECT_EQ(recuperar(bien + " ", {"1111", "1111", "2222", "2222"}), "Contraseña incorrecta");
    EXPECT_EQ(fallos(), 2);

    // Cancelling after an error in the dialog counts nothing and shows nothing.
    Guion g;
    g.luego<DialogoRecuperar>([&](DialogoRecuperar* d) {
        // The PINs do not match, so the dialog stays open with its error and the right password
        // never reaches the service. Cancelling then leaves the count at 2 and brings no message,
        // which the script would otherwise leave unanswered.
        llenar(d, bien, {"1", "2", "3", "4"});
        pulsar(d, "Guardar");
        EXPECT_EQ(hijo<QLabel>(*d, "error")->text(), "No coinciden");
        pulsar(d, "Cancelar");
    });
    pulsar(&v(), "¿Olvidaste tu PIN?");
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(fallos(), 2);
}

TEST_F(Recuperacion, LaContrasenaCompartaElBloqueoDeLosPines) {
    v().mostrar();
    // Four wrong PINs and then one wrong password make five failures, enough for the lock, so the
    // two ways in cannot be tried separately.
    for (int i = 0; i < 4; ++i) entrar("0000");
    EXPECT_EQ(recuperar("otra cosa", {"1111", "1111", "2222", "2222"}), "Intenta en 5 min");
    avanzar(std::chrono::seconds(200));
    // 300 - 200 = 100 seconds are left, which is rounded up to 2 minutes. The right password is
    // refused too while the lock runs.
    EXPECT_EQ(recuperar(bien, {"1111", "1111", "2222", "2222"}), "Intenta en 2 min");
    // 200 + 101 = 301 seconds, just past the five minutes.
    avanzar(std::chrono::seconds(101));
    entrar(QString::fromStdString(PIN_ACCESO));  // nothing was stored while locked
    EXPECT_EQ(ctl.desbloqueos, 1);
}

TEST_F(Recuperacion, TrasListoElPinNuevoAbreYElViejoNo) {
    v().mostrar();
    // Leaves an error on the page, so that the checks below can tell whether the recovery touches
    // it.
    entrar("0000");
    EXPECT_EQ(recuperar(bien, {"1111", "1111", "2222", "2222"}), "Listo");
    // The window stays locked and its page keeps what it showed.
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::PIN);
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "PIN incorrecto");
    EXPECT_EQ(ctl.desbloqueos, 0);
    entrar(QString::fromStdString(PIN_ACCESO));
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "PIN incorrecto");
    // Recovery replaces both PINs, so the old cash PIN must fail as well.
    EXPECT_THROW(s().verificar_pin_caja(PIN_CAJA), servicio::PinIncorrecto);
    // Refusal is an exception, so returning normally is the check here.
    s().verificar_pin_caja("2222");
    entrar("1111");
    EXPECT_EQ(ctl.desbloqueos, 1);
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::CONTENIDO);
}

// However the recovery ends, the PIN field has the focus again, so a PIN typed at once is not
// lost; the field and the message keep what they held.
TEST_F(Recuperacion, ElFocoVuelveAlCampoDelPin) {
    v().mostrar();
    // Focus is only dependable in an active window, so the test waits for that first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v()));
    entrar("0000");
    // Half a PIN is left in the field, beside the error from the attempt before, to check that
    // neither is lost.
    QTest::keyClicks(VentanaPrincipalPrueba::pin(v()), "12");
    EXPECT_EQ(recuperar("otra cosa", {"1111", "1111", "2222", "2222"}), "Contraseña incorrecta");
    // The cast gives both sides the same pointer type for the comparison.
    EXPECT_EQ(v().focusWidget(), static_cast<QWidget*>(VentanaPrincipalPrueba::pin(v())));
    {
        Guion g;
        g.luego<DialogoRecuperar>([](DialogoRecuperar* d) { pulsar(d, "Cancelar"); });
        pulsar(&v(), "¿Olvidaste tu PIN?");
        EXPECT_TRUE(g.terminado());
    }
    EXPECT_EQ(v().focusWidget(), static_cast<QWidget*>(VentanaPrincipalPrueba::pin(v())));
    EXPECT_EQ(recuperar(bien, {"1111", "1111", "2222", "2222"}), "Listo");
    EXPECT_EQ(v().focusWidget(), static_cast<QWidget*>(VentanaPrincipalPrueba::pin(v())));
    EXPECT_EQ(VentanaPrincipalPrueba::pin(v())->text(), "12");
    EXPECT_EQ(VentanaPrincipalPrueba::pin_error(v())->text(), "PIN incorrecto");
    // Without this the new PIN would be added to the "12" left in the field and go in as "121111".
    VentanaPrincipalPrueba::pin(v())->clear();
    // The keys go to whichever widget has the focus, not to the PIN field by name, so the unlock
    // succeeds only if the focus really came back.
    QTest::keyClicks(v().focusWidget(), "1111");
    QTest::keyClick(v().focusWidget(), Qt::Key_Return);
    EXPECT_EQ(ctl.desbloqueos, 1);
}

TEST_F(Recuperacion, OtraNegativaDelServicioSeAvisa) {
    v().mostrar();
    romper_ajustes();
    // The password is right and the PINs are valid, so the damaged settings alone cause the
    // refusal. It arrives in a message box here, not on the PIN page.
    EXPECT_EQ(recuperar(bien, {"1111", "1111", "2222", "2222"}),
              "Configuración alterada · Escribe tu PIN de caja");
}

}  // namespace
}  // namespace tarvelinco::ventana_principal
