#pragma once
// The main window's private steps that its tests run on their own: a client card built alone,
// and the loan correction without the click that queues it.

#include <cstdint>

#include "datos/modelos.h"
#include "ui/vistas/ventana_principal.h"

namespace tarvelinco::ventana_principal {

struct VentanaPrincipalPrueba {
    static TarjetaClic* tarjeta_cliente(VentanaPrincipal& w, const modelos::Cliente& c) {
        return w._tarjeta_cliente(c);
    }
    static void corregir(VentanaPrincipal& w, std::int64_t prestamo_id) { w._corregir(prestamo_id); }
};

}  // namespace tarvelinco::ventana_principal
