// The receipt store: encrypted receipt files, their register rows, the daily catch-up of closed
// fortnights and the check of a printed receipt.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <regex>
#include <system_error>
#include <utility>

#include "core/tiempo.h"
#include "datos/servicio.h"
#include "plataforma/archivos.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "seguridad/integridad.h"

namespace tarvelinco::ticket {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// "Q-", four digits, "-", two digits; always matched against the whole text.
const std::regex _FOLIO_RE{"Q-[0-9]{4}-[0-9]{2}"};

Bytes bytes_de(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The white space a typed folio or code may carry: the Unicode White_Space characters and the
// four ASCII separators U+001C to U+001F.
bool es_espacio(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); }

// Calls f(start, length, is_space) for each character; a byte that does not decode stays as
// it is and is not white space.
template <class F>
void por_caracter(const std::string& s, F&& f) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        const std::int32_t inicio = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        f(static_cast<std::size_t>(inicio), static_cast<std::size_t>(i - inicio), c >= 0 && es_espacio(c));
    }
}

// The alphabet of folios and codes is ASCII: only ASCII letters are upper-cased, so no other
// character can turn into one of it.
std::string mayusculas(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string normalizar_folio(const std::string& folio) {
    std::size_t desde = std::string::npos, hasta = 0;
    por_caracter(folio, [&](std::size_t i, std::size_t largo, bool espacio) {
        if (espacio) return;
        if (desde == std::string::npos) desde = i;
        hasta = i + largo;
    });
    // Trimmed first, so a pasted folio padded with blanks still counts; no folio is longer
    // than this, and the cap keeps the pattern off long text.
    if (desde == std::string::npos || hasta - desde > 64) return {};
    return mayusculas(folio.substr(desde, hasta - desde));
}

std::string normalizar_codigo(const std::string& codigo) {
    std::string s;
    por_caracter(codigo, [&](std::size_t i, std::size_t largo, bool espacio) {
        if (!espacio) s.append(codigo, i, largo);
    });
    return mayusculas(std::move(s));
}

bool folio_valido(const std::string& folio) {
    return folio.size() == 9 && std::regex_match(folio, _FOLIO_RE);
}

std::string firma_fila(const integridad::Firmante& f, const std::string& folio, const std::string& codigo,
                       std::int64_t final) {
    return f.firmar({std::string(servicio::ETIQUETA_TICKET), folio, codigo, final});
}

}  // namespace

Tickets::Tickets(servicio::Servicio& serv, fs::path carpeta) : carpeta(std::move(carpeta)), _serv(serv) {}

void Tickets::auditar(std::string_view evento, const auditoria::Campos& campos) noexcept {
    _serv.auditar(evento, campos);
}

void Tickets::verificar_pin_caja(const std::string& pin) { _serv.verificar_pin_caja(pin); }

fs::path Tickets::_ruta(const std::string& folio) const {
    if (!folio_valido(folio)) throw ErrorValor("folio");
    return carpeta / (folio + ".tlk");
}

nlohmann::json Tickets::generar(const quincena::Periodo& periodo, bool final) {
    if (!_serv.verificar_cadena()) throw servicio::RegistroAlterado();
    return _emitir(periodo, final);
}

nlohmann::json Tickets::_emitir(const quincena::Periodo& periodo, bool final) {
    json contenido = construir(_serv, periodo, final);
    const std::string codigo = codigo_verificacion(_serv._ll.hmac(), contenido);
    contenido["codigo"] = codigo;
    const std::string folio = periodo.folio();

    fs::create_directories(carpeta);
    const Bytes sobre = cifrado::cifrar(_serv._ll.tickets(), canonico(contenido), bytes_de(folio));
    const fs::path ruta = _ruta(folio);
    archivos::escribir_atomico(ruta, sobre, archivos::hermano(ruta, ".tmp"));

    const std::int64_t bandera = final ? 1 : 0;
    const std::string creado = contenido["generado"].get<std::string>();
    const std::string hmac = firma_fila(_serv._firmante, folio, codigo, bandera);
    // The dates are rewritten too: a sound row keeps the same ones, and a row whose unsigned
    // dates were edited comes back whole.
    _serv._tx([&](db::Conexion&) {
        _serv._escribir(
            "INSERT INTO tickets (folio, inicio, fin, codigo, final, creado, hmac) "
            "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(folio) DO UPDATE SET "
            "inicio = excluded.inicio, fin = excluded.fin, "
            "codigo = excluded.codigo, final = excluded.final, creado = excluded.creado, "
            "hmac = excluded.hmac",
            {folio, tiempo::iso_fecha(periodo.inicio), tiempo::iso_fecha(periodo.fin), codigo, bandera,
             creado, hmac});
    });
    _serv.auditar("ticket", {{"folio", folio}, {"final", bandera}});
    return contenido;
}

