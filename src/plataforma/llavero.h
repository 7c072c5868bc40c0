#pragma once
// The session's keyring: the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC),
// which the session's login unlocks. It keeps the user key of one data folder per item, under
// a schema of the program's own whose attributes name the program and the data folder.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/errores.h"

namespace tarvelinco::llavero {

// The keyring answered but did not give what was asked: it stayed locked (its unlock prompt
// was dismissed or refused) or it failed. Nothing says the data are damaged.
struct NoDisponible : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// True when a Secret Service answers, or can be started, on the session bus this session
// names. Never starts a bus: without DBUS_SESSION_BUS_ADDRESS (or the bus socket of
// $XDG_RUNTIME_DIR) there is none.
bool hay_servicio();

// The user key kept for the data folder `carpeta`, or nothing when the keyring holds none for
// it. A locked keyring shows its own unlock prompt first; NoDisponible when it stays locked or
// the service fails. Call only when hay_servicio().
std::optional<Bytes> buscar(const std::string& carpeta);

// Keeps `llave` as the user key of `carpeta`, replacing the one kept before. NoDisponible when
// the service refuses or fails. Call only when hay_servicio().
void guardar(const std::string& carpeta, const Bytes& llave);

}  // namespace tarvelinco::llavero
