#pragma once
// One instance per user: the lock file that only the running instance holds, the folder it
// and the local channel live in, and the program's identity for the desktop.

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

namespace tarvelinco::instancia {

// $XDG_RUNTIME_DIR when it names an absolute path to a folder (not a link) of this user's own
// with mode 0700; else the data folder.
std::filesystem::path carpeta();
QString ruta_cerrojo();  // carpeta()/Tarvelinco_8F2C.lock
QString ruta_canal();    // carpeta()/Tarvelinco_8F2C_ipc

// The clock and the pause of the wait, so that a test can run it without waiting.
struct Espera {
    std::function<double()> reloj;       // monotonic seconds
    std::function<void(double)> dormir;  // pause of that many seconds
    // Runs, when set, between opening the lock file and locking it: a test widens there the
    // moment in which two starts could both believe the file free.
    std::function<void()> antes_de_bloquear = {};
};
Espera espera_real();

// The single-instance lock while this process holds it: the kernel's lock (flock) on an open
// descriptor of the lock file. It lasts until `liberar`, the end of this object, or the end of
// the process however it ends; so a lock is never left behind by a crash.
class Cerrojo {
public:
    explicit Cerrojo(int descriptor) : descriptor_(descriptor) {}
    ~Cerrojo() { liberar(); }
    Cerrojo(const Cerrojo&) = delete;
    Cerrojo& operator=(const Cerrojo&) = delete;

    // Lets the next instance take it; a second call does nothing.
    void liberar();

private:
    int descriptor_;
};

// The held single-instance lock, or nullptr when another instance keeps it for longer than
// `esperar` seconds: one attempt with 0, otherwise one every 0.5 s until the wait is over.
// The lock file is never removed nor replaced, and whatever it holds (a crashed instance's pid,
// another machine's name, nothing) never keeps a start out: only a live holder's lock does,
// and that one is never taken over. The holder writes its pid into it, for people only.
// The folder is made (private) when it is missing. std::system_error for any failure other
// than another holder, a lock file that is a link or not this user's own included.
std::unique_ptr<Cerrojo> tomar_mutex(double esperar, const QString& ruta = ruta_cerrojo(),
                                     const Espera& espera = espera_real());

// Names the program to the desktop ("Brevantor.Tarvelinco"), for its menus and task bar.
void registrar_aumid();

}  // namespace tarvelinco::instancia
