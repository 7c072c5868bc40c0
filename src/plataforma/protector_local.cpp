#include "plataforma/protector_local.h"

#include <fcntl.h>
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

[[noreturn]] void fallo(int codigo, const char* que) {
    throw std::system_error(codigo, std::generic_category(), que);
}

// Closes a descriptor when the scope ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The key's folder, opened without following a link, owned by this user and kept 0700.
// Raises std::system_error (ENOENT while it does not exist).
Descriptor abrir_carpeta(const fs::path& carpeta) {
    Descriptor d{::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (d.fd < 0) fallo(errno, "abrir carpeta de la llave de usuario");
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) fallo(errno, "stat carpeta de la llave de usuario");
    if (st.st_uid != ::geteuid()) fallo(EPERM, "la carpeta de la llave de usuario es de otro usuario");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(d.fd, 0700) != 0)
        fallo(errno, "chmod carpeta de la llave de usuario");
    return d;
}

// The user key as stored, read without following a link; raises std::system_error when it is
// missing (ENOENT), is not a regular file of this user that only this user can read, or is
// not a key.
Bytes leer_llave(const fs::path& ruta) {
    const Descriptor carpeta = abrir_carpeta(ruta.parent_path());
    Descriptor d{::openat(carpeta.fd, ruta.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (d.fd < 0) fallo(errno, "abrir llave de usuario");
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) fallo(errno, "stat llave de usuario");
    if (!S_ISREG(st.st_mode)) fallo(EINVAL, "llave de usuario dañada");
    if (st.st_uid != ::geteuid()) fallo(EPERM, "la llave de usuario es de otro usuario");
    // Readable by others it may have been copied: not a secret of this user any more.
    if ((st.st_mode & 077) != 0) fallo(EPERM, "llave de usuario legible por otros");
    if (st.st_size != static_cast<off_t>(LARGO_LLAVE_USUARIO)) fallo(EINVAL, "llave de usuario dañada");
    Bytes llave(LARGO_LLAVE_USUARIO);
    std::size_t leido = 0;
    while (leido < llave.size()) {
        const ssize_t n = ::read(d.fd, llave.data() + leido, llave.size() - leido);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int codigo = n < 0 ? errno : EINVAL;
            cifrado::borrar(llave);
            fallo(codigo, "leer llave de usuario");
        }
        leido += static_cast<std::size_t>(n);
    }
    return llave;
}

Bytes crear_llave(const fs::path& ruta) {
    const fs::path carpeta = ruta.parent_path();
    fs::create_directories(carpeta);
    abrir_carpeta(carpeta);  // checked and made 0700 before the key goes in
    Bytes llave = cifrado::aleatorios(LARGO_LLAVE_USUARIO);
    try {
        archivos::escribir_atomico(ruta, llave);  // the temporary is created 0600
    } catch (...) {
        cifrado::borrar(llave);
        throw;
    }
    return llave;
}

}  // namespace

ProtectorLocal::ProtectorLocal(Bytes entropia)
    : _entropia(std::move(entropia)),
      _ruta_llave(carpetas::configuracion_usuario() / "Tarvelinco" / "protector.key") {}

Bytes ProtectorLocal::proteger(const Bytes& datos) const {
    Bytes llave;
    try {
        llave = leer_llave(_ruta_llave);
    } catch (const std::system_error& e) {
        // Only a key that is not there yet is made; a damaged one is reported, never replaced,
        // since every key file wrapped with it would be lost.
        if (e.code() != std::errc::no_such_file_or_directory) throw;
        llave = crear_llave(_ruta_llave);
    }
    Borrado b1{llave};
    Bytes derivada = cifrado::hkdf(llave, _entropia);
    Borrado b2{derivada};
    return cifrado::cifrar(derivada, datos);
}

Bytes ProtectorLocal::desproteger(const Bytes& blob) const {
    try {
        Bytes llave = leer_llave(_ruta_llave);
        Borrado b1{llave};
        Bytes derivada = cifrado::hkdf(llave, _entropia);
        Borrado b2{derivada};
        return cifrado::descifrar(derivada, blob);
    } catch (const cifrado::ErrorCifrado&) {
        std::throw_with_nested(cifrado::ErrorCifrado("DPAPI"));
    } catch (const std::system_error&) {
        std::throw_with_nested(cifrado::ErrorCifrado("DPAPI"));
    }
}

}  // namespace tarvelinco::protector_local
