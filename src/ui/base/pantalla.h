#pragma once
// Windows that fit the screen they open on. Each window asks for its own sizes; they are kept
// where they fit and bounded by the screen's work area (the screen without its panels, less the
// frame the window system draws) where they do not, and what then no longer fits scrolls.

#include <functional>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QScrollArea;
class QWidget;

namespace tarvelinco::pantalla {

// The sizes a window asks for. A side left at 0 asks nothing for that side: the window's
// layout (or Qt) decides it.
struct Medidas {
    QSize inicial = {};  // the size it opens with (a resize: the user may change it)
    QSize minimo = {};   // the size it cannot be made smaller than
    QSize fijo = {};     // a size the user cannot change
};

// The screen `ventana` opens on: a window with a parent opens over its parent's window, any
// other on its own screen. Nothing when the system has no screen.
QScreen* de(const QWidget* ventana);

// The frame the window system draws around `ventana`: its own once it has one, before that the
// widest frame of the windows already shown (the first window of a run knows none).
QMargins marco(const QWidget* ventana);

// The room `ventana` may take on its screen: the work area less its frame. An unbounded size
// when there is no screen.
QSize cabe(const QWidget* ventana);

// The top-left corner that puts `exterior` inside `area`, moved as little as possible; its
// top-left corner stays visible when it is larger than the area.
QPoint dentro(const QRect& exterior, const QRect& area);

// Gives `ventana` (a top-level window) its sizes, each bounded by what fits, and fits it again
// each time it is shown, on the screen it then opens on: a size the user left larger than
// that room shrinks, and a window (with its frame) that would stand out of the work area moves
// in. Once the window system has drawn its frame the first time, that is checked once more, and
// again once the window manager got through what the program had asked of it before.
// Its minimum is the larger of the one asked and what its layout needs, within the room: when
// its contents come to need more (an error line shown), the window grows where the screen has
// room, and what then no longer fits scrolls.
void encajar(QWidget* ventana, const Medidas& medidas);

// Puts a scroll area over the whole of `donde` (a window, or a page that fills one, with no
// layout yet) and returns the widget inside it, where the contents go. While the window is as
// large as they ask, it looks and sizes as if they sat on `donde` itself; when the screen leaves
// less room, the window takes only that and they scroll. The window's own encajar() has the
// area ask again when the window opens on its screen.
QWidget* desplazable(QWidget* donde);

// The same scroll area for one part of a window, to be put in its layout: it asks for its
// contents the room that the window leaves on the screen once `resto` (what the rest of the
// window takes beside it: margins, a row of buttons) is served, so the rest always stays whole.
QScrollArea* area_desplazable(std::function<QSize()> resto);

}  // namespace tarvelinco::pantalla
