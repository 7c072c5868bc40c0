/*
 * Reads the boot-time clock as fractional seconds, so 5 s and 250000000 ns give 5.25; a failed
 * read throws instead of returning a number.
 */
#include "plataforma/monotono.h"

#include <time.h>

#include <cerrno>
#include <system_error>

namespace tarvelinco::monotono {

double segundos() {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        throw std::system_error(errno, std::generic_category(), "clock_gettime");
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace tarvelinco::monotono
