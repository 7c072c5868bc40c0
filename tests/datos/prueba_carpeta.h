#pragma once
// A temporary folder for one test, removed with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarvelinco::prueba {

class Carpeta {
public:
    Carpeta() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "tl_datosXXXXXX").string();
        _ruta = std::filesystem::path(::mkdtemp(plantilla.data()));
    }
    ~Carpeta() {
        std::error_code ignorado;
        std::filesystem::remove_all(_ruta, ignorado);
    }
    Carpeta(const Carpeta&) = delete;
    Carpeta& operator=(const Carpeta&) = delete;
    const std::filesystem::path& ruta() const { return _ruta; }
    std::filesystem::path operator/(const std::string& nombre) const { return _ruta / nombre; }

private:
    std::filesystem::path _ruta;
};

}  // namespace tarvelinco::prueba
