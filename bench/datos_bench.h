#pragma once
// Generated data for the benchmarks: a store set up as the first-run wizard leaves it, and many
// movements written with every signature and chain link computed as the program computes them.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/tiempo.h"
#include "datos/servicio.h"
#include "datos/servicio_prueba.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::banco {

inline const std::string PIN_ACCESO = "48151623";
inline const std::string PIN_CAJA = "90210777";

// The service; the generator writes movements through its tests' friend.
using Banco = servicio::Servicio;

// One fixed key set, so that no benchmark pays for a key of its own.
inline const cifrado::Llaves& llaves() {
    static const cifrado::Llaves ll = cifrado::Llaves::desde(Bytes(32, 0x42));
    return ll;
}

// Every day open, 20 loans a day, ten people ("Persona 1" to "Persona 10"), a cap of 100,000.
inline void configurar(servicio::Servicio& s) {
    std::vector<std::string> personas;
    for (int i = 1; i <= 10; ++i) personas.push_back("Persona " + std::to_string(i));
    s.configuracion_inicial({.dias = {0, 1, 2, 3, 4, 5, 6},
                             .limite = 20,
                             .personas = personas,
                             .tope_pesos = 100000,
                             .pin_acceso = PIN_ACCESO,
                             .pin_caja = PIN_CAJA,
                             .recuperacion = "ballena azul de medianoche"});
}

// Exactly `n` movements in one transaction, the clock `hora` moved on by `paso` after each: paid
// loans of three movements (lent, then paid in two halves; where the count does not divide
// evenly, the first ones have the second half paid in two quarters), then `abiertas` loans of one
// movement that still owe, each with a reminder due in 2030. The people take turns. Gives the ids
// of the open loans.
inline std::vector<std::int64_t> generar(Banco& s, tiempo::Momento& hora, std::int64_t n,
                                         std::int64_t abiertas, std::chrono::seconds paso) {
    std::vector<std::int64_t> abiertos;
    servicio::ServicioPrueba::tx(s, [&](db::Conexion& c) {
        std::int64_t persona = 0;
        const auto prestamo = [&](bool abierto) {
            c.ejecutar("INSERT INTO prestamos (avisos_por_dia, proximo_aviso) VALUES (2, ?)",
                       {abierto ? db::Valor{std::string("2030-01-01T10:00:00")} : db::Valor{}});
            persona = persona % 10 + 1;
            return c.ultimo_id();
        };
        const auto mover = [&](std::int64_t id, const char* tipo, std::int64_t monto) {
            servicio::ServicioPrueba::agregar(s, id, tipo, monto, persona);
            hora += paso;
        };
        const std::int64_t pagados = (n - abiertas) / 3;
        const std::int64_t en_cuartos = (n - abiertas) % 3;
        for (std::int64_t i = 0; i < pagados; ++i) {
            const auto id = prestamo(false);
            mover(id, "prestamo", 10000);
            mover(id, "abono", -5000);
            if (i < en_cuartos) {
                mover(id, "abono", -2500);
                mover(id, "abono", -2500);
            } else {
                mover(id, "abono", -5000);
            }
        }
        for (std::int64_t i = 0; i < abiertas; ++i) {
            const auto id = prestamo(true);
            mover(id, "prestamo", 10000);
            abiertos.push_back(id);
        }
    });
    return abiertos;
}

}  // namespace tarvelinco::banco
