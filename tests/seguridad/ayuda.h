#pragma once
// Small helpers shared by the security tests.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errores.h"
#include "seguridad/cifrado.h"

namespace prueba {

inline tarvelinco::Bytes de_hex(const std::string& h) {
    tarvelinco::Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

inline tarvelinco::Bytes de_texto(const std::string& t) { return tarvelinco::Bytes(t.begin(), t.end()); }

// The reason loading the master key of `ruta` through `p` fails with, or "(sin error)".
inline std::string motivo_al_cargar(const std::filesystem::path& ruta,
                                    const tarvelinco::cifrado::Protector& p) {
    try {
        tarvelinco::cifrado::cargar_maestra(ruta, p);
    } catch (const tarvelinco::cifrado::ErrorCifrado& e) {
        return e.what();
    }
    return "(sin error)";
}

// A fresh folder under /tmp, removed when the holder dies.
struct CarpetaTemporal {
    std::filesystem::path ruta;
    CarpetaTemporal() {
        char plantilla[] = "/tmp/tl_seguridadXXXXXX";
        ruta = std::filesystem::path(::mkdtemp(plantilla));
    }
    ~CarpetaTemporal() {
        std::error_code ignorado;
        std::filesystem::remove_all(ruta, ignorado);
    }
};

// HOME and XDG_CONFIG_HOME pointed at a temporary folder, so no test touches the real ones.
struct EntornoTemporal : CarpetaTemporal {
    EntornoTemporal() {
        ::setenv("HOME", (ruta / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (ruta / "config").c_str(), 1);
    }
    void otro_usuario(const std::string& nombre) { ::setenv("XDG_CONFIG_HOME", (ruta / nombre).c_str(), 1); }
};

}  // namespace prueba
