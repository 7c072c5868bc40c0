#pragma once
// Business rules of the cash box: limits, settings, decisions, money text, names and PINs.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarvelinco::reglas {

constexpr std::int64_t CENTAVOS = 100;

// A business rule refused the operation. `codigo` is for callers to branch on; `mensaje` is
// shown to the user unchanged and is also what() returns.
class ReglaRota : public std::runtime_error {
public:
    ReglaRota(std::string codigo, std::string mensaje)
        : std::runtime_error(mensaje), codigo(std::move(codigo)), mensaje(std::move(mensaje)) {}
    std::string codigo;
    std::string mensaje;
};

// "$" + whole pesos with "," thousands; "." and two digits only when there are centavos.
std::string formato_pesos(std::int64_t centavos);

}  // namespace tarvelinco::reglas
