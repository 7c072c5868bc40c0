#include "ui/base/secreto.h"

#include <QLineEdit>
#include <QStringEncoder>

#include "seguridad/cifrado.h"

namespace tarvelinco::secreto {

void utf8_en(QStringView texto, std::string& destino) {
    // Wiped before it may be given up: a larger resize frees the old buffer as it is.
    destino.resize(destino.capacity());
    cifrado::borrar(destino);
    destino.clear();
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    destino.resize(static_cast<std::size_t>(utf8.requiredSpace(texto.size())));
    const char* fin = utf8.appendToBuffer(destino.data(), texto);
    destino.resize(static_cast<std::size_t>(fin - destino.data()));
}

Texto::Texto(const QLineEdit* campo) : Texto(QStringView(campo->text())) {}

Texto::Texto(QStringView texto) { utf8_en(texto, s_); }

Texto::~Texto() {
    // The whole buffer: the conversion reserved more than the text it left in it.
    s_.resize(s_.capacity());
    cifrado::borrar(s_);
}

}  // namespace tarvelinco::secreto
