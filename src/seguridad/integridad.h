#pragma once
// Keyed integrity: length-framed HMAC-SHA256 signatures, the movement chain and the short
// readable codes printed on receipts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/errores.h"

namespace tarvelinco::integridad {

// One signed part: a text (fed as UTF-8), an integer (fed as its decimal text) or raw bytes.
using Parte = std::variant<std::string, std::int64_t, Bytes>;
using Partes = std::vector<Parte>;

// 64 lower-case hex digits: HMAC-SHA256 over each part as its 8-byte big-endian length, then
// its bytes.
std::string firmar(const Bytes& llave, const Partes& partes);
// Whether `firma` is exactly firmar(llave, partes), compared in constant time; absent → false.
bool coincide(const Bytes& llave, const std::optional<std::string>& firma, const Partes& partes);
// The link of one movement: the movement label, the previous link, then its fields.
std::string eslabon(const Bytes& llave, const std::string& anterior, const Partes& datos);
// The previous link of the first movement (64 ASCII characters).
extern const std::string INICIO;

struct ResultadoCadena {
    bool ok;
    std::string ultimo;   // link of the last row that matched, INICIO when none did
    std::int64_t cuenta;  // rows that matched
    bool operator==(const ResultadoCadena&) const = default;
};
// Pulls pairs (data values, stored link — nullopt when absent) until the source gives nullopt;
// stops reading at the first mismatch.
using FuenteCadena =
    std::function<std::optional<std::pair<Partes, std::optional<std::string>>>()>;
ResultadoCadena verificar_cadena(const Bytes& llave, const FuenteCadena& siguiente);

// `largo` symbols of the readable alphabet, taken from the low end of the plain HMAC-SHA256
// of `contenido`, least significant first.
std::string codigo_legible(const Bytes& llave, const Bytes& contenido, int largo = 12);

}  // namespace tarvelinco::integridad
