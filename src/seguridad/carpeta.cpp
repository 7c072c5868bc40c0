#include "seguridad/carpeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvelinco::carpeta {

namespace {

[[noreturn]] void fallo(int codigo, const char* que) {
    throw std::system_error(codigo, std::generic_category(), que);
}

}  // namespace

void asegurar_carpeta_privada(const std::filesystem::path& ruta) {
    // Before anything is created, so that no new file or folder is ever readable by others.
    ::umask(077);
    std::error_code ec;
    const auto tipo = std::filesystem::symlink_status(ruta, ec).type();
    if (tipo == std::filesystem::file_type::symlink)
        throw CarpetaAjena(ELOOP, std::generic_category(), "la carpeta de datos es un enlace");
    if (tipo != std::filesystem::file_type::not_found && tipo != std::filesystem::file_type::directory &&
        tipo != std::filesystem::file_type::none)
        throw CarpetaAjena(ENOTDIR, std::generic_category(), "la carpeta de datos no es una carpeta");
    std::filesystem::create_directories(ruta);

    // Opened without following a link, then checked and changed through the descriptor, so
    // that what is checked is what is changed.
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int codigo = errno;
        // Put in its place between the look above and the opening.
        if (codigo == ELOOP || codigo == ENOTDIR)
            throw CarpetaAjena(codigo, std::generic_category(), "abrir carpeta de datos");
        fallo(codigo, "abrir carpeta de datos");
    }
    struct stat st {};
    int codigo = 0;
    const char* que = nullptr;
    if (::fstat(fd, &st) != 0) {
        codigo = errno;
        que = "stat carpeta de datos";
    } else if (st.st_uid != ::geteuid()) {
        ::close(fd);
        throw CarpetaAjena(EPERM, std::generic_category(), "la carpeta de datos es de otro usuario");
    } else if (::fchmod(fd, 0700) != 0) {
        codigo = errno;
        que = "chmod carpeta de datos";
    }
    ::close(fd);
    if (que) fallo(codigo, que);
}

}  // namespace tarvelinco::carpeta
