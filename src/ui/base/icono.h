#pragma once
// The program's icon, drawn at run time: a blue rounded square with a white "$", and in its
// alert variant a red dot over the top-right corner.

#include <QIcon>
#include <QPixmap>

#include <array>

namespace tarvelinco::icono {

// The sizes `icono` holds, in the order they are added.
inline constexpr std::array<int, 7> TAMANOS{16, 20, 24, 32, 48, 64, 256};

// The icon painted on a new tam × tam pixmap, transparent around it.
QPixmap pixmap(int tam, bool alerta = false);

// Every size of TAMANOS, painted anew on each call.
QIcon icono(bool alerta = false);

}  // namespace tarvelinco::icono
