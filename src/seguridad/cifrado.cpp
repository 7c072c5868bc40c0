/*
 * Seals data with AES-256-GCM in envelopes laid out as magic, nonce, ciphertext and tag, and
 * derives the keys for them from one master key. cifrar and descifrar handle a whole envelope in
 * memory. For large ones, Comprobacion checks the tag over ciphertext fed in pieces, while Lectura
 * decrypts a range and checks no tag, so its output is authenticated only if a Comprobacion over
 * the same envelope has finished without throwing. Llaves::desde splits the master key by HKDF,
 * and the master key itself is stored wrapped by a Protector.
 */
#include "seguridad/cifrado.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "plataforma/archivos.h"

namespace tarvelinco::cifrado {

namespace {

void llenar_aleatorio(std::uint8_t* destino, std::size_t n) {
    // A failure has to stop here: going on would use a nonce or key that is not random.
    if (RAND_bytes(destino, static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
}
// A wrapped master key is a few dozen bytes; anything much larger is not one.
constexpr std::uintmax_t MAXIMO_ARCHIVO_LLAVE = 64 * 1024;

// The "info" of each derived key. Every stored value depends on them: they never change.
const std::string ETIQUETA_DATOS = "tarvelinco/datos/v1";
const std::string ETIQUETA_HMAC = "tarvelinco/hmac/v1";
const std::string ETIQUETA_TICKETS = "tarvelinco/tickets/v1";
// A change to the length of this value stops the build.
static_assert(_ENTROPIA_DPAPI.size() == 27);

// Library failures are plain runtime_error, which keeps them apart from ErrorCifrado, the error
// for a wrong key or altered data.
[[noreturn]] void fallo_openssl(const char* que) { throw std::runtime_error(std::string("AES-GCM: ") + que); }

using Contexto = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Contexto nuevo_contexto() {
    Contexto ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) fallo_openssl("ctx");
    return ctx;
}

// OpenSSL gets the key as a bare pointer and reads 32 bytes from it, so a shorter one would be
// read past its end.
void exigir_llave(const Bytes& llave) {
    if (llave.size() != LARGO_LLAVE) throw std::invalid_argument("la llave debe tener 32 bytes");
}

// EVP lengths are int; a larger size is refused here instead of turning negative in the cast.
int entero(std::size_t n) {
    if (n > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("AES-GCM: datos demasiado grandes");
    return static_cast<int>(n);
}

Bytes de_texto(std::string_view t) { return Bytes(t.begin(), t.end()); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valido(const Bytes& b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const unsigned c = b[i];
        std::size_t n;
        unsigned minimo, cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could encode nothing but overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
            minimo = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
            minimo = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
            minimo = 0x10000;
        } else
            return false;
        // `i` is below the size, so the subtraction cannot wrap; a sequence cut off at the end is
        // refused before its missing bytes are read.
        if (b.size() - i - 1 < n) return false;
        // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82 and ends as
        // 0x20AC.
        for (std::size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // E0 80 80 decodes to 0, below the minimum 0x800 for three bytes, and ED A0 80 to the
        // surrogate 0xD800; both are refused.
        if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// AES-256-GCM decryption under `llave` and the envelope's nonce, with `aad` fed first.
void iniciar_descifrado(EVP_CIPHER_CTX* ctx, const Bytes& llave, const std::uint8_t* nonce,
                        const Bytes& aad) {
    if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, llave.data(), nonce) != 1)
        fallo_openssl("init");
    // A null output pointer is how EVP tells associated data from ciphertext. Empty `aad` is
    // skipped, which gives the same tag as feeding none.
    int n = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), entero(aad.size())) != 1)
        fallo_openssl("aad");
}

}  // namespace

