// The movement chain (append and check), balances computed from the movements, the cash-box
// snapshot and the blocks on new loans.

#include <sched.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "datos/servicio.h"
#include "datos/servicio_memo.h"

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

std::optional<std::int64_t> entero_o_nulo(const db::Valor& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    return std::nullopt;
}

}  // namespace

// ---- Chain

std::optional<integridad::Partes> Servicio::_datos_mov(const db::Fila& f) {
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

std::int64_t Servicio::_agregar_movimiento(std::int64_t prestamo_id, const std::string& tipo,
                                           std::int64_t monto, std::int64_t persona_id,
                                           const std::optional<std::string>& motivo) {
    // The id rule and the head rewrite need the write lock held from this read to the commit.
    if (!_con.en_transaccion()) throw std::logic_error("_agregar_movimiento needs an open transaction");
    const tiempo::Momento t = ahora();
    const auto ultimo = _con.uno("SELECT id, hmac FROM movimientos ORDER BY id DESC LIMIT 1");
    const std::int64_t id = ultimo ? ultimo->entero("id") + 1 : 1;
    const std::string anterior = ultimo ? _texto((*ultimo)["hmac"]).value_or("") : integridad::INICIO;

    db::Valor sellado = db::Nulo{};
    if (motivo && !motivo->empty()) sellado = cifrado::cifrar_texto(_ll.datos(), *motivo, AAD_MOT);
    const db::Fila fila(COLUMNAS_MOV,
                        {id, prestamo_id, tipo, monto, persona_id, _iso(t), tiempo::iso_utc(t), sellado});
    const std::string enlace = _firmante.eslabon(anterior, *_datos_mov(fila));

    // The memo follows this append only when it holds exactly the rows before it.
    const bool seguir = _memo && _memo->ultimo == id - 1 && _memo->cambios == _con.cambios_totales() &&
                        _memo->version == _con.version_datos();
    _con.ejecutar(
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
    if (seguir && _sumar(*_memo, prestamo_id, tipo, monto, persona_id, fila.texto("creado"))) {
        _memo->ultimo = id;
        _memo->cambios = _con.cambios_totales();
    } else {
        _memo.reset();
    }
    _poner_estado("cadena", json{{"n", id}, {"ultimo", enlace}});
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

std::optional<integridad::ResultadoCadena> Servicio::_recorrer_en_tramos(int tramos, std::int64_t minimo) {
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
    const std::filesystem::path ruta = _con.ruta();
    if (tramos <= 1 || ruta.empty() || !_con.de_escritura() || _con.en_transaccion()) return std::nullopt;
    const std::int64_t version = _con.version_datos();
    bool sanos = true;
    _con.ejecutar("BEGIN");
    try {
        const auto limites = _con.uno("SELECT MIN(id) AS desde, MAX(id) AS hasta FROM movimientos");
        const std::optional<std::int64_t> primero = entero_o_nulo((*limites)["desde"]);
        const std::optional<std::int64_t> ultimo = entero_o_nulo((*limites)["hasta"]);
        if (!primero) {
            _con.ejecutar("COMMIT");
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
            _con.ejecutar("COMMIT");
            return std::nullopt;
        }
        std::vector<std::int64_t> bordes(cuantos + 1);
        for (std::uint64_t k = 0; k <= cuantos; ++k)
            bordes[k] = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + ancho / cuantos * k +
                                                  std::min(k, ancho % cuantos));
        std::vector<integridad::ResultadoCadena> partes(cuantos);
        std::vector<std::exception_ptr> errores(cuantos);
        {
            const Bytes& llave = _ll.hmac();
            std::vector<std::jthread> hilos;
            hilos.reserve(cuantos - 1);
            for (std::size_t k = 1; k < cuantos; ++k)
                hilos.emplace_back([&, k] {
                    try {
                        partes[k] = recorrer_tramo(ruta, llave, bordes[k], bordes[k + 1]);
                    } catch (...) {
                        errores[k] = std::current_exception();
                    }
                });
            try {
                partes[0] = recorrer_rango(_con, _firmante, bordes[0], bordes[1], true);
            } catch (...) {
                errores[0] = std::current_exception();
            }
        }
        _con.ejecutar("COMMIT");
        for (const auto& e : errores) {
            if (!e) continue;
            try {
                std::rethrow_exception(e);
            } catch (const db::ErrorBD&) {
                sanos = false;  // the one walk meets the same fault, or shows there is none
            }
        }
        if (sanos && _con.version_datos() == version) return integridad::Recorrido::unir(partes);
    } catch (...) {
        if (_con.en_transaccion()) {
            try {
                _con.ejecutar("ROLLBACK");
            } catch (const db::ErrorBD&) {  // the fault already on its way out says more
            }
        }
        throw;
    }
    return std::nullopt;
}

integridad::ResultadoCadena Servicio::_recorrer_cadena(int tramos, std::int64_t minimo) {
    if (tramos > 1)
        if (auto r = _recorrer_en_tramos(tramos, minimo)) return *r;

    // The one walk: streamed from one statement and hashed in place, no row copied or held.
    integridad::Recorrido recorrido(_firmante);
    db::Cursor c(_con, std::string(SQL_CADENA) + "ORDER BY id");
    while (c.siguiente())
        if (!recorrer_fila(c, _firmante, recorrido)) break;
    return recorrido.resultado();
}

bool Servicio::verificar_cadena() {
    // One core walks the chain alone; more share it out, in ranges long enough to pay for
    // their threads and their connections, which start with no page cache (measured: below
    // some 5 * 10^4 rows a range costs more than it saves).
    const int n = nucleos();
    return _verificar_cadena(n, n > 1 ? 50000 : 1);
}

bool Servicio::_verificar_cadena(int tramos, std::int64_t minimo) {
    const integridad::ResultadoCadena r = _recorrer_cadena(tramos, minimo);

    // The head is read even after a failed walk, so an altered head is audited either way.
    const json cabeza = _estado("cadena", cabeza_vacia(), cabeza_alterada());
    bool ok = r.ok;
    if (ok) {
        try {
            ok = cabeza.at("n").get<std::int64_t>() == r.cuenta &&
                 cabeza.at("ultimo").get<std::string>() == r.ultimo;
        } catch (const nlohmann::json::exception& e) {
            throw ErrorValor(std::string("cadena: ") + e.what());
        }
    }
    if (!ok && _cadena_ok) auditar("cadena rota", {{"movimientos", r.cuenta}});
    _cadena_ok = ok;
    _cadena_revisada = true;
    return ok;
}

// ---- Balances

namespace {

constexpr std::string_view SQL_SALDOS =
    "SELECT prestamo_id,   MAX(CASE WHEN tipo = 'prestamo' THEN persona_id END) AS persona_id,   "
    "SUM(CASE WHEN tipo = 'prestamo' THEN monto ELSE 0 END) AS monto,   SUM(monto) AS saldo,   "
    "MIN(CASE WHEN tipo = 'prestamo' THEN creado END) AS creado FROM movimientos ";

}  // namespace

std::int64_t Servicio::_suma(const db::Valor& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    if (std::holds_alternative<db::Nulo>(v)) return 0;
    // 2^63 is exact as a double; every double below it in size fits.
    constexpr double LIMITE = 9223372036854775808.0;
    if (const auto* r = std::get_if<double>(&v); r && *r > -LIMITE && *r < LIMITE)
        return static_cast<std::int64_t>(*r);
    throw RegistroAlterado();
}

std::map<std::int64_t, Servicio::Saldo> Servicio::_saldos_completos() {
    std::map<std::int64_t, Saldo> saldos;
    _con.recorrer(std::string(SQL_SALDOS) + "GROUP BY prestamo_id", {}, [&](const db::Fila& f) {
        const std::int64_t id = f.entero("prestamo_id");
        saldos.emplace(id, Saldo{id, entero_o_nulo(f["persona_id"]), _suma(f["monto"]), _suma(f["saldo"]),
                                 _texto(f["creado"])});
        return true;
    });
    return saldos;
}

const Servicio::MemoSaldos& Servicio::_memo_saldos() {
    // The key is read before the rows: a commit in between leaves the memo keyed older than
    // what it holds, so the next read rebuilds it rather than trusting it.
    const std::int64_t version = _con.version_datos();
    const std::int64_t cambios = _con.cambios_totales();
    const auto fila = _con.uno("SELECT MAX(id) AS n FROM movimientos");
    const std::int64_t ultimo = fila ? entero_o_nulo((*fila)["n"]).value_or(0) : 0;
    if (_memo && _memo->version == version && _memo->cambios == cambios && _memo->ultimo == ultimo)
        return *_memo;
    _memo.reset();  // the old memo goes before the new one is read

    auto nuevo = std::make_unique<MemoSaldos>();
    MemoSaldos& m = *nuevo;
    m.version = version;
    m.cambios = cambios;
    m.ultimo = ultimo;
    // One pass over the table in id order, each row read in place. A row of a class the
    // program never writes, or a sum past 64 bits, leaves the answer to the grouped query,
    // which treats them as SQLite does.
    bool exacto = true;
    {
        db::Cursor c(_con,
                     "SELECT prestamo_id, tipo, monto, persona_id, creado FROM movimientos ORDER BY id");
        while (exacto && c.siguiente()) {
            exacto = c.clase(0) == Clase::entero && c.clase(1) == Clase::texto &&
                     c.clase(2) == Clase::entero && c.clase(3) == Clase::entero &&
                     c.clase(4) == Clase::texto &&
                     _sumar(m, c.entero(0), c.texto(1), c.entero(2), c.entero(3), c.texto(4));
        }
    }
    if (!exacto) {
        m.filas.clear();
        m.textos.clear();
        m.por_persona.clear();
        m.pendientes.clear();
        for (const auto& [id, s] : _saldos_completos()) {
            m.agregar(s);
            if (s.saldo <= 0) continue;
            m.pendientes.insert(id);
            if (!s.persona_id) continue;
            std::int64_t& total = m.por_persona[*s.persona_id];
            if (__builtin_add_overflow(total, s.saldo, &total)) throw ErrorValor("monto");  // edited amounts
        }
    }
    // Held for as long as the program runs: no spare room from the growth while it was read.
    m.filas.shrink_to_fit();
    m.textos.shrink_to_fit();
    _memo = std::move(nuevo);
    return *_memo;
}

void Servicio::_olvidar_memo() noexcept { _memo.reset(); }

const Servicio::MemoSaldos::Fila* Servicio::MemoSaldos::buscar(std::int64_t prestamo_id) const {
    const auto it = std::lower_bound(filas.begin(), filas.end(), prestamo_id,
                                     [](const Fila& f, std::int64_t id) { return f.prestamo_id < id; });
    return it != filas.end() && it->prestamo_id == prestamo_id ? &*it : nullptr;
}

Servicio::Saldo Servicio::MemoSaldos::saldo(const Fila& f) const {
    return Saldo{f.prestamo_id, f.con_persona ? std::optional<std::int64_t>(f.persona_id) : std::nullopt,
                 f.monto, f.saldo,
                 f.con_creado ? std::optional<std::string>(textos.substr(f.creado_desde, f.creado_largo))
                              : std::nullopt};
}

void Servicio::MemoSaldos::agregar(const Saldo& s) {
    Fila f{s.prestamo_id,       s.persona_id.value_or(0), s.monto, s.saldo, 0, 0, s.persona_id.has_value(),
           s.creado.has_value()};
    if (s.creado) {
        f.creado_desde = textos.size();
        f.creado_largo = static_cast<std::uint32_t>(s.creado->size());
        textos += *s.creado;
    }
    filas.push_back(f);
}

std::map<std::int64_t, Servicio::Saldo> Servicio::_saldos() {
    const MemoSaldos& m = _memo_saldos();
    std::map<std::int64_t, Saldo> saldos;
    for (const MemoSaldos::Fila& f : m.filas) saldos.emplace_hint(saldos.end(), f.prestamo_id, m.saldo(f));
    return saldos;
}

bool Servicio::_sumar(MemoSaldos& m, std::int64_t prestamo_id, std::string_view tipo, std::int64_t monto,
                      std::int64_t persona_id, std::string_view creado) {
    // Rows come in id order, and a loan's first movement is written right after its row, so a
    // loan met for the first time is above every loan met before it and goes last. One that is
    // not (rows edited outside the program) leaves the answer to the grouped query.
    MemoSaldos::Fila* s = nullptr;
    if (m.filas.empty() || prestamo_id > m.filas.back().prestamo_id) {
        m.filas.push_back(MemoSaldos::Fila{prestamo_id, 0, 0, 0, 0, 0, false, false});
        s = &m.filas.back();
    } else if (prestamo_id == m.filas.back().prestamo_id) {
        s = &m.filas.back();
    } else {
        const auto it =
            std::lower_bound(m.filas.begin(), m.filas.end(), prestamo_id,
                             [](const MemoSaldos::Fila& f, std::int64_t id) { return f.prestamo_id < id; });
        if (it == m.filas.end() || it->prestamo_id != prestamo_id) return false;
        s = &*it;
    }

    // What the grouped query computes: the sum of every amount, and of the loan movements the
    // amount lent, the highest person id and the earliest time text.
    const std::int64_t antes = s->saldo;
    const bool con_persona_antes = s->con_persona;
    const std::int64_t persona_antes = s->persona_id;
    if (__builtin_add_overflow(antes, monto, &s->saldo)) return false;
    if (tipo == "prestamo") {
        if (__builtin_add_overflow(s->monto, monto, &s->monto)) return false;
        if (!s->con_persona || persona_id > s->persona_id) {
            s->persona_id = persona_id;
            s->con_persona = true;
        }
        if (!s->con_creado || creado < std::string_view(m.textos).substr(s->creado_desde, s->creado_largo)) {
            s->creado_desde = m.textos.size();
            s->creado_largo = static_cast<std::uint32_t>(creado.size());
            s->con_creado = true;
            m.textos += creado;
        }
    }

    // The loan's share of its person's total and its place among the loans that owe.
    if (antes > 0 && con_persona_antes) {
        const auto p = m.por_persona.find(persona_antes);
        if (p != m.por_persona.end() && (p->second -= antes) == 0) m.por_persona.erase(p);
    }
    if (s->saldo > 0 && s->con_persona) {
        std::int64_t& total = m.por_persona[s->persona_id];
        if (__builtin_add_overflow(total, s->saldo, &total)) return false;
    }
    if (s->saldo > 0)
        m.pendientes.emplace_hint(m.pendientes.end(), prestamo_id);
    else if (antes > 0)
        m.pendientes.erase(prestamo_id);
    return true;
}

std::optional<Servicio::Saldo> Servicio::_saldo_de(std::int64_t prestamo_id) {
    // The record _saldos holds for this loan, by the loan's own index entries only.
    const auto f =
        _con.uno(std::string(SQL_SALDOS) + "WHERE prestamo_id = ? GROUP BY prestamo_id", {prestamo_id});
    if (!f) return std::nullopt;
    return Saldo{prestamo_id, entero_o_nulo((*f)["persona_id"]), f->entero("monto"), f->entero("saldo"),
                 _texto((*f)["creado"])};
}

std::map<std::int64_t, std::int64_t> Servicio::_saldos_por_persona() { return _memo_saldos().por_persona; }

void Servicio::_escribir(std::string_view sql, const db::Parametros& p) {
    const std::int64_t antes = _con.cambios_totales();
    _con.ejecutar(sql, p);
    // Only this statement wrote in between, and it touched no movement.
    if (_memo && _memo->cambios == antes) _memo->cambios = _con.cambios_totales();
}

Servicio::Huella Servicio::huella_datos() {
    return {_con.version_datos(), _con.cambios_totales() - _cambios_de_hora};
}

std::int64_t Servicio::_prestamos_del_dia(tiempo::Fecha d) {
    // Local ISO times of day d sort at or after d's date text and before the next day's.
    return _con
        .uno(
            "SELECT COUNT(*) AS n FROM movimientos WHERE tipo = 'prestamo' AND creado >= ? AND "
            "creado < ?",
            {tiempo::iso_fecha(d), tiempo::iso_fecha(tiempo::sumar_dias(d, 1))})
        ->entero("n");
}

reglas::EstadoCaja Servicio::_estado_caja() {
    auto por_persona = _saldos_por_persona();
    std::int64_t total = 0;
    for (const auto& [pid, s] : por_persona)
        if (__builtin_add_overflow(total, s, &total)) throw ErrorValor("monto");  // edited amounts
    const std::int64_t hoy = _prestamos_del_dia(tiempo::fecha_de(ahora()));
    auto activas = _personas_activas();
    return reglas::EstadoCaja{.saldo_pendiente_total = total,
                              .saldo_por_persona = std::move(por_persona),
                              .prestamos_hoy = hoy,
                              .personas_activas = std::move(activas)};
}

reglas::EstadoCaja Servicio::estado_caja() { return _estado_caja(); }

void Servicio::_revisar_bloqueos() {
    if (!_cadena_ok) throw RegistroAlterado();
    if (_config_alterada) throw ConfigAlterada();
    if (reloj_alterado()) throw RelojAlterado();
}

}  // namespace tarvelinco::servicio
