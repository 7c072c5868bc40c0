#pragma once
// One instance per user: the lock file that only the running instance holds, the folder it
// and the local channel live in, and the program's identity for the desktop.

#include <QLockFile>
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
};
Espera espera_real();

// The held single-instance lock, or nullptr when another instance keeps it for longer than
// `esperar` seconds: one attempt with 0, otherwise one every 0.5 s until the wait is over. A
// lock file older than a few seconds whose holder cannot be read, or is not a running process
// of this user, is taken over; a running holder's lock never is.
// The folder is made (private) when it is missing. std::system_error when the lock file
// cannot be made for any reason other than another holder.
std::unique_ptr<QLockFile> tomar_mutex(double esperar, const QString& ruta = ruta_cerrojo(),
                                       const Espera& espera = espera_real());

// Names the program to the desktop ("Brevantor.Tarvelinco"), for its menus and task bar.
void registrar_aumid();

}  // namespace tarvelinco::instancia
