// The reading of a backup file: bounded at every step and streamed, so that a crafted or damaged
// file can neither fill the memory nor the disk, and what is decrypted is what was checked.

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "datos/respaldo.h"
#include "datos/respaldo_comun.h"
#include "plataforma/archivos.h"
#include "seguridad/acceso.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::respaldo {

namespace fs = std::filesystem;

namespace {

using cifrado::Borrado;
using cifrado::borrar;

constexpr std::size_t LARGO_SAL = 16;
constexpr std::size_t MINIMO = 5 + LARGO_SAL + 32;  // magic, salt and the smallest envelope

// ---- zip members, inflated within bounds

// The size a member declares for itself once inflated. An archive that does not say is damaged.
std::uint64_t tamano_declarado(zip_t* zip, zip_uint64_t indice) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, indice, 0, &st) != 0) _fallo_zip(zip);
    if ((st.valid & ZIP_STAT_SIZE) == 0) throw cifrado::ErrorCifrado("formato");
    return st.size;
}

// Inflates a member piece by piece into `escribir`, never past the size it declared.
template <class Escribir>
void leer_miembro(zip_t* zip, zip_uint64_t indice, Escribir&& escribir) {
    const std::uint64_t declarado = tamano_declarado(zip, indice);
    if (declarado > MAX_CONTENIDO) throw cifrado::ErrorCifrado("formato");
    zip_file_t* f = zip_fopen_index(zip, indice, 0);
    if (!f) _fallo_zip(zip);
    std::uint8_t bufer[65536];
    std::uint64_t leidos = 0;
    try {
        for (;;) {
            const zip_int64_t n = zip_fread(f, bufer, sizeof bufer);
            if (n < 0) throw ErrorZip(zip_error_strerror(zip_file_get_error(f)));
            if (n == 0) break;
            // Inflating past the declared size: a crafted member that would fill the disk.
            if (static_cast<std::uint64_t>(n) > declarado - leidos) throw cifrado::ErrorCifrado("formato");
            escribir(bufer, static_cast<std::size_t>(n));
            leidos += static_cast<std::uint64_t>(n);
        }
    } catch (...) {
        zip_fclose(f);
        OPENSSL_cleanse(bufer, sizeof bufer);
        throw;
    }
    OPENSSL_cleanse(bufer, sizeof bufer);
    if (zip_fclose(f) != 0) _fallo_zip(zip);
}

zip_uint64_t indice_de(zip_t* zip, const char* nombre) {
    const zip_int64_t indice = zip_name_locate(zip, nombre, 0);
    if (indice < 0) throw ErrorBusqueda(std::string("falta el miembro ") + nombre);
    return static_cast<zip_uint64_t>(indice);
}
// ---- Files read as they stream

// Exactly `n` bytes from offset `desde`. A file that ends sooner than its size said changed
// while it was read: it is not taken.
void leer_en(int fd, std::uint64_t desde, std::uint8_t* destino, std::size_t n) {
    while (n > 0) {
        const ssize_t leido = ::pread(fd, destino, n, static_cast<off_t>(desde));
        if (leido < 0) {
            if (errno == EINTR) continue;
            _fallo_sistema("leer");
        }
        if (leido == 0) throw cifrado::ErrorCifrado("formato");
        destino += leido;
        desde += static_cast<std::uint64_t>(leido);
        n -= static_cast<std::size_t>(leido);
    }
}
// ---- The sealed archive, taken from its file a piece at a time

constexpr std::uint64_t INICIO_SOBRE = 5 + LARGO_SAL;  // the envelope follows the magic and the salt
constexpr std::uint64_t INICIO_CIFRADO = INICIO_SOBRE + cifrado::MAGIA.size() + cifrado::NONCE;
constexpr std::size_t TROZO = 1 << 16;

struct Sobre {
    std::uint64_t largo = 0;  // ciphertext bytes, between the nonce and the tag
    std::uint8_t nonce[cifrado::NONCE] = {};
    std::uint8_t tag[cifrado::TAG] = {};
};

