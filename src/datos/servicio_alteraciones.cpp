// Tampering: the check of every signed kind of record at once, the walk over every state value,
// and the check of the receipt register rows, which the receipt store writes. What a backup
// takes, pruning allowed only after that check.

#include <stdexcept>

#include "core/quincena.h"
#include "datos/respaldo.h"
#include "datos/servicio.h"
#include "datos/servicio_interno.h"

namespace tarvelinco::servicio {

bool Servicio::sin_alteraciones() {
    // Each reader audits and flags as it does whenever it runs; nothing is repaired here.
    _leer_ajustes();
    _revisar_estados();
    FilasPersonas::filas(*this);
    _filas_tickets();
    if (!_cadena_revisada) verificar_cadena();
    return _cadena_ok && !_config_alterada && !_personas_alteradas && !_tickets_alterados &&
           !_estado_alterado;
}

respaldo::Paquete Servicio::preparar_respaldo(const std::filesystem::path& tickets) {
    const bool podar = sin_alteraciones();
    auto [sal, llave] = llave_respaldo();
    cifrado::Borrado borrar_llave{llave};
    respaldo::Paquete paquete;
    paquete.db = _con.ruta();
    // The copy is read from the file on the writer's thread: an in-memory store has none.
    if (paquete.db.empty()) throw std::logic_error("respaldo de una base sin archivo");
    paquete.tickets = tickets;
    paquete.maestra = _ll.maestra();
    paquete.sal = std::move(sal);
    paquete.llave = llave;
    paquete.podar = podar;
    return paquete;
}

bool Servicio::_revisar_estados() {
    bool sanos = true;
    for (const auto& fila : _con.consultar("SELECT clave, valor, hmac FROM estado ORDER BY clave")) {
        const auto clave = _texto(fila["clave"]);
        if (clave && _texto_estado(*clave, fila)) continue;
        _marcar_estado_alterado(clave);
        sanos = false;
    }
    return sanos;
}

std::map<std::string, db::Fila> Servicio::_filas_tickets() {
    std::map<std::string, db::Fila> filas;
    for (auto& f : _con.consultar("SELECT folio, inicio, fin, codigo, final, hmac FROM tickets")) {
        const auto folio = parte_guardada(f["folio"], Clase::texto);
        const auto codigo = parte_guardada(f["codigo"], Clase::texto);
        const auto final = parte_guardada(f["final"], Clase::entero);
        const auto hmac = parte_guardada(f["hmac"], Clase::texto);
        bool sana = false;
        if (folio && codigo && final && hmac &&
            _firmante.coincide(std::get<std::string>(*hmac),
                               {std::string(ETIQUETA_TICKET), *folio, *codigo, *final})) {
            // The dates are not signed: they must be the signed folio's own fortnight.
            const auto periodo = quincena::periodo_del_folio(std::get<std::string>(*folio));
            sana = periodo && _texto(f["inicio"]) == tiempo::iso_fecha(periodo->inicio) &&
                   _texto(f["fin"]) == tiempo::iso_fecha(periodo->fin);
        }
        if (sana) {
            std::string nombre = std::get<std::string>(*folio);
            filas.emplace(std::move(nombre), std::move(f));
        } else if (!_tickets_alterados) {
            _tickets_alterados = true;
            // Only a text of the folio form is written into the trail.
            const auto* nombre = std::get_if<std::string>(&f["folio"]);
            if (nombre && quincena::periodo_del_folio(*nombre))
                auditar("tickets alterados", {{"folio", *nombre}});
            else
                auditar("tickets alterados");
        }
    }
    return filas;
}

}  // namespace tarvelinco::servicio
