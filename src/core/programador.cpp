/*
 * Picks the reminders that are due, sorts them by time, splits them by calendar day and hands them
 * to the callbacks. Each tick loads the list afresh and nothing here remembers what was shown, so
 * a reminder comes back at every tick for as long as the loader returns it as due.
 */
#include "core/programador.h"

#include <algorithm>

namespace tarvelinco::programador {

Resultado revisar(const std::vector<AvisoPendiente>& pendientes, tiempo::Momento ahora) {
    // The split follows the date, not the delay: at 00:05 a reminder due at 23:50 goes to resumen.
    const tiempo::Fecha hoy = tiempo::fecha_de(ahora);
    std::vector<AvisoPendiente> vencidos;
    std::copy_if(pendientes.begin(), pendientes.end(), std::back_inserter(vencidos),
                 [&](const AvisoPendiente& a) { return a.proximo <= ahora; });
    std::stable_sort(vencidos.begin(), vencidos.end(),
                     [](const AvisoPendiente& a, const AvisoPendiente& b) { return a.proximo < b.proximo; });
    Resultado r;
    for (auto& a : vencidos)
        (tiempo::fecha_de(a.proximo) == hoy ? r.mostrar_ya : r.resumen).push_back(std::move(a));
    return r;
}

Programador::Programador(tiempo::Reloj ahora, Cargar cargar, Mostrar mostrar, MostrarResumen mostrar_resumen)
    : _ahora(std::move(ahora)),
      _cargar(std::move(cargar)),
      _mostrar(std::move(mostrar)),
      _mostrar_resumen(std::move(mostrar_resumen)) {}

Resultado Programador::tic() const {
    const std::vector<AvisoPendiente> lista = _cargar();
    const tiempo::Momento ahora = _ahora();
    Resultado r = revisar(lista, ahora);
    // If this callback throws, none of today's reminders are shown in this tick.
    if (!r.resumen.empty()) _mostrar_resumen(r.resumen);
    for (const auto& a : r.mostrar_ya) _mostrar(a);
    return r;
}

}  // namespace tarvelinco::programador
