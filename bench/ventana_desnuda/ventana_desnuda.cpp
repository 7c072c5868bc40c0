// The floor a start is measured against: a bare Qt window showing one label with a style sheet,
// linked to Qt's widgets alone. It runs until it is ended (bench/arranque_tiempos.py ends it
// once its first frame is on the screen).

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel etiqueta("Tarve Linco");
    etiqueta.setWindowTitle("Ventana desnuda");
    etiqueta.setStyleSheet("QLabel { font-size: 16pt; padding: 24px; color: #1d3557; background: #f1faee; }");
    etiqueta.show();
    return app.exec();
}
