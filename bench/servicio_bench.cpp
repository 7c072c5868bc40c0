// The service on large data: the whole chain check beside a bare loop that reads the same rows
// and computes the same links, the start-up below the interface, and the everyday operations on a database
// with 10^5 movements and 50 open loans, on a file in /tmp and on tmpfs (/dev/shm).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "datos/servicio.h"
#include "datos_bench.h"
#include "plataforma/protector_local.h"

namespace fs = std::filesystem;
using namespace tarvelinco;

namespace {

using banco::llaves;
using banco::PIN_CAJA;

struct Entorno {
    fs::path carpeta;
    std::optional<db::Conexion> con;
    auditoria::Auditor auditor;
    tiempo::Momento hora = tiempo::momento(2020, 1, 1, 0, 0, 0);
    std::unique_ptr<banco::Banco> s;
    std::vector<std::int64_t> abiertos;  // open loans

    Entorno(const fs::path& base, const std::string& nombre) : carpeta(base / nombre) {
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        con.emplace(db::Conexion::abrir(carpeta / "tarvelinco.db"));
        s = std::make_unique<banco::Banco>(
            *con, llaves(), [this] { return hora; }, auditor);
        banco::configurar(*s);
    }
    ~Entorno() {
        s.reset();
        con->cerrar();
        fs::remove_all(carpeta);
    }

