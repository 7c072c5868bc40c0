// The new-PIN dialog and the PIN change of the settings dialog.

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/base/componentes.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/configuracion.h"
#include "ui/vistas/configuracion_pasos.h"

namespace tarvelinco::configuracion {
namespace {

using Pin = DialogoConfiguracion::Pin;
using prueba::escribir;
using prueba::Guion;
using prueba::hijo;
using prueba::pulsar;

// Eight digits, the longest PIN the dialog accepts, and different from both PINs the fixture
// starts with.
const std::string NUEVO = "31415926";

// Two fields that differ are reported as such even when one also breaks the length rule: "12"
// against "12345" says "No coinciden", not the 4 to 8 digits message. The length is judged once
// both agree, which is why two empty fields get the length message.
TEST(DialogoNuevoPin, CompararAntesQueLaRegla) {
    struct Caso {
        const char* p1;
        const char* p2;
        const char* error;  // empty: accepted
    };
    const std::vector<Caso> casos = {
        {"1234", "1243", "No coinciden"},
        {"12", "12345", "No coinciden"},
        {"", "", "PIN de 4 a 8 dígitos"},
        {"123", "123", "PIN de 4 a 8 dígitos"},
        {"1234", "1234", ""},
        {"12345678", "12345678", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.p1) + "/" + c.p2);
        DialogoNuevoPin d(nullptr, "PIN de caja");
        d.show();
        // A leftover text makes sure the message read below was written by this press.
        hijo<QLabel>(d, "error")->setText("antes");  // replaced at each press
        escribir(DialogoNuevoPinPrueba::p1(d), c.p1);
        escribir(DialogoNuevoPinPrueba::p2(d), c.p2);
        pulsar(&d, "Guardar");
        const bool aceptado = *c.error == '\0';
        // A QDialog's result starts as Rejected, so an open dialog and a cancelled one read the
        // same here. The visibility check on the next line tells them apart.
        EXPECT_EQ(d.result(), aceptado ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(d.isVisible(), !aceptado);
        if (!aceptado) {
            EXPECT_EQ(hijo<QLabel>(d, "error")->text(), QString::fromUtf8(c.error));
        }
    }
}

// Its title, layout, labels and buttons (none a default) are in the table of forma_test.cpp.
TEST(DialogoNuevoPin, CamposDePinYEnterNoPulsaNada) {
    // Both fields carry the object name "pin", so a search by name could not tell them apart. That
    // is why these tests reach them through p1() and p2().
    DialogoNuevoPin d(nullptr, "PIN de acceso");
    EXPECT_EQ(DialogoNuevoPinPrueba::p1(d)->objectName(), "pin");
    EXPECT_EQ(DialogoNuevoPinPrueba::p2(d)->objectName(), "pin");
    EXPECT_TRUE(DialogoNuevoPinPrueba::p1(d)->placeholderText().isEmpty());

    d.show();
    // The PINs match and have a valid length, so a press of "Guardar" would close the dialog. Its
    // staying open below therefore proves that Enter pressed nothing.
    escribir(DialogoNuevoPinPrueba::p1(d), "1234");
    escribir(DialogoNuevoPinPrueba::p2(d), "1234");
    for (auto* campo : {DialogoNuevoPinPrueba::p1(d), DialogoNuevoPinPrueba::p2(d)}) {
        campo->setFocus();
        // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them as
        // different keys, so both are tried in each field.
        QTest::keyClick(campo, Qt::Key_Return);
        QTest::keyClick(campo, Qt::Key_Enter);
    }
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(hijo<QLabel>(d, "error")->text().isEmpty());
}

// Keeps a settings dialog open over the configured service and runs PIN changes through it. The
// tests then ask the service which PINs it takes, so they check what was stored and not just what
// the dialogs said.
class CambioPin : public prueba::FixtureUi {
protected:
    void SetUp() override {
        FixtureUi::SetUp();
        secreto(NUEVO);
        // Built after the base SetUp, since it is handed the base fixture's comandos.
        _d = std::make_unique<DialogoConfiguracion>(nullptr, comandos);
        _d->show();
    }
    // Runs one change through both dialogs with the right cash PIN; returns the texts of the
    // message boxes that followed.
    std::vector<QString> cambiar(DialogoConfiguracion::Pin cual, const std::string& nuevo) {
        std::vector<QString> vistas;
        // The steps follow the order in which the windows open: the new PIN typed twice, the
        // current cash PIN, then the message box with the outcome. They are queued before
        // cambiar_pin, which opens those windows itself.
        Guion g;
        g.luego<DialogoNuevoPin>([&](DialogoNuevoPin* n) {
            titulos.push_back(n->windowTitle());
            escribir(DialogoNuevoPinPrueba::p1(*n), QString::fromStdString(nuevo));
            escribir(DialogoNuevoPinPrueba::p2(*n), QString::fromStdString(nuevo));
            pulsar(n, "Guardar");
        });
        g.luego<componentes::DialogoPin>([&](componentes::DialogoPin* p) {
            titulos.push_back(p->windowTitle());
            prueba::escribir_pin(p, prueba::PIN_CAJA);
        });
        g.entendido([&](QMessageBox* m) { vistas.push_back(m->text()); });
        prueba::cerrar_resto(g);
        DialogoConfiguracionPrueba::cambiar_pin(*_d, cual);
        EXPECT_EQ(g.pendientes(), 3);
        g.descartar();
        // The settings dialog stays open after a change, whether it was stored or refused.
        EXPECT_TRUE(_d->isVisible());
        return vistas;
    }
    // Whether the service takes `pin` through `verificar` (a wrong one raises PinIncorrecto).
    bool vale(void (servicio::Servicio::*verificar)(const std::string&), const std::string& pin) {
        // Just PinIncorrecto counts as a "no". Another exception escapes and fails the test, so a
        // broken service is not mistaken for a wrong PIN.
        try {
            (s().*verificar)(pin);
            return true;
        } catch (const servicio::PinIncorrecto&) {
            return false;
        }
    }
    bool acceso_vale(const std::string& pin) { return vale(&servicio::Servicio::verificar_pin_acceso, pin); }
    bool caja_vale(const std::string& pin) { return vale(&servicio::Servicio::verificar_pin_caja, pin); }

