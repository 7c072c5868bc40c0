/*
 * Answers questions about the command line by comparing whole arguments with fixed texts, keeping
 * no state and never rejecting an unknown one. The flags are looked up independently of each
 * other, while the usage and the version compete by position.
 */
#include "ui/control/opciones.h"

#include <algorithm>

#include "constantes.h"

namespace tarvelinco::opciones {

Pedido pedido(std::span<const std::string_view> args) {
    const auto hay = [&](std::string_view opcion) { return std::ranges::find(args, opcion) != args.end(); };
    return {.en_bandeja = hay(BANDEJA), .reinicio = hay(REINICIO)};
}

std::string ayuda() {
    return "Uso: tarvelinco [--bandeja]\n"
           "Préstamos de caja, cobros y tickets quincenales.\n"
           "\n"
           "Opciones:\n"
           "  --bandeja      inicia solo con el icono del área de notificación\n"
           "  -h, --help     muestra esta ayuda y termina\n"
           "  -v, --version  muestra la versión y termina\n"
           "\n"
           "Los demás argumentos pasan a Qt (por ejemplo -platform o -style).\n";
}

std::string version() {
    std::string texto(constantes::NOMBRE_VISIBLE);
    return texto.append(" ").append(TARVELINCO_VERSION).append("\n");
}

std::optional<std::string> respuesta(std::span<const std::string_view> args) {
    // The order of the arguments decides, not that of the tests: "--bandeja -v --help" gives the
    // version, since "-v" is met first.
    for (const std::string_view a : args) {
        if (a == "--help" || a == "-h") return ayuda();
        if (a == "--version" || a == "-v") return version();
    }
    return std::nullopt;
}

}  // namespace tarvelinco::opciones
