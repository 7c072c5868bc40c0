#pragma once
// The program's start and end: one instance per user, the protected data opened or created,
// every long-lived object of the run built, the controller started, the event loop run, and
// everything closed again. `main` only calls `ejecutar`, so tests run the whole start in-process.

#include <functional>
#include <memory>

#include "plataforma/qt/instancia.h"
#include "ui/control/app.h"
#include "ui/control/ventanas.h"

namespace tarvelinco::cifrado {
class Protector;
}

namespace tarvelinco::arranque {

// The message of a start that failed for a reason no other message covers (exit status 2).
inline constexpr const char* NO_SE_PUDO_INICIAR = "No se pudo iniciar Tarve Linco.";
// The question when the master key cannot be opened.
inline constexpr const char* SIN_DATOS = "No se pueden abrir los datos en esta sesión.";

// What the start takes from outside, so that a test can replace it.
struct Dependencias {
    ventanas::Fabricas fabricas;      // the windows the controller opens
    app::Exterior exterior;           // clocks, prompts, restart launcher, tray icon
    // The protector of the master key for this user (ProtectorLocal).
    std::function<std::unique_ptr<cifrado::Protector>()> protector;
    instancia::Espera espera = instancia::espera_real();  // the wait for the lock
};

// The program's own windows; defined with the windows (ui/vistas), the layer above this one.
ventanas::Fabricas fabricas_del_programa();
// The program's own pieces: fabricas_del_programa, app::exterior_del_sistema with the tray
// icon, ProtectorLocal and the real wait.
Dependencias dependencias_del_programa();

// Turns core dumps off (RLIMIT_CORE 0, soft and hard) and makes the process non-dumpable, so
// that no secret it reads can leave it through a dump or another process's ptrace. `ejecutar`
// calls it first.
void sin_volcados();

// Runs the program with the process's arguments and returns its exit status: 0 when another
// instance runs (with a warning and the audit line "otra instancia no responde" when it did not
// take "mostrar") or after a restore that restarts the program, 1 when the data cannot be opened
// and nothing was restored, 2 when the start failed otherwise (after NO_SE_PUDO_INICIAR),
// else the event loop's code. Uses the QApplication that already exists, or makes one.
int ejecutar(int argc, char** argv, Dependencias dependencias);
inline int ejecutar(int argc, char** argv) { return ejecutar(argc, argv, dependencias_del_programa()); }

}  // namespace tarvelinco::arranque
