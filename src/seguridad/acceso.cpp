/*
 * Turns secrets into scrypt hashes, compares them with stored records and works out the lock after
 * repeated failures. hash_secreto and verificar_secreto both call scrypt with its default
 * parameters, and a record holds just salt and hash, so changing a default makes existing records
 * stop matching. EstadoIntentos is kept apart from the hashing: tras_fallo returns the next state,
 * and the caller has to store it and call revisar before checking a secret.
 */
#include "seguridad/acceso.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "core/hex.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::acceso {

namespace {

std::optional<Bytes> entrada_hex(const nlohmann::json& registro, const char* clave) {
    const auto it = registro.find(clave);
    if (it == registro.end() || !it->is_string()) return std::nullopt;
    return hex::de_hex(it->get_ref<const std::string&>());
}

}  // namespace

Bytes scrypt(const std::string& secreto, const Bytes& sal, std::size_t largo, std::uint64_t n,
             std::uint32_t r, std::uint32_t p) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr),
                                                          &EVP_KDF_free);
    if (!kdf) throw std::runtime_error("scrypt: fetch");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  &EVP_KDF_CTX_free);
    if (!ctx) throw std::runtime_error("scrypt: ctx");
    // data() of an empty container may be null, so an empty secret or salt is passed as this byte
    // with length 0.
    static char vacio = 0;
    // A local copy, because OSSL_PARAM takes a non-const pointer. The defaults need about 128 · 8
    // · 32768 = 33554432 bytes, half this limit; parameters that need more make the derivation
    // fail.
    std::uint64_t maxmem = _MAXMEM;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          secreto.empty() ? &vacio : const_cast<char*>(secreto.data()),
                                          secreto.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT,
            sal.empty() ? &vacio : reinterpret_cast<char*>(const_cast<std::uint8_t*>(sal.data())),
            sal.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end()};
    Bytes salida(largo);
    if (EVP_KDF_derive(ctx.get(), salida.data(), salida.size(), params) != 1) {
        cifrado::borrar(salida);  // whatever part of a key was written
        throw std::runtime_error("scrypt: derive");
    }
    return salida;
}

nlohmann::json hash_secreto(const std::string& secreto) {
    const Bytes sal = cifrado::aleatorios(SAL);
    Bytes hash = scrypt(secreto, sal);
    cifrado::Borrado borrado{hash};
    return {{"sal", hex::a_hex(sal)}, {"hash", hex::a_hex(hash)}};
}

bool verificar_secreto(const std::string& secreto, const nlohmann::json& registro) {
    if (!registro.is_object()) return false;
    const std::optional<Bytes> sal = entrada_hex(registro, "sal");
    if (!sal) return false;
    const std::optional<Bytes> hash = entrada_hex(registro, "hash");
    if (!hash) return false;
    Bytes calculado = scrypt(secreto, *sal);
    cifrado::Borrado borrado{calculado};
    // Sizes are compared first, because CRYPTO_memcmp reads calculado.size() bytes from both
    // sides. Its running time does not depend on where the first difference lies.
    return hash->size() == calculado.size() &&
           CRYPTO_memcmp(hash->data(), calculado.data(), calculado.size()) == 0;
}

// The same computation as a record's hash: with an equal secret and salt the key would equal the
// stored hash, so the key needs a salt of its own.
Bytes derivar_llave(const std::string& secreto, const Bytes& sal) { return scrypt(secreto, sal); }

PinBloqueado::PinBloqueado(std::int64_t s)
    : std::runtime_error("Bloqueado " + std::to_string(s) + " s"), segundos(s) {}

void EstadoIntentos::revisar(tiempo::Momento ahora) const {
    // The lock is over at exactly `bloqueado_hasta`, not one tick later.
    if (!bloqueado_hasta || !(ahora < *bloqueado_hasta)) return;
    const auto resta = *bloqueado_hasta - ahora;  // microseconds, positive
    // The cast truncates, so 4.2 s left is reported as 5 and exactly 300 s as 301; a running lock
    // never shows 0.
    throw PinBloqueado(std::chrono::duration_cast<std::chrono::seconds>(resta).count() + 1);
}

// With 4 failures behind it, the next makes n = 5 and returns a five-minute lock with the count
// back at 0, so five new tries follow the lock. Below that the result carries no lock, so a
// failure recorded during a lock would lift it.
EstadoIntentos EstadoIntentos::tras_fallo(tiempo::Momento ahora) const {
    const int n = fallos + 1;
    if (n >= FALLOS_MAX) return {0, ahora + TIEMPO_BLOQUEO};
    return {n, std::nullopt};
}

}  // namespace tarvelinco::acceso
