#pragma once
// Secrets typed into fields (PINs, passwords) taken as UTF-8 without leaving copies behind:
// QString::toStdString goes through a QByteArray that is freed unwiped.

#include <QStringView>

#include <string>

class QLineEdit;

namespace tarvelinco::secreto {

// The Unicode code points of `texto`, a surrogate pair counted once and an unpaired surrogate
// as one (what toUcs4().size() gives), read in place: toUcs4 would leave a UTF-32 copy of a
// secret behind, freed unwiped.
qsizetype puntos_de_codigo(QStringView texto);

// Writes `texto` as UTF-8 straight into `destino` (wiped first, so a buffer it gives up holds
// nothing). The bytes are those of toStdString, an unpaired surrogate as '?'.
void utf8_en(QStringView texto, std::string& destino);

// The text of a secret field as UTF-8, wiped when it dies. It can be neither copied nor moved,
// so its bytes exist in this one buffer only.
class Texto {
public:
    explicit Texto(const QLineEdit* campo);
    explicit Texto(QStringView texto);
    ~Texto();
    Texto(const Texto&) = delete;
    Texto& operator=(const Texto&) = delete;

    const std::string& operator*() const { return _s; }
    const std::string* operator->() const { return &_s; }

private:
    std::string _s;
};

}  // namespace tarvelinco::secreto
