#include "ui/base/secreto.h"

#include <QLineEdit>

#include "seguridad/cifrado.h"

namespace tarvelinco::secreto {

namespace {

// Calls `byte` with each UTF-8 byte of `texto`, encoded as QString::toUtf8 does it (an
// unpaired surrogate becomes '?'), so that a secret's bytes do not depend on how it was read.
template <class F>
void codificar(QStringView texto, F&& byte) {
    const qsizetype n = texto.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = texto[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(texto[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), texto[++i].unicode());
        } else if (QChar::isSurrogate(c)) {
            byte('?');
            continue;
        }
        if (c < 0x80) {
            byte(static_cast<char>(c));
        } else if (c < 0x800) {
            byte(static_cast<char>(0xC0 | (c >> 6)));
            byte(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            byte(static_cast<char>(0xE0 | (c >> 12)));
            byte(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            byte(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            byte(static_cast<char>(0xF0 | (c >> 18)));
            byte(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            byte(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            byte(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

}  // namespace

qsizetype puntos_de_codigo(QStringView texto) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < texto.size(); ++i, ++n)
        if (texto[i].isHighSurrogate() && i + 1 < texto.size() && texto[i + 1].isLowSurrogate()) ++i;
    return n;
}

void utf8_en(QStringView texto, std::string& destino) {
    // Wiped before it may be given up: a larger resize frees the old buffer as it is.
    destino.resize(destino.capacity());
    cifrado::borrar(destino);
    destino.clear();
    std::size_t largo = 0;
    codificar(texto, [&](char) { ++largo; });
    destino.resize(largo);
    std::size_t i = 0;
    codificar(texto, [&](char b) { destino[i++] = b; });
}

Texto::Texto(const QLineEdit* campo) : Texto(QStringView(campo->text())) {}

Texto::Texto(QStringView texto) { utf8_en(texto, _s); }

Texto::~Texto() {
    _s.resize(_s.capacity());
    cifrado::borrar(_s);
}

}  // namespace tarvelinco::secreto
