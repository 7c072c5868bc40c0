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
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/protector_local.h"
#include "seguridad/cifrado.h"

extern char** environ;

using namespace tarvelinco;
namespace fs = std::filesystem;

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

// The process that owns `nombre` on the test's bus.
pid_t dueno(const char* nombre) {
    const std::string orden = std::string(
                                  "gdbus call --session --dest org.freedesktop.DBus --object-path "
                                  "/org/freedesktop/DBus --method "
                                  "org.freedesktop.DBus.GetConnectionUnixProcessID ") +
                              nombre + " | sed -n 's/.*uint32 \\([0-9]*\\).*/\\1/p'";
    FILE* f = ::popen(orden.c_str(), "r");
    long pid = 0;
    if (f && std::fscanf(f, "%ld", &pid) != 1) pid = 0;
    if (f) ::pclose(f);
    return static_cast<pid_t>(pid);
}

struct Detenido {
    pid_t pid;
    explicit Detenido(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
    ~Detenido() { ::kill(pid, SIGCONT); }
};

// waitpid's status of `hijo`, waited for through its pidfd for at most `ms`; killed when it
// still runs then.
std::optional<int> fin_del_hijo(pid_t hijo, int ms) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, hijo, 0));
    pollfd p{fd, POLLIN, 0};
    const bool termino = fd >= 0 && ::poll(&p, 1, ms) == 1;
    if (fd >= 0) ::close(fd);
    if (!termino) ::kill(hijo, SIGKILL);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    if (!termino) return std::nullopt;
    return estado;
}

bool mapea_libsecret(pid_t pid) {
    return leer("/proc/" + std::to_string(pid) + "/maps").find("libsecret") != std::string::npos;
}

}  // namespace

TEST(LlaveroPrograma, TheSessionsEndDuringEachWaitForTheKeyringEndsWithZero) {
    const fs::path datos = fs::path(std::getenv("XDG_DATA_HOME")) / "Tarvelinco";
    const fs::path log = datos / "auditoria.log";
    fs::create_directories(datos);
    ::chmod(datos.c_str(), 0700);
    // Data whose user key the keyring keeps, and no key file.
    cifrado::guardar_maestra(datos / "llave.dat", cifrado::nueva_maestra(),
                             protector_local::ProtectorLocal());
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