// Checks the envelope's tag over the file's ciphertext and copies that ciphertext meanwhile
// into `copia`, a file only this user can change: what is decrypted later is exactly what was
// checked, even if the backup file changes in the meantime.
void comprobar_y_copiar(int origen, const Sobre& sobre, const Bytes& llave, const fs::path& copia) {
    archivos::Nuevo d(copia);
    cifrado::Comprobacion comprobacion(llave, sobre.nonce, MAGIA);
    std::vector<std::uint8_t> bufer(TROZO);
    for (std::uint64_t hecho = 0; hecho < sobre.largo;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(TROZO, sobre.largo - hecho));
        leer_en(origen, INICIO_CIFRADO + hecho, bufer.data(), n);
        comprobacion.parte(bufer.data(), n);
        d.escribir(bufer.data(), n);
        hecho += n;
    }
    comprobacion.terminar(sobre.tag);
}

// The archive's plaintext, decrypted from the checked copy of its ciphertext as it is read.
class Claro {
public:
    Claro(int fd, std::uint64_t largo, const Bytes& llave, const std::uint8_t* nonce)
        : _fd(fd), _largo(largo), _lectura(llave, nonce) {}
    std::uint64_t largo() const { return _largo; }
    void leer(std::uint64_t desde, std::uint8_t* destino, std::size_t n) {
        leer_en(_fd, desde, destino, n);
        _lectura.descifrar(desde, destino, destino, n);
    }

private:
    int _fd;
    std::uint64_t _largo;
    cifrado::Lectura _lectura;
};

// The plaintext as a source of the archive reader: read, seek and stat over Claro.
struct FuenteClara {
    Claro& claro;
    std::uint64_t posicion = 0;
    zip_error_t error{};
};

