/*
 * Paints the icon with its measures as fractions of the side, so the sizes share one set of
 * proportions.
 */
#include "ui/base/icono.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>

namespace tarvelinco::icono {

QPixmap pixmap(int tam, bool alerta) {
    QPixmap p(tam, tam);
    p.fill(Qt::transparent);
    QPainter pintor(&p);
    pintor.setRenderHint(QPainter::Antialiasing);

    const QRectF cuadro(0.04 * tam, 0.04 * tam, 0.92 * tam, 0.92 * tam);
    pintor.setPen(Qt::NoPen);
    pintor.setBrush(QColor("#4F5BD5"));
    pintor.drawRoundedRect(cuadro, 0.24 * tam, 0.24 * tam);

    // Segoe UI where it exists; the fallbacks keep the sign bold and upright elsewhere.
    QFont fuente;
    fuente.setFamilies({"Segoe UI", "Noto Sans", "DejaVu Sans"});
    // The cast drops the fraction: a side of 16 gives 9.92, so 9 pixels.
    fuente.setPixelSize(static_cast<int>(0.62 * tam));
    fuente.setBold(true);
    pintor.setFont(fuente);
    pintor.setPen(QColor("white"));
    pintor.drawText(cuadro, Qt::AlignCenter, "$");

    if (alerta) {
        const qreal punto = 0.38 * tam;
        pintor.setPen(Qt::NoPen);
        pintor.setBrush(QColor("#C2513D"));
        // Flush with the top and right edges: at 100 the dot is 38 wide and starts at x 62.
        pintor.drawEllipse(QRectF(tam - punto, 0, punto, punto));
    }
    pintor.end();
    return p;
}

QIcon icono(bool alerta) {
    QIcon i;
    // Each size is painted on its own, not scaled from another.
    for (int tam : TAMANOS) i.addPixmap(pixmap(tam, alerta), QIcon::Normal, QIcon::Off);
    return i;
}

}  // namespace tarvelinco::icono
