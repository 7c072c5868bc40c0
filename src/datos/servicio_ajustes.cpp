// The two signed settings copies, the first setup, the PIN checks with their shared lock-out,
// settings confirmation, PIN recovery and changes, and the clock-change lock.

#include <array>
#include <stdexcept>

#include "core/hex.h"
#include "datos/servicio.h"
#include "datos/servicio_interno.h"
#include "seguridad/reloj.h"

namespace tarvelinco::servicio {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

reglas::ReglaRota sin_configurar() { return {"sin_configurar", "Configuración"}; }

Bytes de_hex(const std::string& s) {
    auto b = hex::de_hex(s);
    if (!b) throw ErrorValor("hex no válido");
    return std::move(*b);
}

Bytes bytes_de(std::string_view s) { return Bytes(s.begin(), s.end()); }

using cifrado::borrar;

// Reads a member of a settings text the program signed; a wrong form is a value error.
template <class T>
T miembro(const json& d, const char* clave) {
    try {
        return d.at(clave).get<T>();
    } catch (const json::exception& e) {
        throw ErrorValor(std::string("ajustes: ") + clave);
    }
}

// The audit sink's text form of a list of weekdays: "[0, 2, 4]".
std::string texto_lista(const std::vector<std::int64_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(v[i]);
    }
    return s + "]";
}

// A stored value in the form a reader expects; a wrong form is a value error.
template <class T>
T como(const json& v, std::string_view clave) {
    try {
        return v.get<T>();
    } catch (const json::exception&) {
        throw ErrorValor("ajustes: " + std::string(clave));
    }
}

// One setting the user chooses. Its stored value is read, written at the first setup, changed
// and audited only through its row, so its key and its default are written once.
struct Ajuste {
    std::string_view clave;  // in the settings text, and the audit line's `campo`
    // What a settings text written before the setting existed reads as; null: the first setup
    // has always written it, so a text without it is damaged.
    json falta;
    // The checked value a change stores, or nothing when the change leaves the setting alone.
    std::optional<json> (*cambio)(const CambiosConfig&);
    // The audit sink's text form of a stored value (a wrong form throws json's own error).
    std::string (*texto)(const json&);
};

const Ajuste DIAS{"dias", nullptr,
                  [](const CambiosConfig& c) -> std::optional<json> {
                      if (!c.dias) return std::nullopt;
                      const reglas::Dias dias = reglas::validar_dias_abiertos(*c.dias);
                      return json(std::vector<std::int64_t>(dias.begin(), dias.end()));
                  },
                  [](const json& v) { return texto_lista(v.get<std::vector<std::int64_t>>()); }};

const Ajuste LIMITE{"limite", nullptr,
                    [](const CambiosConfig& c) -> std::optional<json> {
                        if (!c.limite) return std::nullopt;
                        return reglas::validar_limite_diario(*c.limite);
                    },
                    [](const json& v) { return std::to_string(v.get<std::int64_t>()); }};

// Stored in centavos, chosen and audited in whole pesos (the remainder dropped, as the settings
// dialog shows the cap).
const Ajuste TOPE{"tope", nullptr,
                  [](const CambiosConfig& c) -> std::optional<json> {
                      if (!c.tope_pesos) return std::nullopt;
                      return reglas::validar_tope_pesos(*c.tope_pesos);
                  },
                  [](const json& v) { return std::to_string(v.get<std::int64_t>() / reglas::CENTAVOS); }};

const Ajuste OCULTAR_DETALLES{"ocultar_detalles", false,
                              [](const CambiosConfig& c) -> std::optional<json> {
                                  if (!c.ocultar_detalles) return std::nullopt;
                                  return *c.ocultar_detalles;
                              },
                              [](const json& v) -> std::string { return v.get<bool>() ? "True" : "False"; }};

// In the order a change audits them.
const std::array<const Ajuste*, 4> AJUSTES{&DIAS, &LIMITE, &TOPE, &OCULTAR_DETALLES};

// The secrets of the settings text, each kept as its salted hash, never as typed, and only
// checked against it. The key also names the secret in the audit lines of a check ("pin
// correcto", "pin incorrecto": `tipo`).
constexpr std::string_view PIN_ACCESO = "pin_acceso";
constexpr std::string_view PIN_CAJA = "pin_caja";
constexpr std::string_view RECUPERACION = "recuperacion";

void sellar(json& d, std::string_view secreto, const std::string& valor) {
    d[secreto] = acceso::hash_secreto(valor);
}

// The stored record of a secret; null, which nothing matches, when the text has none.
json registro(const json& d, std::string_view secreto) {
    const auto it = d.find(secreto);
    return it != d.end() ? *it : json();
}

