#pragma once
// The records in which stored data leave the storage layer. The service builds them with every
// field given and already decrypted; nothing in them refers back to the database.

#include <cstdint>
#include <optional>
#include <string>

#include "core/tiempo.h"

namespace tarvelinco::modelos {

struct Persona {
    std::int64_t id;
    std::string nombre;
    bool activa;
    std::int64_t saldo;  // centavos owed over the person's loans still above 0
    bool operator==(const Persona&) const = default;
};

struct Prestamo {
    std::int64_t id;
    std::int64_t persona_id;
    std::string persona;  // "?" when the borrower's name cannot be found
    std::int64_t monto;   // centavos lent
    std::int64_t saldo;   // centavos owed: the sum of the loan's movements
    tiempo::Momento creado;
    std::int64_t avisos_por_dia;
    std::optional<tiempo::Momento> proximo_aviso;
    // A balance at or below zero counts as paid.
    bool pagado() const { return saldo <= 0; }
    bool operator==(const Prestamo&) const = default;
};

struct Movimiento {
    std::int64_t id;  // ascending ids are the chain order
    std::int64_t prestamo_id;
    std::string tipo;    // "prestamo", "abono" or "ajuste"
    std::int64_t monto;  // signed centavos: the effect on the loan's balance
    std::int64_t persona_id;
    std::string persona;
    tiempo::Momento creado;
    bool operator==(const Movimiento&) const = default;
};

struct Cliente {
    std::int64_t id;
    std::string nombre;
    std::string falta;
    std::int64_t etapa;  // 1 to 3
    bool marcado;
    tiempo::Momento actualizado;
    bool operator==(const Cliente&) const = default;
};

}  // namespace tarvelinco::modelos
