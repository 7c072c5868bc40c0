// The start of the real program to its PIN page, beside a bare Qt window that shows one styled
// label (bench_ventana_desnuda), interleaved in one run on two pinned cores, at 0 and 10^5
// movements; and, in the same run, the start-up chain check inside each start of 10^5 beside
// the same check alone, in a small process of its own on the same cores and the same data.
//
//   build/bench/bench_arranque_bench [--pares 10] [--nucleos 14,15] [--conservar]
//
// --conservar keeps the data folders (/tmp/tl_bench_arranque/m0, m100000) for a profiler.
//
// The data folders are written here (the generator of the other benchmarks, the day's backup
// already made, so no start writes one); the desktop (Xvfb, openbox, trayer) and the timing are
// bench/arranque_tiempos.py, which prints min-median-max of each figure. A start ends at the
// first frame the main window puts on the screen, seen through the X server's damage reports;
// the check inside a start is timed by uprobes on Servicio::verificar_cadena (perf probe and
// tracefs: as root, else only the starts are timed).
//
//   bench_arranque_bench --cadena-sola CASA   one check alone on CASA's data: prints its
//                                             ms, then the ms of processor time it took
//
// Needs Xvfb, openbox, trayer, xdotool and python3.

#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "datos/auditoria.h"
#include "datos/db.h"
#include "plataforma/protector_local.h"
#include "reportes/ticket.h"
#include "ui/control/app.h"

#include "casa_bench.h"
#include "datos_bench.h"

namespace fs = std::filesystem;
using namespace tarvelinco;

namespace {

const fs::path RAIZ = "/tmp/tl_bench_arranque";
const tiempo::Momento HORA = tiempo::momento(2020, 3, 2, 10, 0, 0);  // TARVELINCO_RELOJ below

// A home as the program finds it on this user's PC, with `n` movements: the user key of the
// protector under .config, the data folder under "datos", the day's backup made.
fs::path casa(std::int64_t n) {
    const fs::path c = RAIZ / ("m" + std::to_string(n));
    banco::hacer_casa(c, n, HORA, "2020-03-02");
    return c;
}

// The check alone: the store opened as a start opens it, then only Servicio::verificar_cadena
// timed, on the cores this process was given.
int cadena_sola(const fs::path& c) {
    const app::Rutas rutas = app::Rutas::en(c / "datos");
    auditoria::Auditor auditor;
    db::Conexion con = db::Conexion::abrir(rutas.db);
    banco::Banco s(
        con, banco::llaves(), [] { return HORA; }, auditor);
    timespec c0{}, c1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = s.verificar_cadena();
    const auto t1 = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    if (!ok) {
        std::cerr << "la cadena no verifica\n";
        return 1;
    }
    // Its time, then the processor time of all its threads (the workers end inside it).
    const double cpu =
        static_cast<double>(c1.tv_sec - c0.tv_sec) * 1e3 + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e6;
    std::printf("%.3f %.3f\n", std::chrono::duration<double, std::milli>(t1 - t0).count(), cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pares = "10";
    std::string nucleos = "14,15";
    bool conservar = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cadena-sola" && i + 1 < argc) return cadena_sola(argv[i + 1]);
        if (a == "--pares" && i + 1 < argc)
            pares = argv[++i];
        else if (a == "--nucleos" && i + 1 < argc)
            nucleos = argv[++i];
        else if (a == "--conservar")
            conservar = true;
        else {
            std::cerr << "uso: " << argv[0]
                      << " [--pares N] [--nucleos A,B] [--conservar] | --cadena-sola CASA\n";
            return 2;
        }
    }
    std::cerr << "[arranque_bench] datos de 0 y 10^5 movimientos…\n";
    const fs::path c0 = casa(0);
    const fs::path c5 = casa(100000);
    const std::string yo = fs::canonical("/proc/self/exe").string();
    const std::string orden =
        "python3 " + banco::entre_comillas(TARVELINCO_FUENTES "/bench/arranque_tiempos.py") + " --programa " +
        banco::entre_comillas(TARVELINCO_PROGRAMA) + " --ventana " +
        banco::entre_comillas(TARVELINCO_VENTANA) + " --sola " + banco::entre_comillas(yo) + " --casa " +
        banco::entre_comillas(c0.string()) + " --casa " + banco::entre_comillas(c5.string()) + " --pares " +
        banco::entre_comillas(pares) + " --nucleos " + banco::entre_comillas(nucleos) + " --salida " +
        banco::entre_comillas((RAIZ / "escritorio").string());
    const int estado = std::system(orden.c_str());
    if (!conservar) {
        fs::remove_all(c0);
        fs::remove_all(c5);
    }
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 1;
}
