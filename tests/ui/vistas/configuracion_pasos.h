#pragma once
// Steps shared by the tests of the settings, people and new-PIN dialogs, and the settings
// dialog's own steps, run without the buttons that lead to them.

#include <QCheckBox>
#include <QLineEdit>

#include <array>
#include <string>

#include "datos/fixture_servicio.h"
#include "ui/base/componentes.h"
#include "ui/modal.h"
#include "ui/vistas/configuracion.h"

namespace tarvelinco::prueba {

// Queues steps that close up to `n` windows which should not open at all: a fault then shows
// as steps done (hechos(), pendientes()) instead of a modal run nobody answers. Call
// g.descartar() once the code under test has returned.
inline void cerrar_resto(Guion& g, int n = 3) {
    for (int i = 0; i < n; ++i) g.luego([](QWidget* w) { cerrar(w); });
}

}  // namespace tarvelinco::prueba

namespace tarvelinco::configuracion {

// The two fields of the new PIN, both named "pin" by the style.
struct DialogoNuevoPinPrueba {
    static QLineEdit* p1(DialogoNuevoPin& d) { return d._p1; }
    static QLineEdit* p2(DialogoNuevoPin& d) { return d._p2; }
};

struct DialogoConfiguracionPrueba {
    // The day boxes, Monday first.
    static const std::array<QCheckBox*, 7>& dias(DialogoConfiguracion& d) { return d._dias; }
    static void guardar(DialogoConfiguracion& d) { d._guardar(); }
    static void respaldar_ahora(DialogoConfiguracion& d) { d._respaldar_ahora(); }
    static void cambiar_pin(DialogoConfiguracion& d, DialogoConfiguracion::Pin cual) { d._cambiar_pin(cual); }
};

}  // namespace tarvelinco::configuracion
