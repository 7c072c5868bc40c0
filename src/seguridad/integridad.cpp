#include "seguridad/integridad.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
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
        std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(
            EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
        if (!mac) fallo_openssl("fetch");
        ctx_.reset(EVP_MAC_CTX_new(mac.get()));
        if (!ctx_) fallo_openssl("ctx");
        char digesto[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digesto, 0),
            OSSL_PARAM_construct_end()};
        // A zero-length key is legal for HMAC; hand OpenSSL a valid pointer anyway.
        static const unsigned char vacia = 0;
        if (EVP_MAC_init(ctx_.get(), llave.empty() ? &vacia : llave.data(), llave.size(), params) != 1)
            fallo_openssl("init");
    }
    void alimentar(const std::uint8_t* datos, std::size_t n) {
        if (n != 0 && EVP_MAC_update(ctx_.get(), datos, n) != 1) fallo_openssl("update");
    }
    std::array<std::uint8_t, 32> terminar() {
        std::array<std::uint8_t, 32> d{};
        std::size_t n = 0;
        if (EVP_MAC_final(ctx_.get(), d.data(), &n, d.size()) != 1 || n != d.size())
            fallo_openssl("final");
        return d;
    }

private:
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx_{nullptr, &EVP_MAC_CTX_free};
};

std::string bytes_de(const Parte& p) {
    if (const auto* t = std::get_if<std::string>(&p)) return *t;
    if (const auto* n = std::get_if<std::int64_t>(&p)) return std::to_string(*n);
    const Bytes& b = std::get<Bytes>(p);
    return std::string(b.begin(), b.end());
}


// Constant-time equality of a stored text with a fresh signature; other lengths differ.
bool iguales(const std::string& guardada, const std::string& esperada) {
    if (guardada.size() != esperada.size()) return false;
    return CRYPTO_memcmp(guardada.data(), esperada.data(), esperada.size()) == 0;
}

}  // namespace

std::string firmar(const Bytes& llave, const Partes& partes) {
    Hmac h(llave);
    for (const Parte& p : partes) {
        const std::string b = bytes_de(p);
        std::uint8_t largo[8];
        std::uint64_t n = b.size();
        for (int i = 7; i >= 0; --i) {
            largo[i] = static_cast<std::uint8_t>(n & 0xFF);
            n >>= 8;
        }
        h.alimentar(largo, sizeof largo);
        h.alimentar(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    }
    const auto digesto = h.terminar();
    return hex::a_hex(digesto.data(), digesto.size());
}

bool coincide(const Bytes& llave, const std::optional<std::string>& firma, const Partes& partes) {
    if (!firma) return false;
    return iguales(*firma, firmar(llave, partes));
}

std::string eslabon(const Bytes& llave, const std::string& anterior, const Partes& datos) {
    Partes todo;
    todo.reserve(datos.size() + 2);
    todo.emplace_back(ETIQUETA_MOVIMIENTO);
    todo.emplace_back(anterior);
    todo.insert(todo.end(), datos.begin(), datos.end());
    return firmar(llave, todo);
}

ResultadoCadena verificar_cadena(const Bytes& llave, const FuenteCadena& siguiente) {
    ResultadoCadena r{true, INICIO, 0};
    while (auto fila = siguiente()) {
        const std::string guardado = fila->second.value_or(std::string());
        if (!iguales(guardado, eslabon(llave, r.ultimo, fila->first))) {
            r.ok = false;
            return r;
        }
        r.ultimo = guardado;
        ++r.cuenta;
    }
    return r;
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
