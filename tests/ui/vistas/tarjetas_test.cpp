// Card lists: clickable cards, emptying a list, and a card deleted by a refresh while the
// dialog its click opened is still running.

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/vistas/dialogo_aviso.h"
#include "ventana_principal_fixture.h"

namespace tarvelinco::ventana_principal {
namespace {

using prueba::Guion;

int clics_tras(const std::function<void(TarjetaClic&)>& accion) {
    QWidget fondo;
    fondo.resize(300, 300);
    auto* t = new TarjetaClic(&fondo);
    t->setGeometry(10, 10, 100, 50);
    fondo.show();
    int clics = 0;
    QObject::connect(t, &TarjetaClic::clic, [&] { ++clics; });
    accion(*t);
    // The click leaves through the event queue, never from inside the handler.
    EXPECT_EQ(clics, 0);
    QCoreApplication::processEvents();
    return clics;
}

TEST(TarjetaClic, SoloLaLiberacionIzquierdaEsUnClic) {
    struct Caso {
        Qt::MouseButton boton;
        int clics;
    };
    for (const Caso& caso : {Caso{Qt::LeftButton, 1}, Caso{Qt::RightButton, 0}, Caso{Qt::MiddleButton, 0}}) {
        SCOPED_TRACE(caso.boton);
        EXPECT_EQ(clics_tras([&](TarjetaClic& t) { QTest::mouseClick(&t, caso.boton); }), caso.clics);
    }
    // A press alone does nothing; a left press released outside the card still clicks (the
    // release goes to the widget that took the press).
    EXPECT_EQ(clics_tras([](TarjetaClic& t) { QTest::mousePress(&t, Qt::LeftButton); }), 0);
    EXPECT_EQ(clics_tras([](TarjetaClic& t) {
                  QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(5, 5));
                  QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(400, 250));
              }),
              1);
}

TEST(TarjetaClic, UnaTarjetaBorradaAntesDeQueSalgaElClicNoLoEmite) {
    int clics = 0;
    auto* t = new TarjetaClic;
    QObject::connect(t, &TarjetaClic::clic, [&] { ++clics; });
    QTest::mouseClick(t, Qt::LeftButton);
    delete t;
    QCoreApplication::processEvents();
    EXPECT_EQ(clics, 0);
}

// Its margins and spacing are in the table of forma_test.cpp.
TEST(ListaDesplazable, AjustableYVaciado) {
    auto [area, v] = lista_desplazable();
    std::unique_ptr<QScrollArea> dueno(area);
    EXPECT_TRUE(area->widgetResizable());
    EXPECT_EQ(v->parentWidget(), area->widget());
    ASSERT_EQ(v->count(), 1);
    EXPECT_NE(v->itemAt(0)->spacerItem(), nullptr);

    struct Caso {
        int tarjetas;
        int dejar;
        int quedan;
    };
    // Entries: the cards, then the stretch.
    for (const Caso& caso :
         {Caso{0, 1, 1}, Caso{3, 1, 1}, Caso{3, 0, 0}, Caso{3, 4, 4}, Caso{3, 9, 4}, Caso{2, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << caso.tarjetas << " cards, dejar " << caso.dejar);
        vaciar(v, 0);
        v->addStretch(1);
        std::vector<QPointer<QLabel>> puestas;
        for (int i = 0; i < caso.tarjetas; ++i) {
            auto* l = new QLabel(QString::number(i));
            v->insertWidget(v->count() - 1, l);
            puestas.emplace_back(l);
        }
        area->show();
        vaciar(v, caso.dejar);
        EXPECT_EQ(v->count(), caso.quedan);
        const int quitadas = caso.tarjetas + 1 - caso.quedan;
        for (int i = 0; i < caso.tarjetas; ++i) {
            ASSERT_TRUE(puestas[i]);  // destroyed only later, by the event loop
            if (i < quitadas) {
                EXPECT_TRUE(puestas[i]->isHidden());
                EXPECT_EQ(v->indexOf(puestas[i]), -1);
            } else {
                EXPECT_EQ(puestas[i]->parentWidget(), area->widget());
            }
        }
        if (caso.quedan > 0) {
            EXPECT_NE(v->itemAt(v->count() - 1)->spacerItem(), nullptr);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i < caso.tarjetas; ++i) EXPECT_EQ(puestas[i].isNull(), i < quitadas);
    }

    QVBoxLayout vacia;
    vaciar(&vacia, 0);
    EXPECT_EQ(vacia.count(), 0);
    quitar(nullptr);
}

class TarjetaBorrada : public prueba::FixtureVentana {};

// The client card's click opens the client dialog; while it waits, a timer refreshes the tab,
// which takes the card out and has the event loop destroy it. Under AddressSanitizer this shows
// that nothing touches the card once its handler returns.
TEST_F(TarjetaBorrada, UnRefrescoDuranteElDialogoDeSuClicNoRompeNada) {
    s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    auto& w = abierta(ventanas::Pestana::clientes);
    auto antes = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    ASSERT_EQ(antes.size(), 1u);
    QPointer<QWidget> vieja = antes[0];

    bool borrada_durante = false;
    Guion g;
    g.luego<dialogo_aviso::DialogoAviso>([&](dialogo_aviso::DialogoAviso* d) {
        // A write meanwhile (any will do) leaves the list out of date, so the refresh rebuilds it.
        s().marcar_visto(s().clientes().at(0).id);
        w.refrescar();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        borrada_durante = vieja.isNull();
        prueba::escribir(d, "", "Ofelia Ruiz Soto");
        prueba::pulsar(d, "Guardar");
    });
    QTest::mouseClick(vieja, Qt::LeftButton);
    ASSERT_TRUE(hasta([&] { return g.terminado(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(borrada_durante);
    EXPECT_TRUE(vieja.isNull());
    const auto despues = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    ASSERT_EQ(despues.size(), 1u);
    EXPECT_TRUE(textos(despues[0]).contains("Ofelia Ruiz Soto"));
    EXPECT_EQ(s().clientes().at(0).nombre, "Ofelia Ruiz Soto");
}

}  // namespace
}  // namespace tarvelinco::ventana_principal
