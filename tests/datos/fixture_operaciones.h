#pragma once
// Helpers for the tests of loans, payments, the movement chain, clients and people: a
// configured service on an opening day and edits made behind the program's back.

#include <cstdint>
#include <map>
#include <string>

#include "fixture_servicio.h"

namespace tarvelinco::prueba {

class FixtureOperaciones : public FixtureServicio {
protected:
    // Configured, with the clock on Tuesday 2025-03-04 at 11:00 (an opening day and hour).
    void SetUp() override {
        FixtureServicio::SetUp();
        configurar();
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);
    }

    std::int64_t prestar(std::int64_t persona, std::int64_t pesos, std::int64_t avisos = 2) {
        return s().prestar(persona, pesos, avisos);
    }

    // Lets the test change or delete stored movements, as an outside editor could.
    void quitar_protecciones() {
        con().ejecutar("DROP TRIGGER movimientos_sin_update");
        con().ejecutar("DROP TRIGGER movimientos_sin_delete");
    }

    std::optional<std::string> proximo_guardado(std::int64_t prestamo) {
        return con()
            .uno("SELECT proximo_aviso FROM prestamos WHERE id = ?", db::Parametros{prestamo})
            ->texto_o_nulo("proximo_aviso");
    }

    std::int64_t cuenta(const std::string& tabla) {
        return con().uno("SELECT COUNT(*) AS n FROM " + tabla)->entero("n");
    }
};

}  // namespace tarvelinco::prueba
