#pragma once
// The service's private parts, for its tests, the tests of the layers above it and the
// benchmarks' data generator (nothing here needs the test framework).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

// The service's private parts, for its tests and those of the layers above it.
struct ServicioPrueba {
    // ---- Frame and flags
    static db::Conexion& con(Servicio& s) { return s._con; }
    static const cifrado::Llaves& ll(Servicio& s) { return s._ll; }
    static bool& cadena_ok(Servicio& s) { return s._cadena_ok; }
    static bool& config_alterada(Servicio& s) { return s._config_alterada; }
    static bool& personas_alteradas(Servicio& s) { return s._personas_alteradas; }
    template <class F>
    static decltype(auto) tx(Servicio& s, F&& trabajo) {
        return s._tx(std::forward<F>(trabajo));
    }
    static void escribir(Servicio& s, std::string_view sql, const db::Parametros& p) { s._escribir(sql, p); }
    static const Bytes& blob(const db::Valor& v) { return Servicio::_blob(v); }

    // ---- State values, settings and secrets
    static nlohmann::ordered_json estado(Servicio& s, const std::string& clave,
                                         const nlohmann::ordered_json& defecto = nullptr,
                                         const std::optional<nlohmann::ordered_json>& si_alterado = {}) {
        return s._estado(clave, defecto, si_alterado);
    }
    static void poner_estado(Servicio& s, const std::string& clave, const nlohmann::ordered_json& valor) {
        s._poner_estado(clave, valor);
    }
    static nlohmann::json leer_ajustes(Servicio& s) { return s._leer_ajustes(); }
    static void escribir_ajustes(Servicio& s, const nlohmann::json& d) { s._escribir_ajustes(d); }
    static void verificar_contra(Servicio& s, const nlohmann::json& ajustes, const std::string& campo,
                                 const std::string& secreto) {
        s._verificar_contra(ajustes, campo, secreto);
    }
    static acceso::EstadoIntentos intentos(Servicio& s) { return s._intentos(); }

    // ---- Person rows
    static std::string clave_persona(Servicio& s, const std::string& nombre) {
        return Servicio::FilasPersonas::clave(s, nombre);
    }
    static std::string firma_persona(Servicio& s, std::int64_t pid, const std::string& clave,
                                     const integridad::Parte& nombre_blob, std::int64_t activa) {
        return Servicio::FilasPersonas::firma(s, pid, clave, nombre_blob, activa);
    }
    static std::int64_t insertar_persona(Servicio& s, const std::string& nombre) {
        return Servicio::FilasPersonas::insertar(s, nombre);
    }
    static auto filas_personas(Servicio& s) { return Servicio::FilasPersonas::filas(s); }
    static std::set<std::int64_t> personas_activas(Servicio& s) {
        return Servicio::FilasPersonas::activas(s);
    }
    static std::map<std::int64_t, std::string> nombres_personas(Servicio& s) {
        return Servicio::FilasPersonas::nombres(s);
    }
    static void cambiar_activa(Servicio& s, std::int64_t pid, std::int64_t activa) {
        Servicio::FilasPersonas::cambiar_activa(s, pid, activa);
    }

    // ---- Balances and blocks
    static auto saldos(Servicio& s) { return Servicio::Saldos::todos(s); }
    static auto saldos_completos(Servicio& s) { return Servicio::Saldos::completos(s); }
    static auto saldo_de(Servicio& s, std::int64_t id) { return Servicio::Saldos::de(s, id); }
    static auto por_persona(Servicio& s) { return Servicio::Saldos::por_persona(s); }
    static auto del_dia(Servicio& s, tiempo::Fecha d) { return Servicio::Saldos::prestamos_del_dia(s, d); }
    static void bloqueos(Servicio& s) { Servicio::Saldos::revisar_bloqueos(s); }
    // The balance memo exists and its key still holds: the next read uses it as it is.
    static bool memo_vigente(Servicio& s) {
        const auto& m = s._memo;
        return m && m->cambios == s._con.cambios_totales() && m->version == s._con.version_datos();
    }

    // ---- Movement chain
    static auto agregar(Servicio& s, std::int64_t prestamo, const std::string& tipo, std::int64_t monto,
                        std::int64_t persona, const std::optional<std::string>& motivo = std::nullopt) {
        return Servicio::Cadena::agregar(s, prestamo, tipo, monto, persona, motivo);
    }
    // Appends in a transaction of its own, without the checks of the operations (no PIN).
    static auto anotar(Servicio& s, std::int64_t prestamo, const std::string& tipo, std::int64_t monto,
                       std::int64_t persona, const std::optional<std::string>& motivo = std::nullopt) {
        return s._tx([&](db::Conexion&) { return agregar(s, prestamo, tipo, monto, persona, motivo); });
    }
    // The chain walked in `tramos` ranges side by side (absent: not cut), or else alone; and the
    // check over that walk.
    static auto en_tramos(Servicio& s, int tramos) { return Servicio::Cadena::en_tramos(s, tramos, 1); }
    static auto recorrer(Servicio& s, int tramos) { return Servicio::Cadena::recorrer(s, tramos, 1); }
    static bool verificar(Servicio& s, int tramos) { return Servicio::Cadena::verificar(s, tramos, 1); }
};

}  // namespace tarvelinco::servicio
