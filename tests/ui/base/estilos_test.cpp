// What the program relies on of the style sheet: checked choices look checked, pressed buttons
// are 10 % darker with their content 1 px lower. Also saves the sample window when asked.

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "ui/base/componentes.h"
#include "ui/base/muestrario.h"
#include "ui/modal.h"

namespace tarvelinco::componentes {
namespace {

// The button drawn alone, at rest or pressed, on a window of its own.
QImage dibujar(const QString& tipo, bool abajo, bool marcado = false, qreal* escala = nullptr) {
    QWidget ventana;
    ventana.setObjectName("fondo");
    auto* capa = new QHBoxLayout(&ventana);
    auto* b = new Boton("Entrar", tipo);
    b->setCheckable(marcado);
    b->setChecked(marcado);
    b->setFixedSize(140, 44);
    capa->addWidget(b);
    ventana.show();
    b->setDown(abajo);
    if (escala) *escala = b->devicePixelRatioF();
    return b->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The first row, from the top, that holds a pixel of the text (far from `fondo`).
std::optional<int> primera_fila_de_texto(const QImage& i, QColor fondo) {
    const int m = i.width() / 7;
    for (int y = m / 5; y < i.height() - m / 5; ++y)
        for (int x = m; x < i.width() - m; ++x) {
            const QColor c = i.pixelColor(x, y);
            if (std::abs(c.red() - fondo.red()) + std::abs(c.green() - fondo.green()) +
                    std::abs(c.blue() - fondo.blue()) >
                120)
                return y;
        }
    return std::nullopt;
}

TEST(Estilos, PulsadoDiezPorCientoMasOscuroYUnPixelMasAbajo) {
    for (const char* tipo : {"", "principal", "pagar", "deuda", "opcion"}) {
        SCOPED_TRACE(tipo);
        qreal escala = 1;
        const QImage quieto = dibujar(tipo, false, false, &escala);
        const QImage abajo = dibujar(tipo, true);
        const int x0 = int(70 * escala), y0 = int(5 * escala);
        const QColor a = quieto.pixelColor(x0, y0), b = abajo.pixelColor(x0, y0);
        for (auto [x, y] : {std::pair{a.red(), b.red()}, {a.green(), b.green()}, {a.blue(), b.blue()}})
            EXPECT_NEAR(y, 0.9 * x, 3.0) << a.name().toStdString() << " → " << b.name().toStdString();
        const auto arriba_quieto = primera_fila_de_texto(quieto, a);
        const auto arriba_abajo = primera_fila_de_texto(abajo, b);
        ASSERT_TRUE(arriba_quieto && arriba_abajo);
        // One logical pixel; at a higher scale the text lands within half a pixel of it.
        EXPECT_NEAR(*arriba_abajo - *arriba_quieto, escala, escala / 2);
        if (escala == 1) {
            EXPECT_EQ(*arriba_abajo, *arriba_quieto + 1);
        }
    }
}

TEST(Estilos, OpcionYPestanaMarcadasSeVenMarcadas) {
    for (const char* tipo : {"opcion", "pestana"}) {
        SCOPED_TRACE(tipo);
        EXPECT_NE(dibujar(tipo, false, true), dibujar(tipo, false, false));
        EXPECT_NE(dibujar(tipo, false, true).pixelColor(70, 5),
                  dibujar(tipo, false, false).pixelColor(70, 5));
    }
}

// A link that has the keyboard focus is drawn differently from one that has not.
TEST(Estilos, UnEnlaceConElFocoSeVeMarcado) {
    QWidget ventana;
    ventana.setObjectName("fondo");
    auto* capa = new QHBoxLayout(&ventana);
    auto* enlace = new Boton("¿Olvidaste tu PIN?", "enlace");
    auto* otro = new Boton("Entrar");
    capa->addWidget(enlace);
    capa->addWidget(otro);
    ventana.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
    otro->setFocus();
    const QImage sin_foco = enlace->grab().toImage();
    enlace->setFocus();
    ASSERT_TRUE(enlace->hasFocus());
    EXPECT_NE(enlace->grab().toImage(), sin_foco);
}

// The people lists (the people dialog, the wizard's page) draw their rows with room around the
// name and the chosen row in the style's selection colour, not the platform's.
TEST(Estilos, FilasDeUnaListaConAireYElColorDeSeleccion) {
    QListWidget lista;
    lista.addItems({"Bartolo Ybarra", "Carmela Núñez"});
    lista.resize(300, 200);
    lista.show();
    lista.setCurrentRow(1);
    const QRect elegida = lista.visualItemRect(lista.item(1));
    EXPECT_GE(elegida.height(), lista.fontMetrics().height() + 12);
    const QImage imagen = lista.viewport()->grab().toImage();
    const qreal escala = imagen.devicePixelRatio();
    EXPECT_EQ(
        imagen.pixelColor(int((elegida.right() - 8) * escala), int(elegida.center().y() * escala)).name(),
        "#e9ebfb");
}

TEST(Estilos, Muestrario) {
    std::unique_ptr<QWidget> w(prueba::muestrario());
    w->resize(560, w->sizeHint().height());
    w->show();
    const QImage i = w->grab().toImage();
    EXPECT_FALSE(i.isNull());
    // The whole sample fits its width: no row needs more than the window gives.
    EXPECT_LE(w->minimumSizeHint().width(), 560);
    const char* carpeta = std::getenv("TARVELINCO_CAPTURAS");
    if (!carpeta) return;
    auto guardar = [&](const QImage& img, const char* que) {
        const QString nombre =
            QDir(carpeta).filePath(QString("%1-%2x.png").arg(que).arg(w->devicePixelRatioF()));
        EXPECT_TRUE(img.save(nombre)) << nombre.toStdString();
    };
    guardar(i, "muestrario");
    // The prompt and a question, as they open.
    prueba::Guion g;
    g.luego<DialogoPin>([&](DialogoPin* d) {
        prueba::hijo<QLabel>(*d, "error")->setText("PIN incorrecto");
        guardar(d->grab().toImage(), "pin");
        prueba::pulsar(d, "Cancelar");
    });
    g.luego<QMessageBox>([&](QMessageBox* m) {
        guardar(m->grab().toImage(), "confirmar");
        prueba::pulsar(m, "Cancelar");
    });
    con_pin_caja(w.get(), [](const std::string&) { return true; });
    confirmar(w.get(), "Se reemplazan los datos de esta PC por los del respaldo.", "Restaurar respaldo");
}

}  // namespace
}  // namespace tarvelinco::componentes
