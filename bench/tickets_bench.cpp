// Receipts over a large database: 100,000 movements spread over the 24 fortnights of 2024,
// 3,000 of them in the first fortnight of June.
//   Contenido      content and code of that fortnight
//   Cadena         one walk of the whole movement chain
//   Contenidos24   content and code of all 24 fortnights (no files, no rows)
//   PonerseAlDia   the catch-up on 2 January 2025: 24 final receipts written and registered
// The catch-up should stay within 1.5 × (Cadena + Contenidos24).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "core/quincena.h"
#include "datos/servicio.h"
#include "datos/servicio_prueba.h"
#include "reportes/ticket.h"

namespace {

using namespace tarvelinco;
namespace fs = std::filesystem;

constexpr int MOVIMIENTOS = 100000;
constexpr int EN_JUNIO = 3000;
const quincena::Periodo JUNIO = quincena::periodo_de(tiempo::fecha(2024, 6, 1));

// The generator writes movements through the service's tests' friend: the rules would need
// years of days and a PIN check per payment to reach this many movements.
using servicio::ServicioPrueba;

struct Mundo {
    fs::path carpeta;
    tiempo::Momento hora = tiempo::momento(2024, 1, 1, 10, 0);
    std::optional<db::Conexion> con;
    auditoria::Auditor auditor;
    cifrado::Llaves llaves = cifrado::Llaves::desde(Bytes(32, 0x5A));
    std::optional<servicio::Servicio> serv;
    std::optional<ticket::Tickets> tickets;

    Mundo() {
        char plantilla[] = "/tmp/tl_bench_ticketsXXXXXX";
        if (!mkdtemp(plantilla)) throw std::runtime_error("mkdtemp");
        carpeta = plantilla;
        con.emplace(db::Conexion::abrir(carpeta / "tarvelinco.db"));
        serv.emplace(
            *con, llaves, [this] { return hora; }, auditor);
        serv->configuracion_inicial({.dias = {0, 1, 2, 3, 4, 5},
                                     .limite = 3,
                                     .personas = {"Zulema Quintero", "Bartolo Ybarra", "Carmela Núñez"},
                                     .tope_pesos = 5000,
                                     .pin_acceso = "48151623",
                                     .pin_caja = "90210777",
                                     .recuperacion = "ballena azul de medianoche"});
        llenar();
        tickets.emplace(*serv, carpeta / "Tickets");
        hora = tiempo::momento(2025, 1, 2, 10, 0);
    }
    ~Mundo() {
        tickets.reset();
        serv.reset();
        con->cerrar();
        fs::remove_all(carpeta);
    }

    // Each loan is lent, partly paid and corrected: three movements, evenly spaced in time.
    void llenar() {
        std::vector<std::int64_t> gente;
        for (const auto& persona : serv->personas()) gente.push_back(persona.id);
        quincena::Periodo p = quincena::periodo_de(tiempo::fecha(2024, 1, 1));
        int hechos = 0;
        std::int64_t prestamo = 0, persona = 0;  // a loan's movements may span two fortnights
        for (int q = 0; q < 24; ++q, p = p.siguiente()) {
            const int n = p == JUNIO
                              ? EN_JUNIO
                              : (MOVIMIENTOS - EN_JUNIO) / 23 + (q == 23 ? (MOVIMIENTOS - EN_JUNIO) % 23 : 0);
            const auto desde = tiempo::momento(p.inicio);
            const auto largo = tiempo::momento(tiempo::sumar_dias(p.fin, 1)) - desde;
            ServicioPrueba::tx(*serv, [&](db::Conexion& c) {
                for (int i = 0; i < n; ++i, ++hechos) {
                    hora = desde + largo * i / n;
                    switch (hechos % 3) {
                        case 0:
                            c.ejecutar("INSERT INTO prestamos (avisos_por_dia) VALUES (2)");
                            prestamo = c.ultimo_id();
                            persona = gente[static_cast<std::size_t>(hechos / 3) % gente.size()];
                            ServicioPrueba::agregar(*serv, prestamo, "prestamo", 50000, persona);
                            break;
                        case 1: ServicioPrueba::agregar(*serv, prestamo, "abono", -20000, persona); break;
                        default:
                            ServicioPrueba::agregar(*serv, prestamo, "ajuste", -1000, persona, "redondeo");
                    }
                }
            });
        }
    }

    void vaciar_recibos() {
        con->ejecutar("DELETE FROM tickets");
        fs::remove_all(carpeta / "Tickets");
    }
};

Mundo& mundo() {
    static Mundo m;
    return m;
}

void Contenido(benchmark::State& estado) {
    auto& m = mundo();
    std::size_t n = 0;
    for (auto _ : estado) {
        auto c = ticket::construir(*m.serv, JUNIO, true);
        benchmark::DoNotOptimize(ticket::codigo_verificacion(m.llaves.hmac(), c));
        n = c["movimientos"].size();
    }
    estado.counters["movimientos"] = static_cast<double>(n);
}

void Cadena(benchmark::State& estado) {
    auto& m = mundo();
    for (auto _ : estado)
        if (!m.serv->verificar_cadena()) estado.SkipWithError("cadena rota");
    estado.counters["movimientos"] = MOVIMIENTOS;
}

void Contenidos24(benchmark::State& estado) {
    auto& m = mundo();
    for (auto _ : estado) {
        quincena::Periodo p = quincena::periodo_de(tiempo::fecha(2024, 1, 1));
        for (int q = 0; q < 24; ++q, p = p.siguiente()) {
            auto c = ticket::construir(*m.serv, p, true);
            benchmark::DoNotOptimize(ticket::codigo_verificacion(m.llaves.hmac(), c));
        }
    }
}

void PonerseAlDia(benchmark::State& estado) {
    auto& m = mundo();
    for (auto _ : estado) {
        estado.PauseTiming();
        m.vaciar_recibos();
        estado.ResumeTiming();
        const auto folios = m.tickets->generar_pendientes();
        if (folios.size() != 24) estado.SkipWithError("not 24 receipts");
    }
}

}  // namespace

BENCHMARK(Contenido)->Unit(benchmark::kMillisecond);
BENCHMARK(Cadena)->Unit(benchmark::kMillisecond);
BENCHMARK(Contenidos24)->Unit(benchmark::kMillisecond);
BENCHMARK(PonerseAlDia)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
