/*
 * Fills the set of window builders that the controller calls, so no window is built here, only
 * when its entry is called. The two lambdas adapt dialog constructors to the builder signature and
 * pass ownership to the caller; the other entries are the windows' own `crear` functions.
 */
#include "ui/vistas/fabricas.h"

#include <QDialog>

#include "ui/vistas/configuracion.h"
#include "ui/vistas/configuracion_inicial.h"
#include "ui/vistas/ventana_cobro.h"
#include "ui/vistas/ventana_principal.h"
#include "ui/vistas/visor_modulo.h"

namespace tarvelinco::fabricas {

ventanas::Fabricas del_programa() {
    ventanas::Fabricas f;
    f.principal = ventana_principal::crear;
    f.cobro = ventana_cobro::crear;
    f.configuracion = [](QWidget* parent, ventanas::Comandos& ctl) -> std::unique_ptr<QDialog> {
        return std::make_unique<configuracion::DialogoConfiguracion>(parent, ctl);
    };
    f.asistente = [](ventanas::Comandos& ctl) -> std::unique_ptr<QDialog> {
        return std::make_unique<configuracion_inicial::AsistenteInicial>(ctl, /*ofrecer_restaurar=*/true);
    };
    f.visor = visor_modulo::crear;  // opens the viewer's module the first time
    return f;
}

}  // namespace tarvelinco::fabricas
