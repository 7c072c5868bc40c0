/*
 * Exercises the dialog that asks how much of a balance to pay: it takes the balance in centavos,
 * proposes it as text in whole pesos, and gives the accepted amount through pesos(). Because
 * exec() blocks, a test that runs it queues its keystrokes in a Guion first and reads the result
 * and pesos() after exec() returns. The cases follow one rule from both sides: a readable amount
 * closes the dialog, and an unreadable one leaves it open with an error.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>

#include "ui/base/componentes.h"
#include "ui/modal.h"
#include "ui/vistas/ventana_cobro.h"

namespace tarvelinco::ventana_cobro {
namespace {

using prueba::Guion;
using prueba::hijo;

// Its title, layout, labels and buttons ("Pagar" the default) are in the table of forma_test.cpp.
TEST(DialogoCuanto, EncimaDeTodoYSinPesosAlAbrir) {
    DialogoCuanto d(nullptr, 150000);
    EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(hijo<QLineEdit>(d, "monto")->placeholderText(), "$0");
    // The field is already filled with the balance here, so pesos() reports what was accepted, not
    // what is shown.
    EXPECT_EQ(d.pesos(), 0);
}

TEST(DialogoCuanto, SaldoEnPesosEnterosYTodoSeleccionado) {
    const struct {
        std::int64_t saldo;
        // Centavos are cut off, not rounded, as 150050 gives "1,500".
        const char* texto;
    } casos[] = {{99900, "999"}, {150000, "1,500"}, {150050, "1,500"}, {123456700, "1,234,567"}, {100, "1"}};
    for (const auto& c : casos) {
        DialogoCuanto d(nullptr, c.saldo);
        EXPECT_EQ(hijo<QLineEdit>(d, "monto")->text(), c.texto) << c.saldo;
        // With the whole proposal selected, the first key typed replaces it.
        EXPECT_EQ(hijo<QLineEdit>(d, "monto")->selectedText(), c.texto) << c.saldo;
    }
}

TEST(DialogoCuanto, EnterAlAbrirPagaTodoElSaldoEntero) {
    DialogoCuanto d(nullptr, 150050);
    Guion g;
    g.luego<DialogoCuanto>([](DialogoCuanto* w) { prueba::tecla(w, Qt::Key_Return); });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(d.pesos(), 1500);  // the 50 centavos stay owing
}

TEST(DialogoCuanto, TextosQueSonUnMonto) {
    for (const char* texto : {"$ 1,500", "1,500", "1500", "$1500"}) {
        // The proposal would read "9,000", so a result of 1500 can come only from the typed text.
        DialogoCuanto d(nullptr, 900000);
        Guion g;
        g.luego<DialogoCuanto>([&](DialogoCuanto* w) {
            prueba::escribir(w, "", texto);
            EXPECT_EQ(hijo<QLineEdit>(*w, "monto")->text(), texto);  // the field let it through as typed
            prueba::pulsar(w, "Pagar");
        });
        EXPECT_EQ(d.exec(), QDialog::Accepted) << texto;
        EXPECT_EQ(d.pesos(), 1500) << texto;
    }
}

TEST(DialogoCuanto, TextosQueNoSonUnMontoDejanElDialogoAbierto) {
    // "1,50" and "1,,000" break the grouping by thousands, while the last two hold no digits.
    for (const char* texto : {"1,50", "1,,000", "", "$"}) {
        DialogoCuanto d(nullptr, 150000);
        Guion g;
        g.luego<DialogoCuanto>([&](DialogoCuanto* w) {
            prueba::escribir(w, "", texto);
            prueba::pulsar(w, "Pagar");
            EXPECT_TRUE(w->isVisible()) << texto;
            EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Monto") << texto;
            EXPECT_EQ(hijo<QLineEdit>(*w, "monto")->text(), texto);
            // The refused press left the dialog open, so exec() would not return without this.
            prueba::pulsar(w, "Cancelar");
        });
        EXPECT_EQ(d.exec(), QDialog::Rejected) << texto;
        EXPECT_EQ(d.pesos(), 0) << texto;
    }
}

TEST(DialogoCuanto, EscRechaza) {
    DialogoCuanto d(nullptr, 150000);
    Guion g;
    g.luego<DialogoCuanto>([](DialogoCuanto* w) { prueba::tecla(w, Qt::Key_Escape); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(d.pesos(), 0);
}

}  // namespace
}  // namespace tarvelinco::ventana_cobro
