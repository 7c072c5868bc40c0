#include "datos/respaldo.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "datos/auditoria.h"
#include "datos/servicio.h"
#include "plataforma/archivos.h"
#include "seguridad/acceso.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::respaldo {

namespace fs = std::filesystem;

const Bytes MAGIA = {'T', 'L', 'K', 'R', '1'};

namespace {

constexpr std::size_t LARGO_SAL = 16;
constexpr std::size_t MINIMO = 5 + LARGO_SAL + 32;  // magic, salt and the smallest envelope
const std::string CARPETA_ZIP = "Tickets/";

using cifrado::Borrado;
using cifrado::borrar;

std::string minusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool empieza(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
bool termina(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Backup names are matched without regard to letter case, as the program always has.
bool es_respaldo(const std::string& nombre) {
    const std::string m = minusculas(nombre);
    return m.size() >= 14 && empieza(m, "respaldo-") && termina(m, ".tlkr");
}

// The temporary a backup is written to before it takes its name: "respaldo-….tmp".
bool es_temporal_respaldo(const std::string& nombre) {
    const std::string m = minusculas(nombre);
    return m.size() >= 13 && empieza(m, "respaldo-") && termina(m, ".tmp");
}

std::string nombre_respaldo(tiempo::Momento ahora) {
    std::string iso = tiempo::iso(ahora);  // YYYY-MM-DDTHH:MM:SS
    std::string compacto;
    for (char c : iso) {
        if (c == '-' || c == ':') continue;
        compacto += c == 'T' ? '-' : c;
    }
    return "respaldo-" + compacto + ".tlkr";
}

[[noreturn]] void fallo_bd(sqlite3* bd) {
    throw db::ErrorBD(sqlite3_extended_errcode(bd), sqlite3_errmsg(bd));
}

// ---- zip in memory ----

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

[[noreturn]] void fallo_zip(zip_error_t* e) {
    const std::string mensaje = zip_error_strerror(e);
    zip_error_fini(e);
    throw ErrorZip(mensaje);
}

[[noreturn]] void fallo_zip(zip_t* z) { throw ErrorZip(zip_strerror(z)); }

// Builds a zip archive of the given members, in order, each deflated, wholly in memory.
Bytes archivar(const std::vector<std::pair<std::string, const Bytes*>>& miembros) {
    zip_error_t error;
    zip_error_init(&error);
    Fuente destino(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!destino) fallo_zip(&error);
    Zip zip(zip_open_from_source(destino.get(), ZIP_TRUNCATE, &error));
    if (!zip) fallo_zip(&error);
    zip_source_keep(destino.get());  // the archive's bytes are read from it after closing
    for (const auto& [nombre, datos] : miembros) {
        zip_source_t* s =
            zip_source_buffer(zip.get(), datos->empty() ? nullptr : datos->data(), datos->size(), 0);
        if (!s) fallo_zip(zip.get());
        const zip_int64_t indice = zip_file_add(zip.get(), nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (indice < 0) {
            zip_source_free(s);
            fallo_zip(zip.get());
        }
        if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0) != 0)
            fallo_zip(zip.get());
    }
    if (zip_close(zip.get()) != 0) fallo_zip(zip.get());
    zip.release();

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(destino.get(), &st) != 0 || zip_source_open(destino.get()) != 0)
        throw ErrorZip(zip_error_strerror(zip_source_error(destino.get())));
    Bytes archivo(static_cast<std::size_t>(st.size));
    const zip_int64_t leidos =
        archivo.empty() ? 0 : zip_source_read(destino.get(), archivo.data(), archivo.size());
    zip_source_close(destino.get());
    if (leidos != static_cast<zip_int64_t>(archivo.size())) throw ErrorZip("archivo zip incompleto");
    return archivo;
}

// The size a member declares for itself once inflated. An archive that does not say is damaged.
std::uint64_t tamano_declarado(zip_t* zip, zip_uint64_t indice) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, indice, 0, &st) != 0) fallo_zip(zip);
    if ((st.valid & ZIP_STAT_SIZE) == 0) throw cifrado::ErrorCifrado("formato");
    return st.size;
}

// Inflates a member piece by piece into `escribir`, never past the size it declared.
template <class Escribir>
void leer_miembro(zip_t* zip, zip_uint64_t indice, Escribir&& escribir) {
    const std::uint64_t declarado = tamano_declarado(zip, indice);
    if (declarado > MAX_CONTENIDO) throw cifrado::ErrorCifrado("formato");
    zip_file_t* f = zip_fopen_index(zip, indice, 0);
    if (!f) fallo_zip(zip);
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
    if (zip_fclose(f) != 0) fallo_zip(zip);
}

