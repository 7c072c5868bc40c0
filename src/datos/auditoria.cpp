/*
 * Turns events into short filtered text lines, keeps them in memory and copies them to a
 * size-rotated file when a path was given. An event runs through linea, which joins name and
 * fields and filters the whole; the result goes into _eventos first and then to Archivo::escribir,
 * which adds the time stamp, rotates if needed and writes. Failures while writing the file never
 * reach the caller of operator(), while a failure to open it in the constructor does.
 */
#include "datos/auditoria.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

namespace tarvelinco::auditoria {

namespace fs = std::filesystem;

namespace {

// An allow list: line breaks, tabs and quotes are not in it, so a value cannot start a new line in
// the file.
bool permitido(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ':
        case '_':
        case '.':
        case ',':
        case ':':
        case '=':
        case '>':
        case '$':
        case '#':
        case '-':
        case U'á':
        case U'é':
        case U'í':
        case U'ó':
        case U'ú':
        case U'ñ':
        case U'Á':
        case U'É':
        case U'Í':
        case U'Ó':
        case U'Ú':
        case U'Ñ': return true;
        default: return false;
    }
}

// Two bytes reach up to U+07FF, so allowing a higher character in permitido needs a longer form
// here.
void agregar_utf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else {  // every allowed non-ASCII letter lies below U+0800
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Keeps only the allowed characters, at most MAX_LINEA of them. Bytes that are not valid
// UTF-8 are not allowed characters either and vanish with the rest.
std::string filtrar(std::string_view texto) {
    std::string salida;
    std::size_t cuenta = 0;
    std::size_t i = 0;
    // The limit counts kept characters, not bytes; at up to two bytes each, the result can reach
    // 600 bytes.
    while (i < texto.size() && cuenta < MAX_LINEA) {
        const auto b = static_cast<unsigned char>(texto[i]);
        char32_t c = 0;
        std::size_t largo = 1;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            largo = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            largo = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            largo = 4;
        } else {
            ++i;  // stray continuation or invalid lead byte
            continue;
        }
        if (largo > 1) {
            if (i + largo > texto.size()) break;
            // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four. With C3 B1, 3 shifted by six bits plus 0x31 gives 0xF1, the
            // letter ñ.
            c = b & (0xFF >> (largo + 1));
            bool valido = true;
            for (std::size_t k = 1; k < largo; ++k) {
                const auto cb = static_cast<unsigned char>(texto[i + k]);
                if ((cb & 0xC0) != 0x80) {
                    valido = false;
                    break;
                }
                c = (c << 6) | (cb & 0x3F);
            }
            if (!valido) {
                // Only the lead byte is skipped, so the byte that broke the sequence is looked at
                // again and may be a good character.
                ++i;
                continue;
            }
        }
        i += largo;
        if (permitido(c)) {
            agregar_utf8(salida, c);
            ++cuenta;
        }
    }
    return salida;
}

std::size_t caracteres(const std::string& s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string texto_de(const ValorAuditoria& v) {
    if (const auto* e = std::get_if<std::int64_t>(&v)) return std::to_string(*e);
    return std::get<std::string>(v);
}

std::string sello_hora() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char bufer[32];
    const std::size_t n = std::strftime(bufer, sizeof bufer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(bufer, n);
}

// Reads errno, so call it directly after the failing system call.
[[noreturn]] void fallo_archivo(const char* que, const fs::path& ruta) {
    throw fs::filesystem_error(que, ruta, std::error_code(errno, std::generic_category()));
}

// O_APPEND puts each write at the file's current end, and 0600 lets only the owner read and write
// a newly created file.
int abrir_para_agregar(const fs::path& ruta) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) fallo_archivo("abrir auditoría", ruta);
    return fd;
}

fs::path con_sufijo(const fs::path& ruta, int i) {
    // Appended piece by piece: GCC 12 at -O2 warns a false -Wrestrict on "." + std::to_string(i).
    fs::path p = ruta;
    p += ".";
    p += std::to_string(i);
    return p;
}

std::atomic<std::uint64_t> siguiente_canal{1};

}  // namespace

