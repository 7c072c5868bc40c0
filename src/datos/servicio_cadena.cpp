// The movement chain: appending a linked movement, and walking the chain against its signed head,
// alone or in ranges side by side. The balances it feeds: servicio_saldos.cpp.

#include <sched.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

namespace {

using json = nlohmann::ordered_json;

const std::string AAD_MOT{AAD_MOTIVO};

// Column order of a movement row, as the link data takes it.
const auto COLUMNAS_MOV = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
    "id", "prestamo_id", "tipo", "monto", "persona_id", "creado", "creado_utc", "motivo"});

// The signed columns of a movement before its reason, in link order, with the class each is
// written as.
constexpr std::pair<const char*, Clase> COLUMNAS_FIRMADAS_MOV[] = {
    {"id", Clase::entero},       {"prestamo_id", Clase::entero}, {"tipo", Clase::texto},
    {"monto", Clase::entero},    {"persona_id", Clase::entero},  {"creado", Clase::texto},
    {"creado_utc", Clase::texto}};

json cabeza_vacia() { return json{{"n", 0}, {"ultimo", integridad::INICIO}}; }
json cabeza_alterada() { return json{{"n", -1}, {"ultimo", ""}}; }

}  // namespace

// ---- Chain

std::optional<integridad::Partes> Servicio::Cadena::datos_mov(const db::Fila& f) {
    integridad::Partes partes;
    partes.reserve(8);
    for (const auto& [c, clase] : COLUMNAS_FIRMADAS_MOV) {
        auto p = parte_guardada(f[c], clase);
        if (!p) return std::nullopt;
        partes.push_back(std::move(*p));
    }
    // The sealed reason enters as the hex of its bytes; no reason as the empty text.
    const db::Valor& motivo = f["motivo"];
    if (const auto* b = std::get_if<Bytes>(&motivo))
        partes.emplace_back(hex::a_hex(*b));
    else if (std::holds_alternative<db::Nulo>(motivo))
        partes.emplace_back(std::string());
    else
        return std::nullopt;
    return partes;
}

std::int64_t Servicio::Cadena::agregar(Servicio& s, std::int64_t prestamo_id, const std::string& tipo,
                                       std::int64_t monto, std::int64_t persona_id,
                                       const std::optional<std::string>& motivo) {
    // The id rule and the head rewrite need the write lock held from this read to the commit.
    if (!s._con.en_transaccion())
        throw std::logic_error("a movement is appended only inside an open transaction");
    const tiempo::Momento t = s.ahora();
    const auto ultimo = s._con.uno("SELECT id, hmac FROM movimientos ORDER BY id DESC LIMIT 1");
    const std::int64_t id = ultimo ? ultimo->entero("id") + 1 : 1;
    const std::string anterior = ultimo ? _texto((*ultimo)["hmac"]).value_or("") : integridad::INICIO;

    db::Valor sellado = db::Nulo{};
    if (motivo && !motivo->empty()) sellado = cifrado::cifrar_texto(s._ll.datos(), *motivo, AAD_MOT);
    const db::Fila fila(COLUMNAS_MOV,
                        {id, prestamo_id, tipo, monto, persona_id, _iso(t), tiempo::iso_utc(t), sellado});
    const std::string enlace = s._firmante.eslabon(anterior, *datos_mov(fila));

    // The memo follows this append only when it holds exactly the rows before it.
    const bool seguir = s._memo && s._memo->ultimo == id - 1 &&
                        s._memo->cambios == s._con.cambios_totales() &&
                        s._memo->version == s._con.version_datos();
    s._con.ejecutar(
        "INSERT INTO movimientos (id, prestamo_id, tipo, monto, persona_id, creado, creado_utc, "
        "motivo, hmac) VALUES (:id, :prestamo_id, :tipo, :monto, :persona_id, :creado, "
        ":creado_utc, :motivo, :hmac)",
        db::Nombrados{{"id", fila["id"]},
                      {"prestamo_id", fila["prestamo_id"]},
                      {"tipo", fila["tipo"]},
                      {"monto", fila["monto"]},
                      {"persona_id", fila["persona_id"]},
                      {"creado", fila["creado"]},
                      {"creado_utc", fila["creado_utc"]},
                      {"motivo", fila["motivo"]},
                      {"hmac", enlace}});
    if (seguir && Saldos::sumar(*s._memo, prestamo_id, tipo, monto, persona_id, fila.texto("creado"))) {
        s._memo->ultimo = id;
        s._memo->cambios = s._con.cambios_totales();
    } else {
        s._memo.reset();
    }
    s._poner_estado("cadena", json{{"n", id}, {"ultimo", enlace}});
    return id;
}

