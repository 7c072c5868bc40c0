// Windows that fit their screen under a real window manager, which tells a window's frame only
// once it has mapped the window: the frame lies inside the screen from the first show. Run by the
// pantalla_x11_* tests, each on an X desktop of its own.

#include "ui/base/pantalla.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>

namespace tarvelinco::pantalla {
namespace {

// The window's frame the first time the window system gives it, seen before the window's own
// fitting gets that event (installed after encajar, this filter runs first).
class PrimerMarco : public QObject {
public:
    explicit PrimerMarco(QWidget* w) : _w(w) { w->installEventFilter(this); }
    std::optional<QRect> primero;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        const QWindow* h = _w->windowHandle();
        if (primero || !h || !_w->isVisible()) return false;
        const QMargins m = h->frameMargins();
        if (!m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0)
            primero = _w->frameGeometry();
        return false;
    }

private:
    QWidget* _w;
};

TEST(EnX11, ElMarcoCabeDesdeLaPrimeraVez) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs X11 and a window manager (the pantalla_x11_* tests)";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Dialogs that Qt centres itself, as the first-run wizard, each the only window shown (no
    // other window tells the frame): larger than every screen, and one that fits.
    for (const QSize pedido : {QSize(9000, 9000), QSize(400, 300)}) {
        SCOPED_TRACE(pedido.width());
        auto w = std::make_unique<QDialog>();
        encajar(w.get(), {.inicial = pedido});
        PrimerMarco marco(w.get());
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return marco.primero.has_value(); }, 10000));
        EXPECT_TRUE(area.contains(*marco.primero))
            << "area " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height()
            << ", frame " << marco.primero->x() << "," << marco.primero->y() << " " << marco.primero->width()
            << "x" << marco.primero->height();
    }
}

}  // namespace
}  // namespace tarvelinco::pantalla
