#pragma once
// What the keyring tests do to the keyring daemon and the bus that con_llavero.sh gives them.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace prueba_llavero {

inline int sh(const std::string& orden) { return std::system(orden.c_str()); }

// The process that owns `nombre` on the test's bus; 0 when none does.
inline pid_t dueno(const char* nombre) {
    const std::string orden = std::string(
                                  "gdbus call --session --dest org.freedesktop.DBus --object-path "
                                  "/org/freedesktop/DBus --method "
                                  "org.freedesktop.DBus.GetConnectionUnixProcessID ") +
                              nombre + " 2>/dev/null | sed -n 's/.*uint32 \\([0-9]*\\).*/\\1/p'";
    FILE* f = ::popen(orden.c_str(), "r");
    long pid = 0;
    if (f && std::fscanf(f, "%ld", &pid) != 1) pid = 0;
    if (f) ::pclose(f);
    return static_cast<pid_t>(pid);
}

// A process stopped while this lives, and let go on at the end whatever the test did.
struct Detenido {
    pid_t pid;
    explicit Detenido(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
    ~Detenido() { ::kill(pid, SIGCONT); }
    Detenido(const Detenido&) = delete;
    Detenido& operator=(const Detenido&) = delete;
};

// The keyring daemon ended and started again without its password, as after a login that does
// not unlock it: it loads its collection from disk, locked. Returns once the new one owns its
// name on the bus.
inline void reiniciar_sin_contrasena() {
    const pid_t viejo = dueno("org.freedesktop.secrets");
    ASSERT_GT(viejo, 0);
    ASSERT_EQ(sh("kill " + std::to_string(viejo) + " && timeout 10 tail --pid=" + std::to_string(viejo) +
                 " -f /dev/null"),
              0);
    secret_service_disconnect();  // this process's own connection to the old one
    ASSERT_EQ(sh("gnome-keyring-daemon --start --components=secrets >/dev/null && "
                 "gdbus wait --session --timeout 20 org.freedesktop.secrets"),
              0);
}

}  // namespace prueba_llavero
