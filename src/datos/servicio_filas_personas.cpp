// Person rows: the keyed name hash that catches duplicates, the sealed name, the row signature,
// insertion, the valid rows and the activation flag, beneath the people operations of
// servicio_personas.cpp.

#include "datos/servicio.h"

namespace tarvelinco::servicio {

namespace {

const std::string AAD_NOMBRE{AAD_NOMBRE_PERSONA};

}  // namespace

std::string Servicio::_clave_persona(const std::string& nombre) const {
    return _firmante.firmar({std::string(ETIQUETA_CLAVE_PERSONA), reglas::clave_nombre(nombre)});
}

std::string Servicio::_firma_persona(std::int64_t pid, const std::string& clave,
                                     const integridad::Parte& nombre_blob, std::int64_t activa) const {
    // The key comes before the sealed name, unlike the column order.
    return _firmante.firmar({std::string(ETIQUETA_PERSONA), pid, clave, nombre_blob, activa});
}

std::int64_t Servicio::_insertar_persona(const std::string& nombre) {
    const std::string clave = _clave_persona(nombre);
    // Every row counts, inactive and altered ones too: a name stays taken for good.
    if (_con.uno("SELECT 1 FROM personas WHERE clave = ?", {clave}))
        throw reglas::ReglaRota("persona_repetida", "¿Quién puede pedir?");
    const std::int64_t id =
        _con.uno("SELECT COALESCE(MAX(id), 0) + 1 AS siguiente FROM personas")->entero("siguiente");
    const Bytes sellado = cifrado::cifrar_texto(_ll.datos(), nombre, AAD_NOMBRE);
    _escribir("INSERT INTO personas (id, nombre, clave, activa, hmac) VALUES (?, ?, ?, 1, ?)",
              {id, sellado, clave, _firma_persona(id, clave, sellado, 1)});
    return id;
}

std::map<std::int64_t, Servicio::FilaPersona> Servicio::_filas_personas() {
    std::map<std::int64_t, FilaPersona> filas;
    for (const auto& f : _con.consultar("SELECT id, nombre, clave, activa, hmac FROM personas ORDER BY id")) {
        const std::int64_t id = f.entero("id");
        const auto clave = _texto(f["clave"]);
        const auto nombre = parte_guardada(f["nombre"], Clase::blob);
        const auto* activa = std::get_if<std::int64_t>(&f["activa"]);
        // Columns of another type than the program writes cannot carry its signature.
        const bool valida = clave && nombre && activa &&
                            _firmante.coincide(_texto(f["hmac"]),
                                               {std::string(ETIQUETA_PERSONA), id, *clave, *nombre, *activa});
        if (valida) {
            filas.emplace(id, FilaPersona{id, f["nombre"], *clave, *activa, *_texto(f["hmac"])});
        } else if (!_personas_alteradas) {
            _personas_alteradas = true;
            auditar("personas alteradas", {{"id", id}});
        }
    }
    return filas;
}

std::string Servicio::_nombre_persona(const FilaPersona& fila) const {
    return cifrado::descifrar_texto(_ll.datos(), _blob(fila.nombre), AAD_NOMBRE);
}

std::set<std::int64_t> Servicio::_personas_activas() {
    std::set<std::int64_t> activas;
    for (const auto& [id, fila] : _filas_personas())
        if (fila.activa == 1) activas.insert(id);
    return activas;
}

std::map<std::int64_t, std::string> Servicio::_nombres_personas() {
    std::map<std::int64_t, std::string> nombres;
    for (const auto& [id, fila] : _filas_personas()) nombres.emplace(id, _nombre_persona(fila));
    return nombres;
}

void Servicio::_cambiar_activa(std::int64_t pid, std::int64_t activa) {
    const auto filas = _filas_personas();
    const auto it = filas.find(pid);
    if (it == filas.end()) throw reglas::ReglaRota("persona_no_autorizada", "¿Quién?");
    const FilaPersona& fila = it->second;
    _escribir(
        "UPDATE personas SET activa = ?, hmac = ? WHERE id = ?",
        {activa, _firma_persona(pid, fila.clave, *parte_guardada(fila.nombre, Clase::blob), activa), pid});
}

}  // namespace tarvelinco::servicio
