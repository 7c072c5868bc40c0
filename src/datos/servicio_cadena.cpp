// The movement chain (append and check), balances computed from the movements, the cash-box
// snapshot and the blocks on new loans.

#include <stdexcept>

#include "core/hex.h"
#include "datos/servicio.h"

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
    {"id", Clase::entero},    {"prestamo_id", Clase::entero}, {"tipo", Clase::texto},
    {"monto", Clase::entero}, {"persona_id", Clase::entero},  {"creado", Clase::texto},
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
    if (!con.en_transaccion())
        throw std::logic_error("_agregar_movimiento needs an open transaction");
    const tiempo::Momento t = ahora();
    const auto ultimo = con.uno("SELECT id, hmac FROM movimientos ORDER BY id DESC LIMIT 1");
    const std::int64_t id = ultimo ? ultimo->entero("id") + 1 : 1;
    const std::string anterior = ultimo ? _texto((*ultimo)["hmac"]).value_or("") : integridad::INICIO;

    db::Valor sellado = db::Nulo{};
    if (motivo && !motivo->empty()) sellado = cifrado::cifrar_texto(ll.datos(), *motivo, AAD_MOT);
    const db::Fila fila(COLUMNAS_MOV, {id, prestamo_id, tipo, monto, persona_id, _iso(t),
                                       tiempo::iso_utc(t), sellado});
    const std::string enlace = firmante.eslabon(anterior, *_datos_mov(fila));

    con.ejecutar(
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
    _poner_estado("cadena", json{{"n", id}, {"ultimo", enlace}});
    return id;
}

bool Servicio::verificar_cadena() {
    // Streamed from one statement and hashed in place: no row is copied or held.
    integridad::Recorrido recorrido(firmante);
    db::Cursor c(con,
                 "SELECT id, prestamo_id, tipo, monto, persona_id, creado, creado_utc, motivo, hmac "
                 "FROM movimientos ORDER BY id");
    while (c.siguiente()) {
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
                firmante.parte(c.entero(i));
            else
                firmante.parte(c.texto(i));
            ++i;
        }
        // The sealed reason enters as the hex of its bytes; no reason as the empty text.
        if (clases && c.clase(7) == Clase::blob) {
            const auto [datos, n] = c.bytes(7);
            firmante.parte_hex(datos, n);
        } else if (clases && c.clase(7) == Clase::nulo) {
            firmante.parte(std::string_view());
        } else {
            clases = false;
        }
        std::optional<std::string_view> guardado;
        if (c.clase(8) == Clase::texto) guardado = c.texto(8);
        if (!recorrido.cerrar_fila(clases ? guardado : std::string_view())) break;
    }
    const integridad::ResultadoCadena r = recorrido.resultado();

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
    if (!ok && cadena_ok) auditar("cadena rota", {{"movimientos", r.cuenta}});
    cadena_ok = ok;
    return ok;
}

// ---- Balances

namespace {

constexpr std::string_view SQL_SALDOS =
    "SELECT prestamo_id,   MAX(CASE WHEN tipo = 'prestamo' THEN persona_id END) AS persona_id,   "
    "SUM(CASE WHEN tipo = 'prestamo' THEN monto ELSE 0 END) AS monto,   SUM(monto) AS saldo,   "
    "MIN(CASE WHEN tipo = 'prestamo' THEN creado END) AS creado FROM movimientos ";

}  // namespace

std::map<std::int64_t, Servicio::Saldo> Servicio::_saldos() {
    std::map<std::int64_t, Saldo> saldos;
    con.recorrer(std::string(SQL_SALDOS) + "GROUP BY prestamo_id", {}, [&](const db::Fila& f) {
        const std::int64_t id = f.entero("prestamo_id");
        saldos.emplace(id, Saldo{id, entero_o_nulo(f["persona_id"]), f.entero("monto"),
                                 f.entero("saldo"), _texto(f["creado"])});
        return true;
    });
    return saldos;
}

std::optional<Servicio::Saldo> Servicio::_saldo_de(std::int64_t prestamo_id) {
    // The record _saldos holds for this loan, by the loan's own index entries only.
    const auto f = con.uno(std::string(SQL_SALDOS) + "WHERE prestamo_id = ? GROUP BY prestamo_id",
                           {prestamo_id});
    if (!f) return std::nullopt;
    return Saldo{prestamo_id, entero_o_nulo((*f)["persona_id"]), f->entero("monto"),
                 f->entero("saldo"), _texto((*f)["creado"])};
}

std::map<std::int64_t, std::int64_t> Servicio::_saldos_por_persona() {
    // The per-loan balances are summed per borrower inside the query: only the few people
    // come back, not one row per loan.
    std::map<std::int64_t, std::int64_t> por_persona;
    con.recorrer(
        "SELECT persona_id, SUM(saldo) AS total FROM (SELECT "
        "MAX(CASE WHEN tipo = 'prestamo' THEN persona_id END) AS persona_id, SUM(monto) AS saldo "
        "FROM movimientos GROUP BY prestamo_id) WHERE saldo > 0 AND persona_id IS NOT NULL "
        "GROUP BY persona_id",
        {}, [&](const db::Fila& f) {
            por_persona.emplace(f.entero("persona_id"), f.entero("total"));
            return true;
        });
    return por_persona;
}

std::int64_t Servicio::_prestamos_del_dia(tiempo::Fecha d) {
    // Local ISO times of day d sort at or after d's date text and before the next day's.
    return con
        .uno("SELECT COUNT(*) AS n FROM movimientos WHERE tipo = 'prestamo' AND creado >= ? AND "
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
    if (!cadena_ok) throw RegistroAlterado();
    if (config_alterada) throw ConfigAlterada();
    if (reloj_alterado()) throw RelojAlterado();
}

}  // namespace tarvelinco::servicio
