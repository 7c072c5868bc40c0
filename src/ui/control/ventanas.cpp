// The banners of the service's state, shared by the controller and whatever stands in for it.

#include "ui/control/ventanas.h"

#include "datos/servicio.h"

namespace tarvelinco::ventanas {

std::vector<Banner> banners_de(servicio::Servicio& serv) {
    std::vector<Banner> lista;
    if (!serv.cadena_ok()) lista.push_back({"Registro alterado", "error"});
    if (serv.config_alterada())
        lista.push_back({"Configuración alterada \u00b7 Escribe tu PIN de caja", "error"});
    if (serv.reloj_alterado())
        lista.push_back({"Hora de la PC cambiada \u00b7 Escribe tu PIN de caja", "error"});
    return lista;
}

}  // namespace tarvelinco::ventanas
