/*
 * Works out where the program keeps its data and backups. The lookups without arguments pass
 * COMPILADO to those taking a bool, which ask override_datos first and use the user's own folders
 * when it gives nothing.
 */
#include "constantes.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "plataforma/carpetas.h"

namespace tarvelinco::constantes {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> override_datos(bool compilado) {
    if (compilado) return std::nullopt;
    const char* v = std::getenv("TARVELINCO_DATOS");
    // An empty value counts as unset; as a path it would make the data files relative to the
    // working directory.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
}

}  // namespace

Rutas Rutas::en(const fs::path& carpeta) {
    return Rutas{.datos = carpeta,
                 .db = carpeta / "tarvelinco.db",
                 .llave = carpeta / "llave.dat",
                 .tickets = carpeta / "Tickets",
                 .auditoria = carpeta / "auditoria.log"};
}

fs::path carpeta_datos(bool compilado) {
    if (auto v = override_datos(compilado)) return *v;
    return carpetas::datos_usuario() / PRODUCTO;
}

fs::path carpeta_respaldos(bool compilado) {
    // With TARVELINCO_DATOS=/tmp/x this gives /tmp/x/Respaldos, so a development run's backups
    // stay out of Documents.
    if (auto v = override_datos(compilado)) return *v / "Respaldos";
    return carpeta_documentos() / PRODUCTO / "Respaldos";
}

fs::path carpeta_datos() { return carpeta_datos(COMPILADO); }

fs::path carpeta_documentos() { return carpetas::documentos(); }

fs::path carpeta_respaldos() { return carpeta_respaldos(COMPILADO); }

}  // namespace tarvelinco::constantes
