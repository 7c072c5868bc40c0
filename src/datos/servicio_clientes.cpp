// Clients, their stage marks, and the list of reminders the scheduler may show.

#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

namespace {

const std::string AAD_NOMBRE{AAD_NOMBRE_CLIENTE};
const std::string AAD_FALTA{AAD_FALTA_CLIENTE};

}  // namespace

modelos::Cliente Servicio::_cliente(const db::Fila& f) const {
    std::string nombre = cifrado::descifrar_texto(_ll.datos(), _blob(f["nombre"]), AAD_NOMBRE);
    std::string falta = cifrado::descifrar_texto(_ll.datos(), _blob(f["falta"]), AAD_FALTA);
    // Client rows are unsigned: a time that is required is parsed strictly, so an empty or
    // malformed one edited in from outside is a bad value.
    const tiempo::Momento actualizado = tiempo::parsear_iso(f.texto("actualizado"));
    return modelos::Cliente{.id = f.entero("id"),
                            .nombre = std::move(nombre),
                            .falta = std::move(falta),
                            .etapa = f.entero("etapa"),
                            .marcado = f.entero("marcado") != 0,
                            .actualizado = actualizado};
}

std::vector<modelos::Cliente> Servicio::clientes() {
    std::vector<modelos::Cliente> lista;
    _con.recorrer("SELECT * FROM clientes ORDER BY etapa, actualizado DESC", {}, [&](const db::Fila& f) {
        lista.push_back(_cliente(f));
        return true;
    });
    return lista;
}

std::optional<modelos::Cliente> Servicio::cliente(std::int64_t cid) {
    const auto f = _con.uno("SELECT * FROM clientes WHERE id = ?", {cid});
    if (!f) return std::nullopt;
    return _cliente(*f);
}

std::int64_t Servicio::guardar_cliente(const std::string& nombre, const std::string& falta,
                                       std::int64_t etapa, std::optional<std::int64_t> cid) {
    const std::string n = reglas::validar_nombre(nombre);
    const std::string fa = reglas::validar_falta(falta);
    reglas::validar_etapa(etapa);
    const std::string t = _iso(ahora());
    const Bytes nombre_sellado = cifrado::cifrar_texto(_ll.datos(), n, AAD_NOMBRE);
    const Bytes falta_sellada = cifrado::cifrar_texto(_ll.datos(), fa, AAD_FALTA);
    const bool alta = !cid;
    const std::int64_t id = _tx([&](db::Conexion& c) -> std::int64_t {
        if (alta) {
            _escribir(
                "INSERT INTO clientes (nombre, falta, etapa, marcado, creado, actualizado) "
                "VALUES (?, ?, ?, 0, ?, ?)",
                {nombre_sellado, falta_sellada, etapa, t, t});
            return c.ultimo_id();
        }
        _escribir(
            "UPDATE clientes SET nombre = ?, falta = ?, etapa = ?, actualizado = ?, "
            "marcado = CASE WHEN ? = 3 THEN 0 ELSE marcado END WHERE id = ?",
            {nombre_sellado, falta_sellada, etapa, t, etapa, *cid});
        if (c.cambios() != 1) throw reglas::ReglaRota("cliente_inexistente", "Clientes");
        return *cid;
    });
    // After the commit: a save that did not happen leaves no line.
    auditar(alta ? "alta cliente" : "cambio cliente", {{"id", id}, {"etapa", etapa}});
    return id;
}

void Servicio::marcar_visto(std::int64_t cid) {
    _tx([&](db::Conexion&) {
        _escribir("UPDATE clientes SET marcado = 0 WHERE id = ?", db::Parametros{cid});
    });
}

tiempo::Momento Servicio::_clientes_proximo() {
    const auto v = _estado("clientes_proximo");
    if (v.is_string() && !v.get<std::string>().empty()) return tiempo::parsear_iso(v.get<std::string>());
    const tiempo::Momento proximo = reglas::siguiente_aviso_cliente(ahora(), config());
    _tx([&](db::Conexion&) { _poner_estado("clientes_proximo", _iso(proximo)); });
    return proximo;
}

std::vector<programador::AvisoPendiente> Servicio::avisos_pendientes() {
    std::vector<programador::AvisoPendiente> avisos;
    // Only loans with a reminder time can be due, so only their balances are summed; the
    // result is the pending-loan list's, without reading names or every loan's movements.
    _con.recorrer(
        "SELECT p.id AS id, p.proximo_aviso AS proximo, "
        "(SELECT SUM(m.monto) FROM movimientos m WHERE m.prestamo_id = p.id) AS saldo "
        "FROM prestamos p WHERE p.proximo_aviso IS NOT NULL AND p.proximo_aviso <> '' ORDER BY p.id DESC",
        {}, [&](const db::Fila& f) {
            const auto* saldo = std::get_if<std::int64_t>(&f["saldo"]);
            const auto proximo = _dt(_texto(f["proximo"]));
            if (saldo && *saldo > 0 && proximo) avisos.push_back({"prestamo", f.entero("id"), *proximo});
            return true;
        });
    if (_con.uno("SELECT 1 FROM clientes WHERE etapa IN (1, 2) LIMIT 1"))
        avisos.push_back({"cliente", 0, _clientes_proximo()});
    return avisos;
}

std::vector<modelos::Cliente> Servicio::aviso_clientes_mostrado() {
    const tiempo::Momento proximo = reglas::siguiente_aviso_cliente(ahora(), config());
    return _tx([&](db::Conexion&) {
        _escribir("UPDATE clientes SET marcado = 1 WHERE etapa IN (1, 2)", {});
        _poner_estado("clientes_proximo", _iso(proximo));
        // Built before the commit: a client that cannot be opened undoes the marks and the
        // new time, so the notification is not lost while the reminder moves on.
        std::vector<modelos::Cliente> lista;
        for (auto& cl : clientes())
            if (reglas::ETAPAS_CON_AVISO.count(cl.etapa)) lista.push_back(std::move(cl));
        return lista;
    });
}

}  // namespace tarvelinco::servicio
