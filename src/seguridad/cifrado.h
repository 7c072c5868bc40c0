#pragma once
// The envelope (AES-256-GCM behind the magic "TLK1"), the key set derived from the master key,
// and the master key file wrapped by a per-user protector.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/errores.h"

struct evp_cipher_ctx_st;

namespace tarvelinco::cifrado {

inline constexpr std::string_view MAGIA = "TLK1";
inline constexpr std::size_t NONCE = 12;
inline constexpr std::size_t TAG = 16;
inline constexpr std::size_t LARGO_LLAVE = 32;

// Data that cannot be opened; what() is the short reason ("formato", "llave o datos", "DPAPI",
// "llave maestra", …), never anything secret.
struct ErrorCifrado : std::runtime_error {
    explicit ErrorCifrado(const std::string& motivo) : std::runtime_error(motivo) {}
};

// MAGIA, a fresh 12-byte nonce, the ciphertext and its 16-byte tag; `aad` is bound, not stored.
// Keys must be 32 bytes (std::invalid_argument otherwise).
Bytes cifrar(const Bytes& llave, const Bytes& datos, const Bytes& aad = {});
// "formato" when `blob` is shorter than 32 bytes or lacks MAGIA; "llave o datos" when the tag
// does not verify.
Bytes descifrar(const Bytes& llave, const Bytes& blob, const Bytes& aad = {});
Bytes cifrar_texto(const Bytes& llave, const std::string& texto, const std::string& aad);
// As descifrar; a plaintext that is not valid UTF-8 raises ErrorValor.
std::string descifrar_texto(const Bytes& llave, const Bytes& blob, const std::string& aad);

// An envelope too large to hold, taken a piece at a time: `Comprobacion` checks its tag over
// the ciphertext fed to it in order, keeping no plaintext; `Lectura` then decrypts any range of
// that ciphertext from any offset (AES-GCM is counter mode underneath). A Lectura must only be
// given ciphertext whose tag was checked, and that nobody else can have changed since.
class Comprobacion {
public:
    // `nonce` is the envelope's NONCE bytes; keys must be 32 bytes (std::invalid_argument).
    Comprobacion(const Bytes& llave, const std::uint8_t* nonce, const Bytes& aad);
    ~Comprobacion();
    Comprobacion(const Comprobacion&) = delete;
    Comprobacion& operator=(const Comprobacion&) = delete;
    void parte(const std::uint8_t* cifrado, std::size_t n);
    // ErrorCifrado("llave o datos") unless the TAG bytes at `tag` seal every piece given.
    void terminar(const std::uint8_t* tag);

private:
    std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> _ctx;
};

class Lectura {
public:
    Lectura(const Bytes& llave, const std::uint8_t* nonce);
    ~Lectura();
    Lectura(const Lectura&) = delete;
    Lectura& operator=(const Lectura&) = delete;
    // The `n` plaintext bytes at offset `desde` of the plaintext, from the ciphertext bytes at
    // the same offset.
    void descifrar(std::uint64_t desde, const std::uint8_t* cifrado, std::uint8_t* claro, std::size_t n);

private:
    std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> _ctx;
    std::uint8_t _nonce[NONCE];
};

// HKDF-SHA256 without salt, 32 bytes of output. Internal to the key derivations of the program.
Bytes hkdf(const Bytes& maestra, const Bytes& info);
// n bytes from the operating system's secure random generator.
Bytes aleatorios(std::size_t n);

// Overwrites a secret in place, so that it does not linger in memory once freed.
void borrar(Bytes& b) noexcept;
void borrar(std::string& s) noexcept;
// Wipes the secret it refers to when the scope ends, on every path.
template <class T>
struct Borrado {
    T& valor;
    ~Borrado() { borrar(valor); }
};
template <class T>
Borrado(T&) -> Borrado<T>;

// The key set of one installation. Its keys are wiped when it dies; it prints only as
// "Llaves(***)".
class Llaves {
public:
    // "llave maestra" unless `maestra` has exactly 32 bytes.
    static Llaves desde(const Bytes& maestra);
    Llaves(const Llaves&) = default;
    Llaves& operator=(const Llaves&) = default;
    ~Llaves();

    const Bytes& maestra() const { return _maestra; }
    const Bytes& datos() const { return _datos; }
    const Bytes& hmac() const { return _hmac; }
    const Bytes& tickets() const { return _tickets; }

private:
    Llaves() = default;
    Bytes _maestra, _datos, _hmac, _tickets;
};
std::ostream& operator<<(std::ostream& os, const Llaves&);

// Wraps the master key so that only this user opens it again.
class Protector {
public:
    virtual ~Protector() = default;
    virtual Bytes proteger(const Bytes& datos) const = 0;
    // Any failure to unwrap raises ErrorCifrado("DPAPI").
    virtual Bytes desproteger(const Bytes& blob) const = 0;
};

// The second secret mixed into every wrap of the master key (27 ASCII bytes). Key files
// depend on it: it never changes.
inline constexpr std::string_view _ENTROPIA_DPAPI = "Tarvelinco llave maestra v1";

// 32 fresh random bytes.
Bytes nueva_maestra();
// Wraps first, then replaces `ruta` durably through its ".tmp" sibling.
void guardar_maestra(const std::filesystem::path& ruta, const Bytes& maestra, const Protector& protector);
// A missing or unreadable file raises std::system_error; bytes that do not unwrap raise
// ErrorCifrado("DPAPI").
Bytes cargar_maestra(const std::filesystem::path& ruta, const Protector& protector);

}  // namespace tarvelinco::cifrado
