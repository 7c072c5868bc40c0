// The service frame: business errors, stored time text, the clock, column helpers and the
// signed state values.

#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

namespace {

using cifrado::borrar;

}  // namespace

// Holds the base the service's other operations stand on: its errors, its clock, typed access to
// column values, and the signed key and value pairs of the estado table. A state value is dumped
// to text, signed together with its key and stored; reading it back checks that signature before
// the text is parsed. A value that fails sets a flag, leaves an audit line and is replaced by a
// fallback, so the caller still gets an answer.
PinIncorrecto::PinIncorrecto() : ReglaRota("pin_incorrecto", "PIN incorrecto") {}
RegistroAlterado::RegistroAlterado() : ReglaRota("registro_alterado", "Registro alterado") {}
ConfigAlterada::ConfigAlterada()
    : ReglaRota("config_alterada", "Configuración alterada · Escribe tu PIN de caja") {}
RelojAlterado::RelojAlterado()
    : ReglaRota("reloj_alterado", "Hora de la PC cambiada · Escribe tu PIN de caja") {}

// The body runs before the members are destroyed, so borrar still has the PIN and recovery texts
// to work on.
ConfiguracionInicial::~ConfiguracionInicial() {
    borrar(pin_acceso);
    borrar(pin_caja);
    borrar(recuperacion);
}

CambiosPines::~CambiosPines() {
    if (nuevo_acceso) borrar(*nuevo_acceso);
    if (nuevo_caja) borrar(*nuevo_caja);
}

std::string _iso(tiempo::Momento d) { return tiempo::iso(d); }

std::optional<tiempo::Momento> _dt(const std::optional<std::string>& s) {
    if (!s || s->empty()) return std::nullopt;
    return tiempo::parsear_iso(*s);
}

// _firmante takes its key from _ll, so _ll must be declared before it in the class: members are
// initialised in declaration order, not in the order of this list.
Servicio::Servicio(db::Conexion& conexion, const cifrado::Llaves& llaves, tiempo::Reloj reloj,
                   auditoria::Auditor& auditor)
    : auditar(auditor), _con(conexion), _ll(llaves), _firmante(_ll.hmac()), _ahora(std::move(reloj)) {}

Servicio::~Servicio() = default;

tiempo::Momento Servicio::ahora() const { return tiempo::a_segundos(_ahora()); }

void Servicio::cerrar() { _con.cerrar(); }

// ---- Column helpers

const Bytes& Servicio::_blob(const db::Valor& v) {
    // The reference points into v and lasts only as long as that value does. Any other class, NULL
    // included, is an error here, while _texto answers absent.
    if (const auto* b = std::get_if<Bytes>(&v)) return *b;
    throw cifrado::ErrorCifrado("formato");
}

std::optional<std::string> Servicio::_texto(const db::Valor& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

// Turns a stored value into a signable part only if it has the expected class: the text "5" in an
// integer column gives absent, not the number 5.
std::optional<integridad::Parte> parte_guardada(const db::Valor& v, Clase clase) {
    switch (clase) {
        case Clase::entero:
            if (const auto* n = std::get_if<std::int64_t>(&v)) return integridad::Parte{*n};
            break;
        case Clase::texto:
            if (const auto* s = std::get_if<std::string>(&v)) return integridad::Parte{*s};
            break;
        case Clase::blob:
            if (const auto* b = std::get_if<Bytes>(&v)) return integridad::Parte{*b};
            break;
        case Clase::real:
        case Clase::nulo: break;  // the program signs neither
    }
    return std::nullopt;
}

nlohmann::json Servicio::_json(const std::string& texto) {
    try {
        return nlohmann::json::parse(texto);
    } catch (const nlohmann::json::exception& e) {
        // The library's exception becomes ErrorValor, the same error _dt is declared to raise for
        // a malformed time.
        throw ErrorValor(std::string("JSON: ") + e.what());
    }
}

nlohmann::ordered_json Servicio::_json_ordenado(const std::string& texto) {
    try {
        return nlohmann::ordered_json::parse(texto);
    } catch (const nlohmann::json::exception& e) {
        throw ErrorValor(std::string("JSON: ") + e.what());
    }
}

// ---- Signed state values

std::optional<std::string> Servicio::_texto_estado(const std::string& clave, const db::Fila& fila) const {
    // The program writes both columns as TEXT; any other type cannot carry its signature.
    auto texto = _texto(fila["valor"]);
    // The key is signed with the value, so a signed value moved under another key is rejected.
    if (texto && _firmante.coincide(_texto(fila["hmac"]), {std::string(ETIQUETA_ESTADO), clave, *texto}))
        return texto;
    return std::nullopt;
}

void Servicio::_marcar_estado_alterado(const std::optional<std::string>& clave) {
    // The flag only goes up here; unlike the flag for person rows, it does not hold back later
    // audit lines.
    _estado_alterado = true;
    if (clave)
        auditar("estado alterado", {{"clave", *clave}});
    else
        auditar("estado alterado");
}

// A missing row gives defecto without any alarm. A row that fails its signature raises the flag
// and gives si_alterado, or defecto when none was passed. A signed text that is not JSON still
// throws ErrorValor.
nlohmann::ordered_json Servicio::_estado(const std::string& clave, const nlohmann::ordered_json& defecto,
                                         const std::optional<nlohmann::ordered_json>& si_alterado) {
    const auto fila = _con.uno("SELECT valor, hmac FROM estado WHERE clave = ?", {clave});
    if (!fila) return defecto;
    const auto texto = _texto_estado(clave, *fila);
    if (!texto) {
        _marcar_estado_alterado(clave);
        return si_alterado ? *si_alterado : defecto;
    }
    return _json_ordenado(*texto);
}

void Servicio::_poner_estado(const std::string& clave, const nlohmann::ordered_json& valor) {
    // The same dumped text is signed and stored; dumping twice or reformatting it in between could
    // break the match on reading.
    const std::string texto = valor.dump();
    const std::string firma = _firmante.firmar({std::string(ETIQUETA_ESTADO), clave, texto});
    _escribir(
        "INSERT INTO estado (clave, valor, hmac) VALUES (?, ?, ?) "
        "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor, hmac = excluded.hmac",
        {clave, texto, firma});
}

nlohmann::ordered_json Servicio::valor(const std::string& clave, const nlohmann::ordered_json& defecto) {
    return _estado(clave, defecto);
}

void Servicio::poner_valor(const std::string& clave, const nlohmann::ordered_json& v) {
    // _poner_estado opens no transaction, so that steps already inside one can call it; this is
    // the entry for a value written alone.
    _tx([&](db::Conexion&) { _poner_estado(clave, v); });
}

}  // namespace tarvelinco::servicio
