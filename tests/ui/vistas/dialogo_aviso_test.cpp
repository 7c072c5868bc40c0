// The client dialog over the configured service.

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/dialogo_aviso.h"

namespace tarvelinco::dialogo_aviso {
namespace {

using prueba::hijo;
using prueba::pulsar;

class Aviso : public prueba::FixtureUi {
protected:
    // Reads the client from the service again rather than from the dialog. value() throws when the
    // id is not stored, which fails the test.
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
    // Each label as name:text, in the order of the children, so one added, moved or renamed shows
    // up in a single comparison. "error:" is empty until a save is refused.
    for (auto* l : d.findChildren<QLabel*>()) etiquetas << l->objectName() + ":" + l->text();
    EXPECT_EQ(etiquetas, (QStringList{"subtitulo:+ Nuevo aviso", ":Clientes", ":Falta:", "error:"}));
    EXPECT_TRUE(hijo<QLineEdit>(d, "nombre")->text().isEmpty());
    EXPECT_TRUE(hijo<QPlainTextEdit>(d, "falta")->toPlainText().isEmpty());
    EXPECT_EQ(hijo<QPlainTextEdit>(d, "falta")->height(), 90);
    EXPECT_EQ(hijo<QButtonGroup>(d, "grupo")->checkedId(), 1);
    QStringList botones;
    // A star would mark a button that Enter can press. None is expected, which is why Enter in the
    // name field does nothing further down.
    for (auto* b : d.findChildren<QPushButton*>())
        botones << b->text() + (b->isDefault() || b->autoDefault() ? "*" : "") + "/" +
                       b->property("tipo").toString();
    EXPECT_EQ(botones, (QStringList{"Inicio/opcion", "Intermedio/opcion", "Finalizado/opcion", "Cancelar/",
                                    "Guardar/principal"}));

    // A checked stage stays checked when clicked again.
    hijo<QButtonGroup>(d, "grupo")->button(1)->click();
    EXPECT_EQ(hijo<QButtonGroup>(d, "grupo")->checkedId(), 1);

    // Saving with both text fields empty: the error names the first one alone, and the dialog
    // stays open.
    pulsar(&d, "Guardar");
    EXPECT_EQ(hijo<QLabel>(d, "error")->text(), "Nombre");
    EXPECT_TRUE(d.isVisible());
    // Enter in the name field presses nothing.
    QTest::keyClicks(hijo<QLineEdit>(d, "nombre"), "Ofelia Ruiz");
    QTest::keyClick(hijo<QLineEdit>(d, "nombre"), Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(s().clientes().empty());

    QTest::keyClicks(hijo<QPlainTextEdit>(d, "falta"), "a");
    QTest::keyClick(hijo<QPlainTextEdit>(d, "falta"), Qt::Key_Return);
    // Two breaks in a row show that a run of them becomes one space, not one space each.
    QTest::keyClick(hijo<QPlainTextEdit>(d, "falta"), Qt::Key_Return);
    QTest::keyClicks(hijo<QPlainTextEdit>(d, "falta"), "b");
    hijo<QButtonGroup>(d, "grupo")->button(2)->click();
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
    EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->text(), "Pablo Mena");
    EXPECT_EQ(hijo<QPlainTextEdit>(d, "falta")->toPlainText(), "firma del contrato");
    EXPECT_EQ(hijo<QButtonGroup>(d, "grupo")->checkedId(), 2);
    EXPECT_EQ(hijo<QButtonGroup>(d, "grupo")->checkedButton()->text(), "Intermedio");

