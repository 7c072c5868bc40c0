// The real main window and collection windows under the real controller: a write in one window
// shows in the others at once, through the controller's one refresh, with no tick in between.

#include <QInputDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/base/componentes.h"
#include "ui/control/controlador_prueba.h"
#include "ui/modal.h"
#include "ui/vistas/ventana_cobro.h"
#include "ui/vistas/ventana_principal.h"
#include "ventana_principal_prueba.h"

namespace tarvelinco::prueba {
namespace {

class RefrescoPorElControlador : public FixtureControlador {
protected:
    void SetUp() override {
        FixtureControlador::SetUp();
        configurar();
        hora = tiempo::momento(2025, 3, 3, 11, 0, 0);  // a Monday, open
        construir([this](ventanas::Fabricas& f) {
            f.principal = [this](ventanas::Comandos& c) {
                auto p = ventana_principal::crear(c);
                real = dynamic_cast<ventana_principal::VentanaPrincipal*>(p.get());
                return p;
            };
            f.cobro = ventana_cobro::crear;
        });
        ASSERT_TRUE(real);
        // Unlocked on the Préstamos tab, as the user sees it; the tick never runs here.
        ctl->desbloquear();
        ctl->abrir(ventanas::Pestana::prestamos);
        ASSERT_FALSE(ctl->timer().isActive());
    }
    // What the loan cards of the Préstamos tab say, top first.
    QStringList saldos() const {
        QStringList t;
        for (int i = 0; i < ventana_principal::VentanaPrincipalPrueba::lista_prestamos(*real)->count(); ++i)
            if (QWidget* w =
                    ventana_principal::VentanaPrincipalPrueba::lista_prestamos(*real)->itemAt(i)->widget())
                for (auto* l : w->findChildren<QLabel*>())
                    if (l->text().startsWith("Debes ")) t << l->text();
        return t;
    }
    ventana_cobro::VentanaCobro& cobro(std::int64_t id) {
        return *dynamic_cast<ventana_cobro::VentanaCobro*>(ctl->cobros().at(id)->ventana());
    }

    ventana_principal::VentanaPrincipal* real = nullptr;
};

TEST_F(RefrescoPorElControlador, UnPagoParcialActualizaLaPestanaDePrestamosEnElActo) {
    const std::int64_t id = prestar(0);  // $100
    ctl->refrescar();
    ASSERT_EQ(saldos(), QStringList{"Debes $100"});
    ctl->mostrar_cobro(id);

    Guion g;
    g.pin_caja(PIN_CAJA);
    g.luego<ventana_cobro::DialogoCuanto>([](ventana_cobro::DialogoCuanto* d) {
        escribir(d, "", "40");
        pulsar(d, "Pagar");
    });
    pulsar(&cobro(id), "Pagar");
    EXPECT_TRUE(g.terminado());

    EXPECT_EQ(saldos(), QStringList{"Debes $60"});
    EXPECT_EQ(cobro(id).findChild<QLabel*>("deuda")->text(), "Debes $60");
}

TEST_F(RefrescoPorElControlador, UnaCorreccionEnLaPrincipalLlegaALaVentanaDeCobro) {
    const std::int64_t a = prestar(0), b = prestar(1);  // $100 each
    ctl->mostrar_cobro(a);
    ctl->mostrar_cobro(b);

    // Lowering one loan to zero settles it: its collection window closes by itself, the other
    // stays, and the settled loan leaves the list.
    Guion g;
    g.luego<QInputDialog>([](QInputDialog* d) {
        d->setTextValue("-100");
        d->accept();
    });
    g.luego<QInputDialog>([](QInputDialog* d) {
        d->setTextValue("pagó en efectivo");
        d->accept();
    });
    g.pin_caja(PIN_CAJA);
    ventana_principal::VentanaPrincipalPrueba::corregir(*real, a);
    EXPECT_TRUE(g.terminado());

    EXPECT_FALSE(ctl->cobros().contains(a));
    ASSERT_TRUE(ctl->cobros().contains(b));
    EXPECT_TRUE(cobro(b).isVisible());
    EXPECT_EQ(saldos(), QStringList{"Debes $100"});
}

}  // namespace
}  // namespace tarvelinco::prueba
