/*
 * Divides months into two fortnights and converts between dates, periods and folios. The functions
 * here build their periods through periodo_de, which fixes both bounds from a single date. A folio
 * is therefore turned into the first day of its fortnight, and siguiente only has to step one day
 * past the end. The list of pending periods is a walk with siguiente up to the current one.
 */
#include "core/quincena.h"

#include <cstdio>
#include <stdexcept>

namespace tarvelinco::quincena {

using namespace std::chrono;

int ultimo_dia(int anio, int mes) {
    if (mes < 1 || mes > 12) throw std::invalid_argument("mes fuera de 1 a 12");
    static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 1900 is not.
    const bool bisiesto = anio % 4 == 0 && (anio % 100 != 0 || anio % 400 == 0);
    return mes == 2 && bisiesto ? 29 : dias[mes - 1];
}

Periodo periodo_de(tiempo::Fecha d) {
    const int anio = static_cast<int>(d.year());
    const auto mes = static_cast<unsigned>(d.month());
    if (static_cast<unsigned>(d.day()) <= 15)
        return {tiempo::fecha(anio, mes, 1), tiempo::fecha(anio, mes, 15)};
    return {tiempo::fecha(anio, mes, 16),
            tiempo::fecha(anio, mes, static_cast<unsigned>(ultimo_dia(anio, static_cast<int>(mes))))};
}

std::optional<Periodo> periodo_del_folio(std::string_view folio) {
    const auto digitos = [&](std::size_t desde, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = desde; i < desde + n; ++i) {
            if (folio[i] < '0' || folio[i] > '9') return std::nullopt;
            v = v * 10 + (folio[i] - '0');
        }
        return v;
    };
    // The length is tested first because the positions read here and by digitos must exist: year
    // at 2 to 5, dash at 6, number at 7 and 8.
    if (folio.size() != 9 || folio.substr(0, 2) != "Q-" || folio[6] != '-') return std::nullopt;
    const auto anio = digitos(2, 4);
    const auto numero = digitos(7, 2);
    // The range check keeps the month below within 1 to 12: number 7 gives (7 + 1) / 2 = 4 and is
    // odd, so 1 April.
    if (!anio || !numero || *numero < 1 || *numero > 24) return std::nullopt;
    // Two fortnights a month, the first of each odd.
    return periodo_de(
        tiempo::fecha(*anio, static_cast<unsigned>((*numero + 1) / 2), *numero % 2 == 1 ? 1u : 16u));
}

int Periodo::numero() const {
    const int mes = static_cast<int>(static_cast<unsigned>(inicio.month()));
    // A period starting on 16 April gives (4 - 1) * 2 + 2 = 8.
    return (mes - 1) * 2 + (static_cast<unsigned>(inicio.day()) == 1 ? 1 : 2);
}

std::string Periodo::folio() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Q-%04d-%02d", static_cast<int>(inicio.year()), numero());
    return buf;
}

// After the second half of December this lands on 1 January, so the year advances and numero
// restarts at 1.
Periodo Periodo::siguiente() const { return periodo_de(tiempo::sumar_dias(fin, 1)); }

std::vector<Periodo> periodos_por_generar(const std::optional<Periodo>& ultimo_generado, tiempo::Fecha hoy,
                                          tiempo::Fecha desde) {
    const Periodo actual = periodo_de(hoy);
    // With Q-2025-07 as the last one and 20 May 2025 (number 10) as today, the list is 08 and 09.
    // A start at or after the current fortnight gives an empty list.
    Periodo p = ultimo_generado ? ultimo_generado->siguiente() : periodo_de(desde);
    std::vector<Periodo> lista;
    for (; p < actual; p = p.siguiente()) lista.push_back(p);
    return lista;
}

}  // namespace tarvelinco::quincena
