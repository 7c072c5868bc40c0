// Every window fits the screen it opens on, and every button in it can be clicked: scrolled into
// view where it sits in a scroll area, it lies whole inside the window, on the screen, and a
// click at its centre lands on it. Run on the test screen and, each as a test of its own, on
// 1280 x 800 at scale 1.5 and 2 and with a 150 % font setting, and on 1366 x 768 (CMakeLists).

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "asistente_prueba.h"
#include "ui/base/componentes.h"
#include "ui/base/pantalla.h"
#include "ui/fixture_ui.h"
#include "ui/vistas/configuracion.h"
#include "ui/vistas/dialogo_aviso.h"
#include "ui/vistas/dialogo_prestamo.h"
#include "ui/vistas/personas.h"
#include "ui/vistas/ventana_cobro.h"
#include "ventana_principal_fixture.h"
#include "visor_ticket_prueba.h"

namespace tarvelinco::prueba {
namespace {

// What the parents' edges leave visible of `w`, in its window's coordinates.
QRect visible_en_ventana(const QWidget* w) {
    const QWidget* ventana = w->window();
    QRect r(w->mapTo(ventana, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p && p != ventana; p = p->parentWidget())
        r &= QRect(p->mapTo(ventana, QPoint(0, 0)), p->size());
    return r & ventana->rect();
}

// Scrolls every area that holds `w`, the innermost first, until it shows `w`.
void traer_a_la_vista(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* a = qobject_cast<QScrollArea*>(p)) a->ensureWidgetVisible(w, 0, 0);
}

// Checks that the shown `ventana` fits its screen's work area with its frame and cannot be made
// larger than it, and that each button it shows can be clicked; returns those buttons' texts.
QStringList cabe_y_se_alcanza(QWidget* ventana) {
    QStringList vistos;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(ventana));
    QApplication::processEvents();
    const QRect area = ventana->screen()->availableGeometry();
    const QRect marco = ventana->frameGeometry();
    EXPECT_TRUE(area.contains(marco))
        << ventana->metaObject()->className() << " at " << marco.x() << "," << marco.y() << " "
        << marco.width() << "x" << marco.height() << " on " << area.width() << "x" << area.height();
    EXPECT_LE(ventana->minimumWidth(), area.width());
    EXPECT_LE(ventana->minimumHeight(), area.height());
    // Nothing squeezed below what it needs: what does not fit scrolls instead.
    const QSize necesita = ventana->layout()->minimumSize();
    EXPECT_TRUE(necesita.width() <= ventana->width() && necesita.height() <= ventana->height())
        << ventana->metaObject()->className() << " needs " << necesita.width() << "x" << necesita.height()
        << ", has " << ventana->width() << "x" << ventana->height();
    for (QPushButton* b : ventana->findChildren<QPushButton*>()) {
        if (b->window() != ventana || !b->isVisibleTo(ventana)) continue;
        vistos << b->text();
        traer_a_la_vista(b);
        const QRect entero(b->mapTo(ventana, QPoint(0, 0)), b->size());
        EXPECT_EQ(visible_en_ventana(b), entero) << "cut: " << b->text().toStdString();
        const QPoint centro = b->mapToGlobal(b->rect().center());
        EXPECT_TRUE(area.contains(centro)) << "off the screen: " << b->text().toStdString();
        const QWidget* bajo = QApplication::widgetAt(centro);
        EXPECT_TRUE(bajo == b || (bajo && b->isAncestorOf(bajo))) << "covered: " << b->text().toStdString();
    }
    EXPECT_FALSE(vistos.isEmpty()) << ventana->metaObject()->className();
    return vistos;
}

// The logical size of the screen the run asked for: TARVELINCO_PRUEBA_PANTALLA (the test
// program's 1920x1080 unless set) divided by QT_SCALE_FACTOR and by QT_FONT_DPI / 96.
TEST(EnPantallaPedida, LaPantallaEsLaQueSePidio) {
    int ancho = 1920, alto = 1080;
    if (const char* p = std::getenv("TARVELINCO_PRUEBA_PANTALLA")) {
        ASSERT_EQ(std::sscanf(p, "%dx%d", &ancho, &alto), 2);
    }
    double escala = 1;
    if (const char* f = std::getenv("QT_SCALE_FACTOR")) escala *= std::atof(f);
    if (const char* d = std::getenv("QT_FONT_DPI")) escala *= std::atof(d) / 96;
    const QSize logica = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_NEAR(logica.width(), ancho / escala, 1);
    EXPECT_NEAR(logica.height(), alto / escala, 1);
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), logica);
}

// ======== The main window

