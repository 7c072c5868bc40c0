/*
 * Helpers for interface tests: they list texts that do not fit their widget, run the current test
 * again in a child process at another scale, and save pictures of a widget. One environment
 * variable ties them together: it tells the child its scale, keeps it from starting children of
 * its own, and goes into the picture's name.
 */
#include "ui/cajas.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

namespace tarvelinco::prueba {

namespace {

// Set in the child that repetir_a_escala starts: the scale it runs at.
constexpr const char* HIJO = "TARVELINCO_PRUEBA_ESCALA";

}  // namespace

// Gives one line per clipped button or label, so an empty list means that all fit. Hidden widgets
// are skipped, so `w` has to be shown first or nothing is measured.
QStringList cortados(const QWidget* w) {
    QStringList r;
    for (const QPushButton* b : w->findChildren<QPushButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        QStyleOptionButton o;
        o.initFrom(b);
        o.text = b->text();
        o.rect = b->rect();
        // The room left inside the borders and padding of the style, which can be too narrow for
        // the text even where the outer width looks enough.
        const QRect dentro = b->style()->subElementRect(QStyle::SE_PushButtonContents, &o, b);
        const int texto = b->fontMetrics().horizontalAdvance(b->text());
        if (b->width() < b->sizeHint().width() || dentro.width() < texto)
            r << QString("botón \"%1\": %2 px, pide %3, texto %4 en %5")
                     .arg(b->text())
                     .arg(b->width())
                     .arg(b->sizeHint().width())
                     .arg(texto)
                     .arg(dentro.width());
    }
    for (const QLabel* l : w->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty()) continue;
        // A wrapped label needs more height the narrower it is, so it is asked for its height at
        // its present width.
        const int alto = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
        if (l->width() < l->minimumSizeHint().width() || l->height() < alto)
            r << QString("etiqueta \"%1\": %2×%3").arg(l->text()).arg(l->width()).arg(l->height());
    }
    return r;
}

double escala_de_la_prueba() {
    bool ok = false;
    const double f = qEnvironmentVariable(HIJO).toDouble(&ok);
    return ok ? f : 1.0;
}

void repetir_a_escala(double factor) {
    // In the child this returns at once, and the test goes on at the new scale.
    if (qEnvironmentVariableIsSet(HIJO)) return;
    const auto* prueba = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    // Qt reads this when the application starts, hence a new process and not a change in this one.
    entorno.insert("QT_SCALE_FACTOR", QString::number(factor));
    entorno.insert(HIJO, QString::number(factor));
    QProcess hijo;
    hijo.setProcessEnvironment(entorno);
    hijo.setProcessChannelMode(QProcess::MergedChannels);
    hijo.start(QCoreApplication::applicationFilePath(),
               {QString("--gtest_filter=%1.%2").arg(prueba->test_suite_name(), prueba->name())});
    ASSERT_TRUE(hijo.waitForFinished(300000)) << "at scale " << factor;
    const QString salida = QString::fromUtf8(hijo.readAll());
    EXPECT_EQ(hijo.exitStatus(), QProcess::NormalExit) << salida.toStdString();
    EXPECT_EQ(hijo.exitCode(), 0) << "at scale " << factor << ":\n" << salida.toStdString();
    // The exit code is also 0 when the filter matches no test or the test is skipped, so the
    // summary has to say that one passed.
    EXPECT_TRUE(salida.contains("[  PASSED  ] 1 test")) << salida.toStdString();
}

QString guardar_captura(QWidget* w, const QString& nombre) {
    const QString carpeta = qEnvironmentVariable("TARVELINCO_CAPTURAS");
    if (carpeta.isEmpty()) return {};
    QDir().mkpath(carpeta);
    const QString ruta = QDir(carpeta).filePath(QString("%1@%2x.png").arg(nombre).arg(escala_de_la_prueba()));
    EXPECT_TRUE(w->grab().save(ruta)) << ruta.toStdString();
    return ruta;
}

}  // namespace tarvelinco::prueba
