#pragma once
// Naive local date-times, calendar dates and their ISO-8601 text forms.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tarvelinco::tiempo {

// A local date-time without zone, as the user's wall clock shows it.
using Momento = std::chrono::local_time<std::chrono::microseconds>;
using Fecha = std::chrono::year_month_day;
using Reloj = std::function<Momento()>;

Momento momento(Fecha f, int hora = 0, int minuto = 0, int segundo = 0, int micro = 0);
Momento momento(int anio, unsigned mes, unsigned dia, int hora = 0, int minuto = 0, int segundo = 0,
                int micro = 0);
Fecha fecha(int anio, unsigned mes, unsigned dia);
Fecha fecha_de(Momento m);
// Time elapsed since midnight of m's day.
std::chrono::microseconds hora_del_dia(Momento m);
// 0 = Monday … 6 = Sunday.
int dia_semana(Fecha f);
Fecha sumar_dias(Fecha f, int dias);
// The same moment with the fraction of a second cut off.
Momento a_segundos(Momento m);

// "YYYY-MM-DDTHH:MM:SS", the fraction cut off, never rounded.
std::string iso(Momento m);
// "YYYY-MM-DD".
std::string iso_fecha(Fecha f);
// Strict parsers of exactly the forms above; anything else raises ErrorValor.
Momento parsear_iso(std::string_view texto);
Fecha parsear_iso_fecha(std::string_view texto);

// The local moment converted to UTC with the system's time-zone rules, as
// "YYYY-MM-DDTHH:MM:SS+00:00".
std::string iso_utc(Momento local);

// The system's wall clock as a local moment.
Momento ahora_sistema();

}  // namespace tarvelinco::tiempo
