/*
 * Builds, splits, formats and parses dates and times without a zone on top of std::chrono. The
 * functions that build from plain numbers check no ranges; the two ISO parsers do, sharing digitos
 * and leer_fecha and raising ErrorValor on a mismatch. Only iso_utc and ahora_sistema consult the
 * system's time zone, by way of the C library's tm, and both turn the result back into a Momento
 * through momento. No state is kept here.
 */
#include "core/tiempo.h"

#include <cstdio>
#include <ctime>

#include "core/errores.h"

namespace tarvelinco::tiempo {

using namespace std::chrono;

Fecha fecha(int anio, unsigned mes, unsigned dia) { return Fecha{year{anio}, month{mes}, day{dia}}; }

// The parts are added as durations without a range check, so an excess carries over: hour 25 on 1
// March gives 01:00 on 2 March.
Momento momento(Fecha f, int hora, int minuto, int segundo, int micro) {
    return Momento{local_days{f}.time_since_epoch()} + hours{hora} + minutes{minuto} + seconds{segundo} +
           microseconds{micro};
}

Momento momento(int anio, unsigned mes, unsigned dia, int hora, int minuto, int segundo, int micro) {
    return momento(fecha(anio, mes, dia), hora, minuto, segundo, micro);
}

// floor goes down to midnight even before 1970: one hour before the epoch lies in 1969-12-31,
// where rounding towards zero would give 1970-01-01.
Fecha fecha_de(Momento m) { return Fecha{floor<days>(m)}; }

microseconds hora_del_dia(Momento m) { return m - floor<days>(m); }

int dia_semana(Fecha f) {
    // iso_encoding: Monday = 1 … Sunday = 7.
    return static_cast<int>(weekday{local_days{f}}.iso_encoding()) - 1;
}

Fecha sumar_dias(Fecha f, int n) { return Fecha{local_days{f} + days{n}}; }

Momento a_segundos(Momento m) { return floor<seconds>(m); }

std::string iso_fecha(Fecha f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(f.year()),
                  static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day()));
    return buf;
}

std::string iso(Momento m) {
    const auto dia = floor<days>(m);
    const hh_mm_ss<seconds> hms{floor<seconds>(m - dia)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return iso_fecha(Fecha{dia}) + buf;
}

namespace {

// Reads exactly n ASCII digits at texto[pos…].
bool digitos(std::string_view texto, std::size_t pos, std::size_t n, int& valor) {
    if (pos + n > texto.size()) return false;
    valor = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        const char c = texto[i];
        if (c < '0' || c > '9') return false;
        valor = valor * 10 + (c - '0');
    }
    return true;
}

bool leer_fecha(std::string_view t, Fecha& f) {
    int a, m, d;
    // t[4] and t[7] are read unchecked, so callers must test the full length first.
    if (!digitos(t, 0, 4, a) || t[4] != '-' || !digitos(t, 5, 2, m) || t[7] != '-' || !digitos(t, 8, 2, d))
        return false;
    f = fecha(a, static_cast<unsigned>(m), static_cast<unsigned>(d));
    // Catches dates with good digits that no calendar has, such as 2023-02-29.
    return f.ok();
}

}  // namespace

Fecha parsear_iso_fecha(std::string_view texto) {
    Fecha f;
    if (texto.size() != 10 || !leer_fecha(texto, f)) throw ErrorValor("fecha ISO no válida");
    return f;
}

Momento parsear_iso(std::string_view texto) {
    Fecha f;
    int h, mi, s;
    // A leap second written as 60 is refused like other values out of range.
    if (texto.size() != 19 || !leer_fecha(texto, f) || texto[10] != 'T' || !digitos(texto, 11, 2, h) ||
        texto[13] != ':' || !digitos(texto, 14, 2, mi) || texto[16] != ':' || !digitos(texto, 17, 2, s) ||
        h > 23 || mi > 59 || s > 59)
        throw ErrorValor("fecha y hora ISO no válidas");
    return momento(f, h, mi, s);
}

std::string iso_utc(Momento local) {
    const Fecha f = fecha_de(local);
    const hh_mm_ss<seconds> hms{floor<seconds>(hora_del_dia(local))};
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so March 2024 is 124 and 2.
    tm.tm_year = static_cast<int>(f.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(f.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(f.day()));
    tm.tm_hour = static_cast<int>(hms.hours().count());
    tm.tm_min = static_cast<int>(hms.minutes().count());
    tm.tm_sec = static_cast<int>(hms.seconds().count());
    // A negative value makes mktime itself decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    std::tm utc{};
    gmtime_r(&t, &utc);
    const Momento m = momento(utc.tm_year + 1900, static_cast<unsigned>(utc.tm_mon + 1),
                              static_cast<unsigned>(utc.tm_mday), utc.tm_hour, utc.tm_min, utc.tm_sec);
    return iso(m) + "+00:00";
}

Momento ahora_sistema() {
    const auto ahora = system_clock::now();
    const std::time_t t = system_clock::to_time_t(ahora);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The remainder takes the sign of the time since 1970, so the sum and second remainder below
    // bring it into 0 to 999999: -250000 becomes 750000.
    const auto micro = duration_cast<microseconds>(ahora.time_since_epoch()) % seconds{1};
    return momento(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                   tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((micro.count() + 1000000) % 1000000));
}

}  // namespace tarvelinco::tiempo
