// The viewer module's entry, which the program finds by its name (visor_modulo::ENTRADA).

#include <QDialog>

#include <type_traits>

#include "ui/vistas/visor_modulo.h"
#include "ui/vistas/visor_ticket.h"

extern "C" __attribute__((visibility("default"))) QDialog* tarvelinco_visor_crear(
    QWidget* parent, tarvelinco::ticket::Tickets& tickets, const std::string& folio) {
    return tarvelinco::visor_ticket::crear(parent, tickets, folio).release();
}

static_assert(std::is_same_v<decltype(&tarvelinco_visor_crear), tarvelinco::visor_modulo::Entrada>,
              "the loader calls the entry as it is declared");