zip_uint64_t indice_de(zip_t* zip, const char* nombre) {
    const zip_int64_t indice = zip_name_locate(zip, nombre, 0);
    if (indice < 0) throw ErrorBusqueda(std::string("falta el miembro ") + nombre);
    return static_cast<zip_uint64_t>(indice);
}

// ---- Files read and written as they stream

[[noreturn]] void fallo_sistema(const char* que) {
    throw std::system_error(errno, std::generic_category(), que);
}

// A descriptor read from, closed when its holder dies.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

Descriptor abrir_lectura(const fs::path& ruta) {
    Descriptor d(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (d.fd() < 0) fallo_sistema("abrir");
    return d;
}

// Exactly `n` bytes from offset `desde`. A file that ends sooner than its size said changed
// while it was read: it is not taken.
void leer_en(int fd, std::uint64_t desde, std::uint8_t* destino, std::size_t n) {
    while (n > 0) {
        const ssize_t leido = ::pread(fd, destino, n, static_cast<off_t>(desde));
        if (leido < 0) {
            if (errno == EINTR) continue;
            fallo_sistema("leer");
        }
        if (leido == 0) throw cifrado::ErrorCifrado("formato");
        destino += leido;
        desde += static_cast<std::uint64_t>(leido);
        n -= static_cast<std::size_t>(leido);
    }
}

// Copies a file whole into a fresh file, durably.
void copiar(const fs::path& origen, const fs::path& destino) {
    const Descriptor o = abrir_lectura(origen);
    archivos::Nuevo d(destino);
    std::vector<std::uint8_t> bufer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(o.fd(), bufer.data(), bufer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fallo_sistema("leer");
        }
        if (n == 0) break;
        d.escribir(bufer.data(), static_cast<std::size_t>(n));
    }
    d.cerrar();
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
        : fd_(fd), largo_(largo), lectura_(llave, nonce) {}
    std::uint64_t largo() const { return largo_; }
    void leer(std::uint64_t desde, std::uint8_t* destino, std::size_t n) {
        leer_en(fd_, desde, destino, n);
        lectura_.descifrar(desde, destino, destino, n);
    }

private:
    int fd_;
    std::uint64_t largo_;
    cifrado::Lectura lectura_;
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
    const Descriptor sellado = abrir_lectura(copia);
    Claro claro(sellado.fd(), sobre.largo, llave, sobre.nonce);
    limitar_directorio(claro);

    FuenteClara estado{claro};
    zip_error_init(&estado.error);
    zip_error_t error;
    zip_error_init(&error);
    Fuente fuente(zip_source_function_create(leer_fuente, &estado, &error));
    if (!fuente) fallo_zip(&error);
    Zip zip(zip_open_from_source(fuente.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) fallo_zip(&error);
    fuente.release();  // the archive owns its source now

    // The members that are kept, and what they declare together, before any is inflated.
    const zip_uint64_t i_llave = indice_de(zip.get(), "llave");
    const zip_uint64_t i_db = indice_de(zip.get(), "tarvelinco.db");
    std::vector<std::pair<std::string, zip_uint64_t>> recibos;
    const zip_int64_t cuenta = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < cuenta; ++i) {
        const char* crudo = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
        if (!crudo) fallo_zip(zip.get());
        const std::string nombre = crudo;
        if (!empieza(nombre, CARPETA_ZIP)) continue;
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
    const Descriptor origen = abrir_lectura(ruta);
    struct stat st {};
    if (::fstat(origen.fd(), &st) != 0) fallo_sistema("stat");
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
    if (::mkdir(carpeta.c_str(), 0700) != 0) fallo_sistema("crear carpeta");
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
      propia_(std::exchange(otro.propia_, false)) {}

Contenido::~Contenido() {
    borrar(maestra);
    if (propia_ && !carpeta.empty()) {
        std::error_code ignorado;
        fs::remove_all(carpeta, ignorado);
    }
}

bool es_recibo(const std::string& nombre) {
    return nombre.size() >= 6 && empieza(nombre, "Q-") && termina(nombre, ".tlk") &&
           nombre.find('/') == std::string::npos && nombre.find('\\') == std::string::npos;
}

fs::path temporal(const fs::path& carpeta, tiempo::Momento ahora) {
    return archivos::hermano(carpeta / nombre_respaldo(ahora));
}

fs::path destino(const fs::path& carpeta, tiempo::Momento ahora) { return carpeta / nombre_respaldo(ahora); }

Bytes serializar(db::Conexion& con) {
    db::Conexion copia = db::Conexion::desde_imagen({});  // a fresh, empty in-memory database
    sqlite3* destino = copia.crudo();
    sqlite3_backup* b = sqlite3_backup_init(destino, "main", con.crudo(), "main");
    if (!b) fallo_bd(destino);
    const int paso = sqlite3_backup_step(b, -1);  // every page in one step: one consistent state
    const int fin = sqlite3_backup_finish(b);
    if (paso != SQLITE_DONE || fin != SQLITE_OK) fallo_bd(destino);

    sqlite3_int64 largo = 0;
    unsigned char* datos = sqlite3_serialize(destino, "main", &largo, 0);
    if (!datos) {
        if (largo == 0) return {};  // an empty database has no pages
        throw db::ErrorBD(SQLITE_NOMEM, "sin memoria");
    }
    Bytes imagen(datos, datos + largo);
    sqlite3_free(datos);
    if (imagen.size() > 19) {
        imagen[18] = 1;  // file-format write version: rollback journal
        imagen[19] = 1;  // file-format read version
    }
    return imagen;
}

Paquete::~Paquete() {
    borrar(maestra);
    borrar(llave);
}

namespace {

// Receipt files are taken by the same exact-case rule that a restore accepts, so that nothing
// backed up is dropped when it comes back. Names ascending.
std::vector<std::pair<std::string, Bytes>> leer_recibos(const fs::path& tickets) {
    std::vector<std::pair<std::string, Bytes>> recibos;
    if (!fs::is_directory(tickets)) return recibos;
    for (const fs::directory_entry& e : fs::directory_iterator(tickets)) {
        const std::string nombre = e.path().filename().string();
        if (es_recibo(nombre) && e.is_regular_file()) recibos.emplace_back(nombre, Bytes{});
    }
    std::sort(recibos.begin(), recibos.end());
    for (auto& [nombre, datos] : recibos) datos = archivos::leer(tickets / nombre);
    return recibos;
}

// Packs, seals and writes the backup, removes the temporaries of backups cut short, then prunes
// when `podar` allows it.
fs::path guardar(const Bytes& imagen, const std::vector<std::pair<std::string, Bytes>>& recibos,
                 const Bytes& maestra, const Bytes& sal, const Bytes& llave, bool podar,
                 const fs::path& carpeta, tiempo::Momento ahora) {
    std::vector<std::pair<std::string, const Bytes*>> miembros = {{"tarvelinco.db", &imagen},
                                                                  {"llave", &maestra}};
    for (const auto& [nombre, datos] : recibos) miembros.emplace_back(CARPETA_ZIP + nombre, &datos);
    Bytes archivo = archivar(miembros);
    Borrado borrado_archivo{archivo};  // it holds the master key in the clear

    Bytes bytes = MAGIA;
    bytes.insert(bytes.end(), sal.begin(), sal.end());
    const Bytes sobre = cifrado::cifrar(llave, archivo, MAGIA);
    bytes.insert(bytes.end(), sobre.begin(), sobre.end());

    fs::create_directories(carpeta);
    const fs::path destino = carpeta / nombre_respaldo(ahora);
    archivos::escribir_atomico(destino, bytes);

    // The temporaries of earlier backups cut short go at every backup, pruning or not: each is
    // a whole sealed copy under a name no restore offers, and nothing else would remove it.
    // Pruning: the new file always stays, with the CONSERVAR - 1 newest of the others.
    std::vector<std::pair<std::string, std::string>> otros;  // (name for ordering, name)
    std::vector<std::string> borrar;
    for (const fs::directory_entry& e : fs::directory_iterator(carpeta)) {
        const std::string nombre = e.path().filename().string();
        std::error_code ec;
        if (es_temporal_respaldo(nombre) && !e.is_directory(ec)) {
            borrar.push_back(nombre);
            continue;
        }
        if (nombre == destino.filename().string() || !es_respaldo(nombre)) continue;
        if (!e.is_regular_file(ec)) continue;
        otros.emplace_back(minusculas(nombre), nombre);
    }
    std::sort(otros.begin(), otros.end());
    const std::size_t quedan = CONSERVAR - 1;
    if (podar)
        for (std::size_t i = 0; i + quedan < otros.size(); ++i) borrar.push_back(otros[i].second);
    for (const std::string& nombre : borrar) {
        std::error_code ec;
        fs::remove(carpeta / nombre, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("borrar respaldo", carpeta / nombre, ec);
    }
    return destino;
}

}  // namespace

fs::path crear(db::Conexion& con, const fs::path& tickets, const Bytes& maestra, const Bytes& sal,
               const Bytes& llave, const fs::path& carpeta, tiempo::Momento ahora, bool podar) {
    return guardar(serializar(con), leer_recibos(tickets), maestra, sal, llave, podar, carpeta, ahora);
}

fs::path escribir(const Paquete& paquete, const fs::path& carpeta, tiempo::Momento ahora) {
    Bytes imagen;
    {
        // Closed before the file is sealed and written: a reader holds back the checkpoints of
        // the live connection for as long as it is open.
        db::Conexion propia = db::Conexion::abrir_lectura(paquete.db);
        imagen = serializar(propia);
    }
    return guardar(imagen, leer_recibos(paquete.tickets), paquete.maestra, paquete.sal, paquete.llave,
                   paquete.podar, carpeta, ahora);
}

Contenido abrir(const fs::path& ruta, const std::string& contrasena, const fs::path& carpeta) {
    try {
        return abrir_respaldo(ruta, contrasena, carpeta);
    } catch (const std::bad_alloc&) {
        // What a backup holds is bounded, but not by the memory this machine has free.
        throw cifrado::ErrorCifrado("formato");
    }
}

bool verificar(const Contenido& contenido) {
    try {
        // Nothing done through it can change the file; it closes when it leaves this block, on
        // every path.
        db::Conexion con = db::Conexion::solo_lectura(contenido.db);
        const cifrado::Llaves llaves = cifrado::Llaves::desde(contenido.maestra);
        auditoria::Auditor auditor;  // memory only: the check leaves no trace on disk
        servicio::Servicio s(con, llaves, tiempo::ahora_sistema, auditor);
        return s.configurado() && s.verificar_cadena();
    } catch (const db::ErrorBD&) {
        return false;
    } catch (const cifrado::ErrorCifrado&) {
        return false;
    } catch (const ErrorValor&) {
        return false;
    } catch (const ErrorBusqueda&) {
        return false;
    } catch (const ErrorZip&) {
        return false;
    }
}

void aplicar(const Contenido& contenido, const fs::path& ruta_db, const fs::path& carpeta_tickets) {
    // Linux lets an open database be unlinked and replaced under its connection, which
    // corrupts it; refuse as Windows does for a file in use.
    if (db::hay_conexion(ruta_db))
        throw fs::filesystem_error("base de datos en uso", ruta_db,
                                   std::make_error_code(std::errc::device_or_resource_busy));
    for (const auto& [nombre, archivo] : contenido.tickets)
        if (!es_recibo(nombre)) throw ErrorValor("nombre de recibo no válido");

    // Reading its schema through SQLite proves it is a database before anything is replaced.
    db::Conexion::solo_lectura(contenido.db).uno("SELECT count(*) FROM sqlite_schema");

    // Every new file is written under its temporary name before any live file is touched, so
    // a failure up to the database's own rename (a full disk, a companion that cannot be
    // removed) leaves the live database and its receipts exactly as they were.
    fs::create_directories(carpeta_tickets);
    const fs::path temporal_db = archivos::hermano(ruta_db, ".restaurando");
    std::vector<std::pair<fs::path, fs::path>> recibos;  // (temporary, target)
    const auto quitar_temporales = [&] {
        std::error_code ignorado;
        for (const auto& [temporal, destino] : recibos) fs::remove(temporal, ignorado);
        fs::remove(temporal_db, ignorado);
    };
    try {
        for (const auto& [nombre, archivo] : contenido.tickets) {
            const fs::path destino = carpeta_tickets / nombre;
            recibos.emplace_back(archivos::hermano(destino, ".tmp"), destino);
            copiar(archivo, recibos.back().first);
        }
        copiar(contenido.db, temporal_db);
        for (const char* sufijo : {"-wal", "-shm"}) {
            fs::path companero = ruta_db;
            companero += sufijo;
            std::error_code ec;
            fs::remove(companero, ec);
            if (ec && ec != std::errc::no_such_file_or_directory)
                throw fs::filesystem_error("borrar", companero, ec);
        }
        // The database first: were a receipt's rename to fail after it, the new database would
        // stand with some old receipts, which the same restore run again puts right; the other
        // way round the old database would point at replaced receipts.
        archivos::reemplazar(temporal_db, ruta_db);
        for (const auto& [temporal, destino] : recibos) archivos::reemplazar(temporal, destino);
    } catch (...) {
        quitar_temporales();
        throw;
    }
}

}  // namespace tarvelinco::respaldo
