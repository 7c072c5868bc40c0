#include "ui/base/dialogos.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include "core/reglas.h"
#include "ui/base/componentes.h"
#include "ui/base/letras.h"
#include "ui/base/pantalla.h"

namespace tarvelinco::dialogos {

std::pair<std::array<QCheckBox*, 7>, QHBoxLayout*> fila_dias(const std::set<int>& marcados) {
    std::array<QCheckBox*, 7> dias{};
    for (std::size_t i = 0; i < dias.size(); ++i) {
        dias[i] = new QCheckBox(QString::fromUtf8(letras::LETRAS[i]));
        dias[i]->setToolTip(componentes::qtexto(reglas::NOMBRES_DIAS[i]));
        dias[i]->setChecked(marcados.contains(static_cast<int>(i)));
    }
    auto* fila = componentes::fila({dias[0], dias[1], dias[2], dias[3], dias[4], dias[5], dias[6]},
                                   {.stretch_al_final = true, .espacio = 16});
    return {dias, fila};
}

QString pesos_enteros(std::int64_t centavos) {
    if (centavos < reglas::CENTAVOS) return "0";
    // The one money formatter, fed whole pesos only, without its "$".
    const std::string s = reglas::formato_pesos(centavos / reglas::CENTAVOS * reglas::CENTAVOS);
    return componentes::qtexto(s.substr(1));
}

bool coinciden(const QLineEdit* uno, const QLineEdit* dos, QLabel* error) {
    if (uno->text() == dos->text()) return true;
    error->setText(NO_COINCIDEN);
    return false;
}

void exigir_iguales(const std::string& uno, const std::string& dos) {
    if (uno != dos) throw reglas::ReglaRota("no_coinciden", NO_COINCIDEN);
}

namespace {

// The chooser's files as Qt's model gives them, in the program's language: the modification
// date (the model's column 3) written by the default locale, the one the program set, in place of
// the system's; and the kind (column 2) in Spanish, where Qt writes "Folder" (its Spanish
// translation lacks it) and the file kind in the environment's language.
class TextosDelPrograma : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& i, int rol) const override {
        if (rol == Qt::DisplayRole && (i.column() == 2 || i.column() == 3))
            if (const auto* archivos = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QModelIndex origen = mapToSource(i);
                if (i.column() == 3)
                    return QLocale().toString(archivos->lastModified(origen), QLocale::ShortFormat);
                return tipo(archivos->fileInfo(origen));
            }
        return QIdentityProxyModel::data(i, rol);
    }

private:
    // "Carpeta", or "Archivo" and the extension in capitals ("Archivo PDF", "Archivo TLKR").
    static QString tipo(const QFileInfo& info) {
        if (info.isDir()) return "Carpeta";
        if (info.suffix().isEmpty()) return "Archivo";
        return "Archivo " + info.suffix().toUpper();
    }
};

// Qt's own chooser sizes its detail columns for its English titles; the Spanish ones
// ("Última modificación") are wider and would be cut, and so would the file type ("Archivo
// TLKR"). Each column is made at least as wide as its title asks (the header's own measure, sort
// mark included) and, but for the name, as its entries ask; each time the list gets its width or
// new entries, the name column gives up what the others then take past its right edge.
class TitulosEnteros : public QObject {
public:
    explicit TitulosEnteros(QTreeView* v) : QObject(v), _v(v), _h(v->header()) {
        _h->viewport()->installEventFilter(this);
        if (QAbstractItemModel* m = _v->model()) {
            // The folder is read in the background: its entries arrive after the first show.
            connect(m, &QAbstractItemModel::rowsInserted, this, [this] { ajustar(); });
            connect(m, &QAbstractItemModel::layoutChanged, this, [this] { ajustar(); });
        }
        ajustar();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) ajustar();
        return false;
    }

private:
    // The header's own measure of what the title of `i` needs.
    struct Medida : QHeaderView {
        static int de(const QHeaderView* h, int i) {
            return (h->*(&Medida::sectionSizeFromContents))(i).width();
        }
    };
    // The view's own measure of what the entries shown in column `i` need.
    struct Entradas : QTreeView {
        static int de(const QTreeView* v, int i) { return (v->*(&Entradas::sizeHintForColumn))(i); }
    };
    int necesita(int i) const { return std::max(Medida::de(_h, i), i > 0 ? Entradas::de(_v, i) : 0); }

    void ajustar() {
        int total = 0;
        for (int i = 0; i < _h->count(); ++i) {
            if (_h->isSectionHidden(i)) continue;
            if (_h->sectionSize(i) < necesita(i)) _h->resizeSection(i, necesita(i));
            total += _h->sectionSize(i);
        }
        const int exceso = total - _h->viewport()->width();
        if (exceso > 0 && _h->count() > 0 && !_h->isSectionHidden(0))
            _h->resizeSection(0, std::max(Medida::de(_h, 0), _h->sectionSize(0) - exceso));
    }

    QTreeView* _v;
    QHeaderView* _h;
};

