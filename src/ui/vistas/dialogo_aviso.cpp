// The client dialog.

#include "ui/vistas/dialogo_aviso.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <utility>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"

namespace tarvelinco::dialogo_aviso {

namespace {

// Code points in `s`: a pair of surrogates is one character.
qsizetype caracteres(QStringView s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i, ++n)
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
    return n;
}

// The first `n` code points of `s`.
QStringView primeros(QStringView s, qsizetype n) {
    qsizetype i = 0;
    for (; i < s.size() && n > 0; ++i, --n)
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
    return s.first(i);
}

// Caps a line edit at a number of characters, counted in code points (a name of letters
// outside the basic plane gets the same 60 as any other), as a maximum length does: what is
// typed into a full field is refused, and a paste keeps only what fits, so no character already
// in the field is ever pushed out.
class HastaCaracteres : public QValidator {
public:
    HastaCaracteres(qsizetype maximo, QLineEdit* campo)
        : QValidator(campo), _maximo(maximo), _antes(campo->text()) {}

    State validate(QString& texto, int& pos) const override {
        if (caracteres(texto) > _maximo && !recortar(texto, pos)) return Invalid;
        _antes = texto;
        return Acceptable;
    }

private:
    // An edit replaces a stretch of the text it was given with what was typed or pasted, which
    // ends at the cursor: only that part is cut. False when nothing of it fits.
    bool recortar(QString& texto, int& pos) const {
        const qsizetype fin = std::clamp<qsizetype>(pos, 0, texto.size());
        const QStringView cola = QStringView(texto).sliced(fin);
        if (!QStringView(_antes).endsWith(cola)) {
            // Not an edit at the cursor (the text was set whole): the end goes, as it would
            // with a maximum length.
            texto.truncate(primeros(texto, _maximo).size());
            pos = static_cast<int>(std::min<qsizetype>(pos, texto.size()));
            return true;
        }
        const qsizetype tope = std::min(fin, _antes.size() - cola.size());
        qsizetype cabeza = 0;
        while (cabeza < tope && texto[cabeza] == _antes[cabeza]) ++cabeza;
        if (cabeza > 0 && texto[cabeza - 1].isHighSurrogate()) --cabeza;
        const qsizetype sitio = _maximo - caracteres(QStringView(texto).first(cabeza)) - caracteres(cola);
        const QStringView puesto =
            primeros(QStringView(texto).sliced(cabeza, fin - cabeza), std::max<qsizetype>(sitio, 0));
        if (puesto.isEmpty()) return false;
        QString cortado = QStringView(texto).first(cabeza).toString();
        cortado.append(puesto).append(cola);
        pos = static_cast<int>(cabeza + puesto.size());
        texto = std::move(cortado);
        return true;
    }

    qsizetype _maximo;
    mutable QString _antes;  // the text last accepted
};

// The checked look draws the caption in bold: the button keeps room for it, so "Inicio" is not
// cut when it is the stage checked.
void sitio_para_negrita(QPushButton* b) {
    b->ensurePolished();
    QFont negrita = b->font();
    negrita.setBold(true);
    const int extra =
        QFontMetrics(negrita).horizontalAdvance(b->text()) - b->fontMetrics().horizontalAdvance(b->text());
    b->setMinimumWidth(b->sizeHint().width() + std::max(extra, 0));
}

}  // namespace

DialogoAviso::DialogoAviso(QWidget* parent, servicio::Servicio& serv, std::optional<modelos::Cliente> cliente)
    : QDialog(parent), _serv(serv), _cliente(std::move(cliente)) {
    const componentes::Marco m = componentes::enmarcar(
        this, {.titulo = "Clientes",
               .medidas = {.minimo = {460, 0}},
               .margenes = {26, 22, 26, 22},
               .subtitulo = _cliente ? componentes::qtexto(_cliente->nombre) : "+ Nuevo aviso"});
    QVBoxLayout* v = m.contenido;
    v->addWidget(componentes::etiqueta("Clientes"));
    _nombre = new QLineEdit;
    _nombre->setObjectName("nombre");
    _nombre->setValidator(new HastaCaracteres(reglas::NOMBRE_MAX, _nombre));
    v->addWidget(_nombre);
    v->addWidget(componentes::etiqueta("Falta:"));
    _falta = new QPlainTextEdit;
    _falta->setObjectName("falta");
    _falta->setFixedHeight(90);
    // Tab moves on to the stage buttons and "Guardar", as in every other field; a tab typed into
    // the pending item would be stored with it.
    _falta->setTabChangesFocus(true);
    v->addWidget(_falta);

    _grupo = new QButtonGroup(this);
    _grupo->setObjectName("grupo");
    for (const auto& [numero, texto] : reglas::ETAPAS) {
        auto* b = new componentes::Boton(componentes::qtexto(texto), "opcion");
        b->setCheckable(true);
        componentes::sin_enter({b});
        sitio_para_negrita(b);
        _grupo->addButton(b, static_cast<int>(numero));
    }
    v->addLayout(componentes::fila({_grupo->button(1), _grupo->button(2), _grupo->button(3)},
                                   {.stretch_al_final = true}));

    if (_cliente) {
        _nombre->setText(componentes::qtexto(_cliente->nombre));
        _falta->setPlainText(componentes::qtexto(_cliente->falta));
        if (QAbstractButton* b = _grupo->button(static_cast<int>(_cliente->etapa))) b->setChecked(true);
    } else {
        _grupo->buttons().front()->setChecked(true);
    }

    _error = m.error;

    auto* guardar = componentes::fila_cancelar(this, m.pie, "Guardar");
    guardia::conectar(guardar, &QPushButton::clicked, this, [this] { _guardar(); });
}

void DialogoAviso::_guardar() {
    const QString texto = _falta->toPlainText();
    if (texto.toUcs4().size() > reglas::FALTA_MAX) {
        _error->setText(QString("Falta: máximo %1").arg(reglas::FALTA_MAX));
        return;
    }
    const bool guardado = componentes::intentar(_error, [this, &texto] {
        _serv.guardar_cliente(_nombre->text().toStdString(), texto.toStdString(), _grupo->checkedId(),
                              _cliente ? std::optional<std::int64_t>(_cliente->id) : std::nullopt);
    });
    if (guardado) accept();
}

}  // namespace tarvelinco::dialogo_aviso