// Every call draws a new nonce, so equal data gives different envelopes; repeating a nonce under
// one key would break GCM. `aad` is authenticated but not stored, so descifrar must be given the
// same bytes again.
Bytes cifrar(const Bytes& llave, const Bytes& datos, const Bytes& aad) {
    exigir_llave(llave);
    Bytes sobre(MAGIA.size() + NONCE + datos.size() + TAG);
    std::copy(MAGIA.begin(), MAGIA.end(), sobre.begin());
    std::uint8_t* nonce = sobre.data() + MAGIA.size();
    llenar_aleatorio(nonce, NONCE);
    std::uint8_t* cifrado = nonce + NONCE;

    Contexto ctx = nuevo_contexto();
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, llave.data(), nonce) != 1)
        fallo_openssl("init");
    int n = 0;
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), entero(aad.size())) != 1)
        fallo_openssl("aad");
    int escrito = 0;
    if (!datos.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), cifrado, &n, datos.data(), entero(datos.size())) != 1)
            fallo_openssl("update");
        escrito = n;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), cifrado + escrito, &n) != 1) fallo_openssl("final");
    // GCM adds no padding, so ciphertext and plaintext have the same length. The place of the tag,
    // here and in descifrar, relies on that.
    if (static_cast<std::size_t>(escrito + n) != datos.size()) fallo_openssl("longitud");
    // The tag exists only after the final step, so it is fetched last.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG), cifrado + datos.size()) !=
        1)
        fallo_openssl("tag");
    return sobre;
}

Bytes descifrar(const Bytes& llave, const Bytes& blob, const Bytes& aad) {
    // The length check also keeps the subtraction for `largo` below from wrapping. An envelope of
    // exactly the minimum size passes and holds empty data, whose tag is still checked.
    if (blob.size() < MAGIA.size() + NONCE + TAG || !std::equal(MAGIA.begin(), MAGIA.end(), blob.begin()))
        throw ErrorCifrado("formato");
    exigir_llave(llave);
    const std::uint8_t* nonce = blob.data() + MAGIA.size();
    const std::uint8_t* cifrado = nonce + NONCE;
    const std::size_t largo = blob.size() - MAGIA.size() - NONCE - TAG;
    // Copied because the control call that sets the tag takes a non-const pointer.
    Bytes tag(cifrado + largo, cifrado + largo + TAG);

    Contexto ctx = nuevo_contexto();
    iniciar_descifrado(ctx.get(), llave, nonce, aad);
    int n = 0;
    Bytes claro(largo);
    int escrito = 0;
    if (largo != 0) {
        if (EVP_DecryptUpdate(ctx.get(), claro.data(), &n, cifrado, entero(largo)) != 1)
            fallo_openssl("update");
        escrito = n;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG), tag.data()) != 1)
        fallo_openssl("tag");
    // Only the final step checks the tag; its failure is the authentication failure.
    if (EVP_DecryptFinal_ex(ctx.get(), claro.data() + escrito, &n) != 1) {
        // These bytes failed authentication, so they are wiped and never reach the caller.
        OPENSSL_cleanse(claro.data(), claro.size());
        throw ErrorCifrado("llave o datos");
    }
    return claro;
}

Comprobacion::Comprobacion(const Bytes& llave, const std::uint8_t* nonce, const Bytes& aad)
    : _ctx(nuevo_contexto()) {
    exigir_llave(llave);
    iniciar_descifrado(_ctx.get(), llave, nonce, aad);
}

Comprobacion::~Comprobacion() = default;

// Pieces must arrive in envelope order but may have any length, as the context carries a partly
// filled block over to the next call. Nothing is known about the data until terminar returns.
void Comprobacion::parte(const std::uint8_t* cifrado, std::size_t n) {
    // Decrypted into a small buffer that is wiped at once: only the tag computation is wanted.
    std::uint8_t claro[4096];
    while (n > 0) {
        // GCM writes as many bytes as it reads, so a piece no larger than the buffer cannot
        // overrun it.
        const std::size_t trozo = std::min(n, sizeof claro);
        int escrito = 0;
        if (EVP_DecryptUpdate(_ctx.get(), claro, &escrito, cifrado, static_cast<int>(trozo)) != 1) {
            OPENSSL_cleanse(claro, sizeof claro);
            fallo_openssl("update");
        }
        cifrado += trozo;
        n -= trozo;
    }
    OPENSSL_cleanse(claro, sizeof claro);
}

