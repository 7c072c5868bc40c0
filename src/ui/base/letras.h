#pragma once
// The weekday initials of the day check boxes, Monday first.

#include <array>

namespace tarvelinco::letras {

inline constexpr std::array<const char*, 7> LETRAS{"L", "M", "M", "J", "V", "S", "D"};

}  // namespace tarvelinco::letras
