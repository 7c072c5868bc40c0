// The session's request to end: the signals reach the interface thread once, a second one ends
// the process as before, and a hung end is ended by the watchdog. What would end the test
// program runs in a child process.

#include "plataforma/qt/senales.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ui/arranque_entorno.h"

namespace se = tarvelinco::senales;
using tarvelinco::prueba::como_termino;
using tarvelinco::prueba::esperar_hasta;
using tarvelinco::prueba::fin_del_hijo;

namespace {

// The action a signal has now.
void (*accion_de(int senal))(int) {
    struct sigaction a {};
    ::sigaction(senal, nullptr, &a);
    return a.sa_handler;
}

extern "C" void marca(int) {}

// The test program's own action for the three, put back when the test ends.
class AccionesPropias {
public:
    explicit AccionesPropias(void (*accion)(int)) {
        for (int s : se::FIN) ::signal(s, accion);
    }
    ~AccionesPropias() {
        for (int s : se::FIN) ::signal(s, SIG_DFL);
        ::alarm(0);
    }
};

}  // namespace

TEST(Senales, LaPrimeraLlegaUnaVezAlAvisoYDevuelveLasAccionesPorDefecto) {
    for (std::size_t i = 0; i < std::size(se::FIN); ++i) {
        const int senal = se::FIN[i];
        const int otra = se::FIN[(i + 1) % std::size(se::FIN)];
        SCOPED_TRACE(::strsignal(senal));
        const AccionesPropias propias(marca);
        std::vector<int> llegadas;
        {
            se::FinPedido fin([&](int s) { llegadas.push_back(s); }, 60);
            for (int s : se::FIN)
                EXPECT_NE(accion_de(s), marca) << "caught while it lives: " << ::strsignal(s);
            // Two before the interface thread reads: the first one counts, and only once.
            EXPECT_FALSE(se::fin_pedido());
            ::raise(senal);
            ::raise(otra);
            EXPECT_TRUE(se::fin_pedido()) << "known before the interface thread reads it";
            ASSERT_TRUE(esperar_hasta([&] { return !llegadas.empty(); }));
            for (int n = 0; n < 3; ++n) QCoreApplication::processEvents();
            EXPECT_EQ(llegadas, std::vector<int>{senal});
            for (int s : se::FIN) EXPECT_EQ(accion_de(s), SIG_DFL) << ::strsignal(s);
        }
        // Gone: the actions it found are back, and its watchdog no longer runs.
        for (int s : se::FIN) EXPECT_EQ(accion_de(s), marca) << ::strsignal(s);
        EXPECT_EQ(::alarm(0), 0u);
        EXPECT_FALSE(se::fin_pedido());
    }
}

TEST(Senales, UnaIgnoradaAlEmpezarSigueIgnorada) {
    // A start under nohup: the closing terminal's SIGHUP is not the program's end.
    const AccionesPropias propias(SIG_DFL);
    ::signal(SIGHUP, SIG_IGN);
    std::vector<int> llegadas;
    se::FinPedido fin([&](int s) { llegadas.push_back(s); }, 60);
    EXPECT_EQ(accion_de(SIGHUP), SIG_IGN);
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    ASSERT_TRUE(esperar_hasta([&] { return !llegadas.empty(); }));
    EXPECT_EQ(llegadas, std::vector<int>{SIGTERM}) << "the first byte in the pipe was SIGTERM's";
    EXPECT_EQ(accion_de(SIGHUP), SIG_IGN);
}

// The first signal is caught; the second, of the same kind or another, ends the process by its
// default action. The same kind does so even when the interface thread never read the first.
TEST(Senales, LaSegundaTerminaElProceso) {
    struct Caso {
        int primera;
        int segunda;
        bool leida;  // the interface thread read the first before the second came
    };
    const Caso casos[] = {
        {SIGTERM, SIGTERM, false}, {SIGTERM, SIGTERM, true}, {SIGTERM, SIGHUP, true},
        {SIGHUP, SIGINT, true},    {SIGINT, SIGTERM, true},  {SIGINT, SIGINT, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(::strsignal(c.primera)) + " then " + ::strsignal(c.segunda) +
                     (c.leida ? ", read" : ", unread"));
        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            int llegadas = 0;
            se::FinPedido fin([&](int) { ++llegadas; }, 60);
            ::raise(c.primera);
            if (c.leida && !esperar_hasta([&] { return llegadas == 1; })) ::_exit(4);
            ::raise(c.segunda);
            ::_exit(3);  // survived the second
        }
        const std::optional<int> estado = fin_del_hijo(hijo, 20000);
        ASSERT_TRUE(estado) << "the child still ran";
        EXPECT_TRUE(WIFSIGNALED(*estado) && WTERMSIG(*estado) == c.segunda) << como_termino(*estado);
    }
}

TEST(Senales, UnFinQueSeCuelgaLoTerminaLaVigilancia) {
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        // The end hangs in its first step, as a write to a dead disk would.
        se::FinPedido fin(
            [](int) {
                for (;;) ::pause();
            },
            1);
        ::raise(SIGTERM);
        for (;;) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const std::optional<int> estado = fin_del_hijo(hijo, 20000);
    ASSERT_TRUE(estado) << "the child still ran";
    EXPECT_TRUE(WIFSIGNALED(*estado) && WTERMSIG(*estado) == SIGALRM) << como_termino(*estado);
}

// The interface thread is stuck before it ever reads the pipe (a wait for a backups folder that
// stopped answering): the watchdog the handler armed still ends the process, also when SIGALRM
// was ignored where the program was started.
TEST(Senales, UnHiloColgadoQueNuncaLeeLoTerminaLaVigilancia) {
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        ::signal(SIGALRM, SIG_IGN);
        se::FinPedido fin([](int) { ::_exit(3); }, 1);
        ::raise(SIGTERM);
        for (;;) ::pause();  // no event loop runs any more
    }
    const std::optional<int> estado = fin_del_hijo(hijo, 20000);
    ASSERT_TRUE(estado) << "the child still ran";
    EXPECT_TRUE(WIFSIGNALED(*estado) && WTERMSIG(*estado) == SIGALRM) << como_termino(*estado);
}
