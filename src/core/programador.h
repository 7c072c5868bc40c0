#pragma once
// Which reminders are due at a tick, and the thin scheduler that hands them to the interface.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/tiempo.h"

namespace tarvelinco::programador {

// Period of the controller's timer that calls Programador::tic, in milliseconds.
constexpr int INTERVALO_MS = 30000;

// One reminder that may be due: tipo "prestamo" (id = the loan) or "cliente" (id = 0).
struct AvisoPendiente {
    std::string tipo;
    std::int64_t id;
    tiempo::Momento proximo;
    bool operator==(const AvisoPendiente&) const = default;
};

// Due reminders in ascending order of `proximo`: today's, and those of earlier days.
struct Resultado {
    std::vector<AvisoPendiente> mostrar_ya;
    std::vector<AvisoPendiente> resumen;
    bool operator==(const Resultado&) const = default;
};

// The reminders whose `proximo` is at or before `ahora`, split by calendar day; records with
// the same `proximo` keep the order of `pendientes`.
Resultado revisar(const std::vector<AvisoPendiente>& pendientes, tiempo::Momento ahora);

class Programador {
public:
    using Cargar = std::function<std::vector<AvisoPendiente>()>;
    using Mostrar = std::function<void(const AvisoPendiente&)>;
    using MostrarResumen = std::function<void(const std::vector<AvisoPendiente>&)>;

    Programador(tiempo::Reloj ahora, Cargar cargar, Mostrar mostrar, MostrarResumen mostrar_resumen);

    // Loads, then reads the clock; hands the overdue list over once (when not empty), then
    // each of today's reminders. Exceptions of the callbacks pass through unchanged.
    Resultado tic() const;

private:
    tiempo::Reloj _ahora;
    Cargar _cargar;
    Mostrar _mostrar;
    MostrarResumen _mostrar_resumen;
};

}  // namespace tarvelinco::programador
