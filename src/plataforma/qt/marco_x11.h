#pragma once
// The frame an X11 window manager will draw around a window it has not mapped yet. Qt learns a
// window's frame only once the manager has put it in one, after the first show; a window placed
// and sized before that would stand out of the screen by its title bar. The window manager tells
// it beforehand when asked (_NET_REQUEST_FRAME_EXTENTS, answered in _NET_FRAME_EXTENTS).

#include <optional>

#include <QMargins>

class QWindow;

namespace tarvelinco::marco_x11 {

// The frame the window manager says it will draw around `ventana` (its native window made),
// in the window's own (device-independent) pixels, rounded up. Nothing when the program does not
// run on X11, no window manager there offers the answer, or none came within about 100 ms.
std::optional<QMargins> anunciado(QWindow* ventana);

}  // namespace tarvelinco::marco_x11