    hijo<QLineEdit>(d, "nombre")->selectAll();
    // insert() replaces the selection, so the new name takes the place of the old one as when
    // typing over it.
    hijo<QLineEdit>(d, "nombre")->insert("Pablo Mena Ríos");
    hijo<QButtonGroup>(d, "grupo")->button(3)->click();
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(guardado(id).nombre, "Pablo Mena Ríos");
    EXPECT_EQ(guardado(id).etapa, 3);
    // Still one client: saving an existing one updates it instead of adding another.
    EXPECT_EQ(s().clientes().size(), 1u);
    EXPECT_EQ(d.findChildren<QLabel*>().at(0)->text(), "Pablo Mena");  // the heading keeps the old name
}

TEST_F(Aviso, ElPendienteSeCuentaEnCaracteres) {
    const auto id = s().guardar_cliente("Pablo Mena", "firma", 1);
    DialogoAviso d(nullptr, s(), guardado(id));
    d.show();
    // U+1D11E lies outside the basic plane: two UTF-16 units, one character.
    const QString clave = QString::fromUtf8("\xF0\x9D\x84\x9E");
    // 201 characters are 402 UTF-16 units and are refused; the 200 further down are 400 units and
    // pass. A limit of 200 counted in units would refuse both.
    hijo<QPlainTextEdit>(d, "falta")->setPlainText(veces(clave, 201));
    pulsar(&d, "Guardar");
    EXPECT_EQ(hijo<QLabel>(d, "error")->text(), "Falta: máximo 200");
    EXPECT_EQ(guardado(id).falta, "firma");
    hijo<QPlainTextEdit>(d, "falta")->setPlainText(veces(clave, 200));
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(guardado(id).falta, veces(clave, 200).toStdString());
}

TEST_F(Aviso, ElNombreSeCortaALosSesentaCaracteres) {
    DialogoAviso d(nullptr, s());
    d.show();
    const QString clave = QString::fromUtf8("\xF0\x9D\x84\x9E");
    QTest::keyClicks(hijo<QLineEdit>(d, "nombre"), veces("a", 61));
    EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->text(), veces("a", 60));
    hijo<QLineEdit>(d, "nombre")->clear();
    // 61 characters arrive as 122 units and 60 stay, which is 120 units. A cut at an odd unit
    // would split a pair and leave a broken character.
    hijo<QLineEdit>(d, "nombre")->insert(veces(clave, 61));  // as a paste does
    EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->text(), veces(clave, 60));
    hijo<QPlainTextEdit>(d, "falta")->setPlainText("contrato");
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(s().clientes().at(0).nombre, veces(clave, 60).toStdString());
}

// A full field refuses what is typed wherever the cursor stands, a paste keeps what fits, and
// the count is in code points (U+1D11E is one character of two UTF-16 units).
TEST_F(Aviso, UnNombreLlenoNoPierdeLetras) {
    const QString clave = QString::fromUtf8("\xF0\x9D\x84\x9E");
    // The different letters at the ends tell which one was lost, if a full field dropped a letter
    // to make room.
    const QString lleno = "B" + veces("a", 58) + "Z";  // 60 characters
    struct Caso {
        const char* que;
        QString antes;
        // Positions count UTF-16 units, as the line edit does, not characters: after 59 characters
        // of two units the cursor is at 118.
        int desde, hasta;  // the selection (the cursor alone when equal)
        QString tecleado;  // typed key by key
        QString pegado;    // inserted at once, as a paste
        QString despues;
        int cursor;
    };
    // Room is what the limit of 60 leaves once the selection is gone. Typing "xyz" over positions
    // 1 to 3 removes two letters, so 58 remain, x and y fit and z is refused: "Bxy", 56 letters
    // and "Z" make 60. Pasting "xyz12" into 57 letters at 10 keeps "xyz", drops "12" and leaves
    // the cursor at 13. In the last case 59 characters take 118 units, and the one letter that
    // still fits ends at 119.
    const Caso casos[] = {
        {"tecleado al principio", lleno, 0, 0, "x", {}, lleno, 0},
        {"tecleado al final", lleno, 60, 60, "x", {}, lleno, 60},
        {"tecleado en medio", lleno, 30, 30, "xy", {}, lleno, 30},
        {"tecleado sobre una selección", lleno, 1, 3, "xyz", {}, "Bxy" + veces("a", 56) + "Z", 3},
        {"pegado en medio se corta",
         veces("a", 57),
         10,
         10,
         {},
         "xyz12",
         veces("a", 10) + "xyz" + veces("a", 47),
         13},
        {"pegado sobre una selección", lleno, 1, 4, {}, "xyzw", "Bxyz" + veces("a", 55) + "Z", 4},
        {"pegado en un campo lleno", lleno, 5, 5, {}, "xyz", lleno, 5},
        {"pegado de letras fuera del plano básico", {}, 0, 0, {}, veces(clave, 61), veces(clave, 60), 120},
        {"tecleado tras letras fuera del plano básico",
         veces(clave, 59),
         118,
         118,
         "ab",
         {},
         veces(clave, 59) + "a",
         119},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        DialogoAviso d(nullptr, s());
        d.show();
        hijo<QLineEdit>(d, "nombre")->setText(c.antes);
        if (c.desde == c.hasta)
            hijo<QLineEdit>(d, "nombre")->setCursorPosition(c.desde);
        else
            hijo<QLineEdit>(d, "nombre")->setSelection(c.desde, c.hasta - c.desde);
        // keyClicks() sends key events letter by letter, so each letter is judged by itself;
        // insert() hands over the whole text at once, so it has to be cut.
        if (!c.tecleado.isEmpty()) QTest::keyClicks(hijo<QLineEdit>(d, "nombre"), c.tecleado);
        if (!c.pegado.isEmpty()) hijo<QLineEdit>(d, "nombre")->insert(c.pegado);
        EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->text(), c.despues);
        EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->cursorPosition(), c.cursor);
    }
}

