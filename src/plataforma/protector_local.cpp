#include "plataforma/protector_local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <openssl/crypto.h>

#include "plataforma/archivos.h"
#include "plataforma/carpetas.h"
#include "plataforma/llavero.h"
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

// The key file's user key, or nothing when there is none; a damaged one raises
// std::system_error, as leer_llave does.
std::optional<Bytes> llave_del_archivo(const fs::path& ruta) {
    try {
        return leer_llave(ruta);
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory) throw;
        return std::nullopt;
    }
}

// Stores `llave` as the keyring's key of `carpeta` and reads it back: true only when the
// keyring gives back the same bytes.
bool guardar_y_comprobar(const std::string& carpeta, const Bytes& llave) {
    llavero::guardar(carpeta, llave);
    std::optional<Bytes> leida = llavero::buscar(carpeta);
    if (!leida) return false;
    const bool igual =
        leida->size() == llave.size() && CRYPTO_memcmp(leida->data(), llave.data(), llave.size()) == 0;
    cifrado::borrar(*leida);
    return igual;
}

}  // namespace

ProtectorLocal::ProtectorLocal(Bytes entropia, fs::path carpeta_datos)
    : _entropia(std::move(entropia)),
      _ruta_llave(carpetas::configuracion_usuario() / "Tarvelinco" / "protector.key"),
      _carpeta(carpetas::canonica(carpeta_datos).string()) {
    if (carpeta_datos.string() != _carpeta) _carpeta_escrita = carpeta_datos.string();
}

fs::path ProtectorLocal::ruta_rechazo() const {
    return _ruta_llave.parent_path() / "protector.key.rechazada";
}

// Under the folder's canonical path, else under the path as spelled when the item was kept.
std::optional<Bytes> ProtectorLocal::del_llavero() const {
    if (auto llave = llavero::buscar(_carpeta)) return llave;
    if (!_carpeta_escrita.empty()) return llavero::buscar(_carpeta_escrita);
    return std::nullopt;
}

void ProtectorLocal::anotar_rechazo() const {
    try {
        archivos::escribir_atomico(ruta_rechazo(), Bytes{});
    } catch (const std::exception&) {
        // without the note the move is only asked again: nothing of the key depends on it
    }
}

// The key file's key into the keyring; the file is removed only once the keyring gave the same
// key back. A move turned down leaves the file as it was, and is not tried again before
// DIAS_SIN_MOVER days have passed since.
Uso ProtectorLocal::mover(const Bytes& llave) const {
    struct stat st {};
    if (::stat(ruta_rechazo().c_str(), &st) == 0 &&
        std::time(nullptr) - st.st_mtime < static_cast<std::time_t>(DIAS_SIN_MOVER) * 24 * 3600)
        return Uso::archivo;
    try {
        if (!guardar_y_comprobar(_carpeta, llave)) {
            anotar_rechazo();
            return Uso::quedo_en_archivo;
        }
    } catch (const llavero::NoDisponible&) {
        anotar_rechazo();
        return Uso::quedo_en_archivo;
    }
    std::error_code ec;
    fs::remove(ruta_rechazo(), ec);
    fs::remove(_ruta_llave, ec);
    return ec ? Uso::quedo_en_archivo : Uso::movida_al_llavero;
}