    // Window titles in the order the dialogs opened. They pile up over calls to cambiar(), so a
    // test that compares the whole list makes a single call.
    std::vector<QString> titulos;
    std::unique_ptr<DialogoConfiguracion> _d;
};

TEST_F(CambioPin, ElNuevoPinDeCajaReemplazaAlViejo) {
    EXPECT_EQ(cambiar(Pin::caja, NUEVO), std::vector<QString>{"Listo"});
    // The first title names the PIN being changed and the second the PIN that authorises it; for
    // the cash PIN they coincide.
    EXPECT_EQ(titulos, (std::vector<QString>{"PIN de caja", "PIN de caja"}));
    EXPECT_FALSE(caja_vale(prueba::PIN_CAJA));
    EXPECT_TRUE(caja_vale(NUEVO));
    EXPECT_TRUE(acceso_vale(prueba::PIN_ACCESO));
    // The audit line says that the PINs changed, without the value or which of the two it was.
    EXPECT_EQ(eventos("cambio configuracion"), std::vector<std::string>{"cambio configuracion campo=pines"});
}

// The cash PIN authorises the change even when the access PIN is the one replaced, and it stays
// valid afterwards.
TEST_F(CambioPin, ElNuevoPinDeAccesoPideElDeCaja) {
    EXPECT_EQ(cambiar(Pin::acceso, NUEVO), std::vector<QString>{"Listo"});
    EXPECT_EQ(titulos, (std::vector<QString>{"PIN de acceso", "PIN de caja"}));
    EXPECT_FALSE(acceso_vale(prueba::PIN_ACCESO));
    EXPECT_TRUE(acceso_vale(NUEVO));
    EXPECT_TRUE(caja_vale(prueba::PIN_CAJA));
}

// The two PINs must differ from each other, whichever of them is being changed, but a PIN may be
// replaced by its own current value.
TEST_F(CambioPin, IgualAlOtroSeRechazaIgualASiMismoSeAcepta) {
    struct Caso {
        DialogoConfiguracion::Pin cual;
        std::string nuevo;
        const char* mensaje;
    };
    const std::vector<Caso> casos = {
        {Pin::acceso, prueba::PIN_CAJA, "El PIN de caja debe ser distinto"},
        {Pin::caja, prueba::PIN_ACCESO, "El PIN de caja debe ser distinto"},
        {Pin::acceso, prueba::PIN_ACCESO, "Listo"},
        {Pin::caja, prueba::PIN_CAJA, "Listo"},
    };
    // The cases can share one service because none alters a PIN: the refused ones store nothing
    // and the accepted ones store the same value again. A case with a really new PIN would break
    // those that follow.
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.cual == Pin::acceso ? "acceso" : "caja") + " " + c.mensaje);
        EXPECT_EQ(cambiar(c.cual, c.nuevo), std::vector<QString>{QString::fromUtf8(c.mensaje)});
        EXPECT_TRUE(acceso_vale(prueba::PIN_ACCESO));
        EXPECT_TRUE(caja_vale(prueba::PIN_CAJA));
    }
    EXPECT_EQ(eventos("cambio configuracion").size(), 2u);  // only the two accepted
}

TEST_F(CambioPin, CancelarNoGuardaNiDiceNada) {
    {  // The cash-PIN prompt cancelled.
        Guion g;
        g.luego<DialogoNuevoPin>([](DialogoNuevoPin* n) {
            escribir(DialogoNuevoPinPrueba::p1(*n), QString::fromStdString(NUEVO));
            escribir(DialogoNuevoPinPrueba::p2(*n), QString::fromStdString(NUEVO));
            pulsar(n, "Guardar");
        });
        g.luego<componentes::DialogoPin>([](componentes::DialogoPin* p) { pulsar(p, "Cancelar"); });
        prueba::cerrar_resto(g);
        DialogoConfiguracionPrueba::cambiar_pin(*_d, Pin::caja);
        // Two steps done means the new PIN was entered and the prompt cancelled, with no message
        // box after them.
        EXPECT_EQ(g.hechos(), 2);
        g.descartar();
    }
    {  // The new-PIN dialog cancelled: no cash-PIN prompt.
        Guion g;
        g.luego<DialogoNuevoPin>([](DialogoNuevoPin* n) { pulsar(n, "Cancelar"); });
        prueba::cerrar_resto(g);
        DialogoConfiguracionPrueba::cambiar_pin(*_d, Pin::acceso);
        // One step done shows that cancelling here ends the change before the cash PIN is asked
        // for.
        EXPECT_EQ(g.hechos(), 1);
        g.descartar();
    }

    EXPECT_TRUE(caja_vale(prueba::PIN_CAJA));
    EXPECT_TRUE(acceso_vale(prueba::PIN_ACCESO));
    EXPECT_TRUE(eventos("cambio configuracion").empty());
}

}  // namespace
}  // namespace tarvelinco::configuracion
