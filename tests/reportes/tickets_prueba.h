#pragma once
// The receipt store's own steps, for its tests and the viewer's.

#include <filesystem>
#include <string>

#include "reportes/ticket.h"

namespace tarvelinco::ticket {

struct TicketsPrueba {
    static std::filesystem::path ruta(const Tickets& t, const std::string& folio) { return t._ruta(folio); }
};

}  // namespace tarvelinco::ticket
