#include "seguridad/integridad.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "core/hex.h"

namespace tarvelinco::integridad {

// Every stored chain starts from these values; changing either breaks every installation.
const std::string INICIO(64, '0');

namespace {

const std::string ETIQUETA_MOVIMIENTO = "MOV";
constexpr const char* ALFABETO = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

[[noreturn]] void fallo_openssl(const char* que) {
    throw std::runtime_error(std::string("HMAC-SHA256: ") + que);
}

// An HMAC-SHA256 computation fed piece by piece.
class Hmac {
public:
    explicit Hmac(const Bytes& llave) {
        std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                              &EVP_MAC_free);
        if (!mac) fallo_openssl("fetch");
        _ctx.reset(EVP_MAC_CTX_new(mac.get()));
        if (!_ctx) fallo_openssl("ctx");
        char digesto[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digesto, 0),
                                     OSSL_PARAM_construct_end()};
        // A zero-length key is legal for HMAC; hand OpenSSL a valid pointer anyway.
        static const unsigned char vacia = 0;
        if (EVP_MAC_init(_ctx.get(), llave.empty() ? &vacia : llave.data(), llave.size(), params) != 1)
            fallo_openssl("init");
    }
    // Back to the state just after the key was set, for the next message under it.
    void reiniciar() {
        if (EVP_MAC_init(_ctx.get(), nullptr, 0, nullptr) != 1) fallo_openssl("init");
    }
    void alimentar(const std::uint8_t* datos, std::size_t n) {
        if (n != 0 && EVP_MAC_update(_ctx.get(), datos, n) != 1) fallo_openssl("update");
    }
    std::array<std::uint8_t, 32> terminar() {
        std::array<std::uint8_t, 32> d{};
        std::size_t n = 0;
        if (EVP_MAC_final(_ctx.get(), d.data(), &n, d.size()) != 1 || n != d.size()) fallo_openssl("final");
        return d;
    }

private:
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> _ctx{nullptr, &EVP_MAC_CTX_free};
};

// Constant-time equality of a stored text with a fresh signature; other lengths differ.
bool iguales(const std::string& guardada, const std::string& esperada) {
    if (guardada.size() != esperada.size()) return false;
    return CRYPTO_memcmp(guardada.data(), esperada.data(), esperada.size()) == 0;
}

}  // namespace

// ---- Firmante

// The parts of one signature are short (a row of the chain is about 200 bytes in nine parts, each
// after its length): they are gathered here and handed to OpenSSL in one call, where each call
// goes through four layers of its interfaces before the digest sees a byte (measured: those
// layers were a tenth of the chain check's time when each part went on its own).
struct Firmante::Estado {
    Hmac hmac;
    std::array<std::uint8_t, 1024> tampon{};
    std::size_t lleno = 0;

    void alimentar(const std::uint8_t* datos, std::size_t n) {
        if (n > tampon.size() - lleno) {
            vaciar();
            if (n >= tampon.size()) {
                hmac.alimentar(datos, n);
                return;
            }
        }
        std::copy(datos, datos + n, tampon.data() + lleno);
        lleno += n;
    }
    void vaciar() {
        hmac.alimentar(tampon.data(), lleno);
        lleno = 0;
    }
};

Firmante::Firmante(const Bytes& llave) : _estado(new Estado{Hmac(llave)}) {}

Firmante::~Firmante() { delete _estado; }

void Firmante::empezar() const {
    _estado->lleno = 0;
    _estado->hmac.reiniciar();
}