// The stored value of a setting, or what a text without it reads as.
json guardado(const json& d, const Ajuste& a) {
    const auto it = d.find(a.clave);
    if (it != d.end()) return *it;
    if (a.falta.is_null()) throw ErrorValor("ajustes: " + std::string(a.clave));
    return a.falta;
}

template <class T>
T leer(const json& d, const Ajuste& a) {
    return como<T>(guardado(d, a), a.clave);
}

std::string texto(const Ajuste& a, const json& v) {
    try {
        return a.texto(v);
    } catch (const json::exception&) {
        throw ErrorValor("ajustes: " + std::string(a.clave));
    }
}

// The settings text of a first setup: the chosen values, the rest at their defaults.
json elegidos(const CambiosConfig& c) {
    json d;
    for (const Ajuste* a : AJUSTES) d[a->clave] = a->cambio(c).value_or(a->falta);
    return d;
}

}  // namespace

// ======== Settings

bool Servicio::configurado() { return _con.uno("SELECT 1 FROM ajustes LIMIT 1").has_value(); }

bool Servicio::instalacion_vacia() {
    return !_con.uno(
                    "SELECT 1 WHERE EXISTS (SELECT 1 FROM ajustes) OR EXISTS (SELECT 1 FROM estado) "
                    "OR EXISTS (SELECT 1 FROM personas) OR EXISTS (SELECT 1 FROM prestamos) "
                    "OR EXISTS (SELECT 1 FROM movimientos) OR EXISTS (SELECT 1 FROM clientes) "
                    "OR EXISTS (SELECT 1 FROM tickets)")
                .has_value();
}

void Servicio::_marcar_config_alterada() {
    if (!_config_alterada) {
        _config_alterada = true;
        auditar("configuracion alterada");
    }
}

json Servicio::_leer_ajustes() {
    struct Copia {
        std::optional<std::string> texto;
        bool valida;
    };
    std::map<std::int64_t, Copia> copias;
    for (const auto& fila : _con.consultar("SELECT id, datos, hmac FROM ajustes")) {
        auto texto = _texto(fila["datos"]);
        const bool valida =
            texto && _firmante.coincide(_texto(fila["hmac"]), {std::string(ETIQUETA_AJUSTES), *texto});
        copias[fila.entero("id")] = Copia{std::move(texto), valida};
    }
    if (copias.empty()) {
        // Both rows gone from a database that holds records: someone deleted them outside the
        // program. Answer as when both copies are altered, so the PINs and the recovery password
        // cannot be reset over the existing records.
        if (!instalacion_vacia()) {
            _marcar_config_alterada();
            throw ConfigAlterada();
        }
        throw sin_configurar();
    }
    const auto c1 = copias.find(1), c2 = copias.find(2);
    const bool v1 = c1 != copias.end() && c1->second.valida;
    const bool v2 = c2 != copias.end() && c2->second.valida;
    if (v1 && (c2 == copias.end() || c2->second.texto == c1->second.texto)) return _json(*c1->second.texto);
    _marcar_config_alterada();
    if (v2) return _json(*c2->second.texto);
    if (v1) return _json(*c1->second.texto);
    throw ConfigAlterada();
}

void Servicio::_escribir_ajustes(const json& d) {
    const std::string texto = d.dump();  // compact, keys sorted at every level
    const std::string firma = _firmante.firmar({std::string(ETIQUETA_AJUSTES), texto});
    for (const std::int64_t id : {1, 2})
        _escribir(
            "INSERT INTO ajustes (id, datos, hmac) VALUES (?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET datos = excluded.datos, hmac = excluded.hmac",
            {id, texto, firma});
}

reglas::Config Servicio::config() {
    const json d = _leer_ajustes();
    reglas::Config::Valores v;
    v.dias_abiertos = leer<reglas::Dias>(d, DIAS);
    v.limite_diario = leer<std::int64_t>(d, LIMITE);
    v.tope_persona = leer<std::int64_t>(d, TOPE);
    return reglas::Config(v);
}

bool Servicio::ocultar_detalles() { return leer<bool>(_leer_ajustes(), OCULTAR_DETALLES); }

// ======== First setup and installation values

