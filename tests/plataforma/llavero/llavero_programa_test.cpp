// The program itself, as the session ends while it waits for a keyring that stopped answering:
// it ends with status 0 (not the watchdog's SIGALRM) and its "cierre" line, whether the end
// comes during the wait for the keyring, with the bus stopped too, or at the question that
// follows the wait. Run by con_llavero.sh.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/llavero.h"
#include "plataforma/llavero/llavero_prueba.h"
#include "plataforma/protector_local.h"
#include "proceso_hijo.h"
#include "seguridad/cifrado.h"

extern char** environ;

using namespace tarvelinco;
namespace fs = std::filesystem;
using namespace prueba_llavero;
using prueba::fin_del_hijo;

namespace {

std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The audit log's lines without their date and time.
std::vector<std::string> auditoria(const fs::path& ruta) {
    std::vector<std::string> lineas;
    std::istringstream s(leer(ruta));
    for (std::string l; std::getline(s, l);) lineas.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
    return lineas;
}

// Waits for `listo`, at most `ms`: for a file's line or a mapped library, which no event tells.
bool esperar_hasta(const std::function<bool()>& listo, int ms) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!listo()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool mapea_libsecret(pid_t pid) {
    return leer("/proc/" + std::to_string(pid) + "/maps").find("libsecret") != std::string::npos;
}

// The program's data folder, made with a master key whose user key the keyring keeps, and no key
// file.
fs::path datos_con_la_llave_en_el_llavero() {
    const fs::path datos = fs::path(std::getenv("XDG_DATA_HOME")) / "Tarvelinco";
    fs::create_directories(datos);
    ::chmod(datos.c_str(), 0700);
    cifrado::guardar_maestra(datos / "llave.dat", cifrado::nueva_maestra(),
                             protector_local::ProtectorLocal());
    return datos;
}

}  // namespace

TEST(LlaveroPrograma, TheSessionsEndDuringEachWaitForTheKeyringEndsWithZero) {
    const fs::path log = datos_con_la_llave_en_el_llavero() / "auditoria.log";
    const pid_t llavero_pid = dueno("org.freedesktop.secrets");
    const pid_t bus_pid = dueno("org.freedesktop.DBus");
    ASSERT_GT(llavero_pid, 0);
    ASSERT_GT(bus_pid, 0);
    const Detenido llavero(llavero_pid);

    struct Caso {
        const char* cuando;
        bool bus_detenido;  // the bus stopped too, once the program waits
        bool en_la_pregunta;
        std::vector<std::string> auditoria;
    };
    const Caso casos[] = {
        {"durante la espera", false, false, {"inicio bandeja=1", "cierre"}},
        {"durante la espera, con el bus detenido", true, false, {"inicio bandeja=1", "cierre"}},
        {"en la pregunta", false, true, {"inicio bandeja=1", "llavero no responde", "cierre"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.cuando);
        fs::remove(log);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string programa = TARVELINCO_PROGRAMA, bandeja = "--bandeja";
        char* argv[] = {programa.data(), bandeja.data(), nullptr};
        pid_t hijo = 0;
        ASSERT_EQ(::posix_spawn(&hijo, programa.c_str(), nullptr, nullptr, argv, environ), 0);
        if (c.en_la_pregunta) {
            ASSERT_TRUE(esperar_hasta(
                [&] { return leer(log).find("llavero no responde") != std::string::npos; }, 60000))
                << "no question after the bound";
        } else {
            ASSERT_TRUE(esperar_hasta([&] { return mapea_libsecret(hijo); }, 60000))
                << "never reached the keyring";
        }
        std::optional<Detenido> bus;
        if (c.bus_detenido) bus.emplace(bus_pid);
        ::kill(hijo, SIGTERM);
        const std::optional<int> estado = fin_del_hijo(hijo, 60000);
        bus.reset();
        ASSERT_TRUE(estado) << "still running";
        ASSERT_TRUE(WIFEXITED(*estado)) << "ended by signal " << WTERMSIG(*estado);
        EXPECT_EQ(WEXITSTATUS(*estado), 0);
        EXPECT_EQ(auditoria(log), c.auditoria);
    }
}

// The keyring loaded locked, and GNOME's own prompter showing its unlock prompt on a display of
// the test's own: the program waits for the user as long as the prompt is open, and the
// session's end still ends it with 0 and its line. Run by con_llavero.sh --pedir.
TEST(LlaveroPrograma, TheSessionsEndDuringAnOpenUnlockPromptEndsWithZero) {
    const fs::path log = datos_con_la_llave_en_el_llavero() / "auditoria.log";

    // A display for the prompter, ready once it writes its number.
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    std::string xvfb = "/usr/bin/Xvfb", fd = std::to_string(tubo[1]), pantalla_fd = "-displayfd",
                sin_tcp = "-nolisten", tcp = "tcp";
    char* argv_x[] = {xvfb.data(), pantalla_fd.data(), fd.data(), sin_tcp.data(), tcp.data(), nullptr};
    pid_t x = 0;
    ASSERT_EQ(::posix_spawn(&x, xvfb.c_str(), nullptr, nullptr, argv_x, environ), 0);
    ::close(tubo[1]);
    char numero[16] = {};
    const ssize_t n = ::read(tubo[0], numero, sizeof numero - 1);
    ::close(tubo[0]);
    struct FinX {
        pid_t pid;
        ~FinX() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } fin_x{x};
    ASSERT_GT(n, 0) << "Xvfb did not start";
    const std::string pantalla = ":" + std::string(numero, numero + std::strcspn(numero, "\n"));
    ASSERT_EQ(sh("dbus-update-activation-environment DISPLAY=" + pantalla), 0);
    reiniciar_sin_contrasena();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string programa = TARVELINCO_PROGRAMA, bandeja = "--bandeja";
    char* argv[] = {programa.data(), bandeja.data(), nullptr};
    pid_t hijo = 0;
    ASSERT_EQ(::posix_spawn(&hijo, programa.c_str(), nullptr, nullptr, argv, environ), 0);
    // The prompter owns its name once the keyring asked it for the prompt.
    const bool pedido = sh("gdbus wait --session --timeout 60 org.gnome.keyring.SystemPrompter") == 0;
    // Held open well past the bound of a call: the program still waits for the user.
    const bool esperando =
        pedido && !esperar_hasta([&] { return leer(log).find("llavero") != std::string::npos; },
                                 3 * llavero::ESPERA_MS);
    ::kill(hijo, SIGTERM);
    const std::optional<int> estado = fin_del_hijo(hijo, 60000);
    if (const pid_t p = dueno("org.gnome.keyring.SystemPrompter"); p > 0) ::kill(p, SIGTERM);
    ASSERT_TRUE(pedido) << "no unlock prompt";
    EXPECT_TRUE(esperando) << "gave up on an open prompt: " << leer(log);
    ASSERT_TRUE(estado) << "still running";
    ASSERT_TRUE(WIFEXITED(*estado)) << "ended by signal " << WTERMSIG(*estado);
    EXPECT_EQ(WEXITSTATUS(*estado), 0);
    EXPECT_EQ(auditoria(log), (std::vector<std::string>{"inicio bandeja=1", "cierre"}));
}