class EnPantalla : public FixtureVentana {
protected:
    void SetUp() override {
        FixtureVentana::SetUp();
        s().guardar_cliente("Zacarías Olmedo", "Firmar el contrato y traer copia de la credencial", 1);
        for (const auto& nombre : PERSONAS) s().prestar(persona(nombre), 1500, 2);
        tickets().generar_actual();
        // Every banner the controller knows, each a line above the tabs.
        ctl.fijos =
            std::vector<ventanas::Banner>{{"Registro alterado", "error"},
                                          {"Configuración alterada \u00b7 Escribe tu PIN de caja", "error"},
                                          {"Hora de la PC cambiada \u00b7 Escribe tu PIN de caja", "error"}};
    }
};

TEST_F(EnPantalla, LaPaginaDelPin) {
    v().mostrar();
    ASSERT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), ventana_principal::VentanaPrincipal::PIN);
    const QStringList b = cabe_y_se_alcanza(&v());
    EXPECT_TRUE(b.contains("Entrar") && b.contains("¿Olvidaste tu PIN?")) << b.join("|").toStdString();
    // The small page fits each screen as it is: no bars for the wider content page.
    for (const QScrollBar* barra : v().findChildren<QScrollBar*>()) EXPECT_FALSE(barra->isVisible());
}