zip_int64_t leer_fuente(void* estado, void* datos, zip_uint64_t largo, zip_source_cmd_t orden) {
    FuenteClara& f = *static_cast<FuenteClara*>(estado);
    switch (orden) {
        case ZIP_SOURCE_OPEN: f.posicion = 0; return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t n = std::min<std::uint64_t>(largo, f.claro.largo() - f.posicion);
            try {
                f.claro.leer(f.posicion, static_cast<std::uint8_t*>(datos), static_cast<std::size_t>(n));
            } catch (...) {  // nothing may cross the reader's C code
                zip_error_set(&f.error, ZIP_ER_READ, EIO);
                return -1;
            }
            f.posicion += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_STAT: {
            if (largo < sizeof(zip_stat_t)) {
                zip_error_set(&f.error, ZIP_ER_INVAL, 0);
                return -1;
            }
            zip_stat_t* st = static_cast<zip_stat_t*>(datos);
            zip_stat_init(st);
            st->size = f.claro.largo();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&f.error, datos, largo);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t nueva =
                zip_source_seek_compute_offset(f.posicion, f.claro.largo(), datos, largo, &f.error);
            if (nueva < 0) return -1;
            f.posicion = static_cast<std::uint64_t>(nueva);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(f.posicion);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&f.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

std::uint64_t le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The archive reader builds its whole central directory in memory, and tries every end record
// it finds in the last 64 KiB: what each of those declares (entries, directory bytes, and
// those of the 64-bit record its locator names) is bounded here before it reads any of them.
void limitar_directorio(Claro& claro) {
    constexpr std::size_t FIN = 22, LOCALIZADOR = 20, FIN64 = 56;
    const std::uint64_t largo = claro.largo();
    const auto cola = static_cast<std::size_t>(std::min<std::uint64_t>(largo, 65535 + FIN + LOCALIZADOR));
    Bytes b(cola);
    Borrado borrado_cola{b};  // a small archive's tail holds its key member too
    claro.leer(largo - cola, b.data(), cola);
    const auto firma = [&](const std::uint8_t* p, std::uint8_t c, std::uint8_t d) {
        return p[0] == 'P' && p[1] == 'K' && p[2] == c && p[3] == d;
    };
    for (std::size_t i = 0; i + FIN <= b.size(); ++i) {
        const std::uint8_t* fin = b.data() + i;
        if (!firma(fin, 5, 6)) continue;
        std::uint64_t entradas = std::max(le(fin + 8, 2), le(fin + 10, 2));
        std::uint64_t directorio = le(fin + 12, 4);
        if (i >= LOCALIZADOR && firma(fin - LOCALIZADOR, 6, 7)) {
            const std::uint64_t donde = le(fin - LOCALIZADOR + 8, 8);
            if (largo >= FIN64 && donde <= largo - FIN64) {  // else the reader refuses it itself
                std::uint8_t r[FIN64];
                claro.leer(donde, r, FIN64);
                if (firma(r, 6, 6)) {
                    entradas = std::max({entradas, le(r + 24, 8), le(r + 32, 8)});
                    directorio = std::max(directorio, le(r + 40, 8));
                }
            }
        }
        if (entradas > MAX_MIEMBROS || directorio > MAX_DIRECTORIO) throw cifrado::ErrorCifrado("formato");
    }
}

// Inflates a member into a fresh file, durably.
void escribir_miembro(zip_t* zip, zip_uint64_t indice, const fs::path& destino) {
    archivos::Nuevo d(destino);
    leer_miembro(zip, indice, [&](const std::uint8_t* p, std::size_t n) { d.escribir(p, n); });
    d.cerrar();
}

// The opening proper, into `carpeta`, which it has just created; abrir turns a lack of memory
// into a refusal.
Contenido llenar(int origen, const Sobre& sobre, const Bytes& llave, const fs::path& carpeta) {
    const fs::path copia = carpeta / "sobre";
    comprobar_y_copiar(origen, sobre, llave, copia);
    const Descriptor sellado = _abrir_lectura(copia);
    Claro claro(sellado.fd(), sobre.largo, llave, sobre.nonce);
    limitar_directorio(claro);

    FuenteClara estado{claro};
    zip_error_init(&estado.error);
    zip_error_t error;
    zip_error_init(&error);
    Fuente fuente(zip_source_function_create(leer_fuente, &estado, &error));
    if (!fuente) _fallo_zip(&error);
    Zip zip(zip_open_from_source(fuente.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) _fallo_zip(&error);
    fuente.release();  // the archive owns its source now

    // The members that are kept, and what they declare together, before any is inflated.
    const zip_uint64_t i_llave = indice_de(zip.get(), "llave");
    const zip_uint64_t i_db = indice_de(zip.get(), "tarvelinco.db");
    std::vector<std::pair<std::string, zip_uint64_t>> recibos;
    const zip_int64_t cuenta = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < cuenta; ++i) {
        const char* crudo = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
        if (!crudo) _fallo_zip(zip.get());
        const std::string nombre = crudo;
        if (!_empieza(nombre, CARPETA_ZIP)) continue;
        std::string archivo = nombre.substr(CARPETA_ZIP.size());
        if (!es_recibo(archivo)) continue;
        recibos.emplace_back(std::move(archivo), static_cast<zip_uint64_t>(i));
    }
    std::uint64_t total = 0;
    const auto sumar = [&](zip_uint64_t indice) {
        const std::uint64_t t = tamano_declarado(zip.get(), indice);
        if (t > MAX_CONTENIDO - total) throw cifrado::ErrorCifrado("formato");
        total += t;
    };
    sumar(i_llave);
    sumar(i_db);
    for (const auto& [archivo, indice] : recibos) sumar(indice);

    // Only as much of the key member as tells whether it is a key; reserved, so that no copy
    // of it is left behind by a growing buffer. Wiped if a later member fails.
    Bytes maestra;
    maestra.reserve(cifrado::LARGO_LLAVE + 1);
    Borrado borrado_maestra{maestra};
    leer_miembro(zip.get(), i_llave, [&](const std::uint8_t* p, std::size_t n) {
        maestra.insert(maestra.end(), p, p + std::min(n, cifrado::LARGO_LLAVE + 1 - maestra.size()));
    });
    const fs::path db = carpeta / "tarvelinco.db";
    escribir_miembro(zip.get(), i_db, db);
    const fs::path recibos_carpeta = carpeta / "Tickets";
    fs::create_directory(recibos_carpeta);
    std::map<std::string, fs::path> tickets;
    for (const auto& [archivo, indice] : recibos) {
        escribir_miembro(zip.get(), indice, recibos_carpeta / archivo);  // a later one of the name wins
        tickets[archivo] = recibos_carpeta / archivo;
    }
    zip.reset();
    fs::remove(copia);
    archivos::sincronizar_carpeta(recibos_carpeta);
    archivos::sincronizar_carpeta(carpeta);
    archivos::sincronizar_carpeta(carpeta.parent_path());
    return Contenido(std::move(maestra), db, std::move(tickets), carpeta);
}

Contenido abrir_respaldo(const fs::path& ruta, const std::string& contrasena, const fs::path& carpeta) {
    const Descriptor origen = _abrir_lectura(ruta);
    struct stat st {};
    if (::fstat(origen.fd(), &st) != 0) _fallo_sistema("stat");
    const auto tamano = static_cast<std::uint64_t>(st.st_size);
    if (tamano > MAX_RESPALDO) throw cifrado::ErrorCifrado("formato");  // before reading any of it
    std::uint8_t cabeza[INICIO_CIFRADO] = {};
    const auto visto = static_cast<std::size_t>(std::min<std::uint64_t>(tamano, sizeof cabeza));
    leer_en(origen.fd(), 0, cabeza, visto);
    if (visto < MAGIA.size() || !std::equal(MAGIA.begin(), MAGIA.end(), cabeza))
        throw cifrado::ErrorCifrado("formato");
    if (tamano < MINIMO) throw cifrado::ErrorCifrado("formato");
    if (!std::equal(cifrado::MAGIA.begin(), cifrado::MAGIA.end(), cabeza + INICIO_SOBRE))
        throw cifrado::ErrorCifrado("formato");
    Sobre sobre;
    sobre.largo = tamano - INICIO_CIFRADO - cifrado::TAG;
    std::copy(cabeza + INICIO_SOBRE + cifrado::MAGIA.size(), cabeza + INICIO_CIFRADO, sobre.nonce);
    leer_en(origen.fd(), tamano - cifrado::TAG, sobre.tag, cifrado::TAG);

    const Bytes sal(cabeza + 5, cabeza + INICIO_SOBRE);
    Bytes llave = acceso::derivar_llave(contrasena, sal);
    Borrado borrado_llave{llave};
    if (::mkdir(carpeta.c_str(), 0700) != 0) _fallo_sistema("crear carpeta");
    try {
        return llenar(origen.fd(), sobre, llave, carpeta);
    } catch (...) {
        std::error_code ignorado;
        fs::remove_all(carpeta, ignorado);
        throw;
    }
}

}  // namespace

Contenido::Contenido(Bytes maestra, fs::path db, std::map<std::string, fs::path> tickets, fs::path carpeta)
    : maestra(std::move(maestra)),
      db(std::move(db)),
      tickets(std::move(tickets)),
      carpeta(std::move(carpeta)) {}

Contenido::Contenido(Contenido&& otro) noexcept
    : maestra(std::move(otro.maestra)),
      db(std::move(otro.db)),
      tickets(std::move(otro.tickets)),
      carpeta(std::move(otro.carpeta)),
      _propia(std::exchange(otro._propia, false)) {}

Contenido::~Contenido() {
    borrar(maestra);
    if (_propia && !carpeta.empty()) {
        std::error_code ignorado;
        fs::remove_all(carpeta, ignorado);
    }
}

Contenido abrir(const fs::path& ruta, const std::string& contrasena, const fs::path& carpeta) {
    try {
        return abrir_respaldo(ruta, contrasena, carpeta);
    } catch (const std::bad_alloc&) {
        // What a backup holds is bounded, but not by the memory this machine has free.
        throw cifrado::ErrorCifrado("formato");
    }
}

}  // namespace tarvelinco::respaldo
