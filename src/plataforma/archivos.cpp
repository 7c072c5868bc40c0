#include "plataforma/archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvelinco::archivos {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fallo(const char* que) {
    throw std::system_error(errno, std::generic_category(), que);
}

// Closes the descriptor when the scope ends, whatever happens.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void sincronizar_carpeta(const fs::path& carpeta) {
    Descriptor d{::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) fallo("abrir carpeta");
    if (::fsync(d.fd) != 0) fallo("fsync carpeta");
}

}  // namespace

fs::path hermano(const fs::path& destino, const std::string& extension) {
    fs::path p = destino;
    p.replace_extension(extension);
    return p;
}

void escribir_atomico(const fs::path& destino, const Bytes& datos, const fs::path& temporal) {
    try {
        Descriptor d{::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (d.fd < 0) fallo("crear temporal");
        std::size_t escrito = 0;
        while (escrito < datos.size()) {
            const ssize_t n = ::write(d.fd, datos.data() + escrito, datos.size() - escrito);
            if (n < 0) {
                if (errno == EINTR) continue;
                fallo("escribir temporal");
            }
            escrito += static_cast<std::size_t>(n);
        }
        if (::fsync(d.fd) != 0) fallo("fsync temporal");
        if (::close(d.fd) != 0) {
            d.fd = -1;
            fallo("cerrar temporal");
        }
        d.fd = -1;
        if (::rename(temporal.c_str(), destino.c_str()) != 0) fallo("renombrar");
    } catch (...) {
        std::error_code ignorado;
        fs::remove(temporal, ignorado);
        throw;
    }
    sincronizar_carpeta(destino.parent_path());
}

Bytes leer(const fs::path& ruta, std::uintmax_t maximo) {
    Descriptor d{::open(ruta.c_str(), O_RDONLY | O_CLOEXEC)};
    if (d.fd < 0) fallo("abrir");
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) fallo("stat");
    if (static_cast<std::uintmax_t>(st.st_size) > maximo) throw ErrorValor("archivo demasiado grande");
    Bytes datos;
    datos.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t bufer[65536];
    for (;;) {
        const ssize_t n = ::read(d.fd, bufer, sizeof bufer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fallo("leer");
        }
        if (n == 0) break;
        datos.insert(datos.end(), bufer, bufer + n);
        if (datos.size() > maximo) throw ErrorValor("archivo demasiado grande");
    }
    return datos;
}

}  // namespace tarvelinco::archivos
