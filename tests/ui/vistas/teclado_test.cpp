// Enter in the dialogs that end in a "Cancelar" row: it never presses "Cancelar", not even when
// that button has the focus; it presses the default button where the dialog has one, and no
// button of these dialogs becomes the default by taking the focus.

#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/base/componentes.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/configuracion.h"
#include "ui/vistas/dialogo_aviso.h"
#include "ui/vistas/dialogo_prestamo.h"
#include "ui/vistas/ventana_cobro.h"
#include "ui/vistas/ventana_principal.h"
#include "ui/vistas/visor_ticket.h"

namespace tarvelinco::prueba {
namespace {

class Teclado : public FixtureUi {
protected:
    void SetUp() override {
        FixtureUi::SetUp();
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);  // Tuesday, open
    }
};

TEST_F(Teclado, EnterNuncaPulsaCancelarYSoloElBotonPorDefectoLoToma) {
    struct Caso {
        const char* nombre;
        std::function<std::unique_ptr<QDialog>()> hacer;
        QString defecto;  // the default button's text; empty: Enter presses nothing
    };
    const Caso casos[] = {
        {"cash-PIN prompt", [] { return std::make_unique<componentes::DialogoPin>(nullptr, "PIN de caja"); },
         "Entrar"},
        {"PIN recovery", [] { return std::make_unique<ventana_principal::DialogoRecuperar>(nullptr); }, ""},
        {"new PIN", [] { return std::make_unique<configuracion::DialogoNuevoPin>(nullptr, "PIN de caja"); },
         ""},
        {"export password", [] { return std::make_unique<visor_ticket::DialogoContrasena>(nullptr); },
         "Guardar"},
        {"new loan", [this] { return std::make_unique<dialogo_prestamo::DialogoPrestamo>(nullptr, s()); },
         "Prestar"},
        {"client", [this] { return std::make_unique<dialogo_aviso::DialogoAviso>(nullptr, s()); }, ""},
        {"amount", [] { return std::make_unique<ventana_cobro::DialogoCuanto>(nullptr, 150000); }, "Pagar"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto d = c.hacer();
        d->show();
        QString defecto;
        QStringList pulsados;
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
            if (b->isDefault()) defecto += b->text();
            QObject::connect(b, &QPushButton::clicked, d.get(), [&pulsados, b] { pulsados << b->text(); });
        }
        EXPECT_EQ(defecto, c.defecto);

        QAbstractButton* cancelar = boton(d.get(), "Cancelar");
        ASSERT_NE(cancelar, nullptr);
        for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter}) {
            cancelar->setFocus();
            QTest::keyClick(cancelar, k);
        }
        EXPECT_TRUE(d->isVisible() || d->result() == QDialog::Accepted);  // never rejected
        EXPECT_FALSE(pulsados.contains("Cancelar"));
        if (c.defecto.isEmpty()) {
            EXPECT_TRUE(pulsados.isEmpty()) << pulsados.join(", ").toStdString();
        } else {
            ASSERT_FALSE(pulsados.isEmpty());
            for (const QString& p : pulsados) EXPECT_EQ(p, c.defecto);
        }
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
