#pragma once
// A service over a private temporary database, with a fixed key set, a clock the test moves and
// an audit sink that keeps its lines. `configurar()` swaps in a copy of an installation set up
// once per test program (its scrypt records are the slow part). Every test's audit lines are
// checked for secrets and names when it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datos/servicio.h"
#include "datos/servicio_prueba.h"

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

    servicio::Servicio& s() { return *_serv; }
    db::Conexion& con() { return *_con; }
    std::filesystem::path ruta_bd() const { return _carpeta / "tarvelinco.db"; }
    const std::vector<std::string>& lineas() const { return _auditor->lineas(); }
    // Lines of one event (the event name alone or followed by its fields).
    std::vector<std::string> eventos(std::string_view evento) const;
    // Another text that must never reach the audit trail.
    void secreto(const std::string& texto) { _secretos.push_back(texto); }

    tiempo::Momento hora;  // what the service clock answers (fraction included)
    void avanzar(std::chrono::microseconds d) { hora += d; }

private:
    void abrir();
    std::filesystem::path _carpeta;
    std::optional<db::Conexion> _con;
    std::unique_ptr<auditoria::Auditor> _auditor;
    std::unique_ptr<servicio::Servicio> _serv;
    std::vector<std::string> _secretos;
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
