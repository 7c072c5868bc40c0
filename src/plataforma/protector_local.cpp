#include "plataforma/protector_local.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "plataforma/archivos.h"
#include "plataforma/carpetas.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::protector_local {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t LARGO_LLAVE_USUARIO = 32;

using cifrado::Borrado;

// The user key as stored; raises std::system_error when it is missing or is not a key.
Bytes leer_llave(const fs::path& ruta) {
    Bytes llave;
    try {
        llave = archivos::leer(ruta, 4096);
    } catch (const ErrorValor&) {
        throw std::system_error(EINVAL, std::generic_category(), "llave de usuario dañada");
    }
    if (llave.size() != LARGO_LLAVE_USUARIO) {
        cifrado::borrar(llave);
        throw std::system_error(EINVAL, std::generic_category(), "llave de usuario dañada");
    }
    return llave;
}

Bytes crear_llave(const fs::path& ruta) {
    const fs::path carpeta = ruta.parent_path();
    fs::create_directories(carpeta);
    if (::chmod(carpeta.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod carpeta de la llave de usuario");
    Bytes llave = cifrado::aleatorios(LARGO_LLAVE_USUARIO);
    archivos::escribir_atomico(ruta, llave);  // the temporary is created 0600
    return llave;
}

}  // namespace

ProtectorLocal::ProtectorLocal(Bytes entropia)
    : entropia_(std::move(entropia)), ruta_llave_(carpetas::configuracion_usuario() / "Tarvelinco" / "protector.key") {}

Bytes ProtectorLocal::proteger(const Bytes& datos) const {
    Bytes llave;
    try {
        llave = leer_llave(ruta_llave_);
    } catch (const std::system_error& e) {
        // Only a key that is not there yet is made; a damaged one is reported, never replaced,
        // since every key file wrapped with it would be lost.
        if (e.code() != std::errc::no_such_file_or_directory) throw;
        llave = crear_llave(ruta_llave_);
    }
    Borrado b1{llave};
    Bytes derivada = cifrado::_hkdf(llave, entropia_);
    Borrado b2{derivada};
    return cifrado::cifrar(derivada, datos);
}

Bytes ProtectorLocal::desproteger(const Bytes& blob) const {
    try {
        Bytes llave = leer_llave(ruta_llave_);
        Borrado b1{llave};
        Bytes derivada = cifrado::_hkdf(llave, entropia_);
        Borrado b2{derivada};
        return cifrado::descifrar(derivada, blob);
    } catch (const cifrado::ErrorCifrado&) {
        std::throw_with_nested(cifrado::ErrorCifrado("DPAPI"));
    } catch (const std::system_error&) {
        std::throw_with_nested(cifrado::ErrorCifrado("DPAPI"));
    }
}

}  // namespace tarvelinco::protector_local
