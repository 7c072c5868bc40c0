// The client dialog over the configured service.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/vistas/dialogo_aviso.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"

namespace tarvelinco::dialogo_aviso {
namespace {

using prueba::pulsar;

class Aviso : public prueba::FixtureUi {
protected:
    modelos::Cliente guardado(std::int64_t id) { return s().cliente(id).value(); }
};

// `n` times the text `pieza`.
QString veces(const QString& pieza, int n) { return pieza.repeated(n); }

TEST_F(Aviso, NuevoCliente) {
    DialogoAviso d(nullptr, s());
    d.show();
    EXPECT_EQ(d.windowTitle(), "Clientes");
    EXPECT_EQ(d.minimumWidth(), 460);
    QStringList etiquetas;
    for (auto* l : d.findChildren<QLabel*>()) etiquetas << l->objectName() + ":" + l->text();
    EXPECT_EQ(etiquetas, (QStringList{"subtitulo:+ Nuevo aviso", ":Clientes", ":Falta:", "error:"}));
    EXPECT_TRUE(d.nombre->text().isEmpty());
    EXPECT_TRUE(d.falta->toPlainText().isEmpty());
    EXPECT_EQ(d.falta->height(), 90);
    EXPECT_EQ(d.grupo->checkedId(), 1);
    QStringList botones;
    for (auto* b : d.findChildren<QPushButton*>())
        botones << b->text() + (b->isDefault() || b->autoDefault() ? "*" : "") + "/" + b->property("tipo").toString();
    EXPECT_EQ(botones, (QStringList{"Inicio/opcion", "Intermedio/opcion", "Finalizado/opcion", "Cancelar/",
                                    "Guardar/principal"}));

    // A checked stage stays checked when clicked again.
    d.grupo->button(1)->click();
    EXPECT_EQ(d.grupo->checkedId(), 1);

    pulsar(&d, "Guardar");
    EXPECT_EQ(d.error->text(), "Nombre");
    EXPECT_TRUE(d.isVisible());
    // Enter in the name field presses nothing.
    QTest::keyClicks(d.nombre, "Ofelia Ruiz");
    QTest::keyClick(d.nombre, Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(s().clientes().empty());

    QTest::keyClicks(d.falta, "a");
    QTest::keyClick(d.falta, Qt::Key_Return);
    QTest::keyClick(d.falta, Qt::Key_Return);
    QTest::keyClicks(d.falta, "b");
    d.grupo->button(2)->click();
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const auto clientes = s().clientes();
    ASSERT_EQ(clientes.size(), 1u);
    EXPECT_EQ(clientes[0].nombre, "Ofelia Ruiz");
    EXPECT_EQ(clientes[0].falta, "a b");  // line breaks stored as one space
    EXPECT_EQ(clientes[0].etapa, 2);
}

TEST_F(Aviso, EditarUnClienteEnLaEtapaDos) {
    const auto id = s().guardar_cliente("Pablo Mena", "firma del contrato", 2);
    DialogoAviso d(nullptr, s(), guardado(id));
    d.show();
    EXPECT_EQ(d.findChildren<QLabel*>().at(0)->text(), "Pablo Mena");
    EXPECT_EQ(d.nombre->text(), "Pablo Mena");
    EXPECT_EQ(d.falta->toPlainText(), "firma del contrato");
    EXPECT_EQ(d.grupo->checkedId(), 2);
    EXPECT_EQ(d.grupo->checkedButton()->text(), "Intermedio");

    d.nombre->selectAll();
    d.nombre->insert("Pablo Mena Ríos");
    d.grupo->button(3)->click();
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(guardado(id).nombre, "Pablo Mena Ríos");
    EXPECT_EQ(guardado(id).etapa, 3);
    EXPECT_EQ(s().clientes().size(), 1u);
    EXPECT_EQ(d.findChildren<QLabel*>().at(0)->text(), "Pablo Mena");  // the heading keeps the old name
}

TEST_F(Aviso, ElPendienteSeCuentaEnCaracteres) {
    const auto id = s().guardar_cliente("Pablo Mena", "firma", 1);
    DialogoAviso d(nullptr, s(), guardado(id));
    d.show();
    // U+1D11E lies outside the basic plane: two UTF-16 units, one character.
    const QString clave = QString::fromUtf8("\xF0\x9D\x84\x9E");
    d.falta->setPlainText(veces(clave, 201));
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.error->text(), "Falta: máximo 200");
    EXPECT_EQ(guardado(id).falta, "firma");
    d.falta->setPlainText(veces(clave, 200));
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(guardado(id).falta, veces(clave, 200).toStdString());
}

TEST_F(Aviso, ElNombreSeCortaALosSesentaCaracteres) {
    DialogoAviso d(nullptr, s());
    d.show();
    const QString clave = QString::fromUtf8("\xF0\x9D\x84\x9E");
    QTest::keyClicks(d.nombre, veces("a", 61));
    EXPECT_EQ(d.nombre->text(), veces("a", 60));
    d.nombre->clear();
    d.nombre->insert(veces(clave, 61));  // as a paste does
    EXPECT_EQ(d.nombre->text(), veces(clave, 60));
    d.falta->setPlainText("contrato");
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(s().clientes().at(0).nombre, veces(clave, 60).toStdString());
}

TEST_F(Aviso, EscapeOCancelarNoGuardan) {
    const auto id = s().guardar_cliente("Pablo Mena", "firma", 1);
    for (bool escape : {true, false}) {
        DialogoAviso d(nullptr, s(), guardado(id));
        d.show();
        QTest::keyClicks(d.nombre, " otro");
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            pulsar(&d, "Cancelar");
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(guardado(id).nombre, "Pablo Mena");
    }
}

TEST_F(Aviso, UnClienteQueYaNoExisteSeNiega) {
    const auto id = s().guardar_cliente("Pablo Mena", "firma", 1);
    DialogoAviso d(nullptr, s(), guardado(id));
    d.show();
    con().ejecutar("DELETE FROM clientes");
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.error->text(), "Clientes");
    EXPECT_TRUE(d.isVisible());
}

}  // namespace
}  // namespace tarvelinco::dialogo_aviso
