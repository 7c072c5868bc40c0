#include "ui/base/pantalla.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "plataforma/qt/marco_x11.h"

namespace tarvelinco::pantalla {

namespace {

constexpr int SIN_TOPE = std::numeric_limits<int>::max() / 2;
// How long the check after the first frame waits for the window manager to get through the
// program's requests (a loaded machine, a session's first second): the interface goes on
// meanwhile. And how many times a check that moved the window is checked again.
constexpr int ESPERA_GESTOR_MS = 3000;
constexpr int REPASOS = 4;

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

    // The frame the window manager said it will draw around the window, while Qt knows none.
    const std::optional<QMargins>& anunciado() const { return _anunciado; }

protected:
    bool eventFilter(QObject* objeto, QEvent* e) override {
        if (objeto != _ventana) return false;
        if (e->type() == QEvent::Show) {
            // Before the window system maps it: its frame is its own only when it was shown
            // before; otherwise it is checked again once drawn. A dialog without a parent (the
            // first-run wizard) is centred on the screen by Qt itself right after this, in its own
            // show handling, where no frame is known yet: for it the window manager is asked for
            // the frame it will draw, so that the first placement already leaves room for it, and
            // its place is checked again when Qt has put it there. Other windows keep the place
            // the window manager gives them until their frame is drawn and checked.
            const bool propio = tiene_marco_propio(_ventana);
            const bool con_marco = !_ventana->windowFlags().testFlag(Qt::FramelessWindowHint);
            const bool suelto = !_ventana->parentWidget() && qobject_cast<QDialog*>(_ventana);
            _anunciado.reset();
            if (!propio && con_marco && suelto) _anunciado = marco_x11::anunciado(_ventana->windowHandle());
            encoger();
            colocar(exterior_al_mostrar());
            _al_centrarse = suelto && !_ventana->testAttribute(Qt::WA_Moved);
            _espera_marco = !propio && con_marco;
        } else if ((e->type() == QEvent::Move || e->type() == QEvent::ShowToParent) && _al_centrarse) {
            // Where Qt centred the dialog; or, when it stayed where it was, once it is shown.
            _al_centrarse = false;
            colocar_centrado();
        } else if (e->type() == QEvent::LayoutRequest && _ventana->isVisible()) {
            // The contents came to need another size (an error line shown): laid out first,
            // then the window grows to them where the screen has room, and stays on it.
            crecer();
        } else if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && _espera_marco &&
                   _ventana->isVisible() && tiene_marco_propio(_ventana)) {
            // Checked now, and again once the window manager got through what the program had
            // asked of it before: a slow manager may yet apply a place or a size asked while no
            // frame was known, after this check. Then no more: later moves are the user's, who
            // may well put the window half out.
            _espera_marco = false;
            _anunciado.reset();
            encoger();
            colocar(_ventana->frameGeometry());
            repasar(REPASOS);
        }
        return false;
    }

private:
    // The check once the window manager is up to date; a check that had to move or size the
    // window made a request of its own, which is followed the same way.
    void repasar(int quedan) {
        marco_x11::al_dia(
            this,
            [this, quedan] {
                if (!_ventana->isVisible()) return;
                const QRect antes = _ventana->frameGeometry();
                encoger();
                colocar(_ventana->frameGeometry());
                if (_ventana->frameGeometry() != antes && quedan > 1) repasar(quedan - 1);
            },
            ESPERA_GESTOR_MS);
    }

    void crecer() {
        for (QScrollArea* area : _ventana->findChildren<QScrollArea*>())
            if (auto* d = dynamic_cast<Desplazable*>(area); d && d->minimo_cambiado()) d->updateGeometry();
        if (QLayout* l = _ventana->layout()) l->activate();
        const QRect antes = _ventana->frameGeometry();
        limites();
        const QSize tope = _ventana->size().boundedTo(cabe(_ventana));
        if (tope != _ventana->size()) _ventana->resize(tope);
        if (_ventana->frameGeometry().size() != antes.size()) colocar(_ventana->frameGeometry());
    }

    // The window's limits and size within the room its screen leaves it.
    void encoger() {
        // What a scroll area over the window asks depends on the room: asked again, now that the
        // screen and the frame are known.
        for (QScrollArea* area : _ventana->findChildren<QScrollArea*>())
            if (dynamic_cast<Desplazable*>(area)) area->updateGeometry();
        if (QLayout* l = _ventana->layout()) {
            l->invalidate();
            l->activate();
        }
        limites();
        const QSize tamano = _ventana->size().boundedTo(cabe(_ventana));
        if (tamano != _ventana->size()) _ventana->resize(tamano);
    }

    // The window moved so that `exterior`, where its frame stands, lies in the work area, as
    // little as possible; move() puts the window's corner `desfase` away from the frame's.
    void colocar(const QRect& exterior, QPoint desfase = {}) {
        const QScreen* pantalla = de(_ventana);
        if (!pantalla) return;
        const QRect area = pantalla->availableGeometry();
        if (!area.contains(exterior)) _ventana->move(dentro(exterior, area) + desfase);
    }

    // Where it is before the window system maps it: pos() is the frame's corner once Qt knows
    // the frame, and when the place was given before the window was made (Qt then puts the
    // frame there).
    QRect exterior_al_mostrar() const {
        return QRect(_ventana->pos(), _ventana->size().grownBy(marco(_ventana)));
    }

    // Where Qt centred a dialog it shows: the place of its contents, with the frame (announced,
    // or that of the other windows) around them while Qt knows none.
    void colocar_centrado() {
        if (tiene_marco_propio(_ventana)) return colocar(exterior_al_mostrar());
        const QMargins m = marco(_ventana);
        const QPoint desfase(m.left(), m.top());
        colocar(QRect(_ventana->pos() - desfase, _ventana->size().grownBy(m)), desfase);
    }

    QWidget* _ventana;
    Medidas _medidas;
    std::optional<QMargins> _anunciado;
    bool _espera_marco = false;
    bool _al_centrarse = false;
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
    for (const QObject* hijo : propia->children())
        if (const auto* e = dynamic_cast<const Encaje*>(hijo); e && e->anunciado()) return *e->anunciado();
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
