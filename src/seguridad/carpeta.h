#pragma once
// The private data folder: readable by the current user alone.

#include <filesystem>
#include <system_error>

namespace tarvelinco::carpeta {

// The folder is a symbolic link, not a folder, or another user's: it is never used.
struct CarpetaAjena : std::system_error {
    using std::system_error::system_error;
};

// Creates `ruta` with its parents when needed, sets the process umask to 077 (new files 0600,
// new folders 0700) and sets the folder's mode to 0700 again on every call. Raises
// CarpetaAjena when it is a symbolic link, not a folder or owned by another user,
// std::filesystem::filesystem_error when it cannot be created, and std::system_error when it
// cannot be made private.
void asegurar_carpeta_privada(const std::filesystem::path& ruta);

}  // namespace tarvelinco::carpeta
