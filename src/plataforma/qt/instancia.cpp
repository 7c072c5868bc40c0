#include "plataforma/qt/instancia.h"

#include <QGuiApplication>
#include <QLockFile>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

QString en_carpeta(std::string_view nombre) {
    return QString::fromStdString((carpeta() / nombre).string());
}

}  // namespace

fs::path carpeta() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (v != nullptr && v[0] == '/') {
        std::error_code ec;
        if (fs::is_directory(v, ec)) return fs::path(v);
    }
    return constantes::carpeta_datos();
}

QString ruta_cerrojo() { return en_carpeta("Tarvelinco_8F2C.lock"); }

QString ruta_canal() { return en_carpeta(constantes::CANAL_IPC); }

Espera espera_real() {
    return {monotono::segundos, [](double s) {
                std::this_thread::sleep_for(std::chrono::duration<double>(s));
            }};
}

std::unique_ptr<QLockFile> tomar_mutex(double esperar, const QString& ruta, const Espera& espera) {
    const fs::path archivo = ruta.toStdString();
    std::error_code ec;
    // Without a runtime folder the lock sits in the data folder, which may not exist yet.
    if (!fs::is_directory(archivo.parent_path(), ec)) carpeta::asegurar_carpeta_privada(archivo.parent_path());
    const double limite = espera.reloj() + esperar;
    auto cerrojo = std::make_unique<QLockFile>(ruta);
    // A held lock never turns stale with age: only a dead holder's lock may be taken over.
    cerrojo->setStaleLockTime(0);
    for (;;) {
        if (cerrojo->tryLock(0)) return cerrojo;
        if (cerrojo->error() != QLockFile::LockFailedError)
            throw std::system_error(cerrojo->error() == QLockFile::PermissionError ? EACCES : EIO,
                                    std::generic_category(), "cerrojo de instancia");
        if (espera.reloj() >= limite) return nullptr;
        espera.dormir(PASO_S);
    }
}

void registrar_aumid() {
    QGuiApplication::setDesktopFileName(QString::fromUtf8(constantes::AUMID.data(),
                                                          static_cast<qsizetype>(constantes::AUMID.size())));
}

}  // namespace tarvelinco::instancia
