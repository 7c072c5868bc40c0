// The program's file chooser: Qt's own dialog, with its dates and kinds of file in the program's
// language whatever the environment's locale says.

#include "ui/base/dialogos.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include "ui/modal.h"

namespace tarvelinco::dialogos {
namespace {

// The text the shown chooser's detail view gives `nombre` in `columna` (2 the kind, 3 the date);
// empty when the file never shows.
QString mostrado(QFileDialog* d, const QString& nombre, int columna) {
    auto* vista = d->findChild<QTreeView*>("treeView");
    if (!vista) return {};
    QString texto;
    // The folder is read on Qt's own thread.
    (void)QTest::qWaitFor(
        [&] {
            const QAbstractItemModel* m = vista->model();
            for (int fila = 0; fila < m->rowCount(vista->rootIndex()); ++fila)
                if (m->index(fila, 0, vista->rootIndex()).data().toString() == nombre)
                    texto = m->index(fila, columna, vista->rootIndex()).data().toString();
            return !texto.isEmpty();
        },
        5000);
    return texto;
}

QString fecha_mostrada(QFileDialog* d, const QString& nombre) { return mostrado(d, nombre, 3); }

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

TEST(ElegirArchivo, LosTiposEnEspanol) {
    QTemporaryDir carpeta;
    ASSERT_TRUE(carpeta.isValid());
    ASSERT_TRUE(QDir(carpeta.path()).mkdir("Respaldos"));
    for (const char* nombre : {"respaldo.tlkr", "Ticket Q-2025-07.pdf", "LEEME"}) {
        QFile f(carpeta.filePath(nombre));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* nombre;
        const char* tipo;
    } casos[] = {{"Respaldos", "Carpeta"},
                 {"respaldo.tlkr", "Archivo TLKR"},
                 {"Ticket Q-2025-07.pdf", "Archivo PDF"},
                 {"LEEME", "Archivo"}};
    for (const Archivo para : {Archivo::abrir, Archivo::guardar}) {
        SCOPED_TRACE(static_cast<int>(para));
        QStringList tipos;
        prueba::Guion g;
        g.luego<QFileDialog>([&](QFileDialog* d) {
            for (const auto& c : casos) tipos << mostrado(d, c.nombre, 2);
            d->reject();
        });
        elegir_archivo(nullptr, para, "Respaldo", carpeta.path(), "Todo (*)");
        EXPECT_TRUE(g.terminado());
        QStringList esperados;
        for (const auto& c : casos) esperados << c.tipo;
        EXPECT_EQ(tipos, esperados);
    }
}

// What the header needs to show the title of `seccion` whole: its own measure.
struct Cabecera : QHeaderView {
    static int titulo(const QHeaderView* h, int seccion) {
        return (h->*(&Cabecera::sectionSizeFromContents))(seccion).width();
    }
};
// What the entries shown in `columna` need, as the view measures them.
struct Lista : QTreeView {
    static int entradas(const QTreeView* v, int columna) {
        return (v->*(&Lista::sizeHintForColumn))(columna);
    }
};

TEST(ElegirArchivo, LosTitulosDeLasColumnasEnEspanolYSusEntradasCabenEnteros) {
    // Qt's Spanish titles, as the start installs them ("Última modificación" is the widest).
    QTranslator qt_en_espanol;
    if (!qt_en_espanol.load(QLocale(QLocale::Spanish), "qtbase", "_",
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        GTEST_SKIP() << "Qt's Spanish translation (qt6-translations-l10n) is not installed";
    QCoreApplication::installTranslator(&qt_en_espanol);
    QTemporaryDir carpeta;
    ASSERT_TRUE(carpeta.isValid());
    // A backup as the chooser lists it: its type, "Archivo TLKR", is wider than Qt makes the column.
    QFile respaldo(carpeta.filePath("respaldo-20261214-170511.tlkr"));
    ASSERT_TRUE(respaldo.open(QIODevice::WriteOnly));
    respaldo.write(QByteArray(2765, 'x'));
    respaldo.close();
    for (const Archivo para : {Archivo::abrir, Archivo::guardar}) {
        SCOPED_TRACE(static_cast<int>(para));
        QStringList cortados;
        QStringList titulos;
        prueba::Guion g;
        g.luego<QFileDialog>([&](QFileDialog* d) {
            auto* vista = d->findChild<QTreeView*>("treeView");
            // The folder is read in the background; its one entry arrives after the show.
            ASSERT_NE(vista, nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return vista->model()->rowCount(vista->rootIndex()) == 1; }));
            const QHeaderView* h = vista ? vista->header() : nullptr;
            for (int i = 0; h && i < h->count(); ++i) {
                const QString t = h->model()->headerData(i, Qt::Horizontal).toString();
                titulos << t;
                // Cut when narrower than its title or (but for the name) its entry, or when it runs
                // past the list's right edge.
                if (!h->isSectionHidden(i) &&
                    (h->sectionSize(i) < Cabecera::titulo(h, i) ||
                     (i > 0 && h->sectionSize(i) < Lista::entradas(vista, i)) ||
                     h->sectionViewportPosition(i) + h->sectionSize(i) > h->viewport()->width()))
                    cortados << t;
            }
            d->reject();
        });
        elegir_archivo(nullptr, para, "Respaldo", carpeta.path(), "Todo (*)");
        EXPECT_TRUE(g.terminado());
        EXPECT_TRUE(titulos.contains(QString::fromUtf8("Última modificación")))
            << titulos.join(", ").toStdString();
        EXPECT_EQ(cortados, QStringList());
    }
    QCoreApplication::removeTranslator(&qt_en_espanol);
}

TEST(ElegirArchivo, NoMiraLasCarpetasQueGuardanLosAjustesDeQt) {
    // What Qt's choosers of other programs (and of earlier runs) keep in the settings they share:
    // the folder visited last, the history of folders, the side bar's places.
    QTemporaryDir carpeta, otra;
    ASSERT_TRUE(carpeta.isValid() && otra.isValid());
    const QString url_otra = QUrl::fromLocalFile(otra.path()).toString();
    {
        QSettings ajustes(QSettings::UserScope, "QtProject");
        ajustes.beginGroup("FileDialog");
        ajustes.setValue("lastVisited", url_otra);
        ajustes.setValue("history", QStringList{url_otra});
        ajustes.setValue("shortcuts", QStringList{url_otra});
        ajustes.setValue("sidebarWidth", 120);  // without it Qt takes none of them
    }
    const QString donde = QSettings(QSettings::UserScope, "QtProject").fileName();
    for (const Archivo para : {Archivo::abrir, Archivo::guardar}) {
        SCOPED_TRACE(static_cast<int>(para));
        QStringList historia;
        QList<QUrl> lugares;
        QString en;
        prueba::Guion g;
        g.luego<QFileDialog>([&](QFileDialog* d) {
            historia = d->history();
            lugares = d->sidebarUrls();
            en = d->directory().path();
            d->reject();
        });
        elegir_archivo(nullptr, para, "Respaldo", carpeta.path(), "Todo (*)");
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(en, QDir(carpeta.path()).path());
        EXPECT_FALSE(historia.contains(otra.path())) << historia.join(", ").toStdString();
        EXPECT_FALSE(lugares.contains(QUrl::fromLocalFile(otra.path())));
        // Qt's settings are where they were for whatever else reads them.
        EXPECT_EQ(QSettings(QSettings::UserScope, "QtProject").fileName(), donde);
    }
    QSettings(QSettings::UserScope, "QtProject").remove("FileDialog");
}

}  // namespace
}  // namespace tarvelinco::dialogos
