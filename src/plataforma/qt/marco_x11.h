#pragma once
// The frame an X11 window manager will draw around a window it has not mapped yet. Qt learns a
// window's frame only once the manager has put it in one, after the first show; a window placed
// and sized before that would stand out of the screen by its title bar. The window manager tells
// it beforehand when asked (_NET_REQUEST_FRAME_EXTENTS, answered in _NET_FRAME_EXTENTS).

#include <functional>
#include <optional>

#include <QMargins>

class QObject;
class QWindow;

namespace tarvelinco::marco_x11 {

// The frame the window manager says it will draw around `ventana` (its native window made),
// in the window's own (device-independent) pixels, rounded up. Nothing when the program does not
// run on X11, no window manager there offers the answer, or none came within about 100 ms.
std::optional<QMargins> anunciado(QWindow* ventana);

// Calls `hecho` from the event loop once the window manager has handled every request the
// program made before this call: a manager handles them in order, so once it answers a frame
// request made after them (for a window of this call's own, never mapped), the places and sizes
// it gave are what it will keep, and their events have reached the windows. Without an answer
// within `tope_ms`, or where no window manager offers it, `hecho` is called all the same, then
// or at once. Nothing is held meanwhile; nothing is called once `contexto` is gone.
void al_dia(QObject* contexto, std::function<void()> hecho, int tope_ms);

}  // namespace tarvelinco::marco_x11
