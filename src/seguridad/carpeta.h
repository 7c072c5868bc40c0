#pragma once
// The private data folder: readable by the current user alone.

#include <filesystem>

namespace tarvelinco::carpeta {

// Creates `ruta` with its parents when needed, sets the process umask to 077 (new files 0600,
// new folders 0700) and sets the folder's mode to 0700 again on every call. Raises
// std::filesystem::filesystem_error when it cannot be created, and std::system_error when it
// is a symbolic link, not a folder, owned by another user, or cannot be made private.
void asegurar_carpeta_privada(const std::filesystem::path& ruta);

}  // namespace tarvelinco::carpeta
