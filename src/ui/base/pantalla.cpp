#include "ui/base/pantalla.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace tarvelinco::pantalla {

namespace {

constexpr int SIN_TOPE = std::numeric_limits<int>::max() / 2;

bool tiene_marco_propio(const QWidget* ventana) {
    const QWindow* w = ventana->windowHandle();
    if (!w) return false;
    // While the window system maps the window, Qt may report the frame less the whole window
    // (margins below zero): no frame known yet.
    const QMargins m = w->frameMargins();
    return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
}

// A scroll area that asks, of the window it fills (or of the page of it), the room its contents
// ask, within what fits the window on the screen: as large as the contents, no frame and no
// background of its own, it shows bars only when the window is smaller than the contents.
class Desplazable : public QScrollArea {
public:
    explicit Desplazable(QWidget* donde, std::function<QSize()> resto = {})
        : QScrollArea(donde), _resto(std::move(resto)) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // The keys move between the contents' own fields, as before: the area is no stop of
        // its own (it still brings the field that takes the focus into view).
        setFocusPolicy(Qt::NoFocus);
        auto* interior = new QWidget;
        setWidget(interior);
        viewport()->setAutoFillBackground(false);
        interior->setAutoFillBackground(false);
    }

    QSize sizeHint() const override {
        QSize s = widget()->sizeHint().expandedTo(widget()->minimumSize());
        if (widget()->hasHeightForWidth()) s.setHeight(widget()->heightForWidth(s.width()));
        return con_barras(s);
    }
    QSize minimumSizeHint() const override {
        _ultimo_minimo = con_barras(widget()->minimumSizeHint().expandedTo(widget()->minimumSize()));
        return _ultimo_minimo;
    }

    // Whether the room left to it changed since its window's layout last asked (the rest of the
    // window grew or shrank): then that layout has to ask again.
    bool minimo_cambiado() const {
        const QSize antes = _ultimo_minimo;
        return minimumSizeHint() != antes;
    }

protected:
    bool event(QEvent* e) override {
        const bool hecho = QScrollArea::event(e);
        // Its contents' layout changed: the window's layout asks again what it needs.
        if (e->type() == QEvent::LayoutRequest) updateGeometry();
        return hecho;
    }

private:
    // `contenido` within what fits, with room for the bar that a cut side brings: a bar across
    // the bottom takes height, a bar down the side takes width.
    QSize con_barras(QSize contenido) const {
        QSize tope = cabe(window());
        if (_resto) tope = (tope - _resto()).expandedTo(QSize(0, 0));
        QSize s = contenido;
        for (int vuelta = 0; vuelta < 2; ++vuelta) {
            if (contenido.height() > tope.height() || s.height() > tope.height())
                s.setWidth(contenido.width() + verticalScrollBar()->sizeHint().width());
            if (contenido.width() > tope.width() || s.width() > tope.width())
                s.setHeight(contenido.height() + horizontalScrollBar()->sizeHint().height());
        }
        return s.boundedTo(tope);
    }

    std::function<QSize()> _resto;
    mutable QSize _ultimo_minimo;
};

// Keeps a window's sizes within its screen each time it is shown.
class Encaje : public QObject {
public:
    explicit Encaje(QWidget* ventana) : QObject(ventana), _ventana(ventana) {
        _ventana->installEventFilter(this);
    }

    // The window's own, made the first time it is asked for.
    static Encaje* de_la_ventana(QWidget* ventana) {
        for (QObject* hijo : ventana->children())
            if (auto* e = dynamic_cast<Encaje*>(hijo)) return e;
        return new Encaje(ventana);
    }
    void pedir(const Medidas& medidas) { _medidas = medidas; }

    // The bounded sizes: the limits always, the initial size only when the window is made. A
    // minimum asked for is no excuse to squeeze the contents: where the layout needs more, the
    // minimum is that (Qt's own rule, which a minimum set by hand turns off).
    void limites() {
        const QSize c = cabe(_ventana);
        if (_medidas.fijo.width() > 0 && _medidas.fijo.height() > 0) {
            _ventana->setFixedSize(_medidas.fijo.boundedTo(c));
            return;
        }
        const QLayout* l = _ventana->layout();
        const QSize necesita = l ? l->totalMinimumSize() : QSize(0, 0);
        if (_medidas.minimo.width() > 0)
            _ventana->setMinimumWidth(
                std::min(std::max(_medidas.minimo.width(), necesita.width()), c.width()));
        if (_medidas.minimo.height() > 0)
            _ventana->setMinimumHeight(
                std::min(std::max(_medidas.minimo.height(), necesita.height()), c.height()));
    }
    void inicial() {
        limites();
        if (_medidas.inicial.width() > 0 && _medidas.inicial.height() > 0)
            _ventana->resize(_medidas.inicial.boundedTo(cabe(_ventana)));
    }

protected:
    bool eventFilter(QObject* objeto, QEvent* e) override {
        if (objeto != _ventana) return false;
        if (e->type() == QEvent::Show) {
            // Before the window system maps it: its frame is its own only when it was shown
            // before; otherwise it is checked again once the frame is drawn.
            ajustar(QRect(_ventana->pos(), _ventana->size().grownBy(marco(_ventana))));
            _espera_marco =
                !tiene_marco_propio(_ventana) && !_ventana->windowFlags().testFlag(Qt::FramelessWindowHint);
        } else if (e->type() == QEvent::LayoutRequest && _ventana->isVisible()) {
            // The contents came to need another size (an error line shown): laid out first,
            // then the window grows to them where the screen has room, and stays on it.
            crecer();
        } else if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && _espera_marco &&
                   _ventana->isVisible() && tiene_marco_propio(_ventana)) {
            // Once: later moves are the user's, who may well put the window half out.
            _espera_marco = false;
            ajustar(_ventana->frameGeometry());
        }
        return false;
    }