void Firmante::parte(std::string_view b) const {
    std::uint8_t largo[8];
    std::uint64_t n = b.size();
    for (int i = 7; i >= 0; --i) {
        largo[i] = static_cast<std::uint8_t>(n & 0xFF);
        n >>= 8;
    }
    _estado->alimentar(largo, sizeof largo);
    _estado->alimentar(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

void Firmante::parte(std::int64_t n) const {
    char texto[24];
    const auto r = std::to_chars(texto, texto + sizeof texto, n);
    parte(std::string_view(texto, static_cast<std::size_t>(r.ptr - texto)));
}

void Firmante::parte_hex(const std::uint8_t* datos, std::size_t n) const {
    static constexpr char DIGITOS[] = "0123456789abcdef";
    std::uint8_t largo[8];
    std::uint64_t m = static_cast<std::uint64_t>(n) * 2;
    for (int i = 7; i >= 0; --i) {
        largo[i] = static_cast<std::uint8_t>(m & 0xFF);
        m >>= 8;
    }
    _estado->alimentar(largo, sizeof largo);
    std::uint8_t tramo[256];
    while (n > 0) {
        const std::size_t k = std::min(n, sizeof tramo / 2);
        for (std::size_t i = 0; i < k; ++i) {
            tramo[2 * i] = static_cast<std::uint8_t>(DIGITOS[datos[i] >> 4]);
            tramo[2 * i + 1] = static_cast<std::uint8_t>(DIGITOS[datos[i] & 0xF]);
        }
        _estado->alimentar(tramo, 2 * k);
        datos += k;
        n -= k;
    }
}

void Firmante::terminar(char (&hex)[64]) const {
    static constexpr char DIGITOS[] = "0123456789abcdef";
    _estado->vaciar();
    const auto d = _estado->hmac.terminar();
    for (std::size_t i = 0; i < d.size(); ++i) {
        hex[2 * i] = DIGITOS[d[i] >> 4];
        hex[2 * i + 1] = DIGITOS[d[i] & 0xF];
    }
}

std::string Firmante::firmar(const Partes& partes) const {
    empezar();
    for (const Parte& p : partes) {
        if (const auto* t = std::get_if<std::string>(&p))
            parte(*t);
        else if (const auto* n = std::get_if<std::int64_t>(&p))
            parte(*n);
        else {
            const Bytes& b = std::get<Bytes>(p);
            parte(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
    }
    char hex[64];
    terminar(hex);
    return std::string(hex, sizeof hex);
}

bool Firmante::coincide(const std::optional<std::string>& firma, const Partes& partes) const {
    if (!firma) return false;
    return iguales(*firma, firmar(partes));
}

std::string Firmante::eslabon(const std::string& anterior, const Partes& datos) const {
    Partes todo;
    todo.reserve(datos.size() + 2);
    todo.emplace_back(ETIQUETA_MOVIMIENTO);
    todo.emplace_back(anterior);
    todo.insert(todo.end(), datos.begin(), datos.end());
    return firmar(todo);
}

// ---- Recorrido

Recorrido::Recorrido(const Firmante& f) : _f(f) { std::copy(INICIO.begin(), INICIO.end(), _anterior); }

Recorrido::Recorrido(const Firmante& f, std::string_view anterior) : Recorrido(f) {
    if (anterior.size() != sizeof _anterior)
        _ok = false;
    else
        std::copy(anterior.begin(), anterior.end(), _anterior);
}

void Recorrido::empezar_fila() {
    _f.empezar();
    _f.parte(ETIQUETA_MOVIMIENTO);
    _f.parte(std::string_view(_anterior, sizeof _anterior));
}

bool Recorrido::cerrar_fila(std::optional<std::string_view> guardado) {
    char esperado[64];
    _f.terminar(esperado);
    const std::string_view g = guardado.value_or(std::string_view());
    if (!_ok || g.size() != sizeof esperado || CRYPTO_memcmp(g.data(), esperado, sizeof esperado) != 0) {
        _ok = false;
        return false;
    }
    std::copy(g.begin(), g.end(), _anterior);
    ++_cuenta;
    return true;
}

ResultadoCadena Recorrido::resultado() const {
    return {_ok, std::string(_anterior, sizeof _anterior), _cuenta};
}

ResultadoCadena Recorrido::unir(const std::vector<ResultadoCadena>& partes) {
    // A part counts only while every row before it matched: then it began from the link the
    // whole walk would have held there. The first part that stops ends the walk.
    ResultadoCadena total{true, INICIO, 0};
    for (const ResultadoCadena& p : partes) {
        total.cuenta += p.cuenta;
        total.ultimo = p.ultimo;
        if (!p.ok) {
            total.ok = false;
            break;
        }
    }
    return total;
}

// ---- Free functions: a key set up for one use

std::string firmar(const Bytes& llave, const Partes& partes) { return Firmante(llave).firmar(partes); }

bool coincide(const Bytes& llave, const std::optional<std::string>& firma, const Partes& partes) {
    if (!firma) return false;
    return Firmante(llave).coincide(firma, partes);
}

std::string eslabon(const Bytes& llave, const std::string& anterior, const Partes& datos) {
    return Firmante(llave).eslabon(anterior, datos);
}

ResultadoCadena verificar_cadena(const Bytes& llave, const FuenteCadena& siguiente) {
    const Firmante f(llave);
    Recorrido r(f);
    while (auto fila = siguiente()) {
        r.empezar_fila();
        for (const Parte& p : fila->first) {
            if (const auto* t = std::get_if<std::string>(&p))
                f.parte(*t);
            else if (const auto* n = std::get_if<std::int64_t>(&p))
                f.parte(*n);
            else
                f.parte(std::string_view(reinterpret_cast<const char*>(std::get<Bytes>(p).data()),
                                         std::get<Bytes>(p).size()));
        }
        const auto& g = fila->second;
        if (!r.cerrar_fila(g ? std::optional<std::string_view>(*g) : std::nullopt)) break;
    }
    return r.resultado();
}

std::string codigo_legible(const Bytes& llave, const Bytes& contenido, int largo) {
    Hmac h(llave);
    h.alimentar(contenido.data(), contenido.size());
    std::array<std::uint8_t, 32> n = h.terminar();  // big-endian 256-bit integer
    std::string codigo;
    for (int i = 0; i < largo; ++i) {
        codigo.push_back(ALFABETO[n[31] & 0x1F]);
        // n >>= 5 over the whole big-endian number.
        for (int j = 31; j >= 0; --j) {
            const unsigned alto = j > 0 ? n[j - 1] : 0u;
            n[j] = static_cast<std::uint8_t>((n[j] >> 5) | ((alto << 3) & 0xFF));
        }
    }
    return codigo;
}

}  // namespace tarvelinco::integridad
