#pragma once
// The local audit trail: one short filtered line per event, kept in memory and, with a path,
// appended with a time stamp to a file that rotates by size.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvelinco::auditoria {

using ValorAuditoria = std::variant<std::int64_t, std::string>;  // named value of an event
using Campos = std::vector<std::pair<std::string, ValorAuditoria>>;

constexpr std::uintmax_t LIMITE_BYTES = 1000000;  // rotation size of the file
constexpr int ANTERIORES = 4;                     // older files kept: ".1" … ".4"
constexpr std::size_t MAX_LINEA = 300;            // characters of a line, after filtering

// The line for an event: name and name=value pairs, characters outside the safe set removed,
// cut to MAX_LINEA characters.
std::string linea(std::string_view evento, const Campos& campos);

class Auditor {
public:
    // With a path, opens that file for appending at once (std::filesystem::filesystem_error
    // when it cannot); without one the sink keeps lines in memory only.
    explicit Auditor(std::optional<std::filesystem::path> ruta = std::nullopt);
    ~Auditor();
    Auditor(const Auditor&) = delete;
    Auditor& operator=(const Auditor&) = delete;

    void operator()(std::string_view evento, const Campos& campos = {}) noexcept;  // never throws
    const std::vector<std::string>& lineas() const;  // every line written, in memory
    const std::string& canal() const;                // "tarvelinco.auditoria.<n>"
    void cerrar() noexcept;                          // later lines stay in memory only

private:
    struct Archivo;
    std::string _canal;
    std::vector<std::string> _eventos;
    std::unique_ptr<Archivo> _archivo;
};

}  // namespace tarvelinco::auditoria
