#pragma once
// What the box tests check and keep: whether a window shows every button and label whole, a run
// of the current test at another scale in a child of this test program, and screenshots.

#include <QString>
#include <QStringList>

class QWidget;

namespace tarvelinco::prueba {

// The visible buttons and labels of `w` that it shows cut: a button narrower than its size hint
// or whose inner area (inside the sheet's border and padding) is narrower than its text, a label
// smaller than its text needs. Empty when everything is whole.
QStringList cortados(const QWidget* w);

// The scale this process runs the current test at: QT_SCALE_FACTOR of a child started by
// repetir_a_escala, else 1.
double escala_de_la_prueba();

// Runs the current test once more in a child process of this test program with
// QT_SCALE_FACTOR=`factor`, and fails the test when the child fails (its output is shown). In
// such a child it does nothing, so a test calls it after checking its own scale.
void repetir_a_escala(double factor);

// With TARVELINCO_CAPTURAS naming a folder, saves what `w` draws there as
// "<nombre>@<escala>x.png" (for instance "sin_datos@2x.png"); returns the path, or empty.
QString guardar_captura(QWidget* w, const QString& nombre);

}  // namespace tarvelinco::prueba
