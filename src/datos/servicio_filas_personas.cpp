// Person rows: the keyed name hash that catches duplicates, the sealed name, the row signature,
// insertion, the valid rows and the activation flag, beneath the people operations of
// servicio_personas.cpp.

#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

namespace {

// Gives a person row its duplicate key, its sealed name and its signature, and hands back the rows
// that still verify. insertar and cambiar_activa write, and both store the signature from firma in
// the same statement as the values it covers. Reading goes through filas, which rebuilds the
// signed parts from the stored columns; activas, nombres and cambiar_activa start from its result,
// so a row that fails there is not listed, named or switched. The writing methods open no
// transaction of their own and rely on the caller's.
const std::string AAD_NOMBRE{AAD_NOMBRE_PERSONA};

}  // namespace

// Names that reglas::clave_nombre reduces to the same form get the same hash, so SQL equality
// finds a duplicate without opening a sealed name.
std::string Servicio::FilasPersonas::clave(const Servicio& s, const std::string& nombre) {
    return s._firmante.firmar({std::string(ETIQUETA_CLAVE_PERSONA), reglas::clave_nombre(nombre)});
}

// The id is among the signed parts, so a signature copied to another row does not verify there.
std::string Servicio::FilasPersonas::firma(const Servicio& s, std::int64_t pid, const std::string& clave,
                                           const integridad::Parte& nombre_blob, std::int64_t activa) {
    // The key comes before the sealed name, unlike the column order.
    return s._firmante.firmar({std::string(ETIQUETA_PERSONA), pid, clave, nombre_blob, activa});
}

std::int64_t Servicio::FilasPersonas::insertar(Servicio& s, const std::string& nombre) {
    const std::string llave = clave(s, nombre);
    // Every row counts, inactive and altered ones too: a name stays taken for good.
    if (s._con.uno("SELECT 1 FROM personas WHERE clave = ?", {llave}))
        throw reglas::ReglaRota("persona_repetida", "¿Quién puede pedir?");
    // The id is chosen before the insert because the signature must cover it: ids 1, 2 and 5 give
    // 6, an empty table gives 1.
    const std::int64_t id =
        s._con.uno("SELECT COALESCE(MAX(id), 0) + 1 AS siguiente FROM personas")->entero("siguiente");
    const Bytes sellado = cifrado::cifrar_texto(s._ll.datos(), nombre, AAD_NOMBRE);
    s._escribir("INSERT INTO personas (id, nombre, clave, activa, hmac) VALUES (?, ?, ?, 1, ?)",
                {id, sellado, llave, firma(s, id, llave, sellado, 1)});
    return id;
}

std::map<std::int64_t, Servicio::FilaPersona> Servicio::FilasPersonas::filas(Servicio& s) {
    std::map<std::int64_t, FilaPersona> validas;
    for (const auto& f :
         s._con.consultar("SELECT id, nombre, clave, activa, hmac FROM personas ORDER BY id")) {
        const std::int64_t id = f.entero("id");
        const auto clave = _texto(f["clave"]);
        const auto nombre = parte_guardada(f["nombre"], Clase::blob);
        const auto* activa = std::get_if<std::int64_t>(&f["activa"]);
        // Columns of another type than the program writes cannot carry its signature.
        const bool valida = clave && nombre && activa &&
                            s._firmante.coincide(_texto(f["hmac"]), {std::string(ETIQUETA_PERSONA), id,
                                                                     *clave, *nombre, *activa});
        if (valida) {
            validas.emplace(id, FilaPersona{id, f["nombre"], *clave, *activa, *_texto(f["hmac"])});
        } else if (!s._personas_alteradas) {
            // The flag keeps this to one audit line however many rows fail; the walk goes on and
            // still returns the valid ones.
            s._personas_alteradas = true;
            s.auditar("personas alteradas", {{"id", id}});
        }
    }
    return validas;
}

std::string Servicio::FilasPersonas::nombre(const Servicio& s, const FilaPersona& fila) {
    return cifrado::descifrar_texto(s._ll.datos(), _blob(fila.nombre), AAD_NOMBRE);
}

std::set<std::int64_t> Servicio::FilasPersonas::activas(Servicio& s) {
    std::set<std::int64_t> ids;
    for (const auto& [id, fila] : filas(s))
        if (fila.activa == 1) ids.insert(id);
    return ids;
}

std::map<std::int64_t, std::string> Servicio::FilasPersonas::nombres(Servicio& s) {
    std::map<std::int64_t, std::string> por_id;
    for (const auto& [id, fila] : filas(s)) por_id.emplace(id, nombre(s, fila));
    return por_id;
}

void Servicio::FilasPersonas::cambiar_activa(Servicio& s, std::int64_t pid, std::int64_t activa) {
    // Taking the row from filas means an altered one is refused here rather than given a fresh
    // signature.
    const auto todas = filas(s);
    const auto it = todas.find(pid);
    if (it == todas.end()) throw reglas::ReglaRota("persona_no_autorizada", "¿Quién?");
    const FilaPersona& fila = it->second;
    s._escribir("UPDATE personas SET activa = ?, hmac = ? WHERE id = ?",
                {activa, firma(s, pid, fila.clave, *parte_guardada(fila.nombre, Clase::blob), activa), pid});
}

}  // namespace tarvelinco::servicio