namespace {

constexpr std::string_view SQL_CADENA =
    "SELECT id, prestamo_id, tipo, monto, persona_id, creado, creado_utc, motivo, hmac FROM movimientos ";

// Hashes the cursor's row into the walk in place; false when its link does not match, and the
// walk is over.
bool recorrer_fila(const db::Cursor& c, const integridad::Firmante& f, integridad::Recorrido& recorrido) {
    recorrido.empezar_fila();
    // A column of another class than the program writes cannot be covered by any link.
    bool clases = true;
    int i = 0;
    for (const auto& [columna, clase] : COLUMNAS_FIRMADAS_MOV) {
        if (c.clase(i) != clase) {
            clases = false;
            break;
        }
        if (clase == Clase::entero)
            f.parte(c.entero(i));
        else
            f.parte(c.texto(i));
        ++i;
    }
    // The sealed reason enters as the hex of its bytes; no reason as the empty text.
    if (clases && c.clase(7) == Clase::blob) {
        const auto [datos, n] = c.bytes(7);
        f.parte_hex(datos, n);
    } else if (clases && c.clase(7) == Clase::nulo) {
        f.parte(std::string_view());
    } else {
        clases = false;
    }
    std::optional<std::string_view> guardado;
    if (c.clase(8) == Clase::texto) guardado = c.texto(8);
    return recorrido.cerrar_fila(clases ? guardado : std::string_view());
}

// The cores this process may run on.
int nucleos() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The cores this process may run on but the one this thread runs on now, in order; empty when
// that is not known.
std::vector<int> otros_nucleos() {
    std::vector<int> otros;
    cpu_set_t cpus;
    const int aqui = sched_getcpu();
    if (aqui < 0 || sched_getaffinity(0, sizeof cpus, &cpus) != 0) return otros;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (c != aqui && CPU_ISSET(c, &cpus)) otros.push_back(c);
    return otros;
}

// Moves the calling thread onto core `cpu` now, then lets it run wherever it could before. A new
// thread starts on a core the kernel picks when it is made, often its parent's, where the two then
// take turns for the whole walk while another core stays idle (measured on two pinned cores: the
// two ranges walked one after the other in 7 of 10 fresh processes checking alone and in 2 of 8
// starts; with this, in 1 of 24 starts). Once running on a core of its own, the scheduler mostly
// leaves it there; it may still move it, as it may any thread.
void empezar_en(int cpu) {
    cpu_set_t permitidos;
    if (sched_getaffinity(0, sizeof permitidos, &permitidos) != 0) return;
    cpu_set_t solo;
    CPU_ZERO(&solo);
    CPU_SET(cpu, &solo);
    if (sched_setaffinity(0, sizeof solo, &solo) == 0) sched_setaffinity(0, sizeof permitidos, &permitidos);
}

// One range of the walk: the rows with desde < id <= hasta, from the stored link of the row
// before them, read in the read transaction `con` holds open, so the link before the range and
// its rows come from one snapshot.
integridad::ResultadoCadena recorrer_rango(db::Conexion& con, const integridad::Firmante& f,
                                           std::int64_t desde, std::int64_t hasta, bool primero) {
    std::string anterior = integridad::INICIO;
    if (!primero) {
        // A link that is no text matches no row; the walk stopped at that row already.
        db::Cursor previo(con, "SELECT hmac FROM movimientos WHERE id <= ? ORDER BY id DESC LIMIT 1",
                          {desde});
        anterior = previo.siguiente() && previo.clase(0) == Clase::texto ? std::string(previo.texto(0))
                                                                         : std::string();
    }
    integridad::Recorrido recorrido(f, anterior);
    db::Cursor c(con, std::string(SQL_CADENA) + "WHERE id > ? AND id <= ? ORDER BY id", {desde, hasta});
    while (c.siguiente())
        if (!recorrer_fila(c, f, recorrido)) break;
    return recorrido.resultado();
}

// A range walked on a worker thread, on a read-only connection of its own.
integridad::ResultadoCadena recorrer_tramo(const std::filesystem::path& ruta, const Bytes& llave,
                                           std::int64_t desde, std::int64_t hasta) {
    db::Conexion con = db::Conexion::abrir_lectura(ruta);
    // The range is read once, in order: a page is not read again after the walk leaves it, so a
    // cache of the default size only costs its fresh memory, filled and freed on close
    // (measured: some 2x the range's own walk at 10^4 rows and 5 ms to close).
    con.ejecutar("PRAGMA cache_size = 64");
    const integridad::Firmante f(llave);
    con.ejecutar("BEGIN");
    const integridad::ResultadoCadena r = recorrer_rango(con, f, desde, hasta, false);
    con.ejecutar("COMMIT");
    return r;
}

}  // namespace

