#pragma once
// The command line's own answers, the usage and the version: given before the program creates,
// locks or writes anything. Every other argument is left to the start and to QApplication, so
// Qt's own options (-platform, -style, -display…) keep working.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelinco::opciones {

// The usage, in Spanish, ending in a newline. "--reinicio" is the program's own and not listed.
std::string ayuda();
// "Tarve Linco <version>" and a newline; the version is the project's.
std::string version();
// The text that the first of "--help", "-h", "--version" and "-v" in `args` asks for (whole,
// case-sensitive arguments), or nothing when none of them is there.
std::optional<std::string> respuesta(std::span<const std::string_view> args);

}  // namespace tarvelinco::opciones
