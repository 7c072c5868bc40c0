#include "plataforma/qt/instancia.h"

#include <QGuiApplication>
#include <QLockFile>
#include <QSysInfo>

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
// A lock file younger than this may belong to a holder that has not written it yet.
constexpr auto EDAD_MINIMA = std::chrono::seconds(5);

// Whether the lock file names a running process of this user as its holder. A holder on
// another machine (a shared home folder) cannot be checked from here and counts as running.
bool dueno_vivo(const QLockFile& cerrojo) {
    qint64 pid = 0;
    QString maquina, programa;
    if (!cerrojo.getLockInfo(&pid, &maquina, &programa) || pid <= 0) return false;
    if (!maquina.isEmpty() && maquina != QSysInfo::machineHostName()) return true;
    struct stat st {};
    const std::string proceso = "/proc/" + std::to_string(pid);
    return ::stat(proceso.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// A lock that no live holder keeps: empty (a crash between creating and writing it), unreadable,
// or naming a process that is gone or not this user's; old enough not to be one being written.
bool abandonado(const QLockFile& cerrojo, const fs::path& archivo) {
    std::error_code ec;
    const auto escrito = fs::last_write_time(archivo, ec);
    if (ec) return false;  // gone meanwhile: the next attempt takes it
    const auto edad = fs::file_time_type::clock::now() - escrito;
    const bool viejo = edad > EDAD_MINIMA || edad < -EDAD_MINIMA;  // a clock set back counts too
    return viejo && !dueno_vivo(cerrojo);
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

std::unique_ptr<QLockFile> tomar_mutex(double esperar, const QString& ruta, const Espera& espera) {
    const fs::path archivo = ruta.toStdString();
    std::error_code ec;
    // Without a runtime folder the lock sits in the data folder, which may not exist yet.
    if (!fs::is_directory(archivo.parent_path(), ec))
        carpeta::asegurar_carpeta_privada(archivo.parent_path());
    const double limite = espera.reloj() + esperar;
    auto cerrojo = std::make_unique<QLockFile>(ruta);
    // A held lock never turns stale with age: only a dead holder's lock may be taken over.
    cerrojo->setStaleLockTime(0);
    for (;;) {
        if (cerrojo->tryLock(0)) return cerrojo;
        if (cerrojo->error() != QLockFile::LockFailedError)
            throw std::system_error(cerrojo->error() == QLockFile::PermissionError ? EACCES : EIO,
                                    std::generic_category(), "cerrojo de instancia");
        // Qt leaves a lock it cannot read in place for ever; removing it still fails while a
        // holder keeps its file locked.
        if (abandonado(*cerrojo, archivo) && cerrojo->removeStaleLockFile() && cerrojo->tryLock(0))
            return cerrojo;
        if (espera.reloj() >= limite) return nullptr;
        espera.dormir(PASO_S);
    }
}

void registrar_aumid() {
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(constantes::AUMID.data(), static_cast<qsizetype>(constantes::AUMID.size())));
}

}  // namespace tarvelinco::instancia
