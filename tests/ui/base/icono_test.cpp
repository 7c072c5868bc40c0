#include "ui/base/icono.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace tarvelinco::icono {
namespace {

// Whether the pixel (x, y) lies wholly outside the rounded square and the dot of the alert
// variant (a pixel's corners all outside both, with a half-pixel margin for antialiasing).
bool fuera(int tam, int x, int y, bool con_punto) {
    const double o = 0.04 * tam, lado = 0.92 * tam, r = 0.24 * tam;
    auto en_cuadro = [&](double px, double py) {
        if (px < o || py < o || px > o + lado || py > o + lado) return false;
        const double cx = std::clamp(px, o + r, o + lado - r);
        const double cy = std::clamp(py, o + r, o + lado - r);
        return std::hypot(px - cx, py - cy) <= r;
    };
    const double d = 0.38 * tam;
    auto en_punto = [&](double px, double py) { return std::hypot(px - (tam - d / 2), py - d / 2) <= d / 2; };
    for (double dx : {-0.5, 0.0, 1.0, 1.5})
        for (double dy : {-0.5, 0.0, 1.0, 1.5}) {
            if (en_cuadro(x + dx, y + dy)) return false;
            if (con_punto && en_punto(x + dx, y + dy)) return false;
        }
    return true;
}

bool toca_punto(int tam, int x, int y) {
    const double d = 0.38 * tam;
    // Any part of the pixel within the dot's circle (plus the antialiasing fringe).
    const double cx = std::clamp(tam - d / 2, double(x), x + 1.0);
    const double cy = std::clamp(d / 2, double(y), y + 1.0);
    return std::hypot(cx - (tam - d / 2), cy - d / 2) <= d / 2 + 1.0;
}

TEST(Icono, TransparenteAlrededorYElPuntoEsLaUnicaDiferencia) {
    for (int tam : TAMANOS) {
        SCOPED_TRACE(tam);
        const QImage normal = pixmap(tam).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage alerta = pixmap(tam, true).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(normal.size(), QSize(tam, tam));
        ASSERT_EQ(alerta.size(), QSize(tam, tam));
        int distintos = 0, transparentes = 0;
        for (int y = 0; y < tam; ++y)
            for (int x = 0; x < tam; ++x) {
                if (fuera(tam, x, y, false)) {
                    EXPECT_EQ(qAlpha(normal.pixel(x, y)), 0) << x << "," << y;
                    ++transparentes;
                }
                if (fuera(tam, x, y, true)) {
                    EXPECT_EQ(qAlpha(alerta.pixel(x, y)), 0) << x << "," << y;
                }
                if (normal.pixel(x, y) != alerta.pixel(x, y)) {
                    ++distintos;
                    EXPECT_TRUE(toca_punto(tam, x, y)) << x << "," << y;
                }
            }
        EXPECT_GT(transparentes, 0);
        EXPECT_GT(distintos, 0);
        // The middle of the square is the blue or the white of the sign; the dot's middle red.
        const QColor centro_punto = alerta.pixelColor(tam - int(0.19 * tam) - 1, int(0.19 * tam));
        EXPECT_EQ(centro_punto, QColor("#C2513D"));
        const QColor borde = normal.pixelColor(int(0.15 * tam), tam / 2);
        EXPECT_EQ(borde, QColor("#4F5BD5"));
    }
}

TEST(Icono, ElSignoBlancoEnElCentro) {
    const QImage i = pixmap(256).toImage().convertToFormat(QImage::Format_ARGB32);
    int blancos = 0;
    for (int y = 64; y < 192; ++y)
        for (int x = 64; x < 192; ++x)
            if (i.pixelColor(x, y) == QColor(Qt::white)) ++blancos;
    // A bold "$" of 158 px covers a good part of the middle, not all of it.
    EXPECT_GT(blancos, 128 * 128 / 10);
    EXPECT_LT(blancos, 128 * 128 / 2);
}

TEST(Icono, SieteTamanosEnSuOrden) {
    for (bool alerta : {false, true}) {
        const QIcon i = icono(alerta);
        QList<QSize> esperados;
        for (int t : TAMANOS) esperados << QSize(t, t);
        EXPECT_EQ(i.availableSizes(), esperados);
        for (int t : TAMANOS) EXPECT_EQ(i.pixmap(QSize(t, t)).toImage(), pixmap(t, alerta).toImage()) << t;
    }
}

}  // namespace
}  // namespace tarvelinco::icono
