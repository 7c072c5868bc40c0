// Loans, payments, corrections and postponement, and the loan and movement queries.

#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

namespace {

// Records loans, payments and corrections as signed amounts in the movement chain, and answers
// queries from those movements. The loan row itself holds only how often to remind and when next;
// what is owed is the sum of its movements. Lending starts with the block checks, while payments
// and corrections start with the cash PIN and the chain flag. Each of these three reads the
// balances and writes within one transaction, then audits after it commits. The queries join
// balances with the names of verified person rows.
std::int64_t avisos_de(db::Conexion& con, std::int64_t prestamo_id) {
    const auto f = con.uno("SELECT avisos_por_dia FROM prestamos WHERE id = ?", db::Parametros{prestamo_id});
    if (!f) throw reglas::ReglaRota("prestamo_inexistente", "Préstamo");
    return f->entero("avisos_por_dia");
}

}  // namespace

// ---- Changes

std::int64_t Servicio::prestar(std::int64_t persona_id, std::int64_t pesos, std::int64_t avisos_por_dia) {
    // Lending asks for no PIN, so this check is what stops it while the records, the settings or
    // the clock are held as altered.
    Saldos::revisar_bloqueos(*this);
    // One reading of the clock serves both the limits and the first reminder, so the two cannot
    // fall on different sides of midnight.
    const tiempo::Momento t = ahora();
    // Declared outside the transaction because the audit line after the commit needs both.
    std::int64_t monto = 0;
    std::int64_t id = 0;
    try {
        _tx([&](db::Conexion& c) {
            const reglas::Config cfg = config();
            // Read inside the transaction, so the limits are judged on the balances this loan is
            // added to.
            const reglas::EstadoCaja estado = Saldos::estado_caja(*this);
            monto = reglas::validar_prestamo({.pesos = pesos,
                                              .persona_id = persona_id,
                                              .avisos_por_dia = avisos_por_dia,
                                              .estado = estado,
                                              .config = cfg,
                                              .ahora = t});
            const tiempo::Momento proximo = reglas::siguiente_aviso_prestamo(t, avisos_por_dia, cfg);
            // The loan row goes in first because the movement needs its id.
            _escribir("INSERT INTO prestamos (avisos_por_dia, proximo_aviso) VALUES (?, ?)",
                      {avisos_por_dia, _iso(proximo)});
            // Must be read before Cadena::agregar, whose own insert would change the last id.
            id = c.ultimo_id();
            Cadena::agregar(*this, id, "prestamo", monto, persona_id);
        });
    } catch (const reglas::ReglaRota& e) {
        // Written after the rollback, so the line reports a refusal that left nothing behind.
        if (e.codigo == "limite_diario")
            auditar("limite alcanzado", {{"persona", persona_id}});
        else if (e.codigo == "tope_persona")
            auditar("tope alcanzado", {{"persona", persona_id}});
        // The caller still gets the original refusal; the audit lines above are an extra for two
        // of its codes.
        throw;
    }
    auditar("prestamo", {{"id", id}, {"persona", persona_id}, {"monto", reglas::formato_pesos(monto)}});
    return id;
}

std::int64_t Servicio::abonar(std::int64_t prestamo_id, std::int64_t pesos, const std::string& pin_caja) {
    verificar_pin_caja(pin_caja);
    // This reads the stored result of a chain check and walks nothing itself.
    if (!_cadena_ok) throw RegistroAlterado();
    std::int64_t c = 0;
    std::int64_t nuevo = 0;
    _tx([&](db::Conexion&) {
        const auto s = Saldos::de(*this, prestamo_id);
        // Covers both a loan with no movements and one already paid off; the amount is then
        // checked against what is really owed.
        if (!s || s->saldo <= 0) throw reglas::ReglaRota("prestamo_pagado", "Pagado");
        c = reglas::validar_abono(pesos, s->saldo);
        // Payments are stored negative so that a plain sum gives the balance: a loan of 50000
        // centavos and a payment of 20000 add up as 50000 - 20000 = 30000.
        Cadena::agregar(*this, prestamo_id, "abono", -c, s->persona_id.value_or(0));
        nuevo = s->saldo - c;
        // With no reminder time the loan drops out of the query in avisos_pendientes.
        if (nuevo == 0)
            _escribir("UPDATE prestamos SET proximo_aviso = NULL WHERE id = ?", db::Parametros{prestamo_id});
    });
    auditar(nuevo == 0 ? "pago" : "abono", {{"prestamo", prestamo_id}, {"monto", reglas::formato_pesos(c)}});
    return nuevo;
}

