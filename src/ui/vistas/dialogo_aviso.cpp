// The client dialog.

#include "ui/vistas/dialogo_aviso.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"

namespace tarvelinco::dialogo_aviso {

namespace c = componentes;

namespace {

// Caps a line at a number of characters (code points, so a name of letters outside the basic
// plane gets the same 60 as any other); longer text is cut, as a maximum length does.
class HastaCaracteres : public QValidator {
public:
    HastaCaracteres(qsizetype maximo, QObject* parent) : QValidator(parent), maximo_(maximo) {}
    State validate(QString& texto, int& pos) const override {
        const QList<uint> puntos = texto.toUcs4();
        if (puntos.size() > maximo_) {
            texto = QString::fromUcs4(reinterpret_cast<const char32_t*>(puntos.constData()), maximo_);
            if (pos > texto.size()) pos = static_cast<int>(texto.size());
        }
        return Acceptable;
    }

private:
    qsizetype maximo_;
};

// The checked look draws the caption in bold: the button keeps room for it, so "Inicio" is not
// cut when it is the stage checked.
void sitio_para_negrita(QPushButton* b) {
    b->ensurePolished();
    QFont negrita = b->font();
    negrita.setBold(true);
    const int extra = QFontMetrics(negrita).horizontalAdvance(b->text()) - b->fontMetrics().horizontalAdvance(b->text());
    b->setMinimumWidth(b->sizeHint().width() + std::max(extra, 0));
}

}  // namespace

DialogoAviso::DialogoAviso(QWidget* parent, servicio::Servicio& serv, std::optional<modelos::Cliente> cliente)
    : QDialog(parent), serv(serv), cliente(std::move(cliente)) {
    setWindowTitle("Clientes");
    setMinimumWidth(460);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(26, 22, 26, 22);
    v->setSpacing(10);

    v->addWidget(c::etiqueta(this->cliente ? QString::fromStdString(this->cliente->nombre) : "+ Nuevo aviso",
                             "subtitulo"));
    v->addWidget(c::etiqueta("Clientes"));
    nombre = new QLineEdit;
    nombre->setValidator(new HastaCaracteres(reglas::NOMBRE_MAX, nombre));
    v->addWidget(nombre);
    v->addWidget(c::etiqueta("Falta:"));
    falta = new QPlainTextEdit;
    falta->setFixedHeight(90);
    v->addWidget(falta);

    grupo = new QButtonGroup(this);
    for (const auto& [numero, texto] : reglas::ETAPAS) {
        auto* b = new c::Boton(QString::fromStdString(texto), "opcion");
        b->setCheckable(true);
        componentes::sin_enter({b});
        sitio_para_negrita(b);
        grupo->addButton(b, static_cast<int>(numero));
    }
    v->addLayout(c::fila({grupo->button(1), grupo->button(2), grupo->button(3)}, {.stretch_al_final = true}));

    if (this->cliente) {
        nombre->setText(QString::fromStdString(this->cliente->nombre));
        falta->setPlainText(QString::fromStdString(this->cliente->falta));
        if (QAbstractButton* b = grupo->button(static_cast<int>(this->cliente->etapa))) b->setChecked(true);
    } else {
        grupo->buttons().front()->setChecked(true);
    }

    error = c::etiqueta("", "error");
    v->addWidget(error);

    auto* guardar = componentes::fila_cancelar(this, v, "Guardar");
    guardia::conectar(guardar, &QPushButton::clicked, this, [this] { _guardar(); });
}

void DialogoAviso::_guardar() {
    const QString texto = falta->toPlainText();
    if (texto.toUcs4().size() > reglas::FALTA_MAX) {
        error->setText(QString("Falta: máximo %1").arg(reglas::FALTA_MAX));
        return;
    }
    try {
        serv.guardar_cliente(nombre->text().toStdString(), texto.toStdString(), grupo->checkedId(),
                             cliente ? std::optional<std::int64_t>(cliente->id) : std::nullopt);
    } catch (const reglas::ReglaRota& e) {
        error->setText(QString::fromStdString(e.mensaje));
        return;
    }
    accept();
}

}  // namespace tarvelinco::dialogo_aviso
