#include "plataforma/qt/instancia.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "constantes.h"
#include "plataforma/archivos.h"
#include "plataforma/monotono.h"
#include "seguridad/carpeta.h"

namespace tarvelinco::instancia {

namespace fs = std::filesystem;

namespace {

constexpr double PASO_S = 0.5;

[[noreturn]] void fallar(int codigo, const char* que = "cerrojo de instancia") {
    throw std::system_error(codigo, std::generic_category(), que);
}

constexpr std::uintmax_t MAX_REGISTRO = 8192;
constexpr const char* REGISTRO = "Tarvelinco_8F2C.lock";

// Written whole under a temporary name and renamed over the last one, so that a second start
// never reads half of it and a link put in its place is replaced, never followed. The lock is
// the folder's, not the record's: a failure to write it only keeps later starts from calling.
void anotar(const fs::path& registro, const QString& canal) {
    const std::string texto = std::to_string(::getpid()) + "\n" + canal.toStdString() + "\n";
    try {
        archivos::escribir_atomico(registro, Bytes(texto.begin(), texto.end()));
    } catch (const std::exception& e) {
        qWarning("instancia: no se pudo anotar el canal: %s", e.what());
    }
}

// One attempt: the lock, or nullptr while another process holds it.
std::unique_ptr<Cerrojo> intentar(const fs::path& carpeta_datos, const Espera& espera) {
    // The folder itself, not a file in it: a file can be removed or renamed beside its holder,
    // and the next start would lock a new one. Not a link (it could point anywhere) and not
    // inherited by the programs this one launches, which would keep it after this process ends.
    const int descriptor = ::open(carpeta_datos.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) fallar(errno);
    auto cerrojo = std::make_unique<Cerrojo>(descriptor);
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) fallar(errno);
    // Another user's folder here could be held by them to keep this program from starting.
    if (!S_ISDIR(st.st_mode)) fallar(ENOTDIR);
    if (st.st_uid != ::geteuid()) fallar(EPERM, "la carpeta de datos es de otro usuario");
    if (espera.antes_de_bloquear) espera.antes_de_bloquear();
    int r;
    do r = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int codigo = errno;
        if (codigo == EWOULDBLOCK) return nullptr;
        fallar(codigo);
    }
    return cerrojo;
}

QString en_carpeta(std::string_view nombre) { return QString::fromStdString((carpeta() / nombre).string()); }

}  // namespace

fs::path carpeta() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    // Only a folder no one else can write to: in a shared one another user could hold the lock
    // with a file of their own or answer in place of the running instance.
    struct stat st {};
    if (v != nullptr && v[0] == '/' && ::lstat(v, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700)
        return fs::path(v);
    return constantes::carpeta_datos();
}

QString ruta_cerrojo() { return QString::fromStdString(constantes::carpeta_datos().string()); }

QString ruta_registro(const QString& cerrojo) {
    return QString::fromStdString((fs::path(cerrojo.toStdString()) / REGISTRO).string());
}

std::optional<QString> canal_del_dueno(const QString& cerrojo) {
    // Never blocks on what was put in its place (a pipe, a device).
    const int d =
        ::open(ruta_registro(cerrojo).toStdString().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (d < 0) return std::nullopt;
    struct stat st {};
    std::string texto(MAX_REGISTRO, '\0');
    ssize_t n = -1;
    if (::fstat(d, &st) == 0 && S_ISREG(st.st_mode)) {
        do n = ::read(d, texto.data(), texto.size());
        while (n < 0 && errno == EINTR);
    }
    ::close(d);
    if (n <= 0) return std::nullopt;
    texto.resize(static_cast<std::size_t>(n));
    const auto inicio = texto.find('\n');
    if (inicio == std::string::npos) return std::nullopt;
    const auto fin = texto.find('\n', inicio + 1);
    if (fin == std::string::npos) return std::nullopt;
    const std::string canal = texto.substr(inicio + 1, fin - inicio - 1);
    if (canal.empty() || canal[0] != '/') return std::nullopt;
    return QString::fromStdString(canal);
}

QString ruta_canal() { return en_carpeta(constantes::CANAL_IPC); }

Espera espera_real() {
    return {monotono::segundos,
            [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }};
}

void Cerrojo::liberar() {
    if (_descriptor < 0) return;
    // Unlocked before it is closed: a child forked but not yet past its exec shares it.
    ::flock(_descriptor, LOCK_UN);
    ::close(_descriptor);
    _descriptor = -1;
}

std::unique_ptr<Cerrojo> tomar_mutex(double esperar, const QString& ruta, const Espera& espera,
                                     const QString& canal) {
    const fs::path carpeta_datos = ruta.toStdString();
    // Private before it is locked: a folder others can open, they can hold locked, and keep
    // every start of this user out. Created when missing (a first start).
    carpeta::asegurar_carpeta_privada(carpeta_datos);
    const double limite = espera.reloj() + esperar;
    for (;;) {
        if (auto cerrojo = intentar(carpeta_datos, espera)) {
            anotar(carpeta_datos / REGISTRO, canal);
            return cerrojo;
        }
        if (espera.reloj() >= limite) break;
        espera.dormir(PASO_S);
    }
    // One that opened the folder before it was private: only its end lets this user in.
    if (const std::optional<Dueno> d = dueno_del_cerrojo(carpeta_datos); d && d->uid != ::geteuid())
        throw CerrojoAjeno(d->pid, d->uid);
    return nullptr;
}

CerrojoAjeno::CerrojoAjeno(long pid_, unsigned uid_)
    : std::runtime_error("el cerrojo de la carpeta de datos lo tiene el proceso " + std::to_string(pid_) +
                         " del usuario " + std::to_string(uid_)),
      pid(pid_),
      uid(uid_) {}

std::optional<Dueno> dueno_del_cerrojo(const fs::path& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF": the device in hex, the inode in decimal;
    // the lines of those waiting for it carry "->" and are not holders.
    char nodo[64];
    std::snprintf(nodo, sizeof nodo, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string linea; std::getline(locks, linea);) {
        std::istringstream campos(linea);
        std::string numero, clase, tipo, modo, pid, donde;
        if (!(campos >> numero >> clase) || clase == "->" || clase != "FLOCK") continue;
        if (!(campos >> tipo >> modo >> pid >> donde) || donde != nodo) continue;
        struct stat proceso {};
        if (::stat(("/proc/" + pid).c_str(), &proceso) != 0) return std::nullopt;
        return Dueno{std::stol(pid), proceso.st_uid};
    }
    return std::nullopt;
}

void anotar_canal(const QString& cerrojo, const QString& canal) {
    anotar(ruta_registro(cerrojo).toStdString(), canal);
}

void registrar_aumid() {
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(constantes::AUMID.data(), static_cast<qsizetype>(constantes::AUMID.size())));
}

}  // namespace tarvelinco::instancia