std::optional<integridad::ResultadoCadena> Servicio::Cadena::en_tramos(Servicio& s, int tramos,
                                                                       std::int64_t minimo) {
    // Each link needs only the stored link of the row before it, so the rows cut into ranges
    // of ids walked side by side, each from the stored link before it, and joined in order.
    // This thread walks the first range on its own connection, which no other thread may touch;
    // each other range has a worker and a read-only connection of its own.
    // All ranges read one committed state: the checks run on the interface thread, which owns
    // the only connection that writes (another program cannot open the store while this one
    // holds it), and that connection holds a read transaction from before the workers start
    // until they are done, so nothing commits meanwhile. The data version of this connection,
    // read before its transaction and after it, moves with any commit made through another
    // one and proves it: when it moved anyway, the one walk reads the table again. An open
    // transaction of this connection holds rows the others cannot see: then the one walk too.
    const std::filesystem::path ruta = s._con.ruta();
    if (tramos <= 1 || ruta.empty() || !s._con.de_escritura() || s._con.en_transaccion()) return std::nullopt;
    const std::int64_t version = s._con.version_datos();
    bool sanos = true;
    s._con.ejecutar("BEGIN");
    try {
        // One subquery each: SQLite seeks a lone MIN or MAX on the key, but both in one select
        // scan the whole table (measured: 13 ms at 10^5 rows, before any range starts).
        const auto limites = s._con.uno(
            "SELECT (SELECT MIN(id) FROM movimientos) AS desde, (SELECT MAX(id) FROM movimientos) AS hasta");
        const std::optional<std::int64_t> primero = _entero_o_nulo((*limites)["desde"]);
        const std::optional<std::int64_t> ultimo = _entero_o_nulo((*limites)["hasta"]);
        if (!primero) {
            s._con.ejecutar("COMMIT");
            return integridad::ResultadoCadena{true, integridad::INICIO, 0};
        }
        // Ranges of ids (desde, hasta]: as even as the ids allow, none of fewer than `minimo`.
        const std::int64_t base = *primero - 1;
        const std::uint64_t ancho =
            static_cast<std::uint64_t>(*ultimo) - static_cast<std::uint64_t>(base);  // at least 1
        const std::uint64_t cuantos = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(tramos),
            std::max<std::uint64_t>(1,
                                    ancho / static_cast<std::uint64_t>(std::max<std::int64_t>(1, minimo))));
        if (cuantos <= 1) {
            s._con.ejecutar("COMMIT");
            return std::nullopt;
        }
        std::vector<std::int64_t> bordes(cuantos + 1);
        for (std::uint64_t k = 0; k <= cuantos; ++k)
            bordes[k] = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + ancho / cuantos * k +
                                                  std::min(k, ancho % cuantos));
        std::vector<integridad::ResultadoCadena> partes(cuantos);
        std::vector<std::exception_ptr> errores(cuantos);
        {
            const Bytes& llave = s._ll.hmac();
            // Each worker starts on a core of its own, away from this thread's.
            const std::vector<int> otros = otros_nucleos();
            std::vector<std::jthread> hilos;
            hilos.reserve(cuantos - 1);
            for (std::size_t k = 1; k < cuantos; ++k)
                hilos.emplace_back([&, k] {
                    if (!otros.empty()) empezar_en(otros[(k - 1) % otros.size()]);
                    try {
                        partes[k] = recorrer_tramo(ruta, llave, bordes[k], bordes[k + 1]);
                    } catch (...) {
                        errores[k] = std::current_exception();
                    }
                });
            try {
                partes[0] = recorrer_rango(s._con, s._firmante, bordes[0], bordes[1], true);
            } catch (...) {
                errores[0] = std::current_exception();
            }
        }
        s._con.ejecutar("COMMIT");
        for (const auto& e : errores) {
            if (!e) continue;
            try {
                std::rethrow_exception(e);
            } catch (const db::ErrorBD&) {
                sanos = false;  // the one walk meets the same fault, or shows there is none
            }
        }
        if (sanos && s._con.version_datos() == version) return integridad::Recorrido::unir(partes);
    } catch (...) {
        if (s._con.en_transaccion()) {
            try {
                s._con.ejecutar("ROLLBACK");
            } catch (const db::ErrorBD&) {  // the fault already on its way out says more
            }
        }
        throw;
    }
    return std::nullopt;
}

