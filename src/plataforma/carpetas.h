#pragma once
// The user's folders as the Linux desktop names them (XDG base and user directories).
// Each call reads the environment anew; nothing is created on disk.

#include <filesystem>

namespace tarvelinco::carpetas {

// $HOME, else the home folder of the user's account entry. ErrorBusqueda when neither exists.
std::filesystem::path personal();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path datos_usuario();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path configuracion_usuario();
// XDG_DOCUMENTS_DIR of user-dirs.dirs in configuracion_usuario(), with "$HOME" expanded;
// ~/Documents when the file is missing, unreadable or names no usable folder.
std::filesystem::path documentos();
// `ruta` with its links resolved, its "." and ".." and doubled slashes gone and no trailing
// slash, as far as it exists (the rest as written): one folder, one spelling.
std::filesystem::path canonica(const std::filesystem::path& ruta);

}  // namespace tarvelinco::carpetas