void Servicio::configuracion_inicial(const ConfiguracionInicial& a) {
    // Not only when settings exist: a database that holds any record is not a new
    // installation, whatever happened to its settings rows.
    if (!instalacion_vacia()) throw reglas::ReglaRota("ya_configurado", "Configuración");
    const reglas::Dias dias = reglas::validar_dias_abiertos(a.dias);
    reglas::validar_limite_diario(a.limite);
    const std::vector<std::string> nombres = reglas::validar_lista_personas(a.personas);
    reglas::validar_tope_pesos(a.tope_pesos);
    reglas::validar_pines(a.pin_acceso, a.pin_caja);
    reglas::comprobar_recuperacion(a.recuperacion);

    const Bytes sal = cifrado::aleatorios(acceso::SAL);
    Bytes sellada;
    {
        Bytes llave = acceso::derivar_llave(a.recuperacion, sal);
        cifrado::Borrado borrado{llave};  // also when sealing fails
        sellada = cifrado::cifrar(_ll.datos(), llave, bytes_de(AAD_LLAVE_RESPALDO));
    }
    const tiempo::Momento instalado = ahora();

    json d = elegidos({.dias = a.dias, .limite = a.limite, .tope_pesos = a.tope_pesos});
    d["v"] = 1;
    sellar(d, PIN_ACCESO, a.pin_acceso);
    sellar(d, PIN_CAJA, a.pin_caja);
    sellar(d, RECUPERACION, a.recuperacion);
    d["respaldo"] = {{"sal", hex::a_hex(sal)}, {"llave", hex::a_hex(sellada)}};
    d["instalado"] = _iso(instalado);

    _tx([&](db::Conexion&) {
        for (const auto& nombre : nombres) FilasPersonas::insertar(*this, nombre);
        _escribir_ajustes(d);
        _poner_estado("ultima_hora", _iso(instalado));
    });
    auditar("configuracion inicial", {{"personas", static_cast<std::int64_t>(nombres.size())},
                                      {"limite", a.limite},
                                      {"dias", static_cast<std::int64_t>(dias.size())}});
}

tiempo::Fecha Servicio::instalado_en() {
    const json d = _leer_ajustes();
    return tiempo::fecha_de(tiempo::parsear_iso(miembro<std::string>(d, "instalado")));
}

std::pair<Bytes, Bytes> Servicio::llave_respaldo() {
    const json d = _leer_ajustes();
    const json respaldo = miembro<json>(d, "respaldo");
    Bytes sal = de_hex(miembro<std::string>(respaldo, "sal"));
    const Bytes sellada = de_hex(miembro<std::string>(respaldo, "llave"));
    Bytes llave = cifrado::descifrar(_ll.datos(), sellada, bytes_de(AAD_LLAVE_RESPALDO));
    return {std::move(sal), std::move(llave)};
}

// ======== PIN checks and the shared lock-out

acceso::EstadoIntentos Servicio::_intentos() {
    const ordered_json nada = {{"fallos", 0}, {"hasta", nullptr}};
    // An altered counter reads as a lock that starts now: editing the row never unlocks.
    const ordered_json alterado = {{"fallos", 0}, {"hasta", _iso(ahora() + acceso::TIEMPO_BLOQUEO)}};
    const ordered_json v = _estado("intentos", nada, alterado);
    acceso::EstadoIntentos e;
    try {
        e.fallos = v.at("fallos").get<int>();
        const auto& hasta = v.at("hasta");
        e.bloqueado_hasta = _dt(hasta.is_null() ? std::nullopt : std::optional(hasta.get<std::string>()));
    } catch (const ordered_json::exception&) {
        throw ErrorValor("estado: intentos");
    }
    return e;
}

void Servicio::_guardar_intentos(const acceso::EstadoIntentos& e) {
    ordered_json v = {{"fallos", e.fallos}, {"hasta", nullptr}};
    if (e.bloqueado_hasta) v["hasta"] = _iso(*e.bloqueado_hasta);
    _tx([&](db::Conexion&) { _poner_estado("intentos", v); });
}

void Servicio::_verificar_contra(const json& ajustes, std::string_view campo, const std::string& secreto) {
    const tiempo::Momento t = ahora();
    const acceso::EstadoIntentos e = _intentos();
    e.revisar(t);  // during a lock nothing is derived, written or audited
    if (acceso::verificar_secreto(secreto, registro(ajustes, campo))) {
        if (e.fallos != 0) _guardar_intentos(acceso::EstadoIntentos::tras_acierto());
        auditar("pin correcto", {{"tipo", std::string(campo)}});
        return;
    }
    const acceso::EstadoIntentos nuevo = e.tras_fallo(t);
    _guardar_intentos(nuevo);
    auditar("pin incorrecto", {{"tipo", std::string(campo)}});
    if (nuevo.bloqueado_hasta) {
        auditar("pin bloqueado", {{"minutos", std::int64_t{5}}});
        throw acceso::PinBloqueado(
            std::chrono::duration_cast<std::chrono::seconds>(acceso::TIEMPO_BLOQUEO).count());
    }
    throw PinIncorrecto();
}

void Servicio::verificar_pin_acceso(const std::string& pin) {
    _verificar_contra(_leer_ajustes(), PIN_ACCESO, pin);
}

void Servicio::verificar_pin_caja(const std::string& pin) {
    _verificar_contra(_leer_ajustes(), PIN_CAJA, pin);
}

