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
        ruta_ = std::filesystem::path(::mkdtemp(plantilla.data()));
    }
    ~Carpeta() {
        std::error_code ignorado;
        std::filesystem::remove_all(ruta_, ignorado);
    }
    Carpeta(const Carpeta&) = delete;
    Carpeta& operator=(const Carpeta&) = delete;
    const std::filesystem::path& ruta() const { return ruta_; }
    std::filesystem::path operator/(const std::string& nombre) const { return ruta_ / nombre; }

private:
    std::filesystem::path ruta_;
};

}  // namespace tarvelinco::prueba
