#pragma once
// The program's fixed names and the folders it keeps its data and backups in.

#include <filesystem>
#include <string_view>

namespace tarvelinco::constantes {

inline constexpr std::string_view PRODUCTO = "Tarvelinco";
inline constexpr std::string_view NOMBRE_VISIBLE = "Tarve Linco";
inline constexpr std::string_view AUMID = "Brevantor.Tarvelinco";
inline constexpr std::string_view MUTEX = "Local\\Tarvelinco_8F2C";
inline constexpr std::string_view CANAL_IPC = "Tarvelinco_8F2C_ipc";
// True in release builds; only development builds honour TARVELINCO_DATOS.
#ifdef TARVELINCO_COMPILADO
inline constexpr bool COMPILADO = true;
#else
inline constexpr bool COMPILADO = false;
#endif

// The data folder: TARVELINCO_DATOS in a development build when set and not empty, else
// $XDG_DATA_HOME/Tarvelinco (~/.local/share/Tarvelinco).
std::filesystem::path carpeta_datos();
// The user's Documents folder.
std::filesystem::path carpeta_documentos();
// TARVELINCO_DATOS/Respaldos under the development override, else Documents/Tarvelinco/Respaldos.
std::filesystem::path carpeta_respaldos();

// The paths inside one data folder.
struct Rutas {
    std::filesystem::path datos;      // the folder itself
    std::filesystem::path db;         // tarvelinco.db
    std::filesystem::path llave;      // llave.dat, the wrapped master key
    std::filesystem::path tickets;    // Tickets, the receipt files
    std::filesystem::path auditoria;  // auditoria.log
    // Names only: creates and checks nothing.
    static Rutas en(const std::filesystem::path& carpeta);
};

// The same lookups for a chosen kind of build, so that both kinds can be exercised.
std::filesystem::path carpeta_datos(bool compilado);
std::filesystem::path carpeta_respaldos(bool compilado);

}  // namespace tarvelinco::constantes
