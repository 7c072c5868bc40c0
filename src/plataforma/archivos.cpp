/*
 * Writes files so that a failure surfaces as an exception, and reads whole files up to a size
 * limit. The atomic path fills a fresh temporary, syncs and closes it, renames it over the target
 * and then syncs the folder; that order keeps a half-written file from taking the target's name.
 * The export path writes straight to its destination and deletes what it could not finish. System
 * errors travel through errno, so it must reach the throw unchanged.
 */
#include "plataforma/archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tarvelinco::archivos {

namespace fs = std::filesystem;

namespace {

// Reads errno at the moment of the throw, so no other system call may come between the failure and
// this one.
[[noreturn]] void fallo(const char* que) { throw std::system_error(errno, std::generic_category(), que); }

// Closes the descriptor when the scope ends, whatever happens.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void sincronizar_carpeta(const fs::path& carpeta) {
    // A bare file name has an empty parent path, which here means the current folder.
    Descriptor d{::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) fallo("abrir carpeta");
    if (::fsync(d.fd) != 0) fallo("fsync carpeta");
}

fs::path hermano(const fs::path& destino, const std::string& extension) {
    fs::path p = destino;
    p.replace_extension(extension);
    return p;
}

Nuevo::Nuevo(const fs::path& ruta) {
    // Nothing of an earlier file at this name may reach the new one: not its mode, not a link.
    if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) fallo("quitar temporal");
    // O_EXCL makes this fail with EEXIST if something takes the name again after the unlink.
    _fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (_fd < 0) fallo("crear temporal");
}

Nuevo::~Nuevo() {
    if (_fd >= 0) ::close(_fd);
}

void Nuevo::escribir(const std::uint8_t* datos, std::size_t n) {
    while (n > 0) {
        // write may accept only part: of 10 bytes with 4 taken, the pointer moves 4 and the loop
        // goes on with 6.
        const ssize_t escrito = ::write(_fd, datos, n);
        if (escrito < 0) {
            if (errno == EINTR) continue;
            fallo("escribir temporal");
        }
        datos += escrito;
        n -= static_cast<std::size_t>(escrito);
    }
}

void Nuevo::cerrar() {
    if (::fsync(_fd) != 0) fallo("fsync temporal");
    // The member becomes -1 before the result is checked, so the destructor cannot close the same
    // number twice.
    if (::close(std::exchange(_fd, -1)) != 0) fallo("cerrar temporal");
}

void escribir_temporal(const fs::path& temporal, const Bytes& datos) {
    try {
        Nuevo archivo(temporal);
        archivo.escribir(datos.data(), datos.size());
        archivo.cerrar();
    } catch (...) {
        // The non-throwing remove keeps the first error as the one the caller sees.
        std::error_code ignorado;
        fs::remove(temporal, ignorado);
        throw;
    }
}

void reemplazar(const fs::path& temporal, const fs::path& destino) {
    if (::rename(temporal.c_str(), destino.c_str()) != 0) fallo("renombrar");
    sincronizar_carpeta(destino.parent_path());
}

void escribir_atomico(const fs::path& destino, const Bytes& datos, const fs::path& temporal,
                      const std::function<void()>& al_renombrar) {
    escribir_temporal(temporal, datos);
    if (::rename(temporal.c_str(), destino.c_str()) != 0) {
        // Saved first, since the removal may overwrite errno.
        const int codigo = errno;
        std::error_code ignorado;
        fs::remove(temporal, ignorado);
        throw std::system_error(codigo, std::generic_category(), "renombrar");
    }
    // The target already has its new contents here: an exception from the callback or the folder
    // sync does not bring the old file back.
    if (al_renombrar) al_renombrar();
    sincronizar_carpeta(destino.parent_path());
}

void escribir_exportado(const fs::path& ruta, const Bytes& datos) {
    // Never through a link, never waiting on a FIFO or a device, and nothing cut before the
    // entry is known to be a plain file of this user's own.
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) fallo("open");
    struct stat st {};
    const bool leido = ::fstat(fd, &st) == 0;
    if (!leido || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        // A refused entry leaves no errno of its own, so EPERM stands in.
        const int e = leido ? EPERM : errno;
        ::close(fd);
        errno = e;
        fallo("fstat");
    }
    // From here the entry is this user's own file: an incomplete one is removed.
    const auto quitar = [&](const char* paso, int e) {
        ::close(fd);
        ::unlink(ruta.c_str());
        errno = e;
        fallo(paso);
    };
    // A replaced file would keep its old mode.
    if (::fchmod(fd, 0600) != 0) quitar("fchmod", errno);
    if (::ftruncate(fd, 0) != 0) quitar("ftruncate", errno);
    std::size_t hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        // A zero return sets no errno and would loop forever, so it counts as EIO.
        if (n <= 0) quitar("write", n < 0 ? errno : EIO);
        hecho += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(ruta.c_str());
        errno = e;
        fallo("close");
    }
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
        // Checked again because the file can grow after fstat. With a limit of 65536, a full first
        // buffer passes and one more byte throws.
        if (datos.size() > maximo) throw ErrorValor("archivo demasiado grande");
    }
    return datos;
}

}  // namespace tarvelinco::archivos
