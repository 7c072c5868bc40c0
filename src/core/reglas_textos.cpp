// Typed amounts, free texts, name keys, PINs and the people list.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>

#include "core/errores.h"
#include "core/reglas.h"

namespace tarvelinco::reglas {

namespace {

// Decodes the code point at s[i] and moves i past it; absent for what strict UTF-8 refuses:
// overlong forms, surrogates, anything above U+10FFFF, a sequence cut short.
std::optional<char32_t> siguiente(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t c, minimo;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, c = b0 & 0x1F, minimo = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, c = b0 & 0x0F, minimo = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, c = b0 & 0x07, minimo = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

std::optional<std::u32string> decodificar(std::string_view s) {
    std::u32string salida;
    salida.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = siguiente(s, i);
        if (!c) return std::nullopt;
        salida.push_back(*c);
    }
    return salida;
}

// The number of code points of strict UTF-8, counted in place (no decoded copy).
std::optional<std::size_t> puntos_de_codigo(std::string_view s) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!siguiente(s, i)) return std::nullopt;
        ++n;
    }
    return n;
}

// The white space that is collapsed and trimmed (zero-width characters are not part of it).
bool es_espacio(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u32string colapsar(const std::u32string& t) {
    std::u32string salida;
    bool pendiente = false;
    for (const char32_t c : t) {
        if (es_espacio(c)) {
            pendiente = !salida.empty();
            continue;
        }
        if (pendiente) salida.push_back(U' ');
        pendiente = false;
        salida.push_back(c);
    }
    return salida;
}

std::u32string_view recortar(std::u32string_view t) {
    while (!t.empty() && es_espacio(t.front())) t.remove_prefix(1);
    while (!t.empty() && es_espacio(t.back())) t.remove_suffix(1);
    return t;
}

// Longer texts than this are refused as too long before they reach ICU's 32-bit lengths.
constexpr std::size_t LARGO_TRATABLE = std::size_t{1} << 26;

icu::UnicodeString a_icu(const std::u32string& t) {
    icu::UnicodeString u;
    for (const char32_t c : t) u.append(static_cast<UChar32>(c));
    return u;
}

std::string a_utf8(const icu::UnicodeString& u) {
    std::string salida;
    u.toUTF8String(salida);
    return salida;
}

icu::UnicodeString normalizar(const icu::Normalizer2* (*instancia)(UErrorCode&),
                              const icu::UnicodeString& u) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = instancia(err);
    icu::UnicodeString salida;
    if (U_SUCCESS(err)) salida = n->normalize(u, err);
    if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU: ") + u_errorName(err));
    return salida;
}

bool es_categoria_c(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED: return true;
        default: return false;
    }
}

bool solo_digitos(std::u32string_view t) {
    if (t.empty()) return false;
    for (const char32_t c : t)
        if (c < U'0' || c > U'9') return false;
    return true;
}

// The whole text against MONTO_RE: 1 to 3 digits then ",ddd" groups, or digits alone.
bool forma_de_monto(std::u32string_view t) {
    if (solo_digitos(t)) return true;
    const std::size_t coma = t.find(U',');
    if (coma == 0 || coma > 3 || !solo_digitos(t.substr(0, coma))) return false;
    std::u32string_view resto = t.substr(coma);
    while (!resto.empty()) {
        if (resto.size() < 4 || resto[0] != U',' || !solo_digitos(resto.substr(1, 3))) return false;
        resto.remove_prefix(4);
    }
    return true;
}

}  // namespace

// ---- Money as text

std::int64_t parsear_monto(std::string_view texto) {
    const ReglaRota invalido("monto_invalido", "Monto");
    const auto cp = decodificar(texto);
    if (!cp) throw invalido;
    std::u32string_view t = recortar(*cp);
    if (!t.empty() && t.front() == U'$') t = recortar(t.substr(1));
    if (!forma_de_monto(t)) throw invalido;
    std::int64_t pesos = 0;
    for (const char32_t c : t) {
        if (c == U',') continue;
        // Saturate: the range checks that follow refuse INT64_MAX as too large.
        if (__builtin_mul_overflow(pesos, 10, &pesos) ||
            __builtin_add_overflow(pesos, static_cast<std::int64_t>(c - U'0'), &pesos))
            return INT64_MAX;
    }
    return pesos;
}

// ---- Texts, names, PINs and the people list

