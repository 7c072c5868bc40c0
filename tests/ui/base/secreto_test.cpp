#include "ui/base/secreto.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

namespace tarvelinco::secreto {
namespace {

TEST(Secreto, ElTextoDelCampoEnUtf8ComoLoDaQt) {
    const QString casos[] = {
        QString(),
        "1234",
        "ñandú!",
        QString::fromUtf8("🦙 clave"),
        QString(QChar(0xD800)) + "x",  // an unpaired surrogate
        QString(200, u'é'),
    };
    for (const QString& c : casos) {
        QLineEdit campo;
        campo.setText(c);
        EXPECT_EQ(*Texto(&campo), c.toStdString()) << c.toStdString();
        std::string destino = "un secreto anterior, largo y en el montón";
        utf8_en(c, destino);
        EXPECT_EQ(destino, c.toStdString());
    }
}

TEST(Secreto, PuntosDeCodigoSinCopiarElTexto) {
    const QChar alto(0xD83E), bajo(0xDD99);  // the two halves of U+1F999
    const struct {
        QString texto;
        qsizetype puntos;
    } casos[] = {
        {QString(), 0},
        {"1234", 4},
        {"ñandú!", 6},
        {QString::fromUtf8("🦙"), 1},
        {QString::fromUtf8("🦙🦙🦙🦙🦙"), 5},  // 10 UTF-16 units
        {QString::fromUtf8("a🦙b🦙"), 4},
        {QString(alto), 1},                                  // a high half at the end
        {QString(alto) + "x", 2},                            // a high half before a letter
        {QString(bajo) + QString(alto), 2},                  // the halves the wrong way round
        {QString(alto) + QString(alto) + QString(bajo), 2},  // the second high half pairs
    };
    for (const auto& c : casos) {
        EXPECT_EQ(puntos_de_codigo(c.texto), c.puntos) << c.texto.toStdString();
        EXPECT_EQ(puntos_de_codigo(c.texto), c.texto.toUcs4().size()) << "as Qt counts them";
    }
}

TEST(Secreto, NoQuedaNadaDelTextoAlMorir) {
    // A PIN fits in the string's own storage, which outlives the object here to be looked at.
    QLineEdit campo;
    campo.setText("739152");
    alignas(Texto) unsigned char lugar[sizeof(Texto)];
    auto* t = new (lugar) Texto(&campo);
    ASSERT_EQ(**t, "739152");
    t->~Texto();
    const std::string resto(reinterpret_cast<const char*>(lugar), sizeof lugar);
    EXPECT_EQ(resto.find("739152"), std::string::npos);
    EXPECT_EQ(resto.find("7391"), std::string::npos);
}

}  // namespace
}  // namespace tarvelinco::secreto
