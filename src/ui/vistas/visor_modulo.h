#pragma once
// The receipt viewer, its printing and its export live in a module of their own, with what only
// they need (QtPdf, QtPrintSupport, the PDF writer over libqpdf and its TLS stack): a start never
// shows a receipt, so it loads none of them. The module is opened the first time a receipt is
// shown and stays open for the rest of the run; everything else it calls is the program's own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace tarvelinco::ticket {
class Tickets;
}

namespace tarvelinco::visor_modulo {

inline constexpr const char* ARCHIVO = "libtarvelinco_visor.so";
// The module's one entry, visor_ticket::crear under a name the loader finds.
inline constexpr const char* ENTRADA = "tarvelinco_visor_crear";
using Entrada = QDialog* (*)(QWidget* parent, ticket::Tickets& tickets, const std::string& folio);

// Where the module is looked for, in this order: beside the executable (a build folder), then
// `modulos`, the program's own library folder, under the prefix the executable's folder stands
// in (an absolute `modulos` as it is).
std::vector<std::filesystem::path> lugares(const std::filesystem::path& carpeta_programa,
                                           const std::filesystem::path& modulos);

// The entry of the first of `lugares` that holds a module which opens with every symbol it
// needs. std::runtime_error, with the loader's reasons, when none does.
Entrada abrir(const std::vector<std::filesystem::path>& lugares);

// visor_ticket::crear through the module, opened on the first call (a failed opening is tried
// again on the next). Raises what the viewer raises.
std::unique_ptr<QDialog> crear(QWidget* parent, ticket::Tickets& tickets, const std::string& folio);

}  // namespace tarvelinco::visor_modulo