Bytes ProtectorLocal::proteger(const Bytes& datos) const {
    _uso.reset();
    _no_funciono = false;
    Bytes llave;
    Borrado b1{llave};
    std::optional<Uso> uso;
    try {
        if (llavero::hay_servicio()) {
            if (auto en_llavero = del_llavero()) {
                llave = std::move(*en_llavero);
                uso = Uso::llavero;
            } else if (auto del_archivo = llave_del_archivo(_ruta_llave)) {
                llave = std::move(*del_archivo);
                uso = mover(llave);
            } else {
                // Only a key the keyring gives back is the keyring's: one that silently kept
                // nothing, or turned the key down, leaves it in the file, as without a keyring.
                Bytes nueva = cifrado::aleatorios(LARGO_LLAVE_USUARIO);
                Borrado b{nueva};
                bool guardada = false;
                try {
                    guardada = guardar_y_comprobar(_carpeta, nueva);
                } catch (const llavero::NoFunciona&) {
                    _no_funciono = true;
                } catch (const llavero::NoDisponible&) {
                }
                if (guardada) {
                    llave = nueva;
                    uso = Uso::llavero;
                } else {
                    llave = crear_llave(_ruta_llave);
                    anotar_rechazo();
                    uso = Uso::creada_en_archivo;
                }
            }
        }
    } catch (const llavero::NoFunciona&) {
        // The keyring the bus lists does not work: nothing says the key is there.
        _no_funciono = true;
    }
    if (!uso) {
        if (auto del_archivo = llave_del_archivo(_ruta_llave)) {
            llave = std::move(*del_archivo);
            uso = _no_funciono ? Uso::archivo_sin_llavero : Uso::archivo;
        } else {
            llave = crear_llave(_ruta_llave);
            uso = Uso::creada_en_archivo;
        }
    }
    Bytes derivada = cifrado::hkdf(llave, _entropia);
    Borrado b2{derivada};
    Bytes envuelto = cifrado::cifrar(derivada, datos);
    _uso = uso;
    return envuelto;
}

Bytes ProtectorLocal::desproteger(const Bytes& blob) const {
    _uso.reset();
    _no_funciono = false;
    const auto abrir = [&](const Bytes& llave) {
        Bytes derivada = cifrado::hkdf(llave, _entropia);
        Borrado b{derivada};
        return cifrado::descifrar(derivada, blob);
    };
    try {
        Bytes llave;
        Borrado b1{llave};
        std::optional<Bytes> en_llavero;
        bool hay = false;
        try {
            hay = llavero::hay_servicio();
            if (hay) en_llavero = del_llavero();
        } catch (const llavero::NoFunciona&) {
            // The keyring does not work: a key file that opens the data is used, and moves in
            // at a start whose keyring works. Without one the key may well be in the keyring.
            _no_funciono = true;
            auto del_archivo = llave_del_archivo(_ruta_llave);
            if (!del_archivo) throw;
            llave = std::move(*del_archivo);
            Bytes claro = abrir(llave);
            _uso = Uso::archivo_sin_llavero;
            return claro;
        }
        if (!hay) {
            auto del_archivo = llave_del_archivo(_ruta_llave);
            // The key may be kept by a keyring that this session cannot reach (an ssh login,
            // a bare window manager): never a reason to call the data lost.
            if (!del_archivo)
                throw llavero::NoDisponible("llavero: ninguno en la sesión y sin archivo de llave");
            llave = std::move(*del_archivo);
            Bytes claro = abrir(llave);
            _uso = Uso::archivo;
            return claro;
        }
        const bool habia_item = en_llavero.has_value();
        if (en_llavero) {
            llave = std::move(*en_llavero);
            cifrado::borrar(*en_llavero);
            try {
                Bytes claro = abrir(llave);
                _uso = Uso::llavero;
                return claro;
            } catch (const cifrado::ErrorCifrado&) {
                // These bytes may have been wrapped with the key file's key, while no keyring
                // answered: then that key opens them, and it moves in.
            }
            cifrado::borrar(llave);
        }
        auto del_archivo = llave_del_archivo(_ruta_llave);
        if (!del_archivo) {
            if (!habia_item) throw SinLlaveEnLlavero("llavero: sin llave para la carpeta");
            throw cifrado::ErrorCifrado("sin llave de usuario");
        }
        llave = std::move(*del_archivo);
        Bytes claro = abrir(llave);
        _uso = mover(llave);
        return claro;
    } catch (const cifrado::ErrorCifrado&) {
        std::throw_with_nested(cifrado::ErrorCifrado("DPAPI"));
    } catch (const std::system_error&) {
        std::throw_with_nested(cifrado::ErrorCifrado("DPAPI"));
    }
}

}  // namespace tarvelinco::protector_local
