// The program on the user's path, with 10^5 movements: the first start of a day to the PIN page
// (the daily backup due), how long the interface thread is held while that backup is made, a
// tick with nothing changed on the loans tab with 50 cards, the loans tab drawn with many open
// loans, and the resident memory over 1,000 idle ticks. Runs offscreen unless QT_QPA_PLATFORM
// says otherwise (for example xcb under Xvfb).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datos/auditoria.h"
#include "datos/respaldo.h"
#include "datos/servicio.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/segundo_plano.h"
#include "ui/control/app.h"
#include "ui/vistas/fabricas.h"
#include "ui/vistas/ventana_principal.h"

#include "datos_bench.h"

namespace fs = std::filesystem;
using namespace tarvelinco;

namespace {

class ProtectorBanco : public cifrado::Protector {
public:
    Bytes proteger(const Bytes& datos) const override { return datos; }
    Bytes desproteger(const Bytes& blob) const override { return blob; }
};

class IconoBanco : public app::Icono {
public:
    void show() override {}
    void hide() override {}
    bool isVisible() const override { return true; }
    void notificar(const std::string&, const std::string&, std::function<void()>) override {}
    void alerta(bool) override {}
};

void asentar();
double esperar_tareas(double tope_ms = 60000, const std::function<bool()>& hecho = {});

// A data folder with its database: `n` movements, `abiertas` open loans among them (the
// generator's), a movement every 20 s from 2020-01-01. The clock then stands on Monday
// 2020-03-02 at 10:00.
struct Entorno {
    fs::path carpeta;
    app::Rutas rutas;
    std::optional<db::Conexion> con;
    auditoria::Auditor auditor;
    tiempo::Momento hora = tiempo::momento(2020, 1, 1, 0, 0, 0);
    std::unique_ptr<banco::Banco> s;
    std::unique_ptr<ticket::Tickets> tickets;
    ProtectorBanco protector;
    std::unique_ptr<app::Controlador> ctl;

    Entorno(const std::string& nombre, std::int64_t n, std::int64_t abiertas)
        : carpeta(fs::path("/tmp/tl_bench_ui") / nombre), rutas(app::Rutas::en(carpeta)) {
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        setenv("TARVELINCO_DATOS", carpeta.c_str(), 1);  // the backups go to carpeta/Respaldos
        con.emplace(db::Conexion::abrir(rutas.db));
        s = std::make_unique<banco::Banco>(
            *con, banco::llaves(), [this] { return hora; }, auditor);
        banco::configurar(*s);
        banco::generar(*s, hora, n, abiertas, std::chrono::seconds(20));
        hora = tiempo::momento(2020, 3, 2, 10, 0, 0);
        tickets = std::make_unique<ticket::Tickets>(*s, rutas.tickets);
        tickets->generar_pendientes();  // the receipts of the fortnights already closed
    }
    ~Entorno() {
        ctl.reset();
        tickets.reset();
        s.reset();
        con->cerrar();
        fs::remove_all(carpeta);
    }

    // The controller with the program's own windows; the tray icon is a stand-in.
    void construir() {
        ctl.reset();
        app::Exterior e;
        e.pared = [this] { return hora; };
        e.bandeja = [](std::function<void()>, std::function<void()>) {
            return std::make_unique<IconoBanco>();
        };
        ctl = std::make_unique<app::Controlador>(
            *static_cast<QApplication*>(QCoreApplication::instance()), rutas, *s, *tickets, auditor,
            protector, [] {}, fabricas::del_programa(), std::move(e));
    }

    // The backup of today not made yet.
    void respaldo_pendiente() { s->poner_valor("ultimo_respaldo", "2000-01-01"); }
    // The backup of today made (it may start after the start itself, once the window is drawn).
    bool respaldo_hecho() {
        return s->valor("ultimo_respaldo") ==
               nlohmann::ordered_json(tiempo::iso_fecha(tiempo::fecha_de(hora)));
    }