private:
    void crecer() {
        for (QScrollArea* area : _ventana->findChildren<QScrollArea*>())
            if (auto* d = dynamic_cast<Desplazable*>(area); d && d->minimo_cambiado()) d->updateGeometry();
        if (QLayout* l = _ventana->layout()) l->activate();
        const QRect antes = _ventana->frameGeometry();
        limites();
        const QSize tope = _ventana->size().boundedTo(cabe(_ventana));
        if (tope != _ventana->size()) _ventana->resize(tope);
        const QScreen* pantalla = de(_ventana);
        if (!pantalla || _ventana->frameGeometry().size() == antes.size()) return;
        const QRect area = pantalla->availableGeometry();
        if (!area.contains(_ventana->frameGeometry()))
            _ventana->move(dentro(_ventana->frameGeometry(), area));
    }

    void ajustar(const QRect& exterior) {
        // What a scroll area over the window asks depends on the room: asked again, now that the
        // screen and the frame are known.
        for (QScrollArea* area : _ventana->findChildren<QScrollArea*>())
            if (dynamic_cast<Desplazable*>(area)) area->updateGeometry();
        if (QLayout* l = _ventana->layout()) {
            l->invalidate();
            l->activate();
        }
        limites();
        const QSize antes = _ventana->size();
        const QSize tamano = antes.boundedTo(cabe(_ventana));
        if (tamano != antes) _ventana->resize(tamano);
        const QScreen* pantalla = de(_ventana);
        if (!pantalla) return;
        const QRect area = pantalla->availableGeometry();
        const QRect ajustado(exterior.topLeft(), exterior.size() - (antes - tamano));
        if (!area.contains(ajustado)) _ventana->move(dentro(ajustado, area));
    }

    QWidget* _ventana;
    Medidas _medidas;
    bool _espera_marco = false;
};

}  // namespace

QScreen* de(const QWidget* ventana) {
    const QWidget* propia = ventana->window();
    if (const QWidget* padre = propia->parentWidget()) return padre->window()->screen();
    if (QScreen* s = propia->screen()) return s;
    return QGuiApplication::primaryScreen();
}

QMargins marco(const QWidget* ventana) {
    const QWidget* propia = ventana->window();
    if (propia->windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
    if (tiene_marco_propio(propia)) return propia->windowHandle()->frameMargins();
    QMargins mayor;
    for (const QWindow* otra : QGuiApplication::topLevelWindows()) {
        if (!otra->isVisible() || (otra->type() != Qt::Window && otra->type() != Qt::Dialog)) continue;
        const QMargins m = otra->frameMargins();
        mayor = QMargins(std::max(mayor.left(), m.left()), std::max(mayor.top(), m.top()),
                         std::max(mayor.right(), m.right()), std::max(mayor.bottom(), m.bottom()));
    }
    return mayor;
}

QSize cabe(const QWidget* ventana) {
    const QScreen* pantalla = de(ventana);
    if (!pantalla) return {SIN_TOPE, SIN_TOPE};
    QSize c = pantalla->availableGeometry().size().shrunkBy(marco(ventana));
    // At a fractional scale the area and the frame are each rounded to whole points: a point
    // less keeps the rounding from pushing the frame a pixel past the screen's edge.
    const qreal escala = pantalla->devicePixelRatio();
    if (escala != std::floor(escala)) c -= QSize(1, 1);
    return c.expandedTo(QSize(0, 0));
}

QPoint dentro(const QRect& exterior, const QRect& area) {
    int x = exterior.x();
    int y = exterior.y();
    if (exterior.right() > area.right()) x -= exterior.right() - area.right();
    if (exterior.bottom() > area.bottom()) y -= exterior.bottom() - area.bottom();
    return {std::max(x, area.left()), std::max(y, area.top())};
}

void encajar(QWidget* ventana, const Medidas& medidas) {
    Encaje* e = Encaje::de_la_ventana(ventana);
    e->pedir(medidas);
    e->inicial();
}

QScrollArea* area_desplazable(std::function<QSize()> resto) {
    return new Desplazable(nullptr, std::move(resto));
}

QWidget* desplazable(QWidget* donde) {
    auto* v = new QVBoxLayout(donde);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* area = new Desplazable(donde);
    v->addWidget(area);
    return area->widget();
}

}  // namespace tarvelinco::pantalla
