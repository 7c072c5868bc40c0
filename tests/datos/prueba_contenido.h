#pragma once
// Opened backups for tests: a backup file opened into a folder of its own, or one made by hand
// from an image and receipts, laid out as respaldo::abrir lays them out.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "datos/respaldo.h"
#include "plataforma/archivos.h"

namespace tarvelinco::prueba {

// A fresh name under the temporary folder, free at the moment it is returned.
inline std::filesystem::path nombre_libre(const char* prefijo) {
    std::string plantilla =
        (std::filesystem::temp_directory_path() / (std::string(prefijo) + "XXXXXX")).string();
    if (!::mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
    ::rmdir(plantilla.c_str());
    return plantilla;
}

// `ruta` opened into a folder of its own, which the record removes when it dies.
inline respaldo::Contenido abrir_aparte(const std::filesystem::path& ruta, const std::string& contrasena) {
    return respaldo::abrir(ruta, contrasena, nombre_libre("tl_abierto"));
}

// What respaldo::abrir would have made of a backup holding these members.
inline respaldo::Contenido contenido_de(Bytes maestra, const Bytes& imagen,
                                        const std::map<std::string, Bytes>& recibos = {}) {
    const std::filesystem::path carpeta = nombre_libre("tl_abierto");
    std::filesystem::create_directories(carpeta / "Tickets");
    archivos::escribir_atomico(carpeta / "tarvelinco.db", imagen);
    std::map<std::string, std::filesystem::path> tickets;
    for (const auto& [nombre, datos] : recibos) {
        tickets[nombre] = carpeta / "Tickets" / nombre;
        if (nombre.find('/') == std::string::npos) archivos::escribir_atomico(tickets[nombre], datos);
    }
    return respaldo::Contenido(std::move(maestra), carpeta / "tarvelinco.db", std::move(tickets), carpeta);
}

}  // namespace tarvelinco::prueba
