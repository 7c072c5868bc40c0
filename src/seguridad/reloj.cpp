/*
 * Judges wall-clock readings against a reference: the running watch advances its last reading by
 * monotonic time, the start-up check has just the latest time seen.
 */
#include "seguridad/reloj.h"

#include <cmath>

namespace tarvelinco::reloj {

std::optional<std::string> Vigilante::revisar(tiempo::Momento pared, double mono) {
    std::optional<std::string> motivo;
    if (ultima_pared && ultimo_mono) {
        const std::chrono::microseconds transcurrido{std::llround((mono - *ultimo_mono) * 1e6)};
        // Last 10:00 plus 60 s expects 10:01: 9:55 is a setback, 9:56 (exactly -5 min) passes.
        const auto diferencia = pared - (*ultima_pared + transcurrido);
        if (diferencia < -std::chrono::microseconds(RETROCESO_MAX))
            motivo = "retroceso";
        else if (diferencia > std::chrono::microseconds(SALTO_MAX))
            motivo = "salto";
    }
    // Updated even after an alarm, so one clock change is not reported again at the next reading.
    ultima_pared = pared;
    ultimo_mono = mono;
    return motivo;
}

std::optional<std::string> revisar_arranque(std::optional<tiempo::Momento> ultima_vista,
                                            tiempo::Momento ahora) {
    // Without elapsed time, a long shutdown would look like a jump ahead.
    if (ultima_vista && ahora < *ultima_vista - RETROCESO_MAX) return "retroceso";
    return std::nullopt;
}

}  // namespace tarvelinco::reloj