    void generar(std::int64_t n, std::int64_t abiertas) {
        abiertos = banco::generar(*s, hora, n, abiertas, std::chrono::minutes(1));
    }
};

fs::path base(bool tmpfs) { return tmpfs ? fs::path("/dev/shm/tl_bench") : fs::path("/tmp/tl_bench"); }

// The stores made so far. Emptied at the end of main: their connections must be closed while the
// database layer's own static objects still stand.
std::map<std::int64_t, std::unique_ptr<Entorno>> cadenas;
std::map<bool, std::unique_ptr<Entorno>> operativos;

Entorno& cadena(std::int64_t n) {
    auto& e = cadenas[n];
    if (!e) {
        e = std::make_unique<Entorno>(base(false), "cadena_" + std::to_string(n));
        const auto t0 = std::chrono::steady_clock::now();
        e->generar(n, 0);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        std::fprintf(stderr, "generated %lld movements in %lld ms\n", static_cast<long long>(n),
                     static_cast<long long>(ms.count()));
    }
    return *e;
}

Entorno& operaciones(bool tmpfs) {
    auto& e = operativos[tmpfs];
    if (!e) {
        e = std::make_unique<Entorno>(base(tmpfs), "operaciones");
        e->generar(100000, 50);
        e->s->guardar_cliente("Cliente", "Pendiente", 1);
        e->hora = tiempo::momento(2030, 1, 1, 11, 0, 0);
    }
    return *e;
}

// The whole chain check at st.range(0) movements, walked in st.range(1) ranges side by side
// (1: the one walk; 0: as the program decides, one range per core this process may use).
void BM_verificar_cadena(benchmark::State& st) {
    Entorno& e = cadena(st.range(0));
    const int tramos = static_cast<int>(st.range(1));
    for (auto _ : st) {
        const bool ok =
            tramos == 0 ? e.s->verificar_cadena() : servicio::ServicioPrueba::verificar(*e.s, tramos);
        if (!ok) st.SkipWithError("chain does not verify");
        benchmark::DoNotOptimize(ok);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// The chain check at st.range(0) movements as the program decides it, on one core and then on
// two, in turns in every round: the affinity of this thread (which the check reads, and its
// workers inherit) is set before each check, so both see the machine as it is at that moment.
// st.range(1) 0: through the same connection every time, its page cache warm; 1: through a
// connection opened for that check, as at a start. Figures in ms, medians of the rounds, and
// their ratio.
void BM_cadena_uno_y_dos_nucleos(benchmark::State& st) {
    Entorno& e = cadena(st.range(0));
    const bool nueva = st.range(1) != 0;
    cpu_set_t antes;
    CPU_ZERO(&antes);
    sched_getaffinity(0, sizeof antes, &antes);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &antes)) cpus.push_back(c);
    if (cpus.size() < 2) {
        st.SkipWithError("needs two cores");
        return;
    }
    std::vector<double> uno, dos;
    for (auto _ : st) {
        for (std::size_t n = 1; n <= 2; ++n) {
            cpu_set_t estos;
            CPU_ZERO(&estos);
            for (std::size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &estos);
            sched_setaffinity(0, sizeof estos, &estos);
            std::optional<db::Conexion> con;
            std::optional<servicio::Servicio> otro;
            if (nueva) {
                con.emplace(db::Conexion::abrir(e.carpeta / "tarvelinco.db"));
                otro.emplace(
                    *con, llaves(), [&e] { return e.hora; }, e.auditor);
            }
            servicio::Servicio& s = nueva ? *otro : *e.s;
            const auto t0 = std::chrono::steady_clock::now();
            if (!s.verificar_cadena()) st.SkipWithError("chain does not verify");
            (n == 1 ? uno : dos)
                .push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    sched_setaffinity(0, sizeof antes, &antes);
    const auto mediana = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    st.counters["un_nucleo_ms"] = mediana(uno);
    st.counters["dos_nucleos_ms"] = mediana(dos);
    st.counters["razon"] = mediana(dos) / mediana(uno);
}

// The bare floor: one prepared statement, raw column access, one HMAC keyed once and reset for
// every link, the same bytes fed as the check feeds them, nothing allocated per row.
void BM_piso_cadena(benchmark::State& st) {
    Entorno& e = cadena(st.range(0));
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digesto[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digesto, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, llaves().hmac().data(), llaves().hmac().size(), params);
    const auto alimentar = [&](const void* datos, std::size_t n) {
        unsigned char largo[8];
        for (int i = 7; i >= 0; --i) largo[i] = static_cast<unsigned char>((n >> (8 * (7 - i))) & 0xFF);
        EVP_MAC_update(ctx, largo, 8);
        if (n) EVP_MAC_update(ctx, static_cast<const unsigned char*>(datos), n);
    };
    sqlite3_stmt* sentencia = nullptr;
    sqlite3_prepare_v2(e.con->crudo(),
                       "SELECT id, prestamo_id, tipo, monto, persona_id, creado, creado_utc, motivo, hmac "
                       "FROM movimientos ORDER BY id",
                       -1, &sentencia, nullptr);
    static constexpr char DIGITOS[] = "0123456789abcdef";
    for (auto _ : st) {
        char anterior[64];
        std::memcpy(anterior, integridad::INICIO.data(), 64);
        std::int64_t buenos = 0;
        while (sqlite3_step(sentencia) == SQLITE_ROW) {
            EVP_MAC_init(ctx, nullptr, 0, nullptr);
            alimentar("MOV", 3);
            alimentar(anterior, 64);
            for (int i = 0; i < 7; ++i) {
                if (sqlite3_column_type(sentencia, i) == SQLITE_INTEGER) {
                    char texto[24];
                    const auto r = std::to_chars(texto, texto + 24, sqlite3_column_int64(sentencia, i));
                    alimentar(texto, static_cast<std::size_t>(r.ptr - texto));
                } else {
                    alimentar(sqlite3_column_text(sentencia, i),
                              static_cast<std::size_t>(sqlite3_column_bytes(sentencia, i)));
                }
            }
            alimentar("", 0);  // no reason in these rows
            unsigned char d[32];
            std::size_t n = 0;
            EVP_MAC_final(ctx, d, &n, sizeof d);
            char hex[64];
            for (int i = 0; i < 32; ++i) {
                hex[2 * i] = DIGITOS[d[i] >> 4];
                hex[2 * i + 1] = DIGITOS[d[i] & 0xF];
            }
            const auto* guardado = sqlite3_column_text(sentencia, 8);
            if (sqlite3_column_bytes(sentencia, 8) != 64 || CRYPTO_memcmp(guardado, hex, 64) != 0) break;
            std::memcpy(anterior, hex, 64);
            ++buenos;
        }
        sqlite3_reset(sentencia);
        if (buenos != st.range(0)) st.SkipWithError("floor walk stopped early");
        benchmark::DoNotOptimize(buenos);
    }
    sqlite3_finalize(sentencia);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Start-up below the interface with 10^5 movements: the master key from its protected file,
// the key set, the connection, the chain check, the settings, the cash box and the loans list.
void BM_arranque(benchmark::State& st) {
    Entorno& e = operaciones(false);
    const fs::path llave = e.carpeta / "llave.dat";
    ::setenv("XDG_CONFIG_HOME", (e.carpeta / "config").c_str(), 1);
    const protector_local::ProtectorLocal protector;
    cifrado::guardar_maestra(llave, llaves().maestra(), protector);
    const fs::path ruta = e.carpeta / "tarvelinco.db";
    for (auto _ : st) {
        const Bytes maestra = cifrado::cargar_maestra(llave, protector);
        const cifrado::Llaves ll = cifrado::Llaves::desde(maestra);
        db::Conexion con = db::Conexion::abrir(ruta);
        auditoria::Auditor auditor;
        servicio::Servicio s(
            con, ll, [&] { return e.hora; }, auditor);
        if (!s.verificar_cadena()) st.SkipWithError("chain does not verify");
        benchmark::DoNotOptimize(s.config());
        benchmark::DoNotOptimize(s.estado_caja());
        benchmark::DoNotOptimize(s.prestamos());
    }
}

void BM_prestar(benchmark::State& st) {
    Entorno& e = operaciones(st.range(0) != 0);
    std::int64_t persona = 0;
    for (auto _ : st) {
        e.hora += std::chrono::hours(24);  // one loan a day keeps the daily limit out of the way
        persona = persona % 10 + 1;
        benchmark::DoNotOptimize(e.s->prestar(persona, 100, 2));
    }
}

void BM_abonar(benchmark::State& st) {
    Entorno& e = operaciones(st.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(e.s->abonar(e.abiertos[i++ % e.abiertos.size()], 1, PIN_CAJA));
}

// The cash-PIN check alone (scrypt by design), which abonar runs first.
void BM_pin_caja(benchmark::State& st) {
    Entorno& e = operaciones(st.range(0) != 0);
    for (auto _ : st) e.s->verificar_pin_caja(PIN_CAJA);
}

void BM_avisos_pendientes(benchmark::State& st) {
    Entorno& e = operaciones(st.range(0) != 0);
    for (auto _ : st) {
        const auto avisos = e.s->avisos_pendientes();
        if (avisos.size() < 51) st.SkipWithError("reminders missing");
        benchmark::DoNotOptimize(avisos);
    }
}

void BM_estado_caja(benchmark::State& st) {
    Entorno& e = operaciones(st.range(0) != 0);
    for (auto _ : st) benchmark::DoNotOptimize(e.s->estado_caja());
}

void BM_prestamos(benchmark::State& st) {
    Entorno& e = operaciones(st.range(0) != 0);
    for (auto _ : st) benchmark::DoNotOptimize(e.s->prestamos());
}

// The cash-box read right after one write, untimed, that is not a movement (argument 0 to 4), or
// after a commit of another connection (5), which must rebuild the balances.
void BM_caja_tras_escritura(benchmark::State& st) {
    Entorno& e = operaciones(false);
    const std::int64_t cliente = e.s->guardar_cliente("Cliente de banco", "firma", 1);
    db::Conexion otra = db::Conexion::abrir(e.carpeta / "tarvelinco.db");
    std::int64_t i = 0;
    for (auto _ : st) {
        st.PauseTiming();
        e.s->estado_caja();  // current before the write
        ++i;
        switch (st.range(0)) {
            case 0: e.s->guardar_cliente("Cliente " + std::to_string(i), "firma", 1, cliente); break;
            case 1: e.s->marcar_visto(cliente); break;
            case 2: e.s->cambiar_config(PIN_CAJA, {.limite = 19 + i % 2}); break;
            case 3: e.s->renombrar_persona(PIN_CAJA, 1, "Persona uno " + std::to_string(i)); break;
            case 4: e.s->aviso_clientes_mostrado(); break;
            default:
                // A statement that leaves every value as it was writes nothing, so nothing would
                // be committed: the stage really changes.
                otra.ejecutar("UPDATE clientes SET etapa = 3 - etapa");
                break;
        }
        st.ResumeTiming();
        benchmark::DoNotOptimize(e.s->estado_caja());
    }
    st.SetLabel(std::array{"cliente", "marcar_visto", "ajustes", "persona", "aviso de clientes",
                           "otra conexion"}[st.range(0)]);
    otra.cerrar();
}

}  // namespace

BENCHMARK(BM_caja_tras_escritura)->DenseRange(0, 5)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_verificar_cadena)
    ->ArgsProduct({{5000, 10000, 100000, 1000000}, {1, 2, 0}})
    ->ArgNames({"n", "tramos"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_cadena_uno_y_dos_nucleos)
    ->ArgsProduct({{5000, 10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"n", "conexion_nueva"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_piso_cadena)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_arranque)->Unit(benchmark::kMillisecond);
// Argument 0: file database in /tmp; 1: the same on tmpfs.
BENCHMARK(BM_avisos_pendientes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_estado_caja)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_prestamos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_prestar)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pin_caja)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_abonar)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cadenas.clear();
    operativos.clear();
    return 0;
}
