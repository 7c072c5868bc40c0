// The people who may borrow: listing, adding, renaming, deactivating and reactivating, each
// change under the cash PIN. The signed person rows they rest on: servicio_filas_personas.cpp.

#include <algorithm>

#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

namespace {

// Manages who may borrow, with a PIN check ahead of each change. A change validates its input,
// then does its counting, its duplicate check and its write inside one transaction, and is audited
// once that has committed. The signed rows come from FilasPersonas and the amounts owed from
// Saldos, so an altered person row is absent from the listing and cannot be renamed, deactivated
// or reactivated.
const std::string AAD_NOMBRE{AAD_NOMBRE_PERSONA};

// Must run before the person is added: with PERSONAS_MAX - 1 active there is room for one more,
// with PERSONAS_MAX there is none.
void exigir_cupo(const std::set<std::int64_t>& activas) {
    if (static_cast<std::int64_t>(activas.size()) >= reglas::PERSONAS_MAX)
        throw reglas::ReglaRota("personas_cantidad", "¿Quién puede pedir?");
}

}  // namespace

std::vector<modelos::Persona> Servicio::personas(bool incluir_inactivas) {
    const auto saldos = Saldos::por_persona(*this);
    std::vector<std::pair<std::string, modelos::Persona>> lista;
    for (const auto& [id, fila] : FilasPersonas::filas(*this)) {
        if (fila.activa == 0 && !incluir_inactivas) continue;
        std::string nombre = FilasPersonas::nombre(*this, fila);
        // por_persona holds only totals above 0, so a person missing from it owes nothing.
        const auto it = saldos.find(id);
        // The sort key must be taken before the next statement moves nombre away. Sorting happens
        // in memory because the stored names are sealed.
        std::string clave = reglas::clave_nombre(nombre);
        lista.emplace_back(std::move(clave), modelos::Persona{.id = id,
                                                              .nombre = std::move(nombre),
                                                              .activa = fila.activa == 1,
                                                              .saldo = it == saldos.end() ? 0 : it->second});
    }
    // UTF-8 compared byte by byte sorts as the code points do; equal keys keep id order.
    std::stable_sort(lista.begin(), lista.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<modelos::Persona> salida;
    salida.reserve(lista.size());
    for (auto& [clave, p] : lista) salida.push_back(std::move(p));
    return salida;
}

std::int64_t Servicio::agregar_persona(const std::string& pin_caja, const std::string& nombre) {
    verificar_pin_caja(pin_caja);
    const std::string limpio = reglas::validar_nombre(nombre);
    const std::int64_t id = _tx([&](db::Conexion&) {
        // Counted inside the transaction that inserts, so the limit is judged on the same data the
        // new row joins. Inactive people take no place.
        exigir_cupo(FilasPersonas::activas(*this));
        return FilasPersonas::insertar(*this, limpio);
    });
    auditar("alta persona", {{"id", id}});
    return id;
}

void Servicio::renombrar_persona(const std::string& pin_caja, std::int64_t pid, const std::string& nombre) {
    verificar_pin_caja(pin_caja);
    const std::string limpio = reglas::validar_nombre(nombre);
    _tx([&](db::Conexion& c) {
        // Only verified rows are searched: signing a new name onto an altered row would make its
        // other values look genuine.
        const auto filas = FilasPersonas::filas(*this);
        const auto it = filas.find(pid);
        if (it == filas.end()) throw reglas::ReglaRota("persona_no_autorizada", "¿Quién?");
        const std::string clave = FilasPersonas::clave(*this, limpio);
        // The person's own row is left out, so a new spelling that reduces to the same key is
        // accepted. Other rows count even when inactive or altered.
        if (c.uno("SELECT id FROM personas WHERE clave = ? AND id <> ?", {clave, pid}))
            throw reglas::ReglaRota("persona_repetida", "¿Quién puede pedir?");
        const Bytes sellado = cifrado::cifrar_texto(_ll.datos(), limpio, AAD_NOMBRE);
        // The name, its key and the signature change together, and the signature carries the
        // current activa, so renaming an inactive person leaves them inactive.
        _escribir("UPDATE personas SET nombre = ?, clave = ?, hmac = ? WHERE id = ?",
                  {sellado, clave, FilasPersonas::firma(*this, pid, clave, sellado, it->second.activa), pid});
    });
    auditar("renombrar persona", {{"id", pid}});
}

void Servicio::baja_persona(const std::string& pin_caja, std::int64_t pid) {
    verificar_pin_caja(pin_caja);
    _tx([&](db::Conexion&) {
        if (!reglas::puede_dar_de_baja(pid, Saldos::estado_caja(*this)))
            throw reglas::ReglaRota("persona_debe", "No se puede dar de baja: debe");
        auto otras = FilasPersonas::activas(*this);
        // Counts who would remain: with 1, 2 and 3 active and pid 3, two are left, and the change
        // is refused if that is below PERSONAS_MIN.
        otras.erase(pid);
        if (static_cast<std::int64_t>(otras.size()) < reglas::PERSONAS_MIN)
            throw reglas::ReglaRota("personas_cantidad", "¿Quién puede pedir?");
        FilasPersonas::cambiar_activa(*this, pid, 0);
    });
    auditar("baja persona", {{"id", pid}});
}

void Servicio::reactivar_persona(const std::string& pin_caja, std::int64_t pid) {
    verificar_pin_caja(pin_caja);
    _tx([&](db::Conexion&) {
        exigir_cupo(FilasPersonas::activas(*this));
        // An unknown or altered id is refused inside this call, which undoes the transaction.
        FilasPersonas::cambiar_activa(*this, pid, 1);
    });
    auditar("alta persona", {{"id", pid}});
}

}  // namespace tarvelinco::servicio
