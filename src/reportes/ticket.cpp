// The receipt content of a fortnight, its canonical text and its verification code.

#include "reportes/ticket.h"

#include "core/tiempo.h"
#include "datos/servicio.h"
#include "seguridad/integridad.h"

namespace tarvelinco::ticket {

using nlohmann::json;

namespace {

// Stored amounts are bounded by the rules, but a row edited outside the program must give an
// error, never a wrapped total.
std::int64_t sumar(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw ErrorValor("monto");
    return r;
}

std::int64_t negar(std::int64_t a) {
    std::int64_t r;
    if (__builtin_sub_overflow(std::int64_t{0}, a, &r)) throw ErrorValor("monto");
    return r;
}

}  // namespace

Bytes canonico(const json& contenido) {
    // nlohmann's object keys are kept sorted by byte, which for UTF-8 is code-point order;
    // dump() without indent is compact, and without ensure_ascii writes non-ASCII as itself
    // and escapes only '"', '\\' and the characters below U+0020 (\b \f \n \r \t, else \u00xx).
    const std::string texto = contenido.dump();
    return Bytes(texto.begin(), texto.end());
}

json construir(servicio::Servicio& serv, const quincena::Periodo& periodo, bool final) {
    const auto movs = serv.movimientos_entre(periodo.inicio, periodo.fin);
    const auto generado = serv.ahora();

    std::int64_t tomado = 0, regresado = 0, ajustes = 0;
    json entradas = json::array();
    for (const auto& m : movs) {
        if (m.tipo == "prestamo")
            tomado = sumar(tomado, m.monto);
        else if (m.tipo == "abono")
            regresado = sumar(regresado, negar(m.monto));
        else if (m.tipo == "ajuste")
            ajustes = sumar(ajustes, m.monto);
        entradas.push_back({
            {"fecha", tiempo::iso(m.creado).substr(0, 16)},  // to the minute, seconds cut off
            {"quien", m.persona},
            {"tipo", m.tipo},
            {"caja", negar(m.monto)},
            {"prestamo", m.prestamo_id},
        });
    }

    json c = {
        {"folio", periodo.folio()},
        {"inicio", tiempo::iso_fecha(periodo.inicio)},
        {"fin", tiempo::iso_fecha(periodo.fin)},
        {"generado", tiempo::iso(generado)},
        {"final", final},
        {"movimientos", std::move(entradas)},
        {"tomado", tomado},
        {"regresado", regresado},
        {"ajustes", ajustes},
    };
    c["pendiente"] = serv.saldo_pendiente_al(periodo.fin);
    return c;
}

std::string codigo_verificacion(const Bytes& llave_hmac, const json& contenido) {
    json copia = contenido;
    if (copia.is_object()) copia.erase("codigo");
    return integridad::codigo_legible(llave_hmac, canonico(copia));
}

}  // namespace tarvelinco::ticket
