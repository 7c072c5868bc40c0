// The program's file chooser: Qt's own dialog, with its dates in the program's language whatever
// the environment's locale says.

#include "ui/base/dialogos.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "ui/modal.h"

namespace tarvelinco::dialogos {
namespace {

// The text the shown chooser's detail view gives `nombre` in its date column; empty when the
// file never shows.
QString fecha_mostrada(QFileDialog* d, const QString& nombre) {
    auto* vista = d->findChild<QTreeView*>("treeView");
    if (!vista) return {};
    QString fecha;
    // The folder is read on Qt's own thread.
    (void)QTest::qWaitFor(
        [&] {
            const QAbstractItemModel* m = vista->model();
            for (int fila = 0; fila < m->rowCount(vista->rootIndex()); ++fila)
                if (m->index(fila, 0, vista->rootIndex()).data().toString() == nombre)
                    fecha = m->index(fila, 3, vista->rootIndex()).data().toString();
            return !fecha.isEmpty();
        },
        5000);
    return fecha;
}

TEST(ElegirArchivo, LasFechasEnElIdiomaDelPrograma) {
    const QLocale antes;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));  // as the start sets it
    QTemporaryDir carpeta;
    ASSERT_TRUE(carpeta.isValid());
    const QString ruta = carpeta.filePath("respaldo.tlkr");
    {
        QFile f(ruta);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QDateTime cuando = QFileInfo(ruta).lastModified();
    const QString esperada =
        QLocale(QLocale::Spanish, QLocale::Mexico).toString(cuando, QLocale::ShortFormat);
    if (QLocale::system().toString(cuando, QLocale::ShortFormat) == esperada) {
        QLocale::setDefault(antes);
        GTEST_SKIP() << "the environment's own locale writes dates as the program does (run with LANG=C)";
    }
    const struct {
        Archivo para;
        QString desde;  // a folder to open from, a file name to propose for saving
    } casos[] = {{Archivo::abrir, carpeta.path()}, {Archivo::guardar, carpeta.filePath("copia.tlkr")}};
    for (const auto& c : casos) {
        SCOPED_TRACE(static_cast<int>(c.para));
        QString fecha;
        prueba::Guion g;
        g.luego<QFileDialog>([&](QFileDialog* d) {
            fecha = fecha_mostrada(d, "respaldo.tlkr");
            d->reject();
        });
        EXPECT_EQ(elegir_archivo(nullptr, c.para, "Respaldo", c.desde, "Respaldo (*.tlkr)"), QString());
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(fecha, esperada);
    }
    QLocale::setDefault(antes);
}

}  // namespace
}  // namespace tarvelinco::dialogos