nlohmann::json Tickets::leer(const std::string& folio) const {
    const fs::path ruta = _ruta(folio);
    Bytes sobre;
    try {
        sobre = archivos::leer(ruta, MAX_TLK);
    } catch (const ErrorValor&) {
        throw cifrado::ErrorCifrado("tamano");  // larger than MAX_TLK: not even decrypted
    }
    const Bytes claro = cifrado::descifrar(_serv._ll.tickets(), sobre, bytes_de(folio));
    json contenido = json::parse(claro.begin(), claro.end(), nullptr, false);
    if (contenido.is_discarded() || !contenido.is_object()) throw ErrorValor("ticket");
    return contenido;
}

std::map<std::string, FilaTicket> Tickets::_filas() {
    // The service checks the rows, with every other signed kind of record.
    std::map<std::string, FilaTicket> filas;
    for (const auto& [folio, f] : _serv._filas_tickets())
        filas.emplace(folio, FilaTicket{folio, f.texto("inicio"), f.texto("fin"), f.texto("codigo"),
                                        f.entero("final")});
    return filas;
}

std::vector<FilaTicket> Tickets::lista() {
    std::vector<FilaTicket> filas;
    const auto validas = _filas();
    for (auto it = validas.rbegin(); it != validas.rend(); ++it) filas.push_back(it->second);
    return filas;
}

std::vector<std::string> Tickets::generar_pendientes() {
    const tiempo::Fecha hoy = tiempo::fecha_de(_serv.ahora());
    std::optional<quincena::Periodo> ultimo;
    for (const auto& [folio, fila] : _filas())
        if (fila.final == 1) ultimo = quincena::periodo_del_folio(folio);  // folios ascend with time
    const tiempo::Fecha desde = _serv.instalado_en();

    std::vector<std::string> folios;
    const auto periodos = quincena::periodos_por_generar(ultimo, hoy, desde);
    if (periodos.empty()) return folios;
    // Nothing else writes movements between these receipts, so one walk of the chain vouches
    // for all of them.
    if (!_serv.verificar_cadena()) throw servicio::RegistroAlterado();
    for (const auto& p : periodos) {
        _emitir(p, true);
        folios.push_back(p.folio());
    }
    return folios;
}

nlohmann::json Tickets::generar_actual() {
    const auto periodo = quincena::periodo_de(tiempo::fecha_de(_serv.ahora()));
    const std::string folio = periodo.folio();
    const auto filas = _filas();
    const auto fila = filas.find(folio);
    if (fila != filas.end() && fila->second.final == 1) {
        // A final receipt of the fortnight in course: the clock was put back into a closed
        // fortnight, or the final was issued under a clock set ahead. While the fortnight is
        // as the final shows it, the final is returned untouched and its printed code keeps
        // verifying; once it has changed, the partial replaces it, so the catch-up issues the
        // final again when the fortnight ends.
        if (!_serv.verificar_cadena()) throw servicio::RegistroAlterado();
        json guardado = leer(folio);
        if (_sin_cambios(guardado)) return guardado;
        return _emitir(periodo, false);
    }
    return generar(periodo, false);
}

bool Tickets::verificar(const std::string& folio_tecleado, const std::string& codigo_tecleado) {
    const std::string folio = normalizar_folio(folio_tecleado);
    const std::string codigo = normalizar_codigo(codigo_tecleado);
    if (!folio_valido(folio)) return false;

    json guardado;
    try {
        guardado = leer(folio);
    } catch (const std::system_error&) {
        return false;
    } catch (const cifrado::ErrorCifrado&) {
        return false;
    } catch (const ErrorValor&) {
        return false;
    }

    const auto c = guardado.find("codigo");
    if (c == guardado.end() || !c->is_string() || c->get<std::string>() != codigo) return false;
    if (codigo_verificacion(_serv._ll.hmac(), guardado) != codigo) return false;

    // The code verified under our key, so the content is one this program wrote.
    return _sin_cambios(guardado);
}

bool Tickets::_sin_cambios(const json& guardado) {
    const auto inicio = guardado.find("inicio");
    const auto final = guardado.find("final");
    if (inicio == guardado.end() || !inicio->is_string() || final == guardado.end() || !final->is_boolean())
        return false;
    const auto periodo = quincena::periodo_de(tiempo::parsear_iso_fecha(inicio->get<std::string>()));
    const json ahora = construir(_serv, periodo, final->get<bool>());
    return ahora["movimientos"] == guardado.value("movimientos", json()) &&
           ahora["tomado"] == guardado.value("tomado", json());
}

}  // namespace tarvelinco::ticket