    // Unlocked, on the loans tab, shown and drawn, the day's backup landed: the idle state long
    // after the start, with no backup still being written beside the measurement.
    void en_prestamos() {
        construir();
        ctl->arrancar(false);
        esperar_tareas();
        ctl->desbloquear();
        ctl->abrir(ventanas::Pestana::prestamos);
        QWidget* w = ctl->ventana().ventana();
        if (!QTest::qWaitForWindowExposed(w)) std::fprintf(stderr, "window not exposed\n");
        const auto& v = dynamic_cast<const ventana_principal::VentanaPrincipal&>(*w);
        while (v.tarjetas_por_poner() > 0) QCoreApplication::processEvents();
        asentar();
    }
};

// Runs the event loop until it has nothing left, posted deletions included.
void asentar() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The stores made so far, by open loans. Emptied at the end of main: their connections must be
// closed while the database layer's own static objects still stand.
std::map<std::int64_t, std::unique_ptr<Entorno>> entornos;

Entorno& entorno(std::int64_t abiertas) {
    auto& e = entornos[abiertas];
    if (!e) e = std::make_unique<Entorno>("e" + std::to_string(abiertas), 100000, abiertas);
    return *e;
}

double ms_desde(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Turns the event loop until every background task has delivered, and `hecho` (when given)
// holds; gives the longest stretch, in ms, in which a 1 ms timer could not run.
double esperar_tareas(double tope_ms, const std::function<bool()>& hecho) {
    double peor = 0;
    auto antes = std::chrono::steady_clock::now();
    const auto inicio = antes;
    QTimer t;
    t.setInterval(1);
    QObject::connect(&t, &QTimer::timeout, [&] {
        const auto ahora = std::chrono::steady_clock::now();
        peor = std::max(peor, std::chrono::duration<double, std::milli>(ahora - antes).count());
        antes = ahora;
    });
    t.start();
    while ((segundo_plano::tareas_vivas() > 0 || (hecho && !hecho())) && ms_desde(inicio) < tope_ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    t.stop();
    return peor;
}

// 1. From building the controller to the PIN page shown, with the day's backup due.
void BM_primer_arranque_del_dia(benchmark::State& state) {
    Entorno& e = entorno(50);
    double bloqueo = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.ctl.reset();
        e.respaldo_pendiente();
        state.ResumeTiming();
        e.construir();
        e.ctl->arrancar(true);
        QTest::qWaitForWindowExposed(e.ctl->ventana().ventana());
        state.PauseTiming();
        bloqueo = std::max(bloqueo, esperar_tareas(60000, [&e] { return e.respaldo_hecho(); }));
        e.ctl.reset();
        state.ResumeTiming();
    }
    state.counters["bloqueo_tras_pin_ms"] = bloqueo;
}

// 1. The first start of a day (the day's backup due) and a later start of the same day (the
// backup made), taken in turns in every round, each from building the controller to the PIN
// page shown. After the first start the event loop runs until its backup has landed: the
// longest stretch in which a 1 ms timer could not run meanwhile. Figures in ms, means and
// medians of the rounds, and their ratios.
void BM_arranque_primero_y_mismo_dia(benchmark::State& state) {
    Entorno& e = entorno(50);
    double primero = 0, mismo_dia = 0, bloqueo = 0;
    std::vector<double> primeros, mismos;
    int rondas = 0;
    const auto arrancar = [&e] {
        const auto t0 = std::chrono::steady_clock::now();
        e.construir();
        e.ctl->arrancar(true);
        QTest::qWaitForWindowExposed(e.ctl->ventana().ventana());
        return ms_desde(t0);
    };
    for (auto _ : state) {
        e.ctl.reset();
        asentar();
        e.respaldo_pendiente();
        primeros.push_back(arrancar());
        primero += primeros.back();
        bloqueo = std::max(bloqueo, esperar_tareas(60000, [&e] { return e.respaldo_hecho(); }));
        e.ctl.reset();
        asentar();
        mismos.push_back(arrancar());  // "ultimo_respaldo" is today now
        mismo_dia += mismos.back();
        esperar_tareas();
        ++rondas;
    }
    e.ctl.reset();
    const auto mediana = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["primer_arranque_ms"] = primero / rondas;
    state.counters["mismo_dia_ms"] = mismo_dia / rondas;
    state.counters["razon"] = primero / mismo_dia;
    state.counters["primer_arranque_mediana_ms"] = mediana(primeros);
    state.counters["mismo_dia_mediana_ms"] = mediana(mismos);
    state.counters["razon_medianas"] = mediana(primeros) / mediana(mismos);
    state.counters["bloqueo_mientras_respalda_ms"] = bloqueo;
}

// 1. A tick on a new date, the day's backup due, the main window hidden: how long the tick holds
// the interface thread, and the longest stretch it is held afterwards until the backup landed.
void BM_tic_de_un_dia_nuevo(benchmark::State& state) {
    Entorno& e = entorno(50);
    e.construir();
    e.ctl->arrancar(false);
    esperar_tareas();
    double tic_max = 0, despues_max = 0, total_max = 0;
    int dia = 0;
    for (auto _ : state) {
        // Days 3 to 14 of the month: no fortnight closes, only the backup is due.
        e.hora = tiempo::momento(2020, 3, 3 + (dia++ % 12), 10, 0, 0);
        const auto t0 = std::chrono::steady_clock::now();
        e.ctl->tic();
        const double tic = ms_desde(t0);
        state.PauseTiming();
        despues_max = std::max(despues_max, esperar_tareas());
        total_max = std::max(total_max, ms_desde(t0));
        tic_max = std::max(tic_max, tic);
        state.ResumeTiming();
    }
    state.counters["tic_max_ms"] = tic_max;
    state.counters["bloqueo_despues_max_ms"] = despues_max;
    state.counters["respaldo_escrito_ms"] = total_max;
    e.ctl.reset();
}

// 1. The daily backup's part on the interface thread, on its own: the check of every signed
// record that decides the pruning and the keys, handed to the worker, which copies the database
// and reads the receipts itself.
void BM_respaldo_preparar(benchmark::State& state) {
    Entorno& e = entorno(50);
    for (auto _ : state) {
        respaldo::Paquete p = e.s->preparar_respaldo(e.rutas.tickets);
        benchmark::DoNotOptimize(p);
    }
}

// 2. A tick with nothing changed: the loans tab shown with 50 cards, the clock 30 s later each
// time (the tick records the hour).
void BM_tic_sin_cambios(benchmark::State& state) {
    Entorno& e = entorno(50);
    e.en_prestamos();
    for (auto _ : state) {
        e.hora += std::chrono::seconds(30);
        e.ctl->tic();
        asentar();
    }
    e.ctl.reset();
}

// 3. The loans tab drawn after a change, with state.range(0) open loans: the refresh, the
// deferred deletions and the layout, and one paint of the window.
void BM_pestana_prestamos(benchmark::State& state) {
    Entorno& e = entorno(state.range(0));
    e.en_prestamos();
    QWidget* w = e.ctl->ventana().ventana();
    std::int64_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.s->poner_valor("banco", ++i);  // a write: what was drawn is out of date
        state.ResumeTiming();
        e.ctl->refrescar();
        asentar();
        w->repaint();
    }
    state.counters["ms_por_tarjeta"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    e.ctl.reset();
}

// 3. The loans tab drawn in a window built afresh, with state.range(0) open loans: the cards a
// screen shows made from nothing, as on the first showing after the start, with one turn of the
// event loop and one paint of the window. Untimed, the event loop then runs until the rest of
// the list is made: how long until the list is whole, and the longest turn meanwhile.
void BM_pestana_prestamos_nueva(benchmark::State& state) {
    Entorno& e = entorno(state.range(0));
    e.en_prestamos();
    double entera = 0, turno = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<ventanas::Principal> w = ventana_principal::crear(*e.ctl);
        w->mostrar(ventanas::Pestana::prestamos);
        asentar();
        w->ventana()->repaint();
        state.PauseTiming();
        const auto& v = dynamic_cast<const ventana_principal::VentanaPrincipal&>(*w->ventana());
        while (v.tarjetas_por_poner() > 0) {
            const auto t1 = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            turno = std::max(turno, ms_desde(t1));
        }
        asentar();
        entera = std::max(entera, ms_desde(t0));
        w.reset();
        asentar();
        state.ResumeTiming();
    }
    state.counters["ms_por_tarjeta"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["lista_entera_max_ms"] = entera;
    state.counters["turno_max_ms"] = turno;
    e.ctl.reset();
}

double rss_mb() {
    std::ifstream f("/proc/self/statm");
    long total = 0, residente = 0;
    f >> total >> residente;
    return static_cast<double>(residente) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 5. Resident memory with the loans tab shown (50 cards), then after 1,000 idle ticks.
void BM_memoria_en_reposo(benchmark::State& state) {
    Entorno& e = entorno(50);
    e.en_prestamos();
    double inicio = 0, fin = 0;
    for (auto _ : state) {
        inicio = rss_mb();
        for (int i = 0; i < 1000; ++i) {
            e.hora += std::chrono::seconds(30);
            e.ctl->tic();
            asentar();
        }
        fin = rss_mb();
    }
    state.counters["rss_inicio_mb"] = inicio;
    state.counters["rss_tras_1000_tics_mb"] = fin;
    e.ctl->bloquear();
    asentar();
    state.counters["rss_bloqueada_mb"] = rss_mb();
    e.ctl.reset();
}

}  // namespace

BENCHMARK(BM_primer_arranque_del_dia)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_arranque_primero_y_mismo_dia)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tic_de_un_dia_nuevo)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_respaldo_preparar)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tic_sin_cambios)->Unit(benchmark::kMillisecond);
// Fixed rounds: the write each round makes outside the timing costs more than a redraw.
BENCHMARK(BM_pestana_prestamos)->Arg(50)->Arg(500)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pestana_prestamos_nueva)
    ->Arg(50)
    ->Arg(500)
    ->Arg(2000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memoria_en_reposo)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    componentes::aplicar_estilos(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    entornos.clear();
    return 0;
}
