#pragma once
// The main window's parts and private steps for its tests: the widgets it keeps, a client card
// built alone, and the loan correction without the click that queues it.

#include <cstdint>

#include "datos/modelos.h"
#include "ui/vistas/ventana_principal.h"

namespace tarvelinco::ventana_principal {

// The four PIN fields of the recovery dialog, all named "pin" by the style.
struct DialogoRecuperarPrueba {
    static QLineEdit* a1(DialogoRecuperar& d) { return d._a1; }
    static QLineEdit* a2(DialogoRecuperar& d) { return d._a2; }
    static QLineEdit* c1(DialogoRecuperar& d) { return d._c1; }
    static QLineEdit* c2(DialogoRecuperar& d) { return d._c2; }
};

struct VentanaPrincipalPrueba {
    // The window's parts, as it keeps them.
    static QStackedWidget* pila(VentanaPrincipal& w) { return w._pila; }
    static QLineEdit* pin(VentanaPrincipal& w) { return w._pin; }
    static QLabel* pin_error(VentanaPrincipal& w) { return w._pin_error; }
    static QButtonGroup* grupo(VentanaPrincipal& w) { return w._grupo; }
    static QVBoxLayout* banners(VentanaPrincipal& w) { return w._banners; }
    static QStackedWidget* pestanas(VentanaPrincipal& w) { return w._pestanas; }
    static QVBoxLayout* lista_clientes(VentanaPrincipal& w) { return w._lista_clientes; }
    static QVBoxLayout* lista_prestamos(VentanaPrincipal& w) { return w._lista_prestamos; }
    static QVBoxLayout* lista_tickets(VentanaPrincipal& w) { return w._lista_tickets; }
    static QLabel* caja(VentanaPrincipal& w) { return w._caja; }
    static QLabel* limite(VentanaPrincipal& w) { return w._limite; }
    static QLabel* cerrado(VentanaPrincipal& w) { return w._cerrado; }
    static QPushButton* nuevo_prestamo(VentanaPrincipal& w) { return w._boton_nuevo_prestamo; }
    static TarjetaClic* tarjeta_cliente(VentanaPrincipal& w, const modelos::Cliente& c) {
        return w._tarjeta_cliente(c);
    }
    static void corregir(VentanaPrincipal& w, std::int64_t prestamo_id) { w._corregir(prestamo_id); }
};

}  // namespace tarvelinco::ventana_principal