// A positive amount raises the debt and a negative one lowers it. Unlike abonar it accepts a loan
// whose balance is 0, which is how a paid-off loan is opened again.
std::int64_t Servicio::ajustar(std::int64_t prestamo_id, std::int64_t pesos, const std::string& motivo,
                               const std::string& pin_caja) {
    verificar_pin_caja(pin_caja);
    if (!_cadena_ok) throw RegistroAlterado();
    const std::string razon = reglas::limpiar_texto(motivo, reglas::FALTA_MAX, "Motivo");
    std::int64_t c = 0;
    // A typed amount too large for centavos is refused, never wrapped.
    if (pesos == 0 || !reglas::a_centavos(pesos, c)) throw reglas::ReglaRota("ajuste_invalido", "Monto");
    std::int64_t nuevo = 0;
    _tx([&](db::Conexion& cx) {
        const auto s = Saldos::de(*this, prestamo_id);
        if (!s) throw reglas::ReglaRota("prestamo_inexistente", "Préstamo");
        // A raise can never bring the balance below zero, so the cash box answers it first:
        // one too large for the sum answers as any raise beyond the cash box does.
        if (c > 0) {
            // Only a raise takes money from the cash box, so a reduction skips this check.
            const reglas::EstadoCaja estado = Saldos::estado_caja(*this);
            // Subtracting from the limit avoids a sum that could overflow. If the limit were
            // 100000, with 80000 owed and a raise of 30000, then 80000 > 70000 and it is refused.
            if (estado.saldo_pendiente_total > reglas::CAJA_MAXIMA - c)
                throw reglas::ReglaRota("caja_insuficiente", "Caja disponible");
        }
        // The overflow test comes first, since nuevo means nothing after a wrap. A balance of 5000
        // accepts -5000 and ends at 0, but -6000 would give -1000 and is refused.
        if (__builtin_add_overflow(s->saldo, c, &nuevo) || nuevo < 0)
            throw reglas::ReglaRota("ajuste_invalido", "Monto");
        Cadena::agregar(*this, prestamo_id, "ajuste", c, s->persona_id.value_or(0), razon);
        if (nuevo == 0) {
            // Other partial changes keep the reminder time as it was; only reaching zero or
            // leaving it touches the loan row.
            _escribir("UPDATE prestamos SET proximo_aviso = NULL WHERE id = ?", db::Parametros{prestamo_id});
        } else if (s->saldo == 0) {
            // A paid-off loan opened again is reminded from now on.
            const reglas::Config cfg = config();
            // Throws when the loan row is gone although its movements exist, and that undoes the
            // movement just appended.
            const std::int64_t avisos = avisos_de(cx, prestamo_id);
            const tiempo::Momento proximo = reglas::siguiente_aviso_prestamo(ahora(), avisos, cfg);
            _escribir("UPDATE prestamos SET proximo_aviso = ? WHERE id = ?", {_iso(proximo), prestamo_id});
        }
    });
    auditar("ajuste", {{"prestamo", prestamo_id}, {"monto", reglas::formato_pesos(c)}});
    return nuevo;
}

// The next reminder is worked out from the present moment, not from the time it replaces, so
// repeated calls do not add up. No movement is written and no PIN is asked.
tiempo::Momento Servicio::posponer(std::int64_t prestamo_id) {
    return _tx([&](db::Conexion& cx) {
        const std::int64_t avisos = avisos_de(cx, prestamo_id);
        const tiempo::Momento t = ahora();
        const tiempo::Momento proximo = reglas::siguiente_aviso_prestamo(t, avisos, config());
        _escribir("UPDATE prestamos SET proximo_aviso = ? WHERE id = ?", {_iso(proximo), prestamo_id});
        return proximo;
    });
}

// ---- Queries

modelos::Prestamo Servicio::_prestamo(std::int64_t id, std::int64_t avisos_por_dia,
                                      const std::optional<std::string>& proximo, const Saldo& s,
                                      const std::map<std::int64_t, std::string>& nombres) const {
    const std::int64_t pid = s.persona_id.value_or(0);
    // A loan without a person, or whose person row does not verify, is shown with "?" as the name
    // instead of failing.
    const auto nombre = s.persona_id ? nombres.find(pid) : nombres.end();
    const auto creado = _dt(s.creado);
    // The creation time comes from the loan movement, so without one there is no complete record
    // to return.
    if (!creado) throw ErrorValor("préstamo sin movimiento de préstamo");
    return modelos::Prestamo{.id = id,
                             .persona_id = pid,
                             .persona = nombre == nombres.end() ? "?" : nombre->second,
                             .monto = s.monto,
                             .saldo = s.saldo,
                             .creado = *creado,
                             .avisos_por_dia = avisos_por_dia,
                             .proximo_aviso = _dt(proximo)};
}

