#pragma once
// The session's keyring: the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC),
// which the session's login unlocks. It keeps the user key of one data folder per item, under
// a schema of the program's own whose attributes name the program and the data folder.
// libsecret (and gio and gobject with it) is loaded only once a bus offers a service, and every
// call runs on a thread of its own that the caller waits for a few seconds at most.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/errores.h"

namespace tarvelinco::llavero {

// The keyring answered but did not give what was asked: it stayed locked (its unlock prompt
// was dismissed or refused) or it refused the item. Nothing says the data are damaged.
struct NoDisponible : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The service the bus lists does not work: it could not be started, it failed, or it (or the
// bus) did not answer in time; or the session asked for the end while it was waited for.
// Nothing it did says where the key is.
struct NoFunciona : NoDisponible {
    using NoDisponible::NoDisponible;
};

// The longest any one call to the bus or the service is waited for. An unlock prompt the
// service shows is waited for as long as the user keeps it open.
inline constexpr int ESPERA_MS = 5000;

// True when a Secret Service answers, or can be started, on the session bus this session
// names. Never starts a bus: without DBUS_SESSION_BUS_ADDRESS (or the bus socket of
// $XDG_RUNTIME_DIR) there is none. Asks the bus itself over its socket, with no library:
// NoFunciona when the bus does not answer in time.
bool hay_servicio();

// The user key kept for the data folder `carpeta`, or nothing when the keyring holds none for
// it. A locked item brings the keyring's own unlock prompt first; NoDisponible when it stays
// locked, NoFunciona when the service does not work. Call only when hay_servicio().
std::optional<Bytes> buscar(const std::string& carpeta);

// Keeps `llave` as the user key of `carpeta`, replacing the one kept before. NoDisponible when
// the service refuses, NoFunciona when it does not work. Call only when hay_servicio().
void guardar(const std::string& carpeta, const Bytes& llave);

// What a wait for the keyring asks, between its slices, whether to give up: the session's end.
// Without one it waits for the answer, the bound or the prompt.
void al_esperar(bool (*cortar)());

// Whether libsecret is loaded in this process (for the benchmark and the tests).
bool cargado();

}  // namespace tarvelinco::llavero
