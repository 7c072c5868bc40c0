#pragma once
// One program per data folder: the lock on that folder, which only the running instance holds,
// the record beside it through which a second start reaches the running one, the folder of the
// local channel, and the program's identity for the desktop.

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarvelinco::instancia {

// The lock is the data folder itself: every start that would open that folder meets it,
// whatever its environment says, and no file inside can be removed or renamed to let a second
// start in.
QString ruta_cerrojo();  // constantes::carpeta_datos()
// Inside the locked folder, what its holder tells the starts that find it held: its pid and
// the path of its channel, one a line.
QString ruta_registro(const QString& cerrojo = ruta_cerrojo());  // cerrojo/Tarvelinco_8F2C.lock
// The folder of the channel: $XDG_RUNTIME_DIR when it names an absolute path to a folder (not
// a link) of this user's own with mode 0700; else the data folder.
std::filesystem::path carpeta();
QString ruta_canal();  // carpeta()/Tarvelinco_8F2C_ipc
// The channel path that the holder of the lock `cerrojo` recorded; no value when there is no
// record, or it names no absolute path.
std::optional<QString> canal_del_dueno(const QString& cerrojo = ruta_cerrojo());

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
// descriptor of the data folder. It lasts until `liberar`, the end of this object, or the end of
// the process however it ends; so a lock is never left behind by a crash.
class Cerrojo {
public:
    explicit Cerrojo(int descriptor) : _descriptor(descriptor) {}
    ~Cerrojo() { liberar(); }
    Cerrojo(const Cerrojo&) = delete;
    Cerrojo& operator=(const Cerrojo&) = delete;

    // Lets the next instance take it; a second call does nothing.
    void liberar();

private:
    int _descriptor;
};

// The lock is held by a process of another user of this machine, who could open the data folder
// while it was not private yet: no start of this user can run until that process ends.
struct CerrojoAjeno : std::runtime_error {
    CerrojoAjeno(long pid, unsigned uid);
    long pid;
    unsigned uid;
};
// The holder of the flock on the folder `ruta` as the kernel lists it (/proc/locks), with its
// owner; no value when none is listed or it cannot be told.
struct Dueno {
    long pid;
    unsigned uid;
};
std::optional<Dueno> dueno_del_cerrojo(const std::filesystem::path& ruta);

// The held single-instance lock on the folder `ruta`, or nullptr when another instance keeps it
// for longer than `esperar` seconds: one attempt with 0, otherwise one every 0.5 s until the
// wait is over. Only a live holder keeps a start out, and its lock is never taken over; what
// the record holds (a crashed instance's pid, nothing, another file put in its place) never
// does. The new holder records its pid and `canal` (ruta_registro). The folder is made private
// (created when missing) before it is locked, so that no one else can open it to hold the lock.
// CerrojoAjeno when the holder is another user's process; std::system_error for any other
// failure than another holder, a folder that is a link or not this user's own included.
std::unique_ptr<Cerrojo> tomar_mutex(double esperar, const QString& ruta = ruta_cerrojo(),
                                     const Espera& espera = espera_real(),
                                     const QString& canal = ruta_canal());

// Records, beside the lock `cerrojo` this process holds, its pid and the channel `canal` it
// listens on. A failure is only a warning: later starts then cannot call it.
void anotar_canal(const QString& cerrojo, const QString& canal);

// Names the program to the desktop ("Brevantor.Tarvelinco"), for its menus and task bar.
void registrar_aumid();

}  // namespace tarvelinco::instancia
