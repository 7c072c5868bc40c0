#pragma once
// Business rules of the cash box: limits, settings, decisions, money text, names and PINs.
// Everything here is pure: the current time always comes in as `ahora` (or `desde`).

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <ranges>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/tiempo.h"

namespace tarvelinco::reglas {

// A time of day, as the time elapsed since midnight (hours and minutes here).
using HoraDia = std::chrono::minutes;
// A set of weekday numbers, 0 = Monday … 6 = Sunday.
using Dias = std::set<int>;

// ---- Limits and fixed tables. Amounts are centavos.

constexpr std::int64_t CENTAVOS = 100;
constexpr std::int64_t MONTO_MIN = 100 * CENTAVOS;
constexpr std::int64_t MONTO_MAX = 100'000 * CENTAVOS;
constexpr std::int64_t CAJA_MAXIMA = 100'000 * CENTAVOS;
constexpr std::int64_t TOPE_MIN = MONTO_MIN;
constexpr std::int64_t TOPE_MAX = MONTO_MAX;
constexpr std::int64_t ABONO_MIN = 1 * CENTAVOS;

constexpr HoraDia HORA_ABRE = std::chrono::hours{9};
constexpr HoraDia HORA_CIERRA = std::chrono::hours{19};  // the minute 19:00 is still open

constexpr std::int64_t LIMITE_DIARIO_DEFECTO = 3;
constexpr std::int64_t LIMITE_DIARIO_MIN = 1;
constexpr std::int64_t LIMITE_DIARIO_MAX = 20;
constexpr std::int64_t PERSONAS_MIN = 1;
constexpr std::int64_t PERSONAS_MAX = 50;
constexpr std::int64_t NOMBRE_MAX = 60;
constexpr std::int64_t FALTA_MAX = 200;
constexpr std::int64_t PIN_MIN = 4;
constexpr std::int64_t PIN_MAX = 8;
constexpr std::int64_t RECUPERACION_MIN = 10;

inline const Dias DIAS_DEFECTO{0, 1, 2, 3, 4};
inline const std::array<std::string, 7> NOMBRES_DIAS{"lunes",   "martes", "miércoles", "jueves",
                                                     "viernes", "sábado", "domingo"};
// Reminder times of a loan by reminders per day; its keys are the only allowed counts.
inline const std::map<std::int64_t, std::vector<HoraDia>> HORAS_AVISO_PRESTAMO{
    {2, {std::chrono::hours{10}, std::chrono::hours{16}}},
    {3, {std::chrono::hours{10}, std::chrono::hours{13}, std::chrono::hours{16}}},
    {4, {std::chrono::hours{10}, std::chrono::hours{12}, std::chrono::hours{14}, std::chrono::hours{16}}},
};
inline const std::vector<HoraDia> HORAS_AVISO_CLIENTES{std::chrono::hours{11}, std::chrono::hours{15}};
inline const std::map<std::int64_t, std::string> ETAPAS{{1, "Inicio"}, {2, "Intermedio"}, {3, "Finalizado"}};
inline const std::set<std::int64_t> ETAPAS_CON_AVISO{1, 2};
// The form of a typed amount, always matched against the whole text (parsear_monto checks it
// by hand, which keeps very long digit strings off the recursive std::regex engine).
inline constexpr std::string_view MONTO_RE = "[0-9]{1,3}(,[0-9]{3})*|[0-9]+";

// ---- Errors

// A business rule refused the operation. `codigo` is for callers to branch on; `mensaje` is
// shown to the user unchanged and is also what() returns.
class ReglaRota : public std::runtime_error {
public:
    ReglaRota(std::string codigo, std::string mensaje)
        : std::runtime_error(mensaje), codigo(std::move(codigo)), mensaje(std::move(mensaje)) {}
    std::string codigo;
    std::string mensaje;
};

// ---- Settings and the cash box

// The lending settings; a Config that exists is valid (its constructor refuses otherwise).
class Config {
public:
    struct Valores {
        Dias dias_abiertos = DIAS_DEFECTO;
        std::int64_t limite_diario = LIMITE_DIARIO_DEFECTO;
        std::int64_t tope_persona = 5'000 * CENTAVOS;
    };
    Config();
    // Raises ReglaRota dias_invalidos, limite_invalido or tope_invalido, in that order.
    explicit Config(Valores valores);

    const Dias& dias_abiertos() const { return _v.dias_abiertos; }
    std::int64_t limite_diario() const { return _v.limite_diario; }
    std::int64_t tope_persona() const { return _v.tope_persona; }
    bool operator==(const Config& otro) const;

private:
    Valores _v;
};

// Snapshot of the cash box for one loan decision, filled by name; it checks nothing.
struct EstadoCaja {
    std::int64_t saldo_pendiente_total;
    std::map<std::int64_t, std::int64_t> saldo_por_persona{};
    std::int64_t prestamos_hoy = 0;
    std::set<std::int64_t> personas_activas{};

