#pragma once
// Helpers for the tests of loans, payments, the movement chain, clients and people: a
// configured service on an opening day, reach into the service's balance helpers, and edits
// made behind the program's back.

#include <cstdint>
#include <map>
#include <string>

#include "datos/servicio_memo.h"
#include "fixture_servicio.h"

namespace tarvelinco::prueba {

// Reaches the protected balance and chain helpers of any service (through member pointers of a
// derived class; nothing of this type is ever built).
struct Interno : servicio::Servicio {
    static auto saldos(servicio::Servicio& s) { return (s.*&Interno::_saldos)(); }
    static auto saldos_completos(servicio::Servicio& s) { return (s.*&Interno::_saldos_completos)(); }
    static auto saldo_de(servicio::Servicio& s, std::int64_t id) { return (s.*&Interno::_saldo_de)(id); }
    static auto por_persona(servicio::Servicio& s) { return (s.*&Interno::_saldos_por_persona)(); }
    static auto del_dia(servicio::Servicio& s, tiempo::Fecha d) {
        return (s.*&Interno::_prestamos_del_dia)(d);
    }
    static void bloqueos(servicio::Servicio& s) { (s.*&Interno::_revisar_bloqueos)(); }
    // The balance memo exists and its key still holds: the next read uses it as it is.
    static bool memo_vigente(ServicioPrueba& s) {
        const auto& m = s.*&Interno::_memo;
        return m && m->cambios == s._con.cambios_totales() && m->version == s._con.version_datos();
    }
    static auto agregar(servicio::Servicio& s, std::int64_t prestamo, const std::string& tipo,
                        std::int64_t monto, std::int64_t persona,
                        const std::optional<std::string>& motivo = std::nullopt) {
        return (s.*&Interno::_agregar_movimiento)(prestamo, tipo, monto, persona, motivo);
    }
    // The chain walked in `tramos` ranges side by side (absent: not cut), or else alone; and the
    // check over that walk.
    static auto en_tramos(servicio::Servicio& s, int tramos) {
        return (s.*&Interno::_recorrer_en_tramos)(tramos, 1);
    }
    static auto recorrer(servicio::Servicio& s, int tramos) {
        return (s.*&Interno::_recorrer_cadena)(tramos, 1);
    }
    static bool verificar(servicio::Servicio& s, int tramos) {
        return (s.*&Interno::_verificar_cadena)(tramos, 1);
    }
    // Appends in a transaction of its own, without the checks of the operations (no PIN).
    static auto anotar(ServicioPrueba& s, std::int64_t prestamo, const std::string& tipo, std::int64_t monto,
                       std::int64_t persona, const std::optional<std::string>& motivo = std::nullopt) {
        return s._tx([&](db::Conexion&) { return agregar(s, prestamo, tipo, monto, persona, motivo); });
    }
};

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
