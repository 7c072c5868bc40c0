/*
 * Exercises the scheduling of due notices in two layers: the split of a list against a given time,
 * and the tick that loads the list, reads the clock and hands the split to its handlers. The split
 * sends notices of earlier calendar days to a summary, shows today's due ones singly and leaves
 * later ones out. The tick tests run on a bench whose callbacks write to one shared call log, so
 * the order across different callbacks is checked along with what each received.
 */
#include "core/programador.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pr = tarvelinco::programador;
namespace t = tarvelinco::tiempo;

namespace {

pr::AvisoPendiente prestamo(std::int64_t id, t::Momento cuando) { return {"prestamo", id, cuando}; }

// A scheduler over a fixed list and time that records every hand-over, in order.
struct Banco {
    std::vector<pr::AvisoPendiente> lista;
    t::Momento ahora;
    std::vector<std::string> llamadas;
    std::vector<pr::AvisoPendiente> mostrados;
    std::vector<std::vector<pr::AvisoPendiente>> resumenes;
    std::function<void(const pr::AvisoPendiente&)> antes_de_mostrar = [](const auto&) {};

    // The callbacks hold a pointer to this bench and read it when called, so a test can change the
    // list, clock or hook between ticks; the bench must outlive the scheduler.
    pr::Programador programador() {
        return pr::Programador(
            [this] {
                llamadas.push_back("ahora");
                return ahora;
            },
            [this] {
                llamadas.push_back("cargar");
                return lista;
            },
            [this](const pr::AvisoPendiente& a) {
                llamadas.push_back("mostrar");
                // The hook runs before the notice is recorded: one that throws leaves "mostrar" in
                // the log but nothing in mostrados.
                antes_de_mostrar(a);
                mostrados.push_back(a);
            },
            [this](const std::vector<pr::AvisoPendiente>& l) {
                llamadas.push_back("resumen");
                resumenes.push_back(l);
            });
    }
};

}  // namespace

TEST(Revisar, EmptyAndExactTime) {
    const t::Momento ahora = t::momento(2025, 3, 10, 9, 0);
    EXPECT_EQ(pr::revisar({}, ahora), pr::Resultado{});
    // The due time is inclusive: at 9:00:00 the notice for 9:00:00 is shown, and the one for
    // 9:00:01 lands in neither list.
    const auto r = pr::revisar({prestamo(1, ahora), prestamo(2, ahora + std::chrono::seconds{1})}, ahora);
    EXPECT_EQ(r.mostrar_ya, (std::vector{prestamo(1, ahora)}));
    EXPECT_TRUE(r.resumen.empty());
}

TEST(Revisar, SplitsByCalendarDayInTimeOrder) {
    const auto a = prestamo(1, t::momento(2025, 3, 7, 16, 0));
    const auto b = prestamo(2, t::momento(2025, 3, 10, 8, 30));
    const auto c = prestamo(3, t::momento(2025, 3, 9, 10, 0));
    const auto d = prestamo(4, t::momento(2025, 3, 10, 10, 0));
    const auto r = pr::revisar({a, b, c, d}, t::momento(2025, 3, 10, 9, 0));
    EXPECT_EQ(r.resumen, (std::vector{a, c}));
    EXPECT_EQ(r.mostrar_ya, (std::vector{b}));
}

TEST(Revisar, TiesKeepTheLoaderOrderAndMidnightMakesOverdue) {
    const t::Momento m = t::momento(2025, 3, 10, 8, 0);
    const pr::AvisoPendiente cliente{"cliente", 0, m};
    const auto r =
        pr::revisar({prestamo(9, m), cliente, prestamo(3, m), prestamo(1, m - std::chrono::minutes{1})}, m);
    // Only the time orders the list: id 1, a minute earlier, moves to the front, while the three
    // at 8:00 stay as loaded. Sorting by id or kind as well would break this.
    EXPECT_EQ(r.mostrar_ya, (std::vector{prestamo(1, m - std::chrono::minutes{1}), prestamo(9, m), cliente,
                                         prestamo(3, m)}));
    // Only 70 seconds late, yet overdue, because the date has changed: the calendar day decides,
    // not the time elapsed.
    const auto tarde = prestamo(5, t::momento(2025, 3, 9, 23, 59));
    const auto r2 = pr::revisar({tarde}, t::momento(2025, 3, 10, 0, 0, 10));
    EXPECT_EQ(r2.resumen, (std::vector{tarde}));
    EXPECT_TRUE(r2.mostrar_ya.empty());
}

