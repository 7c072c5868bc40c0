// What the session's keyring costs a start: the user key's unwrap as the start does it, in a
// fresh process each time (libsecret loaded, the bus asked, the session opened, the item
// searched), with the key in the keyring and with the key in its file and no bus at all; and
// whether a start without a keyring maps any of the keyring's libraries.
//
//   tests/plataforma/llavero/con_llavero.sh build/bench/bench_llavero_bench
//
// Without a session bus (run bare) only the cases without a keyring run.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plataforma/llavero.h"
#include "plataforma/protector_local.h"
#include "seguridad/cifrado.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tarvelinco;

namespace {

const fs::path RAIZ = "/tmp/tl_bench_llavero";
const Bytes ENTROPIA(cifrado::_ENTROPIA_DPAPI.begin(), cifrado::_ENTROPIA_DPAPI.end());

// The keyring's libraries, as a start that loads libsecret maps them.
int bibliotecas_del_llavero() {
    std::ifstream f("/proc/self/maps");
    int n = 0;
    std::string visto;
    for (std::string l; std::getline(f, l);) {
        const auto barra = l.find('/');
        if (barra == std::string::npos) continue;
        const std::string ruta = l.substr(barra);
        if (ruta == visto) continue;
        visto = ruta;
        for (const char* b :
             {"libsecret", "libgio-2", "libgobject-2", "libgmodule-2", "libmount", "libblkid", "libselinux"})
            if (ruta.find(b) != std::string::npos) ++n;
    }
    return n;
}

struct Medida {
    double ms;
    int bibliotecas;
};

std::string yo;  // this program, run again for each measurement

// One unwrap in a fresh process of its own (this program with --hijo): its time and the
// keyring libraries it then maps. A fork would share what this process already loaded.
Medida en_hijo(const fs::path& datos, bool sin_bus) {
    int tubo[2];
    if (::pipe(tubo) != 0) std::abort();
    std::string hijo_arg = "--hijo", carpeta = datos.string(), fd = std::to_string(tubo[1]);
    char* argv[] = {yo.data(), hijo_arg.data(), carpeta.data(), fd.data(), nullptr};
    const std::string bus =
        std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    if (sin_bus) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    pid_t hijo = 0;
    const int e = ::posix_spawn(&hijo, yo.c_str(), nullptr, nullptr, argv, environ);
    if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::close(tubo[1]);
    Medida r{-1, -1};
    if (e == 0) {
        [[maybe_unused]] const ssize_t n = ::read(tubo[0], &r, sizeof r);
        ::waitpid(hijo, nullptr, 0);
    }
    ::close(tubo[0]);
    return r;
}

int hijo(const char* carpeta, const char* fd) {
    const fs::path datos = carpeta;
    const auto t0 = std::chrono::steady_clock::now();
    const protector_local::ProtectorLocal p(ENTROPIA, datos);
    Bytes m = cifrado::cargar_maestra(datos / "llave.dat", p);
    const Medida r{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                   bibliotecas_del_llavero()};
    [[maybe_unused]] const ssize_t n = ::write(std::atoi(fd), &r, sizeof r);
    return 0;
}

void correr(benchmark::State& state, bool con_llavero) {
    if (con_llavero && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("sin bus de sesión: se corre con con_llavero.sh");
        return;
    }
    const fs::path datos = RAIZ / (con_llavero ? "llavero" : "archivo");
    fs::remove_all(RAIZ);
    fs::create_directories(datos);
    ::setenv("XDG_CONFIG_HOME", (RAIZ / "config").c_str(), 1);
    {
        const std::string bus =
            std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
        if (!con_llavero) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        cifrado::guardar_maestra(datos / "llave.dat", cifrado::nueva_maestra(),
                                 protector_local::ProtectorLocal(ENTROPIA, datos));
        if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
    Medida ultima{};
    for (auto _ : state) {
        ultima = en_hijo(datos, !con_llavero);
        state.SetIterationTime(ultima.ms / 1000.0);
    }
    state.counters["bibliotecas_llavero"] = ultima.bibliotecas;
    fs::remove_all(RAIZ);
}

void BM_llave_al_arrancar_con_llavero(benchmark::State& state) { correr(state, true); }
void BM_llave_al_arrancar_sin_llavero(benchmark::State& state) { correr(state, false); }

}  // namespace

BENCHMARK(BM_llave_al_arrancar_con_llavero)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_llave_al_arrancar_sin_llavero)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--hijo") return hijo(argv[2], argv[3]);
    yo = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