std::vector<modelos::Prestamo> Servicio::prestamos(bool solo_pendientes) {
    // This is a reference into the service's memo and is read until the end of the method; another
    // call to Saldos::memo in between could rebuild it under the loop.
    const MemoSaldos& memo = Saldos::memo(*this);
    const auto nombres = FilasPersonas::nombres(*this);
    // Newest loan first among those with movements (or only those that owe): each loan row is
    // looked up by id, which gives the list the whole table scan would.
    std::vector<std::int64_t> ids;
    if (solo_pendientes) {
        // The set is in ascending order, so walking it backwards puts the newest first: 3, 7 and 9
        // come out as 9, 7, 3.
        ids.assign(memo.pendientes.rbegin(), memo.pendientes.rend());
    } else {
        ids.reserve(memo.filas.size());
        for (auto it = memo.filas.rbegin(); it != memo.filas.rend(); ++it) ids.push_back(it->prestamo_id);
    }
    std::vector<modelos::Prestamo> lista;
    lista.reserve(ids.size());
    // One statement is reused for the whole list. The 0 only fills the parameter, as reiniciar
    // binds a real id before the first row is read.
    db::Cursor fila(_con, "SELECT avisos_por_dia, proximo_aviso FROM prestamos WHERE id = ?",
                    {std::int64_t{0}});
    for (const std::int64_t id : ids) {
        fila.reiniciar({id});
        if (!fila.siguiente()) continue;  // movements of a loan row that is gone
        // The cursor gives raw columns, so the class is checked by hand before the integer is
        // read.
        if (fila.clase(0) != Clase::entero) throw ErrorValor("columna avisos_por_dia: se esperaba un entero");
        std::optional<std::string> proximo;
        // Any class but text leaves the loan without a reminder time.
        if (fila.clase(1) == Clase::texto) proximo = std::string(fila.texto(1));
        // buscar cannot give nullptr here: the ids come from the memo, which keeps a record for
        // each loan with movements.
        lista.push_back(_prestamo(id, fila.entero(0), proximo, memo.saldo(*memo.buscar(id)), nombres));
    }
    return lista;
}

std::optional<modelos::Prestamo> Servicio::prestamo(std::int64_t prestamo_id) {
    // The record the full list would hold for this id, read through this loan's rows only.
    const auto fila = _con.uno("SELECT id, avisos_por_dia, proximo_aviso FROM prestamos WHERE id = ?",
                               db::Parametros{prestamo_id});
    if (!fila) return std::nullopt;
    const auto s = Saldos::de(*this, prestamo_id);
    // A loan row without movements has no balance record and is answered as not found, just as the
    // list omits it.
    if (!s) return std::nullopt;
    std::map<std::int64_t, std::string> nombres;
    // The map gets at most this one person, so a single name is opened; a row that does not verify
    // leaves it empty and the name becomes "?".
    if (s->persona_id) {
        const auto filas = FilasPersonas::filas(*this);
        const auto it = filas.find(*s->persona_id);
        if (it != filas.end()) nombres.emplace(it->first, FilasPersonas::nombre(*this, it->second));
    }
    return _prestamo(prestamo_id, fila->entero("avisos_por_dia"), _texto((*fila)["proximo_aviso"]), *s,
                     nombres);
}

std::vector<modelos::Movimiento> Servicio::movimientos_entre(tiempo::Fecha inicio, tiempo::Fecha fin) {
    const auto nombres = FilasPersonas::nombres(*this);
    std::vector<modelos::Movimiento> lista;
    // Both days are included. Times are ISO text, which sorts by time, so the upper bound is the
    // day after fin, itself excluded: for the 31st, a movement at 23:59:59 is in and one at
    // midnight on the 1st is out.
    _con.recorrer(
        "SELECT id, prestamo_id, tipo, monto, persona_id, creado FROM movimientos "
        "WHERE creado >= ? AND creado < ? ORDER BY id",
        {tiempo::iso_fecha(inicio), tiempo::iso_fecha(tiempo::sumar_dias(fin, 1))}, [&](const db::Fila& f) {
            const std::int64_t pid = f.entero("persona_id");
            const auto it = nombres.find(pid);
            lista.push_back(modelos::Movimiento{.id = f.entero("id"),
                                                .prestamo_id = f.entero("prestamo_id"),
                                                .tipo = f.texto("tipo"),
                                                .monto = f.entero("monto"),
                                                .persona_id = pid,
                                                .persona = it == nombres.end() ? "?" : it->second,
                                                .creado = tiempo::parsear_iso(f.texto("creado"))});
            return true;
        });
    return lista;
}

// Payments and reductions are stored negative, so one sum up to the end of fin is what was owed
// then: 50000 lent, 20000 paid and 1000 added by a correction give 31000. Later movements do not
// change the answer, and with none before the bound it is 0.
std::int64_t Servicio::saldo_pendiente_al(tiempo::Fecha fin) {
    return Saldos::suma(
        (*_con.uno("SELECT COALESCE(SUM(monto), 0) AS total FROM movimientos WHERE creado < ?",
                   {tiempo::iso_fecha(tiempo::sumar_dias(fin, 1))}))["total"]);
}

}  // namespace tarvelinco::servicio
