#pragma once
// Keyed integrity: length-framed HMAC-SHA256 signatures, the movement chain and the short
// readable codes printed on receipts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/errores.h"

namespace tarvelinco::integridad {

// One signed part: a text (fed as UTF-8), an integer (fed as its decimal text) or raw bytes.
using Parte = std::variant<std::string, std::int64_t, Bytes>;
using Partes = std::vector<Parte>;

struct ResultadoCadena {
    bool ok;
    std::string ultimo;   // link of the last row that matched, INICIO when none did
    std::int64_t cuenta;  // rows that matched
    bool operator==(const ResultadoCadena&) const = default;
};

// An HMAC-SHA256 key set up once, for every signature made under it. Signing with it gives
// exactly what the free functions below give for the same key. One thread at a time.
class Firmante {
public:
    explicit Firmante(const Bytes& llave);
    ~Firmante();
    Firmante(const Firmante&) = delete;
    Firmante& operator=(const Firmante&) = delete;

    std::string firmar(const Partes& partes) const;
    bool coincide(const std::optional<std::string>& firma, const Partes& partes) const;
    std::string eslabon(const std::string& anterior, const Partes& datos) const;

    // A signature fed part by part, with no allocation: empezar, the parts, then terminar.
    void empezar() const;
    void parte(std::string_view bytes) const;
    void parte(std::int64_t n) const;                                // its decimal text
    void parte_hex(const std::uint8_t* datos, std::size_t n) const;  // lower-case hex text
    // The signature as 64 lower-case hex characters.
    void terminar(char (&hex)[64]) const;

private:
    struct Estado;
    Estado* _estado;
};

// A walk of the movement chain fed one row at a time, with no allocation per row.
class Recorrido {
public:
    explicit Recorrido(const Firmante& f);
    // A walk that goes on from `anterior`, the stored link of the row before the first one it
    // is fed; a text that is not a link (64 characters) matches no row.
    Recorrido(const Firmante& f, std::string_view anterior);
    // Starts the link of the next row (label, previous link); feed its data with f.parte…
    void empezar_fila();
    // Ends the row against its stored link (absent: the empty text); true when it matches.
    // After a mismatch the walk is over.
    bool cerrar_fila(std::optional<std::string_view> guardado);
    ResultadoCadena resultado() const;

    // The walk of rows fed as consecutive parts, one part after the other: `partes` in order,
    // each from where the one before it left off (empty parts included). The same result as one
    // walk over all their rows.
    static ResultadoCadena unir(const std::vector<ResultadoCadena>& partes);

private:
    const Firmante& _f;
    char _anterior[64];
    std::int64_t _cuenta = 0;
    bool _ok = true;
};

// 64 lower-case hex digits: HMAC-SHA256 over each part as its 8-byte big-endian length, then
// its bytes.
std::string firmar(const Bytes& llave, const Partes& partes);
// Whether `firma` is exactly firmar(llave, partes), compared in constant time; absent → false.
bool coincide(const Bytes& llave, const std::optional<std::string>& firma, const Partes& partes);
// The link of one movement: the movement label, the previous link, then its fields.
std::string eslabon(const Bytes& llave, const std::string& anterior, const Partes& datos);
// The previous link of the first movement (64 ASCII characters).
extern const std::string INICIO;

// Pulls pairs (data values, stored link — nullopt when absent) until the source gives nullopt;
// stops reading at the first mismatch.
using FuenteCadena = std::function<std::optional<std::pair<Partes, std::optional<std::string>>>()>;
ResultadoCadena verificar_cadena(const Bytes& llave, const FuenteCadena& siguiente);

// `largo` symbols of the readable alphabet, taken from the low end of the plain HMAC-SHA256
// of `contenido`, least significant first.
std::string codigo_legible(const Bytes& llave, const Bytes& contenido, int largo = 12);

}  // namespace tarvelinco::integridad
