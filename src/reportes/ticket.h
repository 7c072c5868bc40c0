#pragma once
// Fortnight receipts: the content of a fortnight and its verification code, the encrypted
// receipt files with their register, the catch-up of closed fortnights, the check of a printed
// receipt, and the receipt shown as a PDF document built in memory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errores.h"
#include "core/quincena.h"
#include "datos/auditoria.h"
#include "probable.h"

namespace tarvelinco::servicio {
class Servicio;
}

namespace tarvelinco::ticket {

// ======== Content and verification code

// The canonical text of a content: compact JSON, keys sorted, only the escapes JSON requires,
// UTF-8. One content has exactly one such text.
Bytes canonico(const nlohmann::json& contenido);

// The content of one fortnight as it stands now, without `codigo`. Asks the service for the
// movements, then the clock, then the balance at the fortnight's end.
// This content is a stored format: a printed receipt verifies only while this builds again what
// was issued. Changing a key or a value's form here needs `Tickets::verificar` to read the old
// form too, and the receipt kept in tests/reportes/muestras/ must still verify.
nlohmann::json construir(servicio::Servicio& serv, const quincena::Periodo& periodo, bool final);

// The 12-character code of a content, computed without its `codigo` key.
std::string codigo_verificacion(const Bytes& llave_hmac, const nlohmann::json& contenido);

// ======== Receipt store

// Largest receipt file that is opened, in bytes.
inline constexpr std::uintmax_t MAX_TLK = 5000000;

// One row of the register, newest folio first in `Tickets::lista`.
struct FilaTicket {
    std::string folio;
    std::string inicio;  // ISO dates
    std::string fin;
    std::string codigo;
    std::int64_t final;  // 1 final, 0 partial
    bool operator==(const FilaTicket&) const = default;
};

class Tickets {
public:
    // `carpeta` is the receipts folder; it is created when the first receipt is written.
    Tickets(servicio::Servicio& serv, std::filesystem::path carpeta);

    const std::filesystem::path carpeta;

    // One line of the service's audit trail, for what is done with a receipt outside the store
    // (printed, exported). Never throws.
    void auditar(std::string_view evento, const auditoria::Campos& campos = {}) noexcept;
    // The service's cash PIN check, for the actions on a receipt that ask it (the export):
    // raises what the service raises.
    void verificar_pin_caja(const std::string& pin);

    // Issues the receipt of a fortnight (chain check, content, code, file, register row, audit
    // line) and returns the content with its code. RegistroAlterado while the chain is broken.
    nlohmann::json generar(const quincena::Periodo& periodo, bool final);
    // A stored receipt, decrypted. ErrorValor("folio"), std::system_error, ErrorCifrado
    // ("tamano", "formato", "llave o datos") or ErrorValor for a plaintext that is not JSON.
    nlohmann::json leer(const std::string& folio) const;
    std::vector<FilaTicket> lista();
    // Final receipts of every closed fortnight after the latest final one (or since the
    // installation); returns their folios, oldest first.
    std::vector<std::string> generar_pendientes();
    // The partial receipt of the fortnight in course; its final receipt instead when one
    // exists and the fortnight has not changed since.
    nlohmann::json generar_actual();
    // Whether a printed receipt (folio and code as typed) matches what is stored and what the
    // movements say now. Never raises for a bad folio or an unreadable receipt file.
    bool verificar(const std::string& folio, const std::string& codigo);

private:
    TARVELINCO_PROBABLE(Tickets);

    servicio::Servicio& _serv;

    // The file of a folio "Q-YYYY-NN"; anything else raises ErrorValor("folio").
    std::filesystem::path _ruta(const std::string& folio) const;
    // generar without the chain check, for callers that have just checked it.
    nlohmann::json _emitir(const quincena::Periodo& periodo, bool final);
    // The register rows whose signature verifies and whose dates are their folio's fortnight,
    // by folio, as the service checks them (the first other row is audited once per service).
    std::map<std::string, FilaTicket> _filas();
    // Whether a stored content's movements and amount lent are what the movements say now.
    bool _sin_cambios(const nlohmann::json& guardado);
};

// ======== PDF

// The PDF document of one receipt content map. Never touches the disk. Without a password
// (absent or empty) equal maps give byte-identical documents; with one, the document is
// encrypted with AES-256 and opens only with that password; a password holding U+0000 is
// refused with ErrorValor. A map missing a key or holding a date that is not ISO text is
// refused with the error of the failing read.
Bytes pdf_bytes(const nlohmann::json& contenido, const std::optional<std::string>& contrasena = std::nullopt);

// Money text of the receipt: U+2212 before a negative amount; with `signo`, "+" before the
// others (zero included).
std::string pesos(std::int64_t c, bool signo = false);

}  // namespace tarvelinco::ticket