TEST_F(EnPantalla, CadaPestanaConSusTarjetasYLosAvisos) {
    const struct {
        ventanas::Pestana pestana;
        QStringList botones;  // among those checked, besides the header's
    } casos[] = {
        {ventanas::Pestana::clientes, {"+ Nuevo aviso"}},
        {ventanas::Pestana::prestamos, {"+ Nuevo préstamo", "Pagar", "Corregir"}},
        {ventanas::Pestana::ticket, {"Ticket", "Verificar ticket"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.pestana);
        auto& w = abierta(c.pestana);
        ASSERT_EQ(VentanaPrincipalPrueba::pila(w)->currentIndex(),
                  ventana_principal::VentanaPrincipal::CONTENIDO);
        ASSERT_EQ(VentanaPrincipalPrueba::banners(w)->count(), 3);
        const QStringList b = cabe_y_se_alcanza(&w);
        auto* pagina = VentanaPrincipalPrueba::pila(w)->currentWidget()->findChild<QScrollArea*>(
            QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(pagina);
        // At its own size the page shows no bars of its own.
        if (w.size() == QSize(980, 700)) {
            EXPECT_FALSE(pagina->horizontalScrollBar()->isVisible() ||
                         pagina->verticalScrollBar()->isVisible());
        }
        // From a screen 1280 px wide at 150 % up, the header fits across: the page never scrolls
        // sideways, and "Configuración" keeps clear of the edge.
        if (w.screen()->availableGeometry().width() >= 853) {
            EXPECT_EQ(pagina->horizontalScrollBar()->maximum(), 0)
                << "the page needs " << pagina->widget()->minimumSizeHint().width()
                << " px, its window shows " << pagina->viewport()->width();
        }
        for (const QString& t : QStringList{"Clientes", "Préstamos", "Configuración"} + c.botones)
            EXPECT_TRUE(b.contains(t)) << t.toStdString() << " not among " << b.join("|").toStdString();
        w.hide();
    }
}

// ======== Dialogs and the collection windows

class EnPantallaDialogos : public FixtureUi {
protected:
    void SetUp() override {
        FixtureUi::SetUp();
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);
    }
};

TEST_F(EnPantallaDialogos, CadaDialogo) {
    const auto cliente = s().cliente(s().guardar_cliente("Zacarías Olmedo", "Firmar el contrato", 2));
    const std::string folio = tickets().generar_actual().at("folio");
    const struct {
        const char* que;
        std::function<std::unique_ptr<QWidget>()> hacer;
    } casos[] = {
        {"PIN recovery", [] { return std::make_unique<ventana_principal::DialogoRecuperar>(nullptr); }},
        {"new loan", [this] { return std::make_unique<dialogo_prestamo::DialogoPrestamo>(nullptr, s()); }},
        {"new client",
         [this] { return std::make_unique<dialogo_aviso::DialogoAviso>(nullptr, s(), std::nullopt); }},
        {"a client", [&] { return std::make_unique<dialogo_aviso::DialogoAviso>(nullptr, s(), cliente); }},
        {"people", [this] { return std::make_unique<personas::DialogoPersonas>(nullptr, s()); }},
        {"settings",
         [this] { return std::make_unique<configuracion::DialogoConfiguracion>(nullptr, comandos); }},
        {"new PIN",
         [] { return std::make_unique<configuracion::DialogoNuevoPin>(nullptr, "PIN de acceso"); }},
        {"cash PIN", [] { return std::make_unique<componentes::DialogoPin>(nullptr, "PIN de caja"); }},
        {"amount", [] { return std::make_unique<ventana_cobro::DialogoCuanto>(nullptr, 150000); }},
        {"export password", [] { return std::make_unique<visor_ticket::DialogoContrasena>(nullptr); }},
        {"viewer",
         [&] {
             FugaDeQt vista_pdf;
             return std::make_unique<visor_ticket::VisorTicket>(nullptr, tickets(), folio);
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        auto w = c.hacer();
        w->show();
        cabe_y_se_alcanza(w.get());
    }
}

TEST_F(EnPantallaDialogos, LasVentanasDeCobroUnaTrasOtra) {
    // Each further window stands 28 px lower and to the right, until the screen's edge.
    const std::int64_t id = s().prestar(persona(PERSONAS[0]), 1500, 2);
    std::vector<std::unique_ptr<ventana_cobro::VentanaCobro>> abiertas;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        abiertas.push_back(std::make_unique<ventana_cobro::VentanaCobro>(comandos, id));
        abiertas.back()->mostrar(i);
        const QStringList b = cabe_y_se_alcanza(abiertas.back().get());
        EXPECT_EQ(b, (QStringList{"Posponer", "Pagar"}));
    }
}

// ======== The first-run wizard

using EnPantallaAsistente = FixtureAsistente;

// Each page refused as a user would have it refused: the error line then holds its message.
void rechazar(AsistenteInicial& w, int pagina) {
    switch (pagina) {
        case 0:
            for (QCheckBox* d : AsistenteInicialPrueba::dias(w)) d->setChecked(false);
            break;
        case 1:
            // The spin box's range keeps its check from refusing: the line is filled as a
            // refusal fills it, with the wizard's longest message.
            hijo<QLabel>(w, "error")->setText("El PIN de caja debe ser distinto");
            return;
        case 2: break;  // nobody listed yet
        case 3: hijo<QLineEdit>(w, "tope")->setText("5,00"); break;
        case 4: llenar(w, 4, ACCESO, CAJA); break;
        case 5: llenar(w, 5, ACCESO, ACCESO); break;
        case 6: llenar(w, 6, "corta", "corta"); break;
    }
    hijo<QPushButton>(w, "siguiente")->click();
}

// On every page, with and without an error line, the buttons lie whole on the screen and take a
// click; the error line shows whole above them. Where the screen has room the window grows to
// its contents: a scroll bar shows only on a window as large as the screen lets it be.
TEST_F(EnPantallaAsistente, CadaPaginaConYSinError) {
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        auto w = asistente([](QWidget*) { return false; });
        w->show();
        hasta(*w, i);
        for (const bool con_error : {false, true}) {
            SCOPED_TRACE(con_error ? "with an error line" : "without");
            if (con_error) {
                rechazar(*w, i);
                ASSERT_EQ(pagina(*w), i);
                QLabel* error = hijo<QLabel>(*w, "error");
                ASSERT_FALSE(error->text().isEmpty());
                QApplication::processEvents();
                const QRect linea(error->mapTo(w.get(), QPoint(0, 0)), error->size());
                EXPECT_EQ(visible_en_ventana(error), linea);
                EXPECT_GE(error->height(), error->heightForWidth(error->width()))
                    << error->text().toStdString();
            }
            const QStringList b = cabe_y_se_alcanza(w.get());
            EXPECT_TRUE(b.contains(i == 6 ? "Guardar" : "Siguiente")) << b.join("|").toStdString();
            EXPECT_EQ(b.contains("Restaurar respaldo"), i == 0) << b.join("|").toStdString();
            EXPECT_EQ(b.contains("‹"), i > 0) << b.join("|").toStdString();
            const QSize sitio = pantalla::cabe(w.get());
            for (const QScrollBar* barra : w->findChildren<QScrollBar*>()) {
                // Those of the window's scroll area; the list of names scrolls on its own.
                const QWidget* dueno = barra->parentWidget();
                while (dueno && !qobject_cast<const QAbstractScrollArea*>(dueno))
                    dueno = dueno->parentWidget();
                if (!barra->isVisible() || !qobject_cast<const QScrollArea*>(dueno)) continue;
                if (barra->orientation() == Qt::Vertical)
                    EXPECT_GE(w->height(), sitio.height()) << "scrolls, though the screen has room";
                else
                    EXPECT_GE(w->width(), sitio.width()) << "scrolls sideways, though the screen has room";
            }
            // The buttons stay outside what scrolls: no scrolling brings them or takes them away.
            for (QPushButton* boton : {hijo<QPushButton>(*w, "siguiente"), hijo<QPushButton>(*w, "atras")})
                for (QWidget* p = boton->parentWidget(); p; p = p->parentWidget())
                    EXPECT_FALSE(qobject_cast<QScrollArea*>(p)) << boton->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
