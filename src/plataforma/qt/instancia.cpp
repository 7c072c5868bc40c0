#include "plataforma/qt/instancia.h"

#include <QGuiApplication>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "constantes.h"
#include "plataforma/monotono.h"
#include "seguridad/carpeta.h"

namespace tarvelinco::instancia {

namespace fs = std::filesystem;

namespace {

constexpr double PASO_S = 0.5;

[[noreturn]] void fallar(int codigo) {
    throw std::system_error(codigo, std::generic_category(), "cerrojo de instancia");
}

// For whoever looks at the file: the lock is the descriptor's, not the text's, so a failure
// to write it changes nothing.
bool escribir_pid(int descriptor) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    return ::ftruncate(descriptor, 0) == 0 &&
           ::pwrite(descriptor, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

// One attempt: the lock, or nullptr while another process holds it.
std::unique_ptr<Cerrojo> intentar(const fs::path& archivo, const Espera& espera) {
    // Every start opens the same file, made once and never removed: two starts can only
    // meet on one lock. Not a link (it could point anywhere) and not inherited by the
    // programs this one launches, which would keep it after this process ends.
    const int descriptor = ::open(archivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) fallar(errno);
    auto cerrojo = std::make_unique<Cerrojo>(descriptor);
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) fallar(errno);
    // Another user's file here could be held by them to keep this program from starting.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) fallar(EPERM);
    if (espera.antes_de_bloquear) espera.antes_de_bloquear();
    int r;
    do r = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int codigo = errno;
        if (codigo == EWOULDBLOCK) return nullptr;
        fallar(codigo);
    }
    escribir_pid(descriptor);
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

QString ruta_cerrojo() { return en_carpeta("Tarvelinco_8F2C.lock"); }

QString ruta_canal() { return en_carpeta(constantes::CANAL_IPC); }

Espera espera_real() {
    return {monotono::segundos,
            [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }};
}

void Cerrojo::liberar() {
    if (descriptor_ < 0) return;
    // Unlocked before it is closed: a child forked but not yet past its exec shares it.
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    descriptor_ = -1;
}

std::unique_ptr<Cerrojo> tomar_mutex(double esperar, const QString& ruta, const Espera& espera) {
    const fs::path archivo = ruta.toStdString();
    std::error_code ec;
    // Without a runtime folder the lock sits in the data folder, which may not exist yet.
    if (!fs::is_directory(archivo.parent_path(), ec))
        carpeta::asegurar_carpeta_privada(archivo.parent_path());
    const double limite = espera.reloj() + esperar;
    for (;;) {
        if (auto cerrojo = intentar(archivo, espera)) return cerrojo;
        if (espera.reloj() >= limite) return nullptr;
        espera.dormir(PASO_S);
    }
}

void registrar_aumid() {
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(constantes::AUMID.data(), static_cast<qsizetype>(constantes::AUMID.size())));
}

}  // namespace tarvelinco::instancia