std::int64_t Servicio::segundos_bloqueo() {
    const acceso::EstadoIntentos e = _intentos();
    try {
        e.revisar(ahora());
    } catch (const acceso::PinBloqueado& b) {
        return b.segundos;
    }
    return 0;
}

// ======== Settings confirmation, PIN recovery and changes

void Servicio::confirmar_config(const std::string& pin_caja) {
    const json d = _leer_ajustes();
    _verificar_contra(d, PIN_CAJA, pin_caja);
    _tx([&](db::Conexion&) { _escribir_ajustes(d); });
    _config_alterada = false;
    auditar("configuracion confirmada");
}

void Servicio::recuperar_pines(const std::string& recuperacion, const std::string& nuevo_acceso,
                               const std::string& nuevo_caja) {
    json d = _leer_ajustes();
    _verificar_contra(d, RECUPERACION, recuperacion);
    reglas::validar_pines(nuevo_acceso, nuevo_caja);
    sellar(d, PIN_ACCESO, nuevo_acceso);
    sellar(d, PIN_CAJA, nuevo_caja);
    _tx([&](db::Conexion&) { _escribir_ajustes(d); });
    auditar("pines recuperados");
}

void Servicio::cambiar_config(const std::string& pin_caja, const CambiosConfig& c) {
    json d = _leer_ajustes();
    _verificar_contra(d, PIN_CAJA, pin_caja);
    struct Cambio {
        std::string campo, antes, despues;
    };
    std::vector<Cambio> cambios;
    for (const Ajuste* a : AJUSTES) {
        std::optional<json> nuevo = a->cambio(c);
        if (!nuevo) continue;
        cambios.push_back({std::string(a->clave), texto(*a, guardado(d, *a)), texto(*a, *nuevo)});
        d[a->clave] = std::move(*nuevo);
    }
    _tx([&](db::Conexion&) { _escribir_ajustes(d); });
    _config_alterada = false;
    for (const auto& cambio : cambios)
        if (cambio.antes != cambio.despues)
            auditar("cambio configuracion",
                    {{"campo", cambio.campo}, {"antes", cambio.antes}, {"despues", cambio.despues}});
}

void Servicio::cambiar_pines(const std::string& pin_caja, const CambiosPines& c) {
    json d = _leer_ajustes();
    _verificar_contra(d, PIN_CAJA, pin_caja);
    const std::string& caja = c.nuevo_caja ? *c.nuevo_caja : pin_caja;
    if (c.nuevo_acceso) {
        reglas::validar_pines(*c.nuevo_acceso, caja);
    } else {
        reglas::comprobar_pin(caja);
        if (acceso::verificar_secreto(caja, registro(d, PIN_ACCESO)))
            throw reglas::ReglaRota("pines_iguales", "El PIN de caja debe ser distinto");
    }
    if (c.nuevo_acceso) sellar(d, PIN_ACCESO, *c.nuevo_acceso);
    if (c.nuevo_caja) sellar(d, PIN_CAJA, *c.nuevo_caja);
    _tx([&](db::Conexion&) { _escribir_ajustes(d); });
    auditar("cambio configuracion", {{"campo", std::string("pines")}});
}

// ======== Clock-change lock

bool Servicio::reloj_alterado() {
    const ordered_json v = _estado("reloj_alterado", false, true);
    // Only a stored false or null clears the flag; anything else keeps loans waiting.
    return !(v.is_null() || (v.is_boolean() && !v.get<bool>()));
}

void Servicio::marcar_reloj_alterado(const std::string& motivo) {
    _tx([&](db::Conexion&) { _poner_estado("reloj_alterado", true); });
    auditar("cambio de reloj", {{"motivo", motivo}});
}

void Servicio::desbloquear_reloj(const std::string& pin_caja) {
    verificar_pin_caja(pin_caja);
    _tx([&](db::Conexion&) {
        _poner_estado("reloj_alterado", false);
        _poner_estado("ultima_hora", _iso(ahora()));
    });
    auditar("reloj aceptado");
}

std::optional<tiempo::Momento> Servicio::_ultima_hora() {
    const ordered_json v = _estado("ultima_hora");
    if (!v.is_string()) return std::nullopt;
    return _dt(v.get<std::string>());
}

void Servicio::revisar_reloj_arranque() {
    if (const auto motivo = reloj::revisar_arranque(_ultima_hora(), ahora())) marcar_reloj_alterado(*motivo);
    registrar_hora();
}

void Servicio::registrar_hora() {
    const tiempo::Momento t = ahora();
    const auto marca = _ultima_hora();
    if (!marca || t > *marca) {
        const std::int64_t antes = _con.cambios_totales();
        _tx([&](db::Conexion&) { _poner_estado("ultima_hora", _iso(t)); });
        _cambios_de_hora += _con.cambios_totales() - antes;
    }
}

}  // namespace tarvelinco::servicio
