#pragma once
// Notices the PC clock being set back, or jumping far ahead, against a monotonic clock.

#include <chrono>
#include <optional>
#include <string>

#include "core/tiempo.h"

namespace tarvelinco::reloj {

inline constexpr std::chrono::minutes RETROCESO_MAX{5};
inline constexpr std::chrono::days SALTO_MAX{1};

// The watch kept while the program runs. Each reading is compared with the wall time expected
// from the monotonic clock since the previous one, then becomes the new reference.
struct Vigilante {
    std::optional<tiempo::Momento> ultima_pared;
    std::optional<double> ultimo_mono;  // seconds of the monotonic clock

    // "retroceso", "salto" or nothing; the first reading only primes the watch.
    std::optional<std::string> revisar(tiempo::Momento pared, double mono);
};

// "retroceso" when `ahora` is more than RETROCESO_MAX before the latest time seen; a jump
// ahead is never reported at start-up.
std::optional<std::string> revisar_arranque(std::optional<tiempo::Momento> ultima_vista,
                                            tiempo::Momento ahora);

}  // namespace tarvelinco::reloj