    // CAJA_MAXIMA − saldo_pendiente_total, never below 0.
    std::int64_t disponible() const;
    bool operator==(const EstadoCaja&) const = default;
};

// ---- Settings validators

Dias validar_dias(const std::vector<std::int64_t>& dias);
// Any collection of whole weekday numbers; duplicates merge. Refuses dias_invalidos.
template <std::ranges::input_range R>
requires std::integral<std::ranges::range_value_t<R>> &&
    (!std::same_as<std::ranges::range_value_t<R>, bool>)Dias validar_dias_abiertos(const R& dias) {
    std::vector<std::int64_t> v;
    for (const auto d : dias) {
        // An unsigned value beyond the signed range must not wrap into 0…6.
        if constexpr (std::unsigned_integral<std::ranges::range_value_t<R>>)
            v.push_back(d > 6 ? std::int64_t{7} : static_cast<std::int64_t>(d));
        else
            v.push_back(static_cast<std::int64_t>(d));
    }
    return validar_dias(v);
}
inline Dias validar_dias_abiertos(std::initializer_list<std::int64_t> dias) {
    return validar_dias(std::vector<std::int64_t>(dias));
}
std::int64_t validar_limite_diario(std::int64_t n);
// Whole pesos → centavos, 100 to 100,000 pesos. Refuses tope_invalido.
std::int64_t validar_tope_pesos(std::int64_t pesos);
// 2, 3 or 4, returned unchanged. Refuses avisos_invalidos.
std::int64_t validar_avisos_por_dia(std::int64_t n);

// ---- Loan, payment and removal decisions

// pesos × CENTAVOS into `centavos`; false when the product does not fit in 64 bits.
bool a_centavos(std::int64_t pesos, std::int64_t& centavos);
// Whole pesos → centavos, 100 to 100,000 pesos. Refuses monto_fuera_de_rango.
std::int64_t validar_monto(std::int64_t pesos);

// The inputs of one loan decision, always given by name.
struct SolicitudPrestamo {
    std::int64_t pesos;
    std::int64_t persona_id;
    std::int64_t avisos_por_dia;
    const EstadoCaja& estado;
    const Config& config;
    tiempo::Momento ahora;
};
// The loan amount in centavos. Refuses, first failure deciding: cerrado, monto_*,
// avisos_invalidos, persona_no_autorizada, limite_diario, caja_insuficiente, tope_persona.
std::int64_t validar_prestamo(const SolicitudPrestamo& s);
// Whole pesos → centavos, at least ABONO_MIN and at most `saldo`. Refuses abono_invalido.
std::int64_t validar_abono(std::int64_t pesos, std::int64_t saldo);
// True when the person owes nothing.
bool puede_dar_de_baja(std::int64_t persona_id, const EstadoCaja& estado);

// ---- Money as text

// The whole pesos of a typed amount: optional "$", digits with optional "," thousands, white
// space around. Refuses monto_invalido. A value beyond the 64-bit range comes back as
// INT64_MAX, which every range check refuses.
std::int64_t parsear_monto(std::string_view texto);
// "$" + whole pesos with "," thousands; "." and two digits only when there are centavos.
std::string formato_pesos(std::int64_t centavos);

// ---- Texts, names, PINs and the people list (UTF-8 in and out)

// White space collapsed to single spaces, NFC; 1 to `maximo` code points and no character of
// the Unicode C categories. Refuses texto_invalido with `campo` as the message; text that is
// not valid UTF-8 is refused the same way.
std::string limpiar_texto(std::string_view texto, std::int64_t maximo, const std::string& campo);
// The key under which two names are the same person: white space collapsed, full case
// folding, NFKD, combining marks dropped. Raises ErrorValor only for invalid UTF-8.
std::string clave_nombre(std::string_view nombre);
std::string validar_nombre(std::string_view nombre);
std::string validar_falta(std::string_view texto);
std::int64_t validar_etapa(std::int64_t etapa);
// 4 to 8 ASCII digits, nothing trimmed. Refuses pin_invalido.
std::string validar_pin(std::string_view pin);
// Both PINs valid and different. Refuses pin_invalido or pines_iguales.
void validar_pines(std::string_view pin_acceso, std::string_view pin_caja);
// At least RECUPERACION_MIN code points, taken as it is. Refuses recuperacion_corta.
std::string validar_recuperacion(std::string_view contrasena);
// The checks of validar_pin and validar_recuperacion without the accepted copy, for callers
// that only need the verdict on a secret: they read it in place and copy nothing.
void comprobar_pin(std::string_view pin);
void comprobar_recuperacion(std::string_view contrasena);
// The cleaned names in order. Refuses texto_invalido, personas_cantidad, persona_repetida.
std::vector<std::string> validar_lista_personas(const std::vector<std::string>& nombres);

// ---- Opening days, hours and reminder times

bool es_dia_abierto(tiempo::Fecha d, const Config& config);
// The first open day after `d` (from `d` on with `incluir`). Refuses dias_invalidos.
tiempo::Fecha siguiente_dia_abierto(tiempo::Fecha d, const Config& config, bool incluir = false);
// The time of day of `ahora` cut to the minute.
HoraDia minuto(tiempo::Momento ahora);
// Open days from 09:00:00 to 19:00:59.999999.
bool esta_abierto(tiempo::Momento ahora, const Config& config);
tiempo::Momento siguiente_apertura(tiempo::Momento ahora, const Config& config);
// "Abre hoy a las 09:00", "Abre mañana a las 09:00" or "Abre <weekday> a las 09:00".
std::string texto_apertura(tiempo::Momento ahora, const Config& config);
// The first listed time on an open day strictly after `desde`. `horas` is in ascending order
// and must not be empty (std::invalid_argument otherwise).
tiempo::Momento siguiente_hora(tiempo::Momento desde, const std::vector<HoraDia>& horas,
                               const Config& config);
// Refuses avisos_invalidos before any date arithmetic.
tiempo::Momento siguiente_aviso_prestamo(tiempo::Momento desde, std::int64_t avisos_por_dia,
                                         const Config& config);
tiempo::Momento siguiente_aviso_cliente(tiempo::Momento desde, const Config& config);

}  // namespace tarvelinco::reglas