std::string linea(std::string_view evento, const Campos& campos) {
    std::string cruda(evento);
    for (const auto& [nombre, valor] : campos) {
        cruda += ' ';
        cruda += nombre;
        cruda += '=';
        cruda += texto_de(valor);
    }
    // Filtering the joined text makes names and values share one limit. Event alta with field id 7
    // gives "alta id=7".
    return filtrar(cruda);
}

// The rotating file writer of one sink.
struct Auditor::Archivo {
    fs::path ruta;
    int fd = -1;
    std::mutex mutex;

    explicit Archivo(fs::path r) : ruta(std::move(r)), fd(abrir_para_agregar(ruta)) {}
    ~Archivo() { cerrar(); }

    void cerrar() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    bool toca_rotar(std::size_t largo_formateado) {
        struct stat en_ruta {};
        // A path that names something other than a regular file, such as a device, is left in
        // place and not renamed away.
        if (::stat(ruta.c_str(), &en_ruta) == 0 && !S_ISREG(en_ruta.st_mode)) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0) fallo_archivo("stat auditoría", ruta);
        const auto tamano = static_cast<std::uintmax_t>(st.st_size);
        // An empty file is not rotated, however long the line. The 1 is for the line break: 999950
        // plus 49 plus 1 reaches the limit and rotates, with 48 it does not.
        return tamano > 0 && tamano + largo_formateado + 1 >= LIMITE_BYTES;
    }

    void rotar() {
        cerrar();
        // Goes from the oldest down so that no file is overwritten before it has moved: .3 to .4,
        // .2 to .3, .1 to .2, then the live file to .1.
        for (int i = ANTERIORES - 1; i >= 1; --i) {
            const fs::path origen = con_sufijo(ruta, i);
            if (fs::exists(origen)) {
                fs::remove(con_sufijo(ruta, i + 1));
                fs::rename(origen, con_sufijo(ruta, i + 1));
            }
        }
        fs::remove(con_sufijo(ruta, 1));
        fs::rename(ruta, con_sufijo(ruta, 1));
        fd = abrir_para_agregar(ruta);
    }

    void escribir(const std::string& linea) {
        // The lock spans size check, rotation and write, so a second thread cannot use the
        // descriptor while rotar has it closed.
        std::lock_guard<std::mutex> cerrojo(mutex);
        // A file lost by an earlier failed write or rotation is opened again here.
        if (fd < 0) fd = abrir_para_agregar(ruta);
        std::string formateada = sello_hora() + " " + linea;
        if (toca_rotar(caracteres(formateada))) rotar();
        formateada += '\n';
        std::size_t escrito = 0;
        while (escrito < formateada.size()) {
            // write may take only part of the data, so the loop goes on with the rest; a call
            // interrupted by a signal is repeated.
            const ssize_t n = ::write(fd, formateada.data() + escrito, formateada.size() - escrito);
            if (n < 0) {
                if (errno == EINTR) continue;
                fallo_archivo("escribir auditoría", ruta);
            }
            escrito += static_cast<std::size_t>(n);
        }
    }
};

Auditor::Auditor(std::optional<fs::path> ruta)
    : _canal("tarvelinco.auditoria." + std::to_string(siguiente_canal.fetch_add(1))) {
    if (ruta) _archivo = std::make_unique<Archivo>(std::move(*ruta));
}

// Defined here, where Archivo is complete, because unique_ptr needs the full type to delete it.
Auditor::~Auditor() = default;

void Auditor::operator()(std::string_view evento, const Campos& campos) noexcept {
    try {
        _eventos.push_back(linea(evento, campos));
    } catch (...) {
        return;  // nothing could be recorded
    }
    try {
        if (_archivo) _archivo->escribir(_eventos.back());
    } catch (...) {
        // Only the file copy of this line is lost; the next line tries again.
    }
}

const std::vector<std::string>& Auditor::lineas() const { return _eventos; }

const std::string& Auditor::canal() const { return _canal; }

void Auditor::cerrar() noexcept { _archivo.reset(); }

}  // namespace tarvelinco::auditoria
