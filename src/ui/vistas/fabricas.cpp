// The windows the program opens, as the controller builds them. They live with the windows so
// that the controller below them reaches each one only through `ventanas::Fabricas`.

#include <QDialog>

#include "ui/control/arranque.h"
#include "ui/vistas/configuracion.h"
#include "ui/vistas/configuracion_inicial.h"
#include "ui/vistas/ventana_cobro.h"
#include "ui/vistas/ventana_principal.h"
#include "ui/vistas/visor_ticket.h"

namespace tarvelinco::arranque {

ventanas::Fabricas fabricas_del_programa() {
    ventanas::Fabricas f;
    f.principal = ventana_principal::crear;
    f.cobro = ventana_cobro::crear;
    f.configuracion = [](QWidget* parent, ventanas::Comandos& ctl) -> std::unique_ptr<QDialog> {
        return std::make_unique<configuracion::DialogoConfiguracion>(parent, ctl);
    };
    f.asistente = [](ventanas::Comandos& ctl) -> std::unique_ptr<QDialog> {
        return std::make_unique<configuracion_inicial::AsistenteInicial>(ctl, /*ofrecer_restaurar=*/true);
    };
    f.visor = visor_ticket::crear;
    return f;
}

}  // namespace tarvelinco::arranque