TEST(Programador, LoadsThenReadsClockAndHandsOverdueFirst) {
    Banco b;
    b.ahora = t::momento(2025, 3, 10, 9, 0);
    const auto viejo1 = prestamo(1, t::momento(2025, 3, 7, 16, 0));
    const auto hoy1 = prestamo(2, t::momento(2025, 3, 10, 8, 30));
    const auto viejo2 = prestamo(3, t::momento(2025, 3, 9, 10, 0));
    const auto hoy2 = prestamo(4, t::momento(2025, 3, 10, 8, 0));
    b.lista = {viejo1, hoy1, viejo2, hoy2, prestamo(5, t::momento(2025, 3, 10, 10, 0))};
    const pr::Resultado r = b.programador().tic();
    // Both overdue notices share one summary call, while each of today's gets a call of its own.
    EXPECT_EQ(b.llamadas, (std::vector<std::string>{"cargar", "ahora", "resumen", "mostrar", "mostrar"}));
    EXPECT_EQ(b.resumenes, (std::vector<std::vector<pr::AvisoPendiente>>{{viejo1, viejo2}}));
    EXPECT_EQ(b.mostrados, (std::vector{hoy2, hoy1}));
    EXPECT_EQ(r.mostrar_ya, b.mostrados);
    EXPECT_EQ(r.resumen, b.resumenes[0]);
}

TEST(Programador, NothingDueCallsNoHandler) {
    Banco b;
    b.ahora = t::momento(2025, 3, 10, 9, 0);
    b.lista = {prestamo(1, t::momento(2025, 3, 10, 9, 0, 1))};
    EXPECT_EQ(b.programador().tic(), pr::Resultado{});
    EXPECT_EQ(b.llamadas, (std::vector<std::string>{"cargar", "ahora"}));
    b.lista = {prestamo(1, t::momento(2025, 3, 1, 9, 0))};
    b.llamadas.clear();
    b.programador().tic();
    // With nothing due today, the summary is handed over alone.
    EXPECT_EQ(b.llamadas, (std::vector<std::string>{"cargar", "ahora", "resumen"}));
}

TEST(Programador, AFailingHandlerStopsTheTickAndTheNextTickRepeats) {
    Banco b;
    b.ahora = t::momento(2025, 3, 10, 12, 0);
    b.lista = {prestamo(1, t::momento(2025, 3, 10, 10, 0)), prestamo(2, t::momento(2025, 3, 10, 11, 0)),
               prestamo(3, t::momento(2025, 3, 10, 11, 30))};
    bool fallar = true;
    b.antes_de_mostrar = [&](const pr::AvisoPendiente& a) {
        if (fallar && a.id == 2) throw std::runtime_error("ventana");
    };
    const pr::Programador prog = b.programador();
    EXPECT_THROW(prog.tic(), std::runtime_error);
    ASSERT_EQ(b.mostrados.size(), 1u);
    fallar = false;
    b.mostrados.clear();
    prog.tic();
    // A tick keeps no memory of what it showed: the list is unchanged, so notice 1 is shown a
    // second time along with 2 and 3.
    EXPECT_EQ(b.mostrados, b.lista);
    // A failing loader passes out before the clock is read.
    pr::Programador roto([] { return t::Momento{}; },
                         []() -> std::vector<pr::AvisoPendiente> { throw std::logic_error("bd"); },
                         [](const auto&) {}, [](const auto&) {});
    EXPECT_THROW(roto.tic(), std::logic_error);
}
