// The real program at rest, as its user leaves it: the built executable under an X server of its
// own (Xvfb, openbox, trayer), on a data folder of 10^5 movements with 50 open loans, unlocked
// on the loans tab, then left alone for 1,000 ticks, then closed to the tray (locked). The
// memory of the program's process is read from /proc at each of those points, in two cases: the
// day's backup already made (a later start of the day), and the day's backup due at the start
// (the first start of a day, the backup written aside before the idle figures are read).
//
// The data folder is written here, with the same generator as the interface benchmark and a
// master key wrapped for the temporary home by the program's own protector; the desktop is
// driven by bench/programa_memoria.py, which prints its readings as one JSON object.
//
//   build/bench/bench_programa_bench [--benchmark_filter=...]
//   TARVELINCO_BENCH_TICS=1000 TARVELINCO_BENCH_INTERVALO_MS=20 (the defaults)
//   TARVELINCO_BENCH_ENVOLTURA="heaptrack -o /tmp/t"   the program run under a profiler
//   TARVELINCO_BENCH_DETALLE=1   also each mapped file's resident memory, on stderr
//
// Needs Xvfb, openbox, trayer, xdotool and python3; bounded in time by the driver's deadlines.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "datos/auditoria.h"
#include "datos/db.h"
#include "plataforma/protector_local.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/control/app.h"

#include "casa_bench.h"
#include "datos_bench.h"

namespace fs = std::filesystem;
using namespace tarvelinco;

namespace {

const fs::path RAIZ = "/tmp/tl_bench_programa";
const char* const RELOJ = "2020-03-02T10:00:00";  // the program's start time, a Monday
const char* const HOY = "2020-03-02";

std::string de_entorno(const char* nombre, const char* si_no) {
    const char* v = std::getenv(nombre);
    return v && *v ? v : si_no;
}

// A home as the program finds it on this user's PC: the user key of the protector under
// .config, the data folder under "datos". Made once; each case starts from a copy of it.
const fs::path& plantilla() {
    static const fs::path casa = [] {
        const fs::path c = RAIZ / "plantilla";
        banco::hacer_casa(c, 100000, tiempo::momento(2020, 3, 2, 10, 0, 0));
        return c;
    }();
    return casa;
}

// A fresh copy of the home for one case, with the day's backup made or due.
fs::path casa_para(const std::string& caso, bool respaldo_hecho) {
    const fs::path& origen = plantilla();
    const fs::path casa = RAIZ / caso;
    fs::remove_all(casa);
    fs::copy(origen, casa, fs::copy_options::recursive);
    const app::Rutas rutas = app::Rutas::en(casa / "datos");
    auditoria::Auditor auditor;
    db::Conexion con = db::Conexion::abrir(rutas.db);
    {
        const tiempo::Momento hora = tiempo::momento(2020, 3, 2, 10, 0, 0);
        banco::Banco s(
            con, banco::llaves(), [hora] { return hora; }, auditor);
        s.poner_valor("ultimo_respaldo", respaldo_hecho ? HOY : "2000-01-01");
    }
    con.cerrar();
    return casa;
}

// Runs the desktop driver on `casa` and gives its readings.
nlohmann::json medir(const fs::path& casa, bool respaldo_hecho) {
    const std::string orden =
        "python3 " + banco::entre_comillas(TARVELINCO_FUENTES "/bench/programa_memoria.py") + " --programa " +
        banco::entre_comillas(TARVELINCO_PROGRAMA) + " --casa " + banco::entre_comillas(casa.string()) +
        " --reloj " + RELOJ + " --tics " +
        banco::entre_comillas(de_entorno("TARVELINCO_BENCH_TICS", "1000")) + " --intervalo-ms " +
        banco::entre_comillas(de_entorno("TARVELINCO_BENCH_INTERVALO_MS", "20")) + " --envoltura " +
        banco::entre_comillas(de_entorno("TARVELINCO_BENCH_ENVOLTURA", "")) +
        (de_entorno("TARVELINCO_BENCH_DETALLE", "").empty() ? "" : " --detalle") + " --respaldo " +
        (respaldo_hecho ? "hecho" : "al_arrancar") + " --salida " +
        banco::entre_comillas((casa.parent_path() / (casa.filename().string() + ".x")).string());
    std::unique_ptr<FILE, int (*)(FILE*)> tubo(::popen(orden.c_str(), "r"), ::pclose);
    if (!tubo) throw std::runtime_error("no se pudo lanzar el conductor");
    std::string salida;
    char trozo[4096];
    while (const std::size_t n = std::fread(trozo, 1, sizeof trozo, tubo.get())) salida.append(trozo, n);
    const int estado = ::pclose(tubo.release());
    if (estado != 0) throw std::runtime_error("el conductor falló (ver su salida de errores)");
    return nlohmann::json::parse(salida);
}

void reportar(benchmark::State& state, const nlohmann::json& r) {
    for (const auto& [punto, lectura] : r.at("lecturas").items())
        for (const auto& [campo, valor] : lectura.items())
            if (valor.is_number()) state.counters[punto + "_" + campo] = valor.get<double>();
    for (const auto& [campo, valor] : r.at("tics").items())
        if (valor.is_number()) state.counters["tics_" + campo] = valor.get<double>();
    state.counters["respaldos"] = r.at("respaldos").get<double>();
}

void correr(benchmark::State& state, const std::string& caso, bool respaldo_hecho) {
    const fs::path casa = casa_para(caso, respaldo_hecho);
    for (auto _ : state) {
        try {
            reportar(state, medir(casa, respaldo_hecho));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    fs::remove_all(casa);
}

// A later start of the day: no backup runs.
void BM_programa_en_reposo_respaldo_hecho(benchmark::State& state) { correr(state, "hecho", true); }

// The first start of a day: the day's backup is written aside at the start.
void BM_programa_en_reposo_respaldo_al_arrancar(benchmark::State& state) {
    correr(state, "al_arrancar", false);
}

}  // namespace

BENCHMARK(BM_programa_en_reposo_respaldo_hecho)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_programa_en_reposo_respaldo_al_arrancar)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(RAIZ / "plantilla");  // each case's desktop log stays beside it
    return 0;
}
