// Balances, all from the movements and nothing stored: the grouped query, the memo that follows
// the service's own appends, one loan's record, the cash-box snapshot and the blocks on new loans.
// Also the writes that keep the memo keyed, and the mark of where the data stand.

#include <algorithm>
#include <memory>

#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

namespace {

constexpr std::string_view SQL_SALDOS =
    "SELECT prestamo_id,   MAX(CASE WHEN tipo = 'prestamo' THEN persona_id END) AS persona_id,   "
    "SUM(CASE WHEN tipo = 'prestamo' THEN monto ELSE 0 END) AS monto,   SUM(monto) AS saldo,   "
    "MIN(CASE WHEN tipo = 'prestamo' THEN creado END) AS creado FROM movimientos ";

}  // namespace

std::int64_t Servicio::Saldos::suma(const db::Valor& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    if (std::holds_alternative<db::Nulo>(v)) return 0;
    // 2^63 is exact as a double; every double below it in size fits.
    constexpr double LIMITE = 9223372036854775808.0;
    if (const auto* r = std::get_if<double>(&v); r && *r > -LIMITE && *r < LIMITE)
        return static_cast<std::int64_t>(*r);
    throw RegistroAlterado();
}

std::map<std::int64_t, Servicio::Saldo> Servicio::Saldos::completos(Servicio& s) {
    std::map<std::int64_t, Saldo> saldos;
    s._con.recorrer(std::string(SQL_SALDOS) + "GROUP BY prestamo_id", {}, [&](const db::Fila& f) {
        const std::int64_t id = f.entero("prestamo_id");
        saldos.emplace(id, Saldo{id, _entero_o_nulo(f["persona_id"]), suma(f["monto"]), suma(f["saldo"]),
                                 _texto(f["creado"])});
        return true;
    });
    return saldos;
}

const Servicio::MemoSaldos& Servicio::Saldos::memo(Servicio& s) {
    // The key is read before the rows: a commit in between leaves the memo keyed older than
    // what it holds, so the next read rebuilds it rather than trusting it.
    const std::int64_t version = s._con.version_datos();
    const std::int64_t cambios = s._con.cambios_totales();
    const auto fila = s._con.uno("SELECT MAX(id) AS n FROM movimientos");
    const std::int64_t ultimo = fila ? _entero_o_nulo((*fila)["n"]).value_or(0) : 0;
    if (s._memo && s._memo->version == version && s._memo->cambios == cambios && s._memo->ultimo == ultimo)
        return *s._memo;
    s._memo.reset();  // the old memo goes before the new one is read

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
        db::Cursor c(s._con,
                     "SELECT prestamo_id, tipo, monto, persona_id, creado FROM movimientos ORDER BY id");
        while (exacto && c.siguiente()) {
            exacto = c.clase(0) == Clase::entero && c.clase(1) == Clase::texto &&
                     c.clase(2) == Clase::entero && c.clase(3) == Clase::entero &&
                     c.clase(4) == Clase::texto &&
                     sumar(m, c.entero(0), c.texto(1), c.entero(2), c.entero(3), c.texto(4));
        }
    }
    if (!exacto) {
        m.filas.clear();
        m.textos.clear();
        m.por_persona.clear();
        m.pendientes.clear();
        for (const auto& [id, r] : completos(s)) {
            m.agregar(r);
            if (r.saldo <= 0) continue;
            m.pendientes.insert(id);
            if (!r.persona_id) continue;
            std::int64_t& total = m.por_persona[*r.persona_id];
            if (__builtin_add_overflow(total, r.saldo, &total)) throw ErrorValor("monto");  // edited amounts
        }
    }
    // Held for as long as the program runs: no spare room from the growth while it was read.
    m.filas.shrink_to_fit();
    m.textos.shrink_to_fit();
    s._memo = std::move(nuevo);
    return *s._memo;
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

std::map<std::int64_t, Servicio::Saldo> Servicio::Saldos::todos(Servicio& s) {
    const MemoSaldos& m = memo(s);
    std::map<std::int64_t, Saldo> saldos;
    for (const MemoSaldos::Fila& f : m.filas) saldos.emplace_hint(saldos.end(), f.prestamo_id, m.saldo(f));
    return saldos;
}

bool Servicio::Saldos::sumar(MemoSaldos& m, std::int64_t prestamo_id, std::string_view tipo,
                             std::int64_t monto, std::int64_t persona_id, std::string_view creado) {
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

std::optional<Servicio::Saldo> Servicio::Saldos::de(Servicio& s, std::int64_t prestamo_id) {
    // The record `todos` holds for this loan, by the loan's own index entries only.
    const auto f =
        s._con.uno(std::string(SQL_SALDOS) + "WHERE prestamo_id = ? GROUP BY prestamo_id", {prestamo_id});
    if (!f) return std::nullopt;
    return Saldo{prestamo_id, _entero_o_nulo((*f)["persona_id"]), f->entero("monto"), f->entero("saldo"),
                 _texto((*f)["creado"])};
}

std::map<std::int64_t, std::int64_t> Servicio::Saldos::por_persona(Servicio& s) {
    return memo(s).por_persona;
}

void Servicio::_escribir(std::string_view sql, const db::Parametros& p) {
    const std::int64_t antes = _con.cambios_totales();
    _con.ejecutar(sql, p);
    // Only this statement wrote in between, and it touched no movement.
    if (_memo && _memo->cambios == antes) _memo->cambios = _con.cambios_totales();
}

Servicio::Huella Servicio::huella_datos() {
    return {_con.version_datos(), _con.cambios_totales() - _cambios_de_hora};
}

std::int64_t Servicio::Saldos::prestamos_del_dia(Servicio& s, tiempo::Fecha d) {
    // Local ISO times of day d sort at or after d's date text and before the next day's.
    return s._con
        .uno(
            "SELECT COUNT(*) AS n FROM movimientos WHERE tipo = 'prestamo' AND creado >= ? AND "
            "creado < ?",
            {tiempo::iso_fecha(d), tiempo::iso_fecha(tiempo::sumar_dias(d, 1))})
        ->entero("n");
}

reglas::EstadoCaja Servicio::Saldos::estado_caja(Servicio& s) {
    auto deudas = por_persona(s);
    std::int64_t total = 0;
    for (const auto& [pid, deuda] : deudas)
        if (__builtin_add_overflow(total, deuda, &total)) throw ErrorValor("monto");  // edited amounts
    const std::int64_t hoy = prestamos_del_dia(s, tiempo::fecha_de(s.ahora()));
    auto activas = FilasPersonas::activas(s);
    return reglas::EstadoCaja{.saldo_pendiente_total = total,
                              .saldo_por_persona = std::move(deudas),
                              .prestamos_hoy = hoy,
                              .personas_activas = std::move(activas)};
}

reglas::EstadoCaja Servicio::estado_caja() { return Saldos::estado_caja(*this); }

void Servicio::Saldos::revisar_bloqueos(Servicio& s) {
    if (!s._cadena_ok) throw RegistroAlterado();
    if (s._config_alterada) throw ConfigAlterada();
    if (s.reloj_alterado()) throw RelojAlterado();
}

}  // namespace tarvelinco::servicio
