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
    std::filesystem::create_directories(ruta);

    // Opened without following a link, then checked and changed through the descriptor, so
    // that what is checked is what is changed.
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fallo(errno, "abrir carpeta de datos");
    struct stat st {};
    int codigo = 0;
    const char* que = nullptr;
    if (::fstat(fd, &st) != 0) {
        codigo = errno;
        que = "stat carpeta de datos";
    } else if (st.st_uid != ::geteuid()) {
        codigo = EPERM;
        que = "la carpeta de datos es de otro usuario";
    } else if (::fchmod(fd, 0700) != 0) {
        codigo = errno;
        que = "chmod carpeta de datos";
    }
    ::close(fd);
    if (que) fallo(codigo, que);
}

}  // namespace tarvelinco::carpeta
