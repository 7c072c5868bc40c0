#pragma once
// A private set of user folders for one test, and no session bus: HOME and the XDG variables point into a
// fresh temporary folder, and everything is put back when the test ends.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "proceso_hijo.h"

namespace tarvelinco::prueba {

class Entorno {
public:
    static constexpr const char* VARIABLES[] = {"HOME",
                                                "XDG_DATA_HOME",
                                                "XDG_CONFIG_HOME",
                                                "XDG_RUNTIME_DIR",
                                                "TARVELINCO_DATOS",
                                                "DBUS_SESSION_BUS_ADDRESS"};

    Entorno() {
        for (const char* v : VARIABLES) {
            const char* valor = std::getenv(v);
            _guardadas[v] = valor ? std::optional<std::string>(valor) : std::nullopt;
            unsetenv(v);
        }
        std::string plantilla = (std::filesystem::temp_directory_path() / "tl_vidaXXXXXX").string();
        _raiz = std::filesystem::path(::mkdtemp(plantilla.data()));
        for (const char* sub : {"casa", "datos", "config", "run"})
            std::filesystem::create_directory(_raiz / sub);
        std::filesystem::permissions(_raiz / "run", std::filesystem::perms::owner_all);
        setenv("HOME", (_raiz / "casa").c_str(), 1);
        setenv("XDG_DATA_HOME", (_raiz / "datos").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (_raiz / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (_raiz / "run").c_str(), 1);
    }
    ~Entorno() {
        std::error_code ignorado;
        std::filesystem::remove_all(_raiz, ignorado);
        for (const auto& [v, valor] : _guardadas) {
            if (valor)
                setenv(v.c_str(), valor->c_str(), 1);
            else
                unsetenv(v.c_str());
        }
    }
    Entorno(const Entorno&) = delete;
    Entorno& operator=(const Entorno&) = delete;

    const std::filesystem::path& raiz() const { return _raiz; }
    std::filesystem::path run() const { return _raiz / "run"; }
    std::filesystem::path datos() const { return _raiz / "datos" / "Tarvelinco"; }
    std::filesystem::path config() const { return _raiz / "config"; }

private:
    std::filesystem::path _raiz;
    std::map<std::string, std::optional<std::string>> _guardadas;
};

// Turns the event loop (deferred deletes included) until `listo` holds or `ms` pass; returns
// whether it held.
inline bool esperar_hasta(const std::function<bool()>& listo, int ms = 5000) {
    QDeadlineTimer plazo(ms);
    while (!listo()) {
        if (plazo.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// A waitpid status in words, for a failing check.
inline std::string como_termino(int estado) {
    if (WIFEXITED(estado)) return "exit " + std::to_string(WEXITSTATUS(estado));
    if (WIFSIGNALED(estado)) return std::string("signal ") + ::strsignal(WTERMSIG(estado));
    return "?";
}

}  // namespace tarvelinco::prueba
