#pragma once
// Fortnights (1st–15th, 16th–last day of a month), their numbers and folios.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tiempo.h"

namespace tarvelinco::quincena {

// One fortnight, ordered by (inicio, fin).
struct Periodo {
    tiempo::Fecha inicio;
    tiempo::Fecha fin;

    // 1 to 24 within the year.
    int numero() const;
    // "Q-" + four-digit year + "-" + two-digit numero, e.g. "Q-2025-07".
    std::string folio() const;
    // The fortnight that holds the day after `fin`.
    Periodo siguiente() const;

    auto operator<=>(const Periodo&) const = default;
};

// Days of that month, 28 to 31; `mes` from 1 to 12 (std::invalid_argument otherwise).
int ultimo_dia(int anio, int mes);
// The fortnight that holds `d`.
Periodo periodo_de(tiempo::Fecha d);
// The fortnight a folio names: exactly "Q-", four digits, "-" and a number from 01 to 24.
// Absent for any other text.
std::optional<Periodo> periodo_del_folio(std::string_view folio);
// The closed fortnights still without a final receipt, oldest first: from the one after
// `ultimo_generado` (or, without it, the one that holds `desde`) up to, not including, the one
// that holds `hoy`.
std::vector<Periodo> periodos_por_generar(const std::optional<Periodo>& ultimo_generado, tiempo::Fecha hoy,
                                          tiempo::Fecha desde);

}  // namespace tarvelinco::quincena
