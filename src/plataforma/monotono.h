#pragma once
// The monotonic clock that the clock watch compares the wall clock with.

namespace tarvelinco::monotono {

// Seconds since boot, counting suspend (CLOCK_BOOTTIME): it cannot be set, and a sleeping
// laptop's time still passes, so waking up is no clock jump.
double segundos();

}  // namespace tarvelinco::monotono
