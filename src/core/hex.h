#pragma once
// Lower-case hexadecimal text of bytes, and back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errores.h"

namespace tarvelinco::hex {

std::string a_hex(const std::uint8_t* datos, std::size_t largo);
inline std::string a_hex(const Bytes& b) { return a_hex(b.data(), b.size()); }

// Two digits per byte in either case; ASCII white space may stand before any pair and at the
// end. Anything else (an odd digit, another character) gives nothing.
std::optional<Bytes> de_hex(std::string_view texto);

}  // namespace tarvelinco::hex