// Called once, after the last part; reads TAG bytes from `tag` and throws ErrorCifrado when they
// do not match what was fed in.
void Comprobacion::terminar(const std::uint8_t* tag) {
    std::uint8_t copia[TAG];
    std::copy(tag, tag + TAG, copia);
    if (EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG), copia) != 1)
        fallo_openssl("tag");
    std::uint8_t resto[16];
    int n = 0;
    const bool ok = EVP_DecryptFinal_ex(_ctx.get(), resto, &n) == 1;
    OPENSSL_cleanse(resto, sizeof resto);
    if (!ok) throw ErrorCifrado("llave o datos");
}

// GCM encrypts in counter mode, so plain AES-256-CTR with the same key and nonce yields the same
// plaintext and can start anywhere, at the price of no tag check.
Lectura::Lectura(const Bytes& llave, const std::uint8_t* nonce) : _ctx(nuevo_contexto()) {
    exigir_llave(llave);
    std::copy(nonce, nonce + NONCE, _nonce);
    // The key is set once; each read only sets its starting counter.
    if (EVP_DecryptInit_ex(_ctx.get(), EVP_aes_256_ctr(), nullptr, llave.data(), nullptr) != 1)
        fallo_openssl("init");
}

Lectura::~Lectura() = default;

void Lectura::descifrar(std::uint64_t desde, const std::uint8_t* cifrado, std::uint8_t* claro,
                        std::size_t n) {
    // With a 12-byte nonce GCM counts in the last 4 bytes from nonce || 1, which seals the tag,
    // so plaintext block i is masked by the counter block nonce || (i + 2). The counter must not
    // wrap within the envelope, which GCM itself forbids (at most 2^32 - 2 blocks).
    constexpr std::uint64_t BLOQUE = 16;
    // For `desde` = 100 this gives block 6 and 4 bytes to skip, so the counter starts at 8.
    const std::uint64_t bloque = desde / BLOQUE;
    const auto salto = static_cast<int>(desde % BLOQUE);
    // The last term is at least the number of counter steps after the first block, whatever
    // `salto` is, so the last counter used stays within 32 bits.
    if (bloque + 2 + (n + BLOQUE) / BLOQUE > 0xFFFFFFFFull)
        throw std::length_error("AES-GCM: fuera del sobre");
    std::uint8_t contador[BLOQUE];
    std::copy(_nonce, _nonce + NONCE, contador);
    const auto primero = static_cast<std::uint32_t>(bloque + 2);
    // GCM's counter is big-endian: 8 is written as 00 00 00 08.
    for (int i = 0; i < 4; ++i) contador[NONCE + i] = static_cast<std::uint8_t>(primero >> (8 * (3 - i)));
    // Null cipher and key keep those set by the constructor. Only the counter is replaced, which
    // also drops any half-used block, so reads may come in any order.
    if (EVP_DecryptInit_ex(_ctx.get(), nullptr, nullptr, nullptr, contador) != 1) fallo_openssl("init");
    int escrito = 0;
    if (salto > 0) {
        // Counter mode is a stream: the bytes of the first block before `desde` are passed over.
        std::uint8_t relleno[BLOQUE] = {};
        // Zeros go in and bare keystream comes out in the same buffer, which is why it is wiped.
        const bool ok = EVP_DecryptUpdate(_ctx.get(), relleno, &escrito, relleno, salto) == 1;
        OPENSSL_cleanse(relleno, sizeof relleno);
        if (!ok) fallo_openssl("update");
    }
    while (n > 0) {
        // Pieces of 1 MiB keep the length within int; the context continues the counter from one
        // to the next.
        const std::size_t trozo = std::min<std::size_t>(n, 1 << 20);
        if (EVP_DecryptUpdate(_ctx.get(), claro, &escrito, cifrado, static_cast<int>(trozo)) != 1)
            fallo_openssl("update");
        claro += trozo;
        cifrado += trozo;
        n -= trozo;
    }
}

