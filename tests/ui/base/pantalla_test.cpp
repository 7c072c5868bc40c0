// Windows that fit their screen: the room a window may take, the sizes it keeps or gives up, the
// move back inside, and the scroll area that looks like no scroll area where everything fits.

#include "ui/base/pantalla.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tarvelinco::pantalla {
namespace {

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// The room of a window on the test screen with frame `m`: the work area less the frame, and a
// point less at a fractional scale, where the rounding of each to whole points could otherwise
// push the frame a pixel out.
QSize sitio(QMargins m = {}) {
    const qreal escala = QGuiApplication::primaryScreen()->devicePixelRatio();
    return area().size().shrunkBy(m) - (escala == std::floor(escala) ? QSize(0, 0) : QSize(1, 1));
}

// Shown and mapped by the platform, so that its frame is its own.
void mostrar(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

TEST(Pantalla, DentroMueveLoMenosPosible) {
    const QRect a(0, 30, 1280, 770);  // a panel along the top
    struct Caso {
        const char* que;
        QRect exterior;
        QPoint esquina;
    } casos[] = {
        {"inside: stays", {100, 100, 400, 300}, {100, 100}},
        {"past the right edge", {1000, 100, 400, 300}, {880, 100}},
        {"past the bottom", {100, 600, 400, 300}, {100, 500}},
        {"past both", {1200, 700, 400, 300}, {880, 500}},
        {"left of and above the area", {-50, 0, 400, 300}, {0, 30}},
        {"taller than the area: its top stays visible", {100, 100, 400, 900}, {100, 30}},
        {"larger than the area", {300, 300, 1500, 900}, {0, 30}},
        {"exactly the area", {0, 30, 1280, 770}, {0, 30}},
    };
    for (const auto& c : casos) EXPECT_EQ(dentro(c.exterior, a), c.esquina) << c.que;
}

TEST(Pantalla, CabeElAreaDeTrabajoMenosElMarco) {
    QWidget primera;
    // No window shown yet: no frame is known.
    EXPECT_EQ(marco(&primera), QMargins());
    EXPECT_EQ(de(&primera), QGuiApplication::primaryScreen());
    EXPECT_EQ(cabe(&primera), sitio());

    mostrar(primera);
    const QMargins propio = primera.windowHandle()->frameMargins();
    ASSERT_FALSE(propio.isNull()) << "the offscreen platform draws a frame";
    EXPECT_EQ(marco(&primera), propio);
    EXPECT_EQ(cabe(&primera), sitio(propio));

    // A window not yet shown takes the frame of those shown; its dialog opens on its screen.
    QWidget segunda;
    EXPECT_EQ(marco(&segunda), propio);
    EXPECT_EQ(cabe(&segunda), sitio(propio));
    QWidget dialogo(&primera, Qt::Dialog);
    EXPECT_EQ(de(&dialogo), primera.screen());
    // A frameless window has no frame to leave room for.
    QWidget sin_marco(nullptr, Qt::FramelessWindowHint);
    EXPECT_EQ(cabe(&sin_marco), sitio());
}

TEST(Pantalla, LasMedidasSeGuardanDondeCabenYSeRecortanDondeNo) {
    QWidget referencia;
    const QSize c = cabe(&referencia);
    struct Caso {
        const char* que;
        Medidas pedidas;
        QSize tamano, minimo, maximo;
    } casos[] = {
        {"all fits",
         {.inicial = {300, 200}, .minimo = {200, 100}},
         {300, 200},
         {200, 100},
         {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {"larger than the screen",
         {.inicial = {9000, 7000}, .minimo = {8000, 6000}},
         c,
         c,
         {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {"only too wide",
         {.inicial = {9000, 200}, .minimo = {8000, 100}},
         {c.width(), 200},
         {c.width(), 100},
         {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {"a minimum width alone", {.minimo = {380, 0}}, {}, {380, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {"a fixed size that fits", {.fijo = {420, 260}}, {420, 260}, {420, 260}, {420, 260}},
        {"a fixed size too tall",
         {.fijo = {420, 9000}},
         {420, c.height()},
         {420, c.height()},
         {420, c.height()}},
    };
    for (const auto& k : casos) {
        SCOPED_TRACE(k.que);
        QWidget w;
        encajar(&w, k.pedidas);
        if (k.tamano.isValid()) {
            EXPECT_EQ(w.size(), k.tamano);
        }
        EXPECT_EQ(w.minimumSize(), k.minimo);
        EXPECT_EQ(w.maximumSize(), k.maximo);
    }
}

TEST(Pantalla, AlMostrarseVuelveACaberYSeMueveDentro) {
    QWidget w;
    encajar(&w, {.inicial = {300, 200}, .minimo = {200, 100}});
    // Made larger than the screen and moved off its corner while hidden.
    w.resize(9000, 9000);
    w.move(area().right() - 50, area().bottom() - 50);
    mostrar(w);
    EXPECT_LE(w.width(), cabe(&w).width());
    EXPECT_LE(w.height(), cabe(&w).height());
    EXPECT_TRUE(area().contains(w.frameGeometry())) << w.frameGeometry().x() << "," << w.frameGeometry().y();

    // A move of a window already shown is the user's: it stays where it was put.
    const QPoint fuera(area().right() - 100, area().top() + 10);
    w.move(fuera);
    QApplication::processEvents();
    EXPECT_EQ(w.pos(), fuera);

    // Shown again, it fits again.
    w.hide();
    mostrar(w);
    EXPECT_TRUE(area().contains(w.frameGeometry()));
}

// Contents of a window: a heading, a block of the given size and a button below it.
QPushButton* llenar(QWidget* donde, QSize bloque) {
    auto* v = new QVBoxLayout(donde);
    v->setContentsMargins(24, 22, 24, 22);
    v->addWidget(new QLabel("Encabezado"));
    auto* b = new QWidget;
    b->setMinimumSize(bloque);
    v->addWidget(b, 1);
    auto* boton = new QPushButton("Guardar");
    v->addWidget(boton, 0, Qt::AlignRight);
    return boton;
}

TEST(Pantalla, DesplazableNoSeNotaDondeTodoCabe) {
    QWidget directo, envuelto;
    QPushButton* b1 = llenar(&directo, {300, 200});
    QWidget* interior = desplazable(&envuelto);
    QPushButton* b2 = llenar(interior, {300, 200});
    directo.layout()->activate();
    envuelto.layout()->activate();
    EXPECT_EQ(envuelto.minimumSize(), directo.minimumSize());
    EXPECT_EQ(envuelto.sizeHint(), directo.sizeHint());

    for (QWidget* w : {&directo, &envuelto}) {
        w->resize(400, 300);
        mostrar(*w);
    }
    EXPECT_EQ(b2->mapTo(&envuelto, QPoint(0, 0)), b1->mapTo(&directo, QPoint(0, 0)));
    EXPECT_EQ(b2->size(), b1->size());
    auto* area_d = envuelto.findChild<QScrollArea*>();
    ASSERT_TRUE(area_d);
    EXPECT_FALSE(area_d->verticalScrollBar()->isVisible());
    EXPECT_FALSE(area_d->horizontalScrollBar()->isVisible());
    EXPECT_EQ(area_d->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(area_d->focusPolicy(), Qt::NoFocus) << "no extra stop for Tab";
}

TEST(Pantalla, DesplazableCabeYDesplazaLoQueNoCabe) {
    QWidget w;
    encajar(&w, {.inicial = {9000, 9000}});
    QPushButton* guardar = llenar(desplazable(&w), {3000, 3000});
    w.layout()->activate();
    EXPECT_LE(w.minimumWidth(), cabe(&w).width());
    EXPECT_LE(w.minimumHeight(), cabe(&w).height());
    mostrar(w);
    EXPECT_TRUE(area().contains(w.frameGeometry()));
    auto* a = w.findChild<QScrollArea*>();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->verticalScrollBar()->isVisible());
    EXPECT_TRUE(a->horizontalScrollBar()->isVisible());
    EXPECT_GE(a->widget()->height(), 3000) << "the contents keep their size and scroll";

    // The button at the bottom right comes into view.
    a->ensureWidgetVisible(guardar, 0, 0);
    const QRect en_vista(guardar->mapTo(a->viewport(), QPoint(0, 0)), guardar->size());
    EXPECT_TRUE(a->viewport()->rect().contains(en_vista));
}

// A window that asked for a minimum grows when its contents come to need more (a message shown
// under its fields), as far as the screen lets it; then a part of it scrolls, and the rest stays.
TEST(Pantalla, CreceConLoQueNecesitaHastaDondeCabe) {
    QWidget w;
    encajar(&w, {.minimo = {300, 120}});
    auto* capa = new QVBoxLayout(&w);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);
    auto* lineas = new QLabel;
    // The rest of the window: the button's 40 px.
    QScrollArea* partes = area_desplazable([] { return QSize(0, 40); });
    auto* interior = new QVBoxLayout(partes->widget());
    interior->setContentsMargins(0, 0, 0, 0);
    interior->addWidget(lineas);
    capa->addWidget(partes, 1);
    auto* pie = new QPushButton("Guardar");
    pie->setFixedHeight(40);
    capa->addWidget(pie);
    mostrar(w);
    EXPECT_EQ(w.height(), 120);

    lineas->setText(QString("línea\n").repeated(12));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(w.height(), capa->totalMinimumSize().height());
    EXPECT_GT(w.height(), 120);
    EXPECT_FALSE(partes->verticalScrollBar()->isVisible());
    EXPECT_TRUE(area().contains(w.frameGeometry()));

    lineas->setText(QString("línea\n").repeated(500));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(w.height(), cabe(&w).height());
    EXPECT_TRUE(partes->verticalScrollBar()->isVisible());
    EXPECT_TRUE(area().contains(w.frameGeometry()));
    const QRect boton(pie->mapTo(&w, QPoint(0, 0)), pie->size());
    EXPECT_TRUE(w.rect().contains(boton)) << "the button below what scrolls stays whole";
}

}  // namespace
}  // namespace tarvelinco::pantalla
