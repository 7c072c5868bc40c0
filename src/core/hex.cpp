/*
 * Writes bytes as lower-case hexadecimal text and parses such text back, using one helper for the
 * value of a digit and one for the white space that may separate pairs.
 */
#include "core/hex.h"

namespace tarvelinco::hex {

namespace {

int valor(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool espacio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string a_hex(const std::uint8_t* datos, std::size_t largo) {
    static constexpr char digitos[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * largo);
    for (std::size_t i = 0; i < largo; ++i) {
        s.push_back(digitos[datos[i] >> 4]);
        s.push_back(digitos[datos[i] & 0xF]);
    }
    return s;
}

std::optional<Bytes> de_hex(std::string_view s) {
    Bytes b;
    b.reserve(s.size() / 2);
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && espacio(s[i])) ++i;
        if (i == s.size()) return b;
        // A lone last digit is refused here, which also keeps s[i + 1] inside the text. White
        // space within a pair fails below, since valor(' ') is -1.
        if (i + 1 == s.size()) return std::nullopt;
        const int alto = valor(s[i]), bajo = valor(s[i + 1]);
        if (alto < 0 || bajo < 0) return std::nullopt;
        // "7f" gives 7 * 16 + 15 = 127.
        b.push_back(static_cast<std::uint8_t>(alto * 16 + bajo));
        i += 2;
    }
}

}  // namespace tarvelinco::hex
