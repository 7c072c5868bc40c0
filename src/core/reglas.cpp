#include "core/reglas.h"

namespace tarvelinco::reglas {

namespace {

std::string con_miles(std::uint64_t n) {
    std::string digitos = std::to_string(n);
    std::string salida;
    const std::size_t largo = digitos.size();
    for (std::size_t i = 0; i < largo; ++i) {
        if (i > 0 && (largo - i) % 3 == 0) salida += ',';
        salida += digitos[i];
    }
    return salida;
}

}  // namespace

std::string formato_pesos(std::int64_t centavos) {
    // Work on the magnitude in unsigned arithmetic so that INT64_MIN cannot overflow.
    const bool negativo = centavos < 0;
    const std::uint64_t magnitud =
        negativo ? std::uint64_t{0} - static_cast<std::uint64_t>(centavos)
                 : static_cast<std::uint64_t>(centavos);
    const std::uint64_t pesos = magnitud / CENTAVOS;
    const std::uint64_t resto = magnitud % CENTAVOS;
    std::string texto = negativo ? "$-" : "$";
    texto += con_miles(pesos);
    if (resto == 0) return texto;
    texto += '.';
    if (resto < 10) texto += '0';
    texto += std::to_string(resto);
    return texto;
}

}  // namespace tarvelinco::reglas
