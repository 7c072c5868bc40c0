// Time to build a receipt PDF in memory, by number of movements, with and without password.

#include <benchmark/benchmark.h>

#include "reportes/contenido_prueba.h"
#include "reportes/ticket.h"

namespace {

void SinContrasena(benchmark::State& estado) {
    // Built once before the timed loop, so generating the movements is not counted in the PDF's
    // time.
    const auto contenido = prueba::contenido_con(static_cast<int>(estado.range(0)));
    // Lives outside the loop so that the size of the last PDF can be reported after it.
    std::size_t bytes = 0;
    for (auto _ : estado) {
        auto pdf = tarvelinco::ticket::pdf_bytes(contenido);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    estado.counters["bytes"] = static_cast<double>(bytes);
}

// Takes the same contents as SinContrasena, so at equal arguments the difference in time and bytes
// is what the password adds.
void ConContrasena(benchmark::State& estado) {
    const auto contenido = prueba::contenido_con(static_cast<int>(estado.range(0)));
    const std::string clave = "una clave de exportación";
    std::size_t bytes = 0;
    for (auto _ : estado) {
        auto pdf = tarvelinco::ticket::pdf_bytes(contenido, clave);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    estado.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

// Each Arg reaches the function as range(0); 0 gives the fixed cost of a receipt without
// movements.
BENCHMARK(SinContrasena)->Arg(0)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(ConContrasena)->Arg(0)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
