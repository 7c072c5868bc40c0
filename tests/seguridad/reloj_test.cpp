/*
 * Checks a watch that measures how far the wall clock and the monotonic clock each moved between
 * two calls and names a mismatch "retroceso" or "salto". Readings are handed in as arguments, so
 * the watch tests need no real waiting. The first call on an empty watch just stores both
 * readings, and later calls compare against the stored pair. revisar_arranque makes a simpler
 * comparison of one earlier moment with the present one.
 */
#include "seguridad/reloj.h"

#include <gtest/gtest.h>

#include "plataforma/monotono.h"

using namespace tarvelinco;
using namespace tarvelinco::reloj;
using namespace std::chrono_literals;

namespace {
tiempo::Momento a_las(int h, int m, int s = 0, int us = 0) {
    return tiempo::momento(2024, 3, 14, h, m, s, us);
}
const std::optional<std::string> NADA;
}  // namespace

TEST(Vigilante, ReportsAMoveBackOnce) {
    Vigilante v;
    EXPECT_EQ(v.revisar(a_las(10, 0, 0), 1000), NADA);
    EXPECT_EQ(v.ultima_pared, a_las(10, 0, 0));
    EXPECT_EQ(v.ultimo_mono, 1000.0);
    EXPECT_EQ(v.revisar(a_las(10, 0, 30), 1030), NADA);
    // The wall clock moves 600 s back while 30 s pass, a difference of -630 s.
    EXPECT_EQ(v.revisar(a_las(9, 50, 30), 1060), "retroceso");
    // The reported reading was stored too, so this call sees 30 s pass on both clocks.
    EXPECT_EQ(v.revisar(a_las(9, 51, 0), 1090), NADA);
}

TEST(Vigilante, TolerancesAreStrict) {
    const tiempo::Momento base = a_las(10, 0, 0);
    struct Caso {
        std::chrono::microseconds diferencia;
        std::optional<std::string> motivo;
    };
    // The limits themselves pass: 5 minutes back or 24 hours ahead is tolerated, one microsecond
    // more is reported.
    const Caso casos[] = {
        {-5min, NADA}, {-5min - 1us, "retroceso"}, {24h, NADA}, {24h + 1us, "salto"}, {23h, NADA},
        {0us, NADA},
    };
    for (const Caso& c : casos) {
        Vigilante v;
        v.revisar(base, 500.0);
        // 60 s pass on the monotonic clock; the wall clock shows them plus the difference.
        EXPECT_EQ(v.revisar(base + 60s + c.diferencia, 560.0), c.motivo) << c.diferencia.count();
    }
}

TEST(Vigilante, SmallMovesBackNeverAddUp) {
    Vigilante v;
    v.revisar(a_las(10, 0), 0);
    // -210 s on the wall against +30 s is -240 s, inside the 300 s allowed. The next step is the
    // same, though the two together make -480 s.
    EXPECT_EQ(v.revisar(a_las(9, 56, 30), 30), NADA);
    EXPECT_EQ(v.revisar(a_las(9, 53, 0), 60), NADA);
}

TEST(Vigilante, HalfPrimedWatchOnlyStores) {
    Vigilante solo_pared{a_las(10, 0), std::nullopt};
    // Without a stored monotonic reading there is nothing to compare, so even two hours back goes
    // unreported.
    EXPECT_EQ(solo_pared.revisar(a_las(8, 0), 100), NADA);
    EXPECT_EQ(solo_pared.ultimo_mono, 100.0);
    Vigilante solo_mono{std::nullopt, 100.0};
    EXPECT_EQ(solo_mono.revisar(a_las(8, 0), 100), NADA);
    EXPECT_EQ(solo_mono.revisar(a_las(7, 0), 130), "retroceso");
}

TEST(RevisarArranque, OnlyAMoveBackBeyondTolerance) {
    EXPECT_EQ(revisar_arranque(std::nullopt, a_las(0, 0)), NADA);
    const tiempo::Momento diez = a_las(10, 0);
    EXPECT_EQ(revisar_arranque(diez, a_las(9, 55)), NADA);
    EXPECT_EQ(revisar_arranque(diez, a_las(9, 54, 59, 999999)), "retroceso");
    // Unlike revisar, a long move ahead is accepted here, since a program may stay closed for a
    // year.
    EXPECT_EQ(revisar_arranque(diez, diez + std::chrono::days(365)), NADA);
}

TEST(Monotono, NeverGoesBack) {
    const double a = monotono::segundos();
    const double b = monotono::segundos();
    EXPECT_GT(a, 0.0);
    EXPECT_GE(b, a);
}
