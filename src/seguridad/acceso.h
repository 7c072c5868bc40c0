#pragma once
// Salted scrypt records of the PINs and the recovery password, the backup key derived from a
// password, and the lock-out after repeated wrong entries. Pure: the time is always passed in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errores.h"
#include "core/tiempo.h"

namespace tarvelinco::acceso {

inline constexpr std::uint64_t SCRYPT_N = 32768;
inline constexpr std::uint32_t SCRYPT_R = 8;
inline constexpr std::uint32_t SCRYPT_P = 1;
inline constexpr std::size_t SAL = 16;
inline constexpr std::uint64_t _MAXMEM = 67108864;  // 128 · r · N · 2
inline constexpr int FALLOS_MAX = 5;
inline constexpr std::chrono::minutes TIEMPO_BLOQUEO{5};

// scrypt (RFC 7914) of the UTF-8 bytes of `secreto`. Callers use the module's parameters; the
// others exist to check the call against published vectors.
Bytes scrypt(const std::string& secreto, const Bytes& sal, std::size_t largo = 32, std::uint64_t n = SCRYPT_N,
             std::uint32_t r = SCRYPT_R, std::uint32_t p = SCRYPT_P);

// {"sal": 32 hex digits, "hash": 64 hex digits}, lower case, with a fresh salt.
nlohmann::json hash_secreto(const std::string& secreto);
// False for a wrong secret and for any malformed record; never throws for the record.
bool verificar_secreto(const std::string& secreto, const nlohmann::json& registro);
// The 32-byte backup key of a password and a salt.
Bytes derivar_llave(const std::string& secreto, const Bytes& sal);

// Entry is locked; `segundos` are the whole seconds left, rounded up past an exact second.
struct PinBloqueado : std::runtime_error {
    explicit PinBloqueado(std::int64_t segundos);
    std::int64_t segundos;
};

// Wrong entries in a row, shared by the two PINs and the recovery password.
struct EstadoIntentos {
    int fallos = 0;
    std::optional<tiempo::Momento> bloqueado_hasta;

    // Raises PinBloqueado while a lock runs at `ahora`.
    void revisar(tiempo::Momento ahora) const;
    EstadoIntentos tras_fallo(tiempo::Momento ahora) const;
    static EstadoIntentos tras_acierto() { return {}; }
    bool operator==(const EstadoIntentos&) const = default;
};

}  // namespace tarvelinco::acceso