integridad::ResultadoCadena Servicio::Cadena::recorrer(Servicio& s, int tramos, std::int64_t minimo) {
    if (tramos > 1)
        if (auto r = en_tramos(s, tramos, minimo)) return *r;

    // The one walk: streamed from one statement and hashed in place, no row copied or held.
    integridad::Recorrido recorrido(s._firmante);
    db::Cursor c(s._con, std::string(SQL_CADENA) + "ORDER BY id");
    while (c.siguiente())
        if (!recorrer_fila(c, s._firmante, recorrido)) break;
    return recorrido.resultado();
}

bool Servicio::verificar_cadena() {
    // One core walks the chain alone; more share it out, in ranges long enough to pay for
    // their threads and their connections, which start with no page cache (measured on two
    // idle cores: 10^4 rows in two ranges take 0.55 of the one walk on a connection opened for
    // the check, as at a start, and 0.75 on one whose cache is warm; 5 * 10^3 rows 1.17 there).
    const int n = nucleos();
    return Cadena::verificar(*this, n, n > 1 ? 5000 : 1);
}

bool Servicio::Cadena::verificar(Servicio& s, int tramos, std::int64_t minimo) {
    const integridad::ResultadoCadena r = recorrer(s, tramos, minimo);

    // The head is read even after a failed walk, so an altered head is audited either way.
    const json cabeza = s._estado("cadena", cabeza_vacia(), cabeza_alterada());
    bool ok = r.ok;
    if (ok) {
        try {
            ok = cabeza.at("n").get<std::int64_t>() == r.cuenta &&
                 cabeza.at("ultimo").get<std::string>() == r.ultimo;
        } catch (const nlohmann::json::exception& e) {
            throw ErrorValor(std::string("cadena: ") + e.what());
        }
    }
    if (!ok && s._cadena_ok) s.auditar("cadena rota", {{"movimientos", r.cuenta}});
    s._cadena_ok = ok;
    s._cadena_revisada = true;
    return ok;
}

}  // namespace tarvelinco::servicio
