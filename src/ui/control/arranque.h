#pragma once
// The program's start and end: one instance per user, the protected data opened or created,
// every long-lived object of the run built, the controller started, the event loop run, and
// everything closed again. `main` only calls `ejecutar`, so tests run the whole start in-process.

#include <QString>

#include <exception>
#include <filesystem>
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
// Said under NO_SE_PUDO_INICIAR for the causes the user can do something about; for any other
// the failure's own text is shown. The technical text always goes to the warning output.
inline constexpr const char* SIN_ESPACIO = "No queda espacio en el disco.";
inline constexpr const char* SOLO_LECTURA = "La carpeta de datos es de solo lectura.";
inline constexpr const char* SIN_PERMISO = "No hay permiso para escribir en la carpeta de datos.";
inline constexpr const char* NO_SE_ABRE = "No se puede abrir el archivo de datos.";
inline constexpr const char* ERROR_DE_DISCO = "Error al leer o escribir en el disco.";
// The question when the master key cannot be opened.
inline constexpr const char* SIN_DATOS = "No se pueden abrir los datos en esta sesión.";
// The question when neither copy of the settings can be read at start, and under it what was
// found and what each answer does.
inline constexpr const char* AJUSTES_ALTERADOS = "Configuración alterada";
inline constexpr const char* AJUSTES_ALTERADOS_EXPLICACION =
    "Las dos copias guardadas de la configuración están alteradas o dañadas, y sin ellas el programa "
    "no puede abrir tus datos. “Restaurar respaldo” trae de vuelta un respaldo que elijas, con sus "
    "datos y su configuración; “Salir” cierra sin cambiar nada.";

// The reason of a failed start in the user's words (one of the texts above), or an empty text
// when the failure is none of those causes. `carpeta`, the data folder, tells a full disk from
// another I/O error.
QString motivo_del_fallo(const std::exception& e, const std::filesystem::path& carpeta);

// What the start takes from outside, so that a test can replace it.
struct Dependencias {
    ventanas::Fabricas fabricas;  // the windows the controller opens
    app::Exterior exterior;       // clocks, prompts, restart launcher, tray icon
    // The protector of the master key for this user (ProtectorLocal).
    std::function<std::unique_ptr<cifrado::Protector>()> protector;
    instancia::Espera espera = instancia::espera_real();  // the wait for the lock
};

// The program's own pieces around `fabricas`, the windows that `main` takes from the layer
// above this one: app::exterior_del_sistema with the tray icon, ProtectorLocal and the real wait.
Dependencias dependencias_del_programa(ventanas::Fabricas fabricas);

// Turns core dumps off (RLIMIT_CORE 0, soft and hard) and makes the process non-dumpable, so
// that no secret it reads can leave it through a dump or another process's ptrace. `ejecutar`
// calls it first, once the command line has not asked for the usage or the version.
void sin_volcados();

// Runs the program with the process's arguments and returns its exit status: 0 after printing
// the usage or the version that the command line asks for (opciones::respuesta), 0 when another
// instance runs (with a warning and the audit line "otra instancia no responde" when it did not
// take "mostrar") or after a restore that restarts the program, 1 when the data cannot be opened
// (or its settings read) and nothing was restored, 2 when the start failed otherwise (after
// NO_SE_PUDO_INICIAR), else the event loop's code. Uses the QApplication that already exists, or makes one.
int ejecutar(int argc, char** argv, Dependencias dependencias);

}  // namespace tarvelinco::arranque
