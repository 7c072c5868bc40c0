#pragma once
// What the backup module's own files share: the folder of receipts inside an archive, the zip
// handles and the read descriptor that both the writer (respaldo.cpp) and the reader
// (respaldo_lector.cpp) use. Nothing outside the module includes it.

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "datos/respaldo.h"

namespace tarvelinco::respaldo {

inline const std::string CARPETA_ZIP = "Tickets/";  // the receipts' folder inside an archive

bool _empieza(const std::string& s, const std::string& p);

// ---- zip handles

struct CierraZip {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);
    }
};
struct LiberaFuente {
    void operator()(zip_source_t* s) const {
        if (s) zip_source_free(s);
    }
};
using Zip = std::unique_ptr<zip_t, CierraZip>;
using Fuente = std::unique_ptr<zip_source_t, LiberaFuente>;

// ErrorZip with the message of the archive library.
[[noreturn]] void _fallo_zip(zip_error_t* e);
[[noreturn]] void _fallo_zip(zip_t* z);

// ---- Files read as they stream

// std::system_error with errno.
[[noreturn]] void _fallo_sistema(const char* que);

// A descriptor read from, closed when its holder dies.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    Descriptor(Descriptor&& otro) noexcept : _fd(std::exchange(otro._fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    int fd() const { return _fd; }

private:
    int _fd;
};
Descriptor _abrir_lectura(const std::filesystem::path& ruta);

}  // namespace tarvelinco::respaldo
