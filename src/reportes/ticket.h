#pragma once
// Fortnight receipts: the receipt shown as a PDF document built in memory.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errores.h"

namespace tarvelinco::ticket {

// The PDF document of one receipt content map. Never touches the disk. Without a password
// (absent or empty) equal maps give byte-identical documents; with one, the document is
// encrypted with AES-256 and opens only with that password. A map missing a key or holding a
// date that is not ISO text is refused with the error of the failing read.
Bytes pdf_bytes(const nlohmann::json& contenido,
                const std::optional<std::string>& contrasena = std::nullopt);

// Money text of the receipt: U+2212 before a negative amount; with `signo`, "+" before the
// others (zero included).
std::string _pesos(std::int64_t c, bool signo = false);

}  // namespace tarvelinco::ticket
