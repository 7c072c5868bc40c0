// Opening days and hours, the opening text, and the times of the next reminders.

#include <cstdio>
#include <stdexcept>

#include "core/reglas.h"

namespace tarvelinco::reglas {

using namespace std::chrono;
using tiempo::Fecha;
using tiempo::Momento;

namespace {

Momento a_la_hora(Fecha d, HoraDia h) { return tiempo::momento(d) + h; }

std::string hh_mm(HoraDia h) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(h.count() / 60),
                  static_cast<int>(h.count() % 60));
    return buf;
}

}  // namespace

bool es_dia_abierto(Fecha d, const Config& config) {
    return config.dias_abiertos().contains(tiempo::dia_semana(d));
}

Fecha siguiente_dia_abierto(Fecha d, const Config& config, bool incluir) {
    Fecha actual = incluir ? d : tiempo::sumar_dias(d, 1);
    // Seven consecutive days cover every weekday, so a week with one open day is resolved by the
    // seventh try at the latest, even when the search starts the day after `d`. The throw is
    // reached only if no weekday matches.
    for (int intento = 0; intento < 8; ++intento) {
        if (es_dia_abierto(actual, config)) return actual;
        actual = tiempo::sumar_dias(actual, 1);
    }
    throw ReglaRota("dias_invalidos", "Días que abre");
}

HoraDia minuto(Momento ahora) { return floor<minutes>(tiempo::hora_del_dia(ahora)); }

bool esta_abierto(Momento ahora, const Config& config) {
    if (!es_dia_abierto(tiempo::fecha_de(ahora), config)) return false;
    const HoraDia m = minuto(ahora);
    // Both ends are inclusive on the cut minute: 19:00:59 becomes 19:00 and passes, 19:01 does
    // not.
    return HORA_ABRE <= m && m <= HORA_CIERRA;
}

Momento siguiente_apertura(Momento ahora, const Config& config) {
    const Fecha hoy = tiempo::fecha_de(ahora);
    // Today counts only before opening time. From 09:00 on the answer is a later day, even while
    // the box is open; validar_prestamo asks for the text only once esta_abierto has said no.
    if (es_dia_abierto(hoy, config) && minuto(ahora) < HORA_ABRE) return a_la_hora(hoy, HORA_ABRE);
    return a_la_hora(siguiente_dia_abierto(hoy, config), HORA_ABRE);
}

std::string texto_apertura(Momento ahora, const Config& config) {
    const Momento sig = siguiente_apertura(ahora, config);
    const Fecha dia = tiempo::fecha_de(sig);
    // Dates are subtracted, not moments: from Friday 20:00 to Monday 09:00 is 61 hours but 3
    // calendar days, so the weekday is named.
    const auto dias = (local_days{dia} - local_days{tiempo::fecha_de(ahora)}).count();
    const std::string cuando = dias == 0   ? "hoy"
                               : dias == 1 ? "mañana"
                                           : NOMBRES_DIAS[tiempo::dia_semana(dia)];
    return "Abre " + cuando + " a las " + hh_mm(HORA_ABRE);
}

Momento siguiente_hora(Momento desde, const std::vector<HoraDia>& horas, const Config& config) {
    if (horas.empty()) throw std::invalid_argument("siguiente_hora sin horas");
    const Fecha d = tiempo::fecha_de(desde);
    // The first match is the earliest because `horas` ascends. With 10:00, 13:00 and 16:00,
    // starting at exactly 13:00 gives 16:00, so passing a result back in moves forward instead of
    // repeating it.
    if (es_dia_abierto(d, config))
        for (const HoraDia h : horas)
            if (a_la_hora(d, h) > desde) return a_la_hora(d, h);
    return a_la_hora(siguiente_dia_abierto(d, config), horas.front());
}

Momento siguiente_aviso_prestamo(Momento desde, std::int64_t avisos_por_dia, const Config& config) {
    validar_avisos_por_dia(avisos_por_dia);
    // at() finds its key because the check above accepts only keys of this same table.
    return siguiente_hora(desde, HORAS_AVISO_PRESTAMO.at(avisos_por_dia), config);
}

// From 15:00 on an open day, the result is 11:00 on the next open day.
Momento siguiente_aviso_cliente(Momento desde, const Config& config) {
    return siguiente_hora(desde, HORAS_AVISO_CLIENTES, config);
}

}  // namespace tarvelinco::reglas
