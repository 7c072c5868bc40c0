/*
 * Decides whether settings, loans and payments are acceptable, and writes amounts as text. The
 * amount validators take whole pesos, convert them through a_centavos and compare in centavos; a
 * refusal is a thrown ReglaRota, and acceptance returns the value to use. Config runs its checks
 * on construction, so validar_prestamo can rely on its limits. That function combines the clock,
 * the settings and an EstadoCaja snapshot, which it reads but does not update.
 */
#include "core/reglas.h"

namespace tarvelinco::reglas {

bool a_centavos(std::int64_t pesos, std::int64_t& centavos) {
    // On overflow the builtin still stores the wrapped product, so `centavos` means something only
    // when this returns true.
    return !__builtin_mul_overflow(pesos, CENTAVOS, &centavos);
}

namespace {

std::int64_t saldo_de(std::int64_t persona_id, const EstadoCaja& estado) {
    // A person with no entry owes 0.
    const auto it = estado.saldo_por_persona.find(persona_id);
    return it == estado.saldo_por_persona.end() ? 0 : it->second;
}

std::string con_miles(std::uint64_t n) {
    std::string digitos = std::to_string(n);
    std::string salida;
    const std::size_t largo = digitos.size();
    for (std::size_t i = 0; i < largo; ++i) {
        // A comma goes in when the digits still to write are a multiple of three: 1234567 gets one
        // at i = 1 (six left) and i = 4 (three left). Testing i > 0 avoids a leading comma in
        // "123".
        if (i > 0 && (largo - i) % 3 == 0) salida += ',';
        salida += digitos[i];
    }
    return salida;
}

}  // namespace

// ---- Settings and the cash box

Config::Config() : Config(Valores{}) {}

Config::Config(Valores valores) : _v(std::move(valores)) {
    // Called only for its refusal; the returned set is dropped because _v already holds the days.
    validar_dias_abiertos(_v.dias_abiertos);
    validar_limite_diario(_v.limite_diario);
    if (_v.tope_persona < TOPE_MIN || _v.tope_persona > TOPE_MAX)
        throw ReglaRota("tope_invalido", "Tope por persona");
}

bool Config::operator==(const Config& otro) const {
    return _v.dias_abiertos == otro._v.dias_abiertos && _v.limite_diario == otro._v.limite_diario &&
           _v.tope_persona == otro._v.tope_persona;
}

std::int64_t EstadoCaja::disponible() const {
    // A total above the maximum also counts as nothing available. With 3,000,000 centavos lent,
    // 7,000,000 remain.
    if (saldo_pendiente_total >= CAJA_MAXIMA) return 0;
    std::int64_t resto;
    // Only a nonsensical, hugely negative total can overflow; it leaves the most there is.
    if (__builtin_sub_overflow(CAJA_MAXIMA, saldo_pendiente_total, &resto)) return INT64_MAX;
    return resto;
}

// ---- Settings validators

Dias validar_dias(const std::vector<std::int64_t>& dias) {
    Dias conjunto;
    for (const std::int64_t d : dias) {
        // The range is tested on the 64-bit value, before the cast to int, so a huge number cannot
        // be narrowed into a valid weekday.
        if (d < 0 || d > 6) throw ReglaRota("dias_invalidos", "Días que abre");
        conjunto.insert(static_cast<int>(d));
    }
    if (conjunto.empty()) throw ReglaRota("dias_invalidos", "Días que abre");
    return conjunto;
}

std::int64_t validar_limite_diario(std::int64_t n) {
    if (n < LIMITE_DIARIO_MIN || n > LIMITE_DIARIO_MAX)
        throw ReglaRota("limite_invalido", "Préstamos por día");
    return n;
}

std::int64_t validar_tope_pesos(std::int64_t pesos) {
    std::int64_t c;
    // a_centavos must stay first: the || stops there on overflow, before c is compared.
    if (!a_centavos(pesos, c) || c < TOPE_MIN || c > TOPE_MAX)
        throw ReglaRota("tope_invalido", "Tope por persona");
    return c;
}

std::int64_t validar_avisos_por_dia(std::int64_t n) {
    if (!HORAS_AVISO_PRESTAMO.contains(n)) throw ReglaRota("avisos_invalidos", "Avisos por día");
    return n;
}

// ---- Loan, payment and removal decisions

std::int64_t validar_monto(std::int64_t pesos) {
    std::int64_t c;
    if (!a_centavos(pesos, c) || c < MONTO_MIN || c > MONTO_MAX)
        throw ReglaRota("monto_fuera_de_rango", "Monto");
    return c;
}

std::int64_t validar_prestamo(const SolicitudPrestamo& s) {
    if (!esta_abierto(s.ahora, s.config))
        throw ReglaRota("cerrado", "Préstamos cerrados · " + texto_apertura(s.ahora, s.config));
    const std::int64_t monto = validar_monto(s.pesos);
    validar_avisos_por_dia(s.avisos_por_dia);
    if (!s.estado.personas_activas.contains(s.persona_id))
        throw ReglaRota("persona_no_autorizada", "¿Quién?");
    const std::int64_t limite = s.config.limite_diario();
    // The count excludes the loan being asked for: with a limit of 3, a count of 2 passes and 3 is
    // refused.
    if (s.estado.prestamos_hoy >= limite) {
        const std::string n = std::to_string(limite);
        throw ReglaRota("limite_diario", "Límite del día · " + n + " de " + n);
    }
    if (monto > s.estado.disponible()) throw ReglaRota("caja_insuficiente", "Caja disponible");
    // The sum is formed without overflow: a balance near the 64-bit limit still refuses.
    std::int64_t total;
    // Reaching the cap exactly is allowed: with a cap of 5,000 pesos and 4,500 owed, 500 passes
    // and 600 is refused.
    if (__builtin_add_overflow(saldo_de(s.persona_id, s.estado), monto, &total) ||
        total > s.config.tope_persona())
        throw ReglaRota("tope_persona", "Tope de la persona");
    return monto;
}

std::int64_t validar_abono(std::int64_t pesos, std::int64_t saldo) {
    std::int64_t c;
    // `saldo` is in centavos while `pesos` is not: against 15050, a payment of 150 passes (15000)
    // and 151 is refused. A balance of zero or less refuses every payment.
    if (!a_centavos(pesos, c) || c < ABONO_MIN || c > saldo)
        throw ReglaRota("abono_invalido", "¿Cuánto paga?");
    return c;
}

bool puede_dar_de_baja(std::int64_t persona_id, const EstadoCaja& estado) {
    return saldo_de(persona_id, estado) <= 0;
}

// ---- Money as text

std::string formato_pesos(std::int64_t centavos) {
    // Work on the magnitude in unsigned arithmetic so that INT64_MIN cannot overflow.
    const bool negativo = centavos < 0;
    const std::uint64_t magnitud = negativo ? std::uint64_t{0} - static_cast<std::uint64_t>(centavos)
                                            : static_cast<std::uint64_t>(centavos);
    const std::uint64_t pesos = magnitud / CENTAVOS;
    const std::uint64_t resto = magnitud % CENTAVOS;
    std::string texto = negativo ? "$-" : "$";
    texto += con_miles(pesos);
    if (resto == 0) return texto;
    texto += '.';
    // The zero keeps two decimals: -123405 leaves a remainder of 5 and becomes "$-1,234.05".
    if (resto < 10) texto += '0';
    texto += std::to_string(resto);
    return texto;
}

}  // namespace tarvelinco::reglas
