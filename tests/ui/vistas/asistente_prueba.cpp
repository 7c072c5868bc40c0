/*
 * Walks the wizard to a chosen page by filling fields and clicking its buttons. hasta() drives the
 * others: it adds a person through agregar() when the list is empty and types PINs through
 * llenar() before clicking on. The page index is read back after the click, so progress is
 * measured on the widget itself.
 */
#include "asistente_prueba.h"

#include <gtest/gtest.h>

#include <QListWidget>

namespace tarvelinco::prueba {

void FixtureAsistente::SetUp() {
    FixtureUiVacia::SetUp();
    for (const QString& s : {ACCESO, CAJA, CLAVE}) secreto(s.toStdString());
}

std::vector<QLineEdit*> campos(AsistenteInicial& w, int pagina) {
    // Direct children only: a spin box holds a line edit of its own, which must not count as a
    // field.
    const auto l =
        hijo<QStackedWidget>(w, "pila")->widget(pagina)->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    return {l.begin(), l.end()};
}

void llenar(AsistenteInicial& w, int pagina, const QString& uno, const QString& dos) {
    const auto c = campos(w, pagina);
    ASSERT_EQ(c.size(), 2u);
    c[0]->setText(uno);
    c[1]->setText(dos);
}

std::vector<QPushButton*> botones(QWidget& w, const QString& texto) {
    std::vector<QPushButton*> v;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == texto) v.push_back(b);
    return v;
}

void agregar(AsistenteInicial& w, const QString& nombre) {
    const auto b = botones(w, "Agregar");
    ASSERT_EQ(b.size(), 1u);
    hijo<QLineEdit>(w, "nombre")->setText(nombre);
    b[0]->click();
}

void hasta(AsistenteInicial& w, int destino) {
    while (pagina(w) < destino) {
        if (pagina(w) == 2 && hijo<QListWidget>(w, "lista")->count() == 0) agregar(w, "Ana");
        if (pagina(w) == 4) llenar(w, 4, ACCESO, ACCESO);
        if (pagina(w) == 5) llenar(w, 5, CAJA, CAJA);
        const int antes = pagina(w);
        hijo<QPushButton>(w, "siguiente")->click();
        // A refused page ends the walk with its error text; otherwise the loop would never finish.
        ASSERT_EQ(pagina(w), antes + 1) << hijo<QLabel>(w, "error")->text().toStdString();
    }
}

}  // namespace tarvelinco::prueba
