#pragma once
// The command line, read in this one place: the program's own arguments, the usage and the
// version. The usage and the version are given before the program creates, locks or writes
// anything. Every other argument is left to QApplication, so Qt's own options (-platform,
// -style, -display…) keep working.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelinco::opciones {

// Start with only the notification-area icon: the session's autostart entry starts it so.
inline constexpr std::string_view BANDEJA = "--bandeja";
// Started by the program itself after a restore: the lock is waited for while the old
// instance ends, instead of giving up at once.
inline constexpr std::string_view REINICIO = "--reinicio";

// What the program's own arguments ask of a start. Whole, case-sensitive arguments, anywhere
// in the line.
struct Pedido {
    bool en_bandeja = false;
    bool reinicio = false;
};
Pedido pedido(std::span<const std::string_view> args);

// The usage, in Spanish, ending in a newline. REINICIO is the program's own and not listed.
std::string ayuda();
// "Tarve Linco <version>" and a newline; the version is the project's.
std::string version();
// The text that the first of "--help", "-h", "--version" and "-v" in `args` asks for (whole,
// case-sensitive arguments), or nothing when none of them is there.
std::optional<std::string> respuesta(std::span<const std::string_view> args);

}  // namespace tarvelinco::opciones
