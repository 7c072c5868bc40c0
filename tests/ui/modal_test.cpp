// The modal-dialog driver itself: it keeps turning inside a modal run that a step opens, and
// an unexpected box ends the test with a failure that names it instead of hanging.

#include "ui/modal.h"

#include <QDialog>
#include <QMessageBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "ui/base/componentes.h"

namespace tarvelinco::prueba {
namespace {

using namespace std::chrono_literals;

TEST(Guion, UnPasoQueAbreOtroDialogoYEsperaSigueEnEse) {
    QDialog fuera;
    QString visto;
    Guion g;
    g.luego<QDialog>([&](QDialog* d) {
        ASSERT_EQ(d, &fuera);
        componentes::avisar(d, "dentro");  // runs its own modal loop before the step returns
        d->accept();
    });
    g.entendido([&](QMessageBox* m) {
        visto = m->text();
        EXPECT_EQ(m->parentWidget(), &fuera);
    });
    EXPECT_EQ(fuera.exec(), QDialog::Accepted);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(g.hechos(), 2);
    EXPECT_EQ(visto, "dentro");
}

// The box that nobody expects fails the test once the wait is over, with its class, title and
// text, and is closed so that the code under test goes on.
TEST(Guion, UnaCajaInesperadaFallaNombrandolaYSeCierra) {
    const auto inesperada = [] { componentes::avisar(nullptr, "Una caja que nadie espera"); };
    struct Caso {
        const char* nombre;
        std::function<void(Guion&)> pasos;
        std::function<void()> abrir;  // the code under test
        std::string falla;            // the part of the failure that names the box
        int hechos;
    };
    const Caso casos[] = {
        {"while a step waits for another dialog", [](Guion& g) { g.pin_caja("1234"); }, inesperada,
         "no modal tarvelinco::componentes::DialogoPin appeared for step 1; the active modal "
         "widget is QMessageBox \"Tarve Linco\": \"Una caja que nadie espera\"",
         0},
        {"after the last step", [](Guion& g) { g.entendido([](QMessageBox*) {}); },
         [&] {
             componentes::avisar(nullptr, "la esperada");
             inesperada();
         },
         "a modal widget opened after the last step; the active modal widget is QMessageBox "
         "\"Tarve Linco\": \"Una caja que nadie espera\"",
         1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        int hechos = -1;
        EXPECT_NONFATAL_FAILURE(
            {
                Guion g(300ms);
                c.pasos(g);
                c.abrir();  // returns: the driver closed the box
                hechos = g.hechos();
            },
            c.falla);
        EXPECT_EQ(hechos, c.hechos);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
