#pragma once
// Start with the session, showing only the notification-area icon: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Tarvelinco.desktop, written only for an installed program. The
// argument that asks for that start is the command line's (ui/control/opciones), handed in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelinco::autoarranque {

// The autostart entry's path: configuracion_usuario()/autostart/Tarvelinco.desktop.
std::filesystem::path archivo();
// The running executable, absolute with links resolved.
std::filesystem::path programa();
// The install prefix the program was built for, links resolved.
std::filesystem::path prefijo();

// `programa` as one quoted argument of an Exec line: `"`, `` ` ``, `$` and `\` get a backslash
// inside the quotes, then every backslash is doubled (the string escape) and `%` is written
// `%%`. Nothing for a path that is not UTF-8 or holds a control character.
std::optional<std::string> argumento(const std::filesystem::path& programa);

// Writes the entry, which starts `programa` with the one argument `opcion` (the command line's
// tray-only start), when `compilado` and `programa` lies under `prefijo` and the file does not
// already hold exactly that text; otherwise touches nothing (also for a path no entry can
// name). The new file replaces the old one in one step. std::system_error or
// std::filesystem::filesystem_error when it cannot.
void asegurar(bool compilado, const std::filesystem::path& programa, const std::filesystem::path& prefijo,
              const std::filesystem::path& archivo, std::string_view opcion);
// asegurar for this build, this executable, its prefix and the user's autostart folder.
void asegurar_arranque_con_windows(std::string_view opcion);

}  // namespace tarvelinco::autoarranque
