/*
 * Tests the PIN prompt, both the DialogoPin dialog alone and con_pin_caja, which shows it, runs an
 * action with the PIN typed and returns the action's result or nothing. Because con_pin_caja
 * blocks until its dialogs are done, the tests first queue in a Guion the steps that will act on
 * each dialog, then make the call. What a step sees is copied to locals of the test and checked
 * once the call is back, and terminado() tells whether the queued steps were used up. The last
 * tests cover the digit filter and the prompt against the real service, with the clock moved by
 * hand.
 */
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/base/componentes.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"

namespace tarvelinco::componentes {
namespace {

using prueba::Guion;
using prueba::hijo;
using prueba::pulsar;

// Its title, layout, labels and buttons are in the table of tests/ui/vistas/forma_test.cpp.
TEST(DialogoPin, CampoOcultoYErrorVacio) {
    DialogoPin d(nullptr, "PIN de caja");
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(hijo<QLineEdit>(d, "pin")->objectName(), "pin");
    EXPECT_EQ(hijo<QLineEdit>(d, "pin")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(hijo<QLabel>(d, "error")->objectName(), "error");
    EXPECT_TRUE(hijo<QLabel>(d, "error")->text().isEmpty());
}

// A PIN of fewer than four digits leaves the prompt open, with no error text and no call of the
// action. The only way out of this script is the cancel button, which gives an empty result.
TEST(ConPinCaja, MenosDeCuatroDigitosNuncaLlamaALaAccion) {
    int llamadas = 0;
    Guion g;
    QString error;
    g.luego<DialogoPin>([&](DialogoPin* d) {
        // Each short text is sent both by the button and by Return, so that neither way gets round
        // the length check.
        for (const char* corto : {"", "1", "12", "123"}) {
            prueba::escribir(d, "pin", corto);
            pulsar(d, "Entrar");
            prueba::tecla(d, Qt::Key_Return);
        }
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(hijo<QLineEdit>(*d, "pin")->text(), "123");  // kept as typed
        // Copied here because the dialog belongs to the call and is not to be touched once that is
        // back.
        error = hijo<QLabel>(*d, "error")->text();
        pulsar(d, "Cancelar");
    });
    const auto r = con_pin_caja(nullptr, [&](const std::string&) { return ++llamadas; });
    EXPECT_TRUE(g.terminado());
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(llamadas, 0);
    EXPECT_TRUE(error.isEmpty());
}

// The field lets in only digits, but a text set from code is counted in characters, not in
// UTF-16 units: two emoji are four units and still too short.
TEST(DialogoPin, CuentaCaracteresNoUnidades) {
    // The last row tells the two counts apart at the limit: "12🦙" is four UTF-16 units but three
    // characters, so it is refused.
    const struct {
        QString texto;
        bool entra;
    } casos[] = {
        {QString::fromUtf8("🦙🦙"), false},
        {QString::fromUtf8("🦙🦙🦙"), false},
        {QString::fromUtf8("🦙🦙🦙🦙"), true},
        {QString::fromUtf8("12🦙"), false},
    };
    for (const auto& c : casos) {
        DialogoPin d(nullptr, "PIN de caja");
        // Lifts the field's own limits, so that only the prompt's count decides. The assertion
        // after setText makes sure that the field really holds the whole text.
        hijo<QLineEdit>(d, "pin")->setMaxLength(32767);
        hijo<QLineEdit>(d, "pin")->setValidator(nullptr);
        hijo<QLineEdit>(d, "pin")->setText(c.texto);
        ASSERT_EQ(hijo<QLineEdit>(d, "pin")->text(), c.texto);
        d.show();
        pulsar(&d, "Entrar");
        // The dialog is shown without exec, and its result is Rejected until something accepts it,
        // so a refused text simply leaves it as it was.
        EXPECT_EQ(d.result() == QDialog::Accepted, c.entra) << c.texto.toStdString();
    }
}

TEST(ConPinCaja, EnterConCuatroDigitosEntraYElResultadoVuelveTalCual) {
    Guion g;
    g.luego<DialogoPin>([](DialogoPin* d) {
        prueba::escribir(d, "pin", "1234");
        prueba::tecla(d, Qt::Key_Return);
    });
    std::string recibido;
    // Zero here and false below are results that a plain truth test would take for "no result",
    // hence has_value() is checked apart from the value.
    const std::optional<int> cero = con_pin_caja(nullptr, [&](const std::string& pin) {
        recibido = pin;
        return 0;
    });
    ASSERT_TRUE(cero.has_value());
    EXPECT_EQ(*cero, 0);
    EXPECT_EQ(recibido, "1234");

    g.pin_caja("12345678");
    // The action returns false only if all eight digits arrive; a PIN cut short would give true
    // and fail the test.
    const std::optional<bool> falso =
        con_pin_caja(nullptr, [](const std::string& pin) { return pin != "12345678"; });
    ASSERT_TRUE(falso.has_value());
    EXPECT_FALSE(*falso);
    EXPECT_TRUE(g.terminado());
}

// One single call goes through all three tries: a wrong PIN brings the prompt back, and the value
// of the third try is what the call returns.
TEST(ConPinCaja, DosIncorrectosYLuegoElBueno) {
    std::vector<std::string> intentos;
    std::vector<QString> errores_vistos;  // the error line and field as each try begins
    Guion g;
    for (const char* pin : {"1111", "2222", "3333"})
        g.luego<DialogoPin>([&, pin](DialogoPin* d) {
            // Joins error, field and focus in one string. "||foco" is no error, an empty field and
            // the focus in it; "PIN incorrecto||foco" shows that the wrong PIN was also wiped from
            // the field.
            errores_vistos.push_back(hijo<QLabel>(*d, "error")->text() + "|" +
                                     hijo<QLineEdit>(*d, "pin")->text() +
                                     (hijo<QLineEdit>(*d, "pin")->hasFocus() ? "|foco" : ""));
            prueba::escribir_pin(d, pin);
        });
    std::vector<bool> ocupado;  // whether the busy cursor showed at each check
    const auto r = con_pin_caja(
        nullptr,
        [&](const std::string& pin) {
            intentos.push_back(pin);
            ocupado.push_back(prueba::cursor_ocupado());
            if (pin != "3333") throw servicio::PinIncorrecto();
            return std::string("tercero");
        },
        "Exportar PDF");
    EXPECT_TRUE(g.terminado());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "tercero");
    EXPECT_EQ(intentos, (std::vector<std::string>{"1111", "2222", "3333"}));
    // Each check under the busy cursor; the prompt shown again (the Guion checks) and the end
    // without it.
    EXPECT_EQ(ocupado, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(prueba::cursor_ocupado());
    EXPECT_EQ(errores_vistos,
              (std::vector<QString>{"||foco", "PIN incorrecto||foco", "PIN incorrecto||foco"}));
}

TEST(ConPinCaja, CancelarTrasUnIncorrectoNoVuelveALlamar) {
    // Counted over both rounds, one closing the second prompt and one pressing Escape. Each round
    // may call the action once, for "1111", which makes two.
    int llamadas = 0;
    for (bool con_escape : {false, true}) {
        Guion g;
        g.pin_caja("1111");
        g.luego<DialogoPin>([con_escape](DialogoPin* d) {
            if (con_escape)
                prueba::tecla(d, Qt::Key_Escape);
            else
                prueba::cerrar(d);
        });
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void, and the result here has to be an optional int.
        const auto r = con_pin_caja(nullptr, [&](const std::string&) -> int {
            ++llamadas;
            throw servicio::PinIncorrecto();
        });
        EXPECT_TRUE(g.terminado());
        EXPECT_FALSE(r.has_value());
    }
    EXPECT_EQ(llamadas, 2);
}

// Refusals other than a wrong PIN end the call: one message box, no second prompt and an empty
// result.
TEST(ConPinCaja, RechazosSeMuestranYNoDevuelvenNada) {
    struct Caso {
        const char* nombre;
        std::function<int()> lanzar;
        QString mensaje;
    };
    // The wait is given in seconds and shown in minutes: 300 reads as 5 min, and 30 reads as 1
    // min, not 0.
    const Caso casos[] = {
        {"lock-out started", []() -> int { throw acceso::PinBloqueado(300); },
         "Demasiados intentos. Intenta en 5 min"},
        {"lock-out nearly over", []() -> int { throw acceso::PinBloqueado(30); },
         "Demasiados intentos. Intenta en 1 min"},
        {"later step refused", []() -> int { throw reglas::ReglaRota("monto_invalido", "Monto"); }, "Monto"},
        {"altered settings", []() -> int { throw servicio::ConfigAlterada(); },
         "Configuración alterada · Escribe tu PIN de caja"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        QWidget ventana;
        QWidget* padre_caja = nullptr;
        QString visto;
        Guion g;
        g.pin_caja("1234");
        g.entendido([&](QMessageBox* m) {
            visto = m->text();
            padre_caja = m->parentWidget();
        });
        const auto r = con_pin_caja(&ventana, [&](const std::string&) { return c.lanzar(); });
        EXPECT_TRUE(g.terminado());
        EXPECT_FALSE(r.has_value());
        EXPECT_EQ(visto, c.mensaje);
        // The box has to hang from the window the caller passed, not from the PIN dialog.
        EXPECT_EQ(padre_caja, &ventana);
    }
}

// An exception that is not one of the known refusals is neither shown nor swallowed: it leaves
// con_pin_caja with its type intact.
TEST(ConPinCaja, OtrosErroresLleganAlQueLlama) {
    Guion g;
    g.pin_caja("1234");
    EXPECT_THROW(con_pin_caja(nullptr, [](const std::string&) -> int { throw std::runtime_error("disco"); }),
                 std::runtime_error);
    EXPECT_TRUE(g.terminado());
}

TEST(SoloDigitos, QuitaTodoLoQueNoEsDigitoAscii) {
    // The "٤" is an Arabic-Indic digit, which Unicode also classes as a digit; it has to go,
    // leaving just the ASCII 1, 2, 3 and 4.
    EXPECT_EQ(solo_digitos("a1 2-3٤4"), "1234");
    EXPECT_EQ(solo_digitos("abc"), "");
    EXPECT_EQ(solo_digitos(""), "");
}

// With the real service: five wrong PINs start the lock-out, which the prompt reports and
// which holds even for the right PIN afterwards.
class PinCajaServicio : public prueba::FixtureUi {};

TEST_F(PinCajaServicio, QuintoFalloBloqueaYElBloqueoSeMuestra) {
    int comprobados = 0;
    auto accion = [&](const std::string& pin) {
        // Counted before the check, which throws on a wrong PIN, so failed tries count too.
        ++comprobados;
        s().verificar_pin_caja(pin);
        return true;
    };
    std::vector<QString> cajas;
    Guion g;
    // All five go into one call: the first four bring the prompt back, and the fifth ends it with
    // the lock-out message.
    for (const char* pin : {"0000", "0001", "0002", "0003", "0004"}) g.pin_caja(pin);
    g.entendido([&](QMessageBox* m) { cajas.push_back(m->text()); });
    EXPECT_FALSE(con_pin_caja(nullptr, accion).has_value());
    EXPECT_EQ(comprobados, 5);

    // Four of the five minutes have gone by, so the right PIN is still refused and the message
    // says 1 min.
    avanzar(std::chrono::minutes(4));
    g.pin_caja(prueba::PIN_CAJA);
    g.entendido([&](QMessageBox* m) { cajas.push_back(m->text()); });
    EXPECT_FALSE(con_pin_caja(nullptr, accion).has_value());
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(cajas, (std::vector<QString>{"Demasiados intentos. Intenta en 5 min",
                                           "Demasiados intentos. Intenta en 1 min"}));

    // Six minutes in all, past the five of the lock-out, so the same PIN now gets through.
    avanzar(std::chrono::minutes(2));
    g.pin_caja(prueba::PIN_CAJA);
    const auto r = con_pin_caja(nullptr, accion);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace tarvelinco::componentes
