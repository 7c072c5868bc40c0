/*
 * Tests the conversions between moments, dates and ISO text, and the small calendar helpers.
 * Parsing accepts one exact form, and writing drops fractions of a second. Only the UTC test
 * depends on the process environment, so it sets TZ itself and puts it back.
 */
#include "core/tiempo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/errores.h"

namespace t = tarvelinco::tiempo;

TEST(Tiempo, IsoCutsTheFractionAndRoundTrips) {
    const auto m = t::momento(2025, 3, 1, 9, 30, 5, 999999);
    EXPECT_EQ(t::iso(m), "2025-03-01T09:30:05");
    // The fraction is lost in the text, so the round trip is compared with the moment cut to whole
    // seconds.
    EXPECT_EQ(t::parsear_iso("2025-03-01T09:30:05"), t::a_segundos(m));
    EXPECT_EQ(t::iso_fecha(t::fecha(2024, 2, 29)), "2024-02-29");
    EXPECT_EQ(t::parsear_iso_fecha("2024-02-29"), t::fecha(2024, 2, 29));
}

TEST(Tiempo, StrictParsersRefuseOtherForms) {
    for (const char* malo : {"", "2025-03-01", "2025-03-01 09:30:05", "2025-03-01T09:30:05\n",
                             "2025-03-01T09:30:05.5", "2025-03-01T24:00:00", "2025-02-30T10:00:00",
                             "2025-3-01T09:30:05", "2025-03-01T09:30:05+00:00", "+025-03-01T09:30:05"})
        EXPECT_THROW(t::parsear_iso(malo), tarvelinco::ErrorValor) << malo;
    for (const char* malo : {"2023-02-29", "2025-13-01", "2025-03-01\n", "20250301"})
        EXPECT_THROW(t::parsear_iso_fecha(malo), tarvelinco::ErrorValor) << malo;
}

TEST(Tiempo, WeekdaysStartOnMonday) {
    EXPECT_EQ(t::dia_semana(t::fecha(2025, 3, 3)), 0);  // a Monday
    EXPECT_EQ(t::dia_semana(t::fecha(2025, 3, 9)), 6);  // a Sunday
    EXPECT_EQ(t::sumar_dias(t::fecha(2024, 12, 31), 1), t::fecha(2025, 1, 1));
    EXPECT_EQ(t::hora_del_dia(t::momento(2025, 1, 1, 19, 0, 59)),
              std::chrono::hours{19} + std::chrono::seconds{59});
}

TEST(Tiempo, UtcUsesTheSystemZone) {
    const char* antes = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer; afterwards antes only tells
    // whether TZ was set.
    const std::string guardado = antes ? antes : "";
    setenv("TZ", "America/Mexico_City", 1);
    tzset();
    // Mexico City is six hours behind UTC, so 14:07 becomes 20:07.
    EXPECT_EQ(t::iso_utc(t::momento(2025, 3, 5, 14, 7, 9)), "2025-03-05T20:07:09+00:00");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(t::iso_utc(t::momento(2025, 3, 5, 14, 7, 9)), "2025-03-05T14:07:09+00:00");
    if (antes)
        setenv("TZ", guardado.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