TEST_F(Aviso, EditarUnNombreLlenoLoGuardaEntero) {
    const std::string nombre = "Maria Guadalupe de los Angeles Fernandez Castillo Robledo Ya";  // 60
    // The letters are plain ASCII, so bytes and characters agree and size() confirms that the name
    // fills the field.
    ASSERT_EQ(nombre.size(), 60u);
    const auto id = s().guardar_cliente(nombre, "firma", 1);
    DialogoAviso d(nullptr, s(), guardado(id));
    d.show();
    hijo<QLineEdit>(d, "nombre")->setCursorPosition(0);
    // Refused although typed at the start: had it gone in, the saved name would begin with X and
    // lack its last letter.
    QTest::keyClicks(hijo<QLineEdit>(d, "nombre"), "X");
    pulsar(&d, "Guardar");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(guardado(id).nombre, nombre);
}

// Tab leaves the pending item for the stage buttons, Shift+Tab comes back; no tab is stored.
TEST_F(Aviso, TabSaleDeFalta) {
    DialogoAviso d(nullptr, s());
    d.show();
    // focusWidget() is null until a window of the application is active, so the focus checks need
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    QTest::keyClicks(hijo<QLineEdit>(d, "nombre"), "Pablo Mena");
    hijo<QPlainTextEdit>(d, "falta")->setFocus();
    QTest::keyClicks(hijo<QPlainTextEdit>(d, "falta"), "Copia del INE");
    QTest::keyClick(hijo<QPlainTextEdit>(d, "falta"), Qt::Key_Tab);
    EXPECT_EQ(hijo<QPlainTextEdit>(d, "falta")->toPlainText(), "Copia del INE");
    EXPECT_EQ(QApplication::focusWidget(), hijo<QButtonGroup>(d, "grupo")->button(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), hijo<QPlainTextEdit>(d, "falta"));
    // The keyboard alone reaches "Guardar": from the stage buttons, through "Cancelar".
    for (int i = 0; i < 8 && QApplication::focusWidget() != prueba::boton(&d, "Guardar"); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The loop above gives up after eight Tabs, so this stops the test when the button was never
    // reached and Space would press something else.
    ASSERT_EQ(QApplication::focusWidget(), prueba::boton(&d, "Guardar"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(s().clientes().at(0).falta, "Copia del INE");
}

TEST_F(Aviso, EscapeOCancelarNoGuardan) {
    const auto id = s().guardar_cliente("Pablo Mena", "firma", 1);
    for (bool escape : {true, false}) {
        DialogoAviso d(nullptr, s(), guardado(id));
        d.show();
        // Makes an unsaved change, without which the unchanged name checked below would prove
        // nothing.
        QTest::keyClicks(hijo<QLineEdit>(d, "nombre"), " otro");
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            pulsar(&d, "Cancelar");
        EXPECT_EQ(d.result(), QDialog::Rejected);
        // The result is Rejected from the start, so the closed window is what shows that the
        // dialog was left.
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(guardado(id).nombre, "Pablo Mena");
    }
}

TEST_F(Aviso, UnClienteQueYaNoExisteSeNiega) {
    const auto id = s().guardar_cliente("Pablo Mena", "firma", 1);
    DialogoAviso d(nullptr, s(), guardado(id));
    d.show();
    // Deleted behind the open dialog, which still holds its copy. Saving must be refused rather
    // than bring the client back, and the dialog stays open with the error.
    con().ejecutar("DELETE FROM clientes");
    pulsar(&d, "Guardar");
    EXPECT_EQ(hijo<QLabel>(d, "error")->text(), "Clientes");
    EXPECT_TRUE(d.isVisible());
}

}  // namespace
}  // namespace tarvelinco::dialogo_aviso
