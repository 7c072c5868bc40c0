#pragma once
// The session bus asked, over its socket and with no library, whether a Secret Service owns its
// name there or can be started by it: a start without a keyring loads nothing for the question.

namespace tarvelinco::llavero::bus {

enum class Respuesta {
    ninguno,        // no session bus, or one that neither has nor can start the service
    hay,            // the service owns its name, or the bus lists it as one it can start
    sin_respuesta,  // the bus took the connection but did not answer within the wait
};

// The bus DBUS_SESSION_BUS_ADDRESS names (an `autolaunch:` address counts as none), else the
// socket $XDG_RUNTIME_DIR/bus. The whole exchange takes at most `espera_ms`, and gives up
// (sin_respuesta) as soon as `cortar`, when given, says so.
Respuesta servicio_secreto(int espera_ms, bool (*cortar)() = nullptr);

}  // namespace tarvelinco::llavero::bus