std::string limpiar_texto(std::string_view texto, std::int64_t maximo, const std::string& campo) {
    const auto cp = decodificar(texto);
    if (!cp) throw ReglaRota("texto_invalido", campo);
    const std::u32string colapsado = colapsar(*cp);
    if (colapsado.size() > LARGO_TRATABLE) throw ReglaRota("texto_invalido", campo);
    const icu::UnicodeString t = normalizar(icu::Normalizer2::getNFCInstance, a_icu(colapsado));
    const std::int64_t largo = t.countChar32();
    if (largo < 1 || largo > maximo) throw ReglaRota("texto_invalido", campo);
    for (int32_t i = 0; i < t.length(); i = t.moveIndex32(i, 1))
        if (es_categoria_c(t.char32At(i))) throw ReglaRota("texto_invalido", campo);
    return a_utf8(t);
}

std::string clave_nombre(std::string_view nombre) {
    const auto cp = decodificar(nombre);
    if (!cp) throw ErrorValor("nombre que no es UTF-8 válido");
    const std::u32string colapsado = colapsar(*cp);
    if (colapsado.size() > LARGO_TRATABLE) throw ErrorValor("nombre demasiado largo");
    icu::UnicodeString plegado = a_icu(colapsado);
    plegado.foldCase(U_FOLD_CASE_DEFAULT);  // full folding: "ß" → "ss"
    const icu::UnicodeString d = normalizar(icu::Normalizer2::getNFKDInstance, plegado);
    icu::UnicodeString clave;
    for (int32_t i = 0; i < d.length(); i = d.moveIndex32(i, 1)) {
        const UChar32 c = d.char32At(i);
        if (u_getCombiningClass(c) == 0) clave.append(c);
    }
    return a_utf8(clave);
}

std::string validar_nombre(std::string_view nombre) { return limpiar_texto(nombre, NOMBRE_MAX, "Nombre"); }

std::string validar_falta(std::string_view texto) { return limpiar_texto(texto, FALTA_MAX, "Falta:"); }

std::int64_t validar_etapa(std::int64_t etapa) {
    if (!ETAPAS.contains(etapa)) throw ReglaRota("etapa_invalida", "Etapa");
    return etapa;
}

// The checks of the two secret validators read the text in place: no copy of a secret is
// made on the way (only the accepted value handed back, which its caller owns).
void comprobar_pin(std::string_view pin) {
    // The whole text, nothing trimmed: "1234\n" is not a PIN.
    bool valido =
        static_cast<std::int64_t>(pin.size()) >= PIN_MIN && static_cast<std::int64_t>(pin.size()) <= PIN_MAX;
    for (const char c : pin) valido = valido && c >= '0' && c <= '9';
    if (!valido) throw ReglaRota("pin_invalido", "PIN de 4 a 8 dígitos");
}

std::string validar_pin(std::string_view pin) {
    comprobar_pin(pin);
    return std::string(pin);
}

void validar_pines(std::string_view pin_acceso, std::string_view pin_caja) {
    comprobar_pin(pin_acceso);
    comprobar_pin(pin_caja);
    if (pin_acceso == pin_caja) throw ReglaRota("pines_iguales", "El PIN de caja debe ser distinto");
}

void comprobar_recuperacion(std::string_view contrasena) {
    const auto n = puntos_de_codigo(contrasena);
    if (!n || *n < static_cast<std::size_t>(RECUPERACION_MIN))
        throw ReglaRota("recuperacion_corta", "Contraseña de recuperación");
}

std::string validar_recuperacion(std::string_view contrasena) {
    comprobar_recuperacion(contrasena);
    return std::string(contrasena);
}

std::vector<std::string> validar_lista_personas(const std::vector<std::string>& nombres) {
    std::vector<std::string> limpios;
    limpios.reserve(nombres.size());
    for (const auto& n : nombres) limpios.push_back(validar_nombre(n));
    const auto cuantos = static_cast<std::int64_t>(limpios.size());
    if (cuantos < PERSONAS_MIN || cuantos > PERSONAS_MAX)
        throw ReglaRota("personas_cantidad", "¿Quién puede pedir?");
    std::set<std::string> claves;
    for (const auto& n : limpios)
        if (!claves.insert(clave_nombre(n)).second)
            throw ReglaRota("persona_repetida", "¿Quién puede pedir?");
    return limpios;
}

}  // namespace tarvelinco::reglas
