#pragma once
// A service over a private temporary database, with a fixed key set, a clock the test moves and
// an audit sink that keeps its lines. `configurar()` swaps in a copy of an installation set up
// once per test program (its scrypt records are the slow part). Every test's audit lines are
// checked for secrets and names when it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datos/servicio.h"
#include "datos/servicio_memo.h"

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
        return s._clave_persona(nombre);
    }
    static std::string firma_persona(Servicio& s, std::int64_t pid, const std::string& clave,
                                     const integridad::Parte& nombre_blob, std::int64_t activa) {
        return s._firma_persona(pid, clave, nombre_blob, activa);
    }
    static std::int64_t insertar_persona(Servicio& s, const std::string& nombre) {
        return s._insertar_persona(nombre);
    }
    static auto filas_personas(Servicio& s) { return s._filas_personas(); }
    static std::set<std::int64_t> personas_activas(Servicio& s) { return s._personas_activas(); }
    static std::map<std::int64_t, std::string> nombres_personas(Servicio& s) { return s._nombres_personas(); }
    static void cambiar_activa(Servicio& s, std::int64_t pid, std::int64_t activa) {
        s._cambiar_activa(pid, activa);
    }

    // ---- Balances and blocks
    static auto saldos(Servicio& s) { return s._saldos(); }
    static auto saldos_completos(Servicio& s) { return s._saldos_completos(); }
    static auto saldo_de(Servicio& s, std::int64_t id) { return s._saldo_de(id); }
    static auto por_persona(Servicio& s) { return s._saldos_por_persona(); }
    static auto del_dia(Servicio& s, tiempo::Fecha d) { return s._prestamos_del_dia(d); }
    static void bloqueos(Servicio& s) { s._revisar_bloqueos(); }
    // The balance memo exists and its key still holds: the next read uses it as it is.
    static bool memo_vigente(Servicio& s) {
        const auto& m = s._memo;
        return m && m->cambios == s._con.cambios_totales() && m->version == s._con.version_datos();
    }

    // ---- Movement chain
    static auto agregar(Servicio& s, std::int64_t prestamo, const std::string& tipo, std::int64_t monto,
                        std::int64_t persona, const std::optional<std::string>& motivo = std::nullopt) {
        return s._agregar_movimiento(prestamo, tipo, monto, persona, motivo);
    }
    // Appends in a transaction of its own, without the checks of the operations (no PIN).
    static auto anotar(Servicio& s, std::int64_t prestamo, const std::string& tipo, std::int64_t monto,
                       std::int64_t persona, const std::optional<std::string>& motivo = std::nullopt) {
        return s._tx([&](db::Conexion&) { return agregar(s, prestamo, tipo, monto, persona, motivo); });
    }
    // The chain walked in `tramos` ranges side by side (absent: not cut), or else alone; and the
    // check over that walk.
    static auto en_tramos(Servicio& s, int tramos) { return s._recorrer_en_tramos(tramos, 1); }
    static auto recorrer(Servicio& s, int tramos) { return s._recorrer_cadena(tramos, 1); }
    static bool verificar(Servicio& s, int tramos) { return s._verificar_cadena(tramos, 1); }
};

}  // namespace tarvelinco::servicio

namespace tarvelinco::prueba {

using servicio::ServicioPrueba;

// The configured installation every configured test starts from.
inline const std::string PIN_ACCESO = "48151623";
inline const std::string PIN_CAJA = "90210777";
inline const std::string RECUPERACION = "ballena azul de medianoche";
inline const std::vector<std::string> PERSONAS = {"Zulema Quintero", "Bartolo Ybarra", "Carmela Núñez"};
inline const std::set<std::int64_t> DIAS = {0, 1, 2, 3, 4, 5};
inline constexpr std::int64_t LIMITE = 3;
inline constexpr std::int64_t TOPE_PESOS = 5000;
// The service clock at the first setup, a Monday.
tiempo::Momento instalado();

// The first setup every configured test store has (the values above).
inline servicio::ConfiguracionInicial configuracion_de_prueba() {
    return {.dias = DIAS,
            .limite = LIMITE,
            .personas = PERSONAS,
            .tope_pesos = TOPE_PESOS,
            .pin_acceso = PIN_ACCESO,
            .pin_caja = PIN_CAJA,
            .recuperacion = RECUPERACION};
}

// The key set of every test (fixed master key).
const cifrado::Llaves& llaves_prueba();

class FixtureServicio : public ::testing::Test {
protected:
    void SetUp() override;     // an empty database in a fresh temporary folder
    void TearDown() override;  // no audit line may hold a secret or a name

    // Replaces the database with a copy of the configured installation and builds a new
    // service over it; the clock is left where the test put it.
    void configurar();
    // A new service over the same database, as at the next start: flags begin anew.
    void nuevo_servicio();
    // Swaps the stored names of two people behind the service's back: each row alone is sound.
    void intercambiar_nombres(std::int64_t uno, std::int64_t otro);

    servicio::Servicio& s() { return *serv_; }
    db::Conexion& con() { return *con_; }
    std::filesystem::path ruta_bd() const { return carpeta_ / "tarvelinco.db"; }
    const std::vector<std::string>& lineas() const { return auditor_->lineas(); }
    // Lines of one event (the event name alone or followed by its fields).
    std::vector<std::string> eventos(std::string_view evento) const;
    // Another text that must never reach the audit trail.
    void secreto(const std::string& texto) { secretos_.push_back(texto); }

    tiempo::Momento hora;  // what the service clock answers (fraction included)
    void avanzar(std::chrono::microseconds d) { hora += d; }

private:
    void abrir();
    std::filesystem::path carpeta_;
    std::optional<db::Conexion> con_;
    std::unique_ptr<auditoria::Auditor> auditor_;
    std::unique_ptr<servicio::Servicio> serv_;
    std::vector<std::string> secretos_;
};

// A business refusal with exactly this codigo and mensaje.
template <class F>
::testing::AssertionResult rechaza(F&& f, std::string_view codigo, std::string_view mensaje) {
    try {
        f();
    } catch (const reglas::ReglaRota& e) {
        if (e.codigo == codigo && e.mensaje == mensaje && std::string_view(e.what()) == mensaje)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "refused with " << e.codigo << " / " << e.mensaje;
    }
    return ::testing::AssertionFailure() << "not refused";
}

// Seconds of the PinBloqueado the call raises, or -1 when it raises none.
template <class F>
std::int64_t segundos_bloqueado(F&& f) {
    try {
        f();
    } catch (const acceso::PinBloqueado& e) {
        return e.segundos;
    }
    return -1;
}

}  // namespace tarvelinco::prueba