// Qt's own chooser reads Qt's settings shared by every Qt program of the user (the folder visited
// last, a history of folders, the side bar's places) as it is built, and looks at each of those
// folders on this thread, where one that stopped answering would hold the program; it writes them
// back when it is destroyed. Built and destroyed with those settings pointed at a place that holds
// none and where nothing can be written, it starts from the folder it is given and nothing else.
class SinAjustesDeQt {
public:
    SinAjustesDeQt() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, NINGUNA);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, NINGUNA);
    }
    ~SinAjustesDeQt() {
        // Qt's own place for them, as it is found at first use.
        const QString suya = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, suya);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, suya);
    }
    SinAjustesDeQt(const SinAjustesDeQt&) = delete;
    SinAjustesDeQt& operator=(const SinAjustesDeQt&) = delete;

private:
    // A file, so that nothing can ever be read or created under it.
    static constexpr const char* NINGUNA = "/dev/null";
};

// The closed choosers still waiting to be destroyed. Held from here until then, so that what
// waits is never taken for lost memory, and never freed by the program's end.
QList<QFileDialog*>& apartados() {
    static auto* const todos = new QList<QFileDialog*>;
    return *todos;
}

// The destructor of Qt's chooser waits, without a bound, for the thread that reads its folders,
// and that thread may be held inside one that stopped answering (the documents folder, listed
// in the home folder). A closed chooser is put aside, hidden and without a parent so that no
// window's end takes it along, and destroyed only once that thread has answered a last request
// of its own: the listing of an empty folder of the program's, which it takes after every other.
// Until then it waits aside, if need be for the program's whole run.
void retirar(QFileDialog* dialogo) {
    static const QTemporaryDir vacia;
    dialogo->hide();
    dialogo->setParent(nullptr);
    apartados().append(dialogo);
    const auto destruir = [dialogo] {
        apartados().removeOne(dialogo);
        const SinAjustesDeQt sin_ajustes;
        delete dialogo;
    };
    auto* archivos = dialogo->findChild<QFileSystemModel*>();
    if (!vacia.isValid() || !archivos) return;  // kept aside: nothing tells when its thread is free
    const QString ruta = QDir::cleanPath(vacia.path());
    QObject::connect(archivos, &QFileSystemModel::directoryLoaded, dialogo,
                     [ruta, destruir](const QString& p) {
                         // Out of the model's own signal before it goes.
                         if (p == ruta) QTimer::singleShot(0, qApp, destruir);
                     });
    archivos->setRootPath(ruta);
}

}  // namespace

QString elegir_archivo(QWidget* parent, Archivo para, const QString& titulo, const QString& ruta,
                       const QString& filtro) {
    QFileDialog* dialogo = nullptr;
    {
        const SinAjustesDeQt sin_ajustes;
        dialogo = new QFileDialog(parent, titulo, ruta, filtro);
    }
    dialogo->setSupportedSchemes({QStringLiteral("file")});
    if (para == Archivo::guardar) {
        dialogo->setAcceptMode(QFileDialog::AcceptSave);
    } else {
        dialogo->setFileMode(QFileDialog::ExistingFile);
    }
    // Ignored by a native dialog; Qt's own takes it before it is shown.
    dialogo->setProxyModel(new TextosDelPrograma(dialogo));
    // Qt's own opens narrow enough to cut its columns' titles and the file type; wide enough for
    // them where the screen has the room.
    pantalla::encajar(dialogo, {.inicial = QSize(760, 480)});
    if (auto* detalle = dialogo->findChild<QTreeView*>("treeView")) new TitulosEnteros(detalle);
    // Its parent may go while it is open (the program's end): then the chooser went with it.
    const QPointer<QFileDialog> abierto = dialogo;
    const bool elegido = dialogo->exec() == QDialog::Accepted;
    if (!abierto) return {};
    const QString archivo = elegido ? dialogo->selectedFiles().value(0) : QString();
    retirar(dialogo);
    return archivo;
}

}  // namespace tarvelinco::dialogos