Bytes cifrar_texto(const Bytes& llave, const std::string& texto, const std::string& aad) {
    return cifrar(llave, de_texto(texto), de_texto(aad));
}

// Authentication comes first, so ErrorValor here means the envelope was intact but its content is
// not text, while ErrorCifrado means a wrong key, `aad` or envelope.
std::string descifrar_texto(const Bytes& llave, const Bytes& blob, const std::string& aad) {
    const Bytes claro = descifrar(llave, blob, de_texto(aad));
    if (!utf8_valido(claro)) throw ErrorValor("texto cifrado que no es UTF-8");
    return std::string(claro.begin(), claro.end());
}

// Deterministic: the same master key and `info` give the same key, so derived keys need not be
// stored. No salt is passed, which HKDF treats as a salt of zeros.
Bytes hkdf(const Bytes& maestra, const Bytes& info) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          &EVP_KDF_free);
    if (!kdf) throw std::runtime_error("HKDF: fetch");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  &EVP_KDF_CTX_free);
    if (!ctx) throw std::runtime_error("HKDF: ctx");
    // A writable array because the parameter takes a non-const pointer; the length 0 passed with
    // it makes OpenSSL measure the string itself.
    char digesto[] = "SHA256";
    static unsigned char vacio = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digesto, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, maestra.empty() ? &vacio : const_cast<std::uint8_t*>(maestra.data()),
            maestra.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, info.empty() ? &vacio : const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end()};
    Bytes salida(LARGO_LLAVE);
    if (EVP_KDF_derive(ctx.get(), salida.data(), salida.size(), params) != 1)
        throw std::runtime_error("HKDF: derive");
    return salida;
}

// One key per purpose, so that data sealed under one cannot be opened or signed with another. A
// master key of the wrong length is reported as ErrorCifrado, not as the invalid_argument of
// exigir_llave.
Llaves Llaves::desde(const Bytes& maestra) {
    if (maestra.size() != LARGO_LLAVE) throw ErrorCifrado("llave maestra");
    Llaves ll;
    ll._maestra = maestra;
    ll._datos = hkdf(maestra, de_texto(ETIQUETA_DATOS));
    ll._hmac = hkdf(maestra, de_texto(ETIQUETA_HMAC));
    ll._tickets = hkdf(maestra, de_texto(ETIQUETA_TICKETS));
    return ll;
}

Llaves::~Llaves() {
    for (Bytes* b : {&_maestra, &_datos, &_hmac, &_tickets}) OPENSSL_cleanse(b->data(), b->size());
}

// Prints a fixed text, so streaming the object into a log shows no key.
std::ostream& operator<<(std::ostream& os, const Llaves&) { return os << "Llaves(***)"; }

Bytes aleatorios(std::size_t n) {
    Bytes b(n);
    llenar_aleatorio(b.data(), n);
    return b;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again. The size stays as it was.
void borrar(Bytes& b) noexcept {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

void borrar(std::string& s) noexcept {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

Bytes nueva_maestra() { return aleatorios(LARGO_LLAVE); }

// Only the protector's output is written; the bare master key never goes to disk here.
void guardar_maestra(const std::filesystem::path& ruta, const Bytes& maestra, const Protector& protector) {
    const Bytes envuelta = protector.proteger(maestra);
    archivos::escribir_atomico(ruta, envuelta);
}

Bytes cargar_maestra(const std::filesystem::path& ruta, const Protector& protector) {
    Bytes envuelta;
    try {
        envuelta = archivos::leer(ruta, MAXIMO_ARCHIVO_LLAVE);
    } catch (const ErrorValor&) {
        // A file that leer refuses with ErrorValor is reported like a key that cannot be
        // unwrapped, with the cause nested inside. Other errors pass through unchanged.
        std::throw_with_nested(ErrorCifrado("DPAPI"));
    }
    // The length of the result is not checked here; Llaves::desde does that.
    return protector.desproteger(envuelta);
}

}  // namespace tarvelinco::cifrado
