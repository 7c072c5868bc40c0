/*
 * Leads through the first configuration as a stack of pages, each paired with a check. The next
 * button runs the check of the current page, which reads the widgets, validates them and keeps the
 * result in a _v_ member; a refusal stays on the page and shows in the shared error line. The last
 * page sends all kept values to the service in one call. Page order matters: position ties a page
 * to its check, and the cash PIN is compared with the access PIN kept earlier. Both ways of
 * finishing pass through _terminar, which wipes the secrets and lets the dialog close.
 */
#include "ui/vistas/configuracion_inicial.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "datos/servicio.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/dialogos.h"
#include "ui/base/guardia.h"
#include "ui/base/icono.h"
#include "ui/base/secreto.h"

namespace tarvelinco::configuracion_inicial {

namespace {

using componentes::Boton;
using componentes::qtexto;
using reglas::ReglaRota;

// The text of a field as UTF-8 (secrets are read with secreto::Texto instead).
std::string texto(const QLineEdit* campo) { return campo->text().toStdString(); }

}  // namespace

// With CustomizeWindowHint the title bar gets just the parts named here, so there is no close
// button. closeEvent and reject refuse the remaining ways out.
AsistenteInicial::AsistenteInicial(ventanas::Comandos& comandos, bool ofrecer_restaurar)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      _ctl(comandos),
      _serv(comandos.serv()),
      _ofrecer_restaurar(ofrecer_restaurar) {
    setWindowIcon(icono::icono());
    // On a screen lower than its pages, the pages scroll rather than be cut; the error line and
    // the buttons below them always stay in view.
    const componentes::Marco m = componentes::enmarcar(this, {.titulo = "Configuración",
                                                              .medidas = {.minimo = {520, 460}},
                                                              .margenes = {30, 26, 30, 26},
                                                              .espacio = 12,
                                                              .ajustar_error = true});
    QVBoxLayout* v = m.contenido;
    _paso = componentes::etiqueta("", "secundario");
    v->addWidget(_paso);
    _pila = new QStackedWidget;
    _pila->setObjectName("pila");
    v->addWidget(_pila, 1);
    _error = m.error;

    _boton_atras = new Boton();
    _boton_atras->setObjectName("atras");
    _boton_siguiente = new Boton("Siguiente", "principal");
    _boton_siguiente->setObjectName("siguiente");
    // Enter reaches only the next button, the default: no other button takes it with the focus.
    componentes::sin_enter({_boton_atras, _boton_siguiente});
    connect(_boton_atras, &QPushButton::clicked, this, [this] { _atras(); });
    guardia::conectar(_boton_siguiente, &QPushButton::clicked, this, [this] { _siguiente(); });
    m.pie->addLayout(componentes::fila({_boton_atras, nullptr, _boton_siguiente}));
    _boton_siguiente->setDefault(true);  // once it sits in the dialog, which then knows it

    // These calls fix the order of the pages. Each appends to _pila and to _paginas, so one index
    // serves both, and the access PIN has to come before the cash PIN that is compared with it.
    _pagina_dias();
    _pagina_limite();
    _pagina_personas();
    _pagina_tope();
    _pagina_pin("PIN de acceso", "acceso");
    _pagina_pin("PIN de caja", "caja");
    _pagina_recuperacion();
    // Last, because the step text and the "Guardar" caption depend on the final page count.
    _ir(0);
}

AsistenteInicial::~AsistenteInicial() { _borrar_secretos(); }

// ---- Frame

QVBoxLayout* AsistenteInicial::_nueva(const QString& titulo) {
    auto* pagina = new QWidget;
    auto* v = new QVBoxLayout(pagina);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    v->addWidget(componentes::etiqueta(titulo, "titulo"));
    // The stack now owns the page. The caller fills the returned layout and must then append one
    // pair to _paginas, or every later page would run the wrong check.
    _pila->addWidget(pagina);
    return v;
}

// Counts from 0: with seven pages, 0 shows "1 / 7" without the back button, and 6 shows "7 / 7"
// with "Guardar".
void AsistenteInicial::_ir(int i) {
    _pila->setCurrentIndex(i);
    _paso->setText(QString("%1 / %2").arg(i + 1).arg(_pila->count()));
    _boton_atras->setText("‹");
    _boton_atras->setVisible(i > 0);
    _boton_siguiente->setText(i == _pila->count() - 1 ? "Guardar" : "Siguiente");
    // A message left from the previous page would make no sense on this one.
    _error->clear();
}

void AsistenteInicial::_atras() {
    // Going back runs no check and keeps the stored values. The way forward repeats the check of
    // each page, so an access PIN changed late is compared with the cash PIN again.
    if (_pila->currentIndex() > 0) _ir(_pila->currentIndex() - 1);
}

void AsistenteInicial::_siguiente() {
    const int i = _pila->currentIndex();
    // The check stores the page's value itself; false means it was refused and the page stays.
    if (!componentes::intentar(_error, _paginas.at(static_cast<std::size_t>(i)).second)) return;
    if (i < _pila->count() - 1) {
        _ir(i + 1);
        return;
    }
    _guardar();
}

void AsistenteInicial::_guardar() {
    // The value() calls find their data: the last page is reached only by passing the checks of
    // all those before it.
    servicio::ConfiguracionInicial valores{
        .dias = {_v_dias.value().begin(), _v_dias.value().end()},
        .limite = _v_limite.value(),
        .personas = _v_personas.value(),
        .tope_pesos = _v_tope.value(),
        .pin_acceso = _v_pin_acceso,
        .pin_caja = _v_pin_caja,
        .recuperacion = _v_recuperacion,
    };
    // Only a broken rule is handled here. Another exception leaves before _terminar, so the wizard
    // stays open with its values.
    try {
        const componentes::CursorOcupado ocupado;  // both PINs and the recovery password sealed, keys derived
        _serv.configuracion_inicial(valores);
    } catch (const ReglaRota& e) {
        // Settings stored meanwhile leave nothing to ask: the start-up may go on, and a wizard
        // kept open here could never be left.
        if (!_serv.configurado()) {
            _error->setText(qtexto(e.mensaje));
            return;
        }
    }
    // Reached after a successful save and also when the service turns out to be configured
    // already.
    _terminar(QDialog::Accepted);
}

void AsistenteInicial::_restaurar_respaldo() {
    // The link is built only with this flag; the test keeps the same condition for a call from
    // elsewhere.
    if (!_ofrecer_restaurar) return;
    // After a restore the store is closed: nothing here may touch the service again.
    if (_ctl.restaurar_sin_pin(this)) _terminar(ventanas::RESULTADO_RESTAURADO);
}

void AsistenteInicial::_terminar(int resultado) {
    _borrar_secretos();
    for (QLineEdit* campo : _secretos) campo->clear();
    // Must be set before done(), since closeEvent and reject let the dialog go only once it is
    // true.
    _terminado = true;
    done(resultado);
}

void AsistenteInicial::_borrar_secretos() {
    // Wiping comes before clear(), which merely sets the length to zero: the characters would stay
    // in memory, and a later wipe would see an empty string.
    cifrado::borrar(_v_pin_acceso);
    cifrado::borrar(_v_pin_caja);
    cifrado::borrar(_v_recuperacion);
    _v_pin_acceso.clear();
    _v_pin_caja.clear();
    _v_recuperacion.clear();
}

void AsistenteInicial::closeEvent(QCloseEvent* e) {
    if (_terminado)
        e->accept();
    else
        e->ignore();
}

void AsistenteInicial::keyPressEvent(QKeyEvent* e) {
    // QDialog would turn Escape into reject(); it is dropped before getting that far.
    if (e->key() == Qt::Key_Escape) return;
    // Enter in the name field has already added the name (its returnPressed): it must not go
    // on to press the next button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && focusWidget() == _nombre) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void AsistenteInicial::reject() {
    if (_terminado) QDialog::reject();
}

// ---- Days, loans per day, people, cap

void AsistenteInicial::_pagina_dias() {
    QVBoxLayout* v = _nueva("Días que abre");
    auto [casillas, fila] = dialogos::fila_dias(reglas::DIAS_DEFECTO);
    _dias.assign(casillas.begin(), casillas.end());
    v->addLayout(fila);
    v->addStretch(1);
    if (_ofrecer_restaurar) {
        auto* enlace = new Boton("Restaurar respaldo", "enlace");
        componentes::sin_enter({enlace});
        guardia::conectar(enlace, &QPushButton::clicked, this, [this] { _restaurar_respaldo(); });
        v->addLayout(componentes::fila({enlace}, {.stretch_al_final = true}));
    }
    // The rule throws before the assignment, so a refused set leaves the earlier _v_dias in place.
    // Boxes 0 and 5 checked give {0, 5}, Monday and Saturday.
    _paginas.emplace_back(v->parentWidget(), [this] {
        reglas::Dias marcados;
        for (int i = 0; i < 7; ++i)
            if (_dias[static_cast<std::size_t>(i)]->isChecked()) marcados.insert(i);
        _v_dias = reglas::validar_dias_abiertos(marcados);
    });
}

void AsistenteInicial::_pagina_limite() {
    QVBoxLayout* v = _nueva("Préstamos por día");
    _limite = new QSpinBox;
    _limite->setObjectName("limite");
    _limite->setRange(static_cast<int>(reglas::LIMITE_DIARIO_MIN),
                      static_cast<int>(reglas::LIMITE_DIARIO_MAX));
    _limite->setValue(static_cast<int>(reglas::LIMITE_DIARIO_DEFECTO));
    _limite->setFixedWidth(140);
    v->addWidget(_limite);
    v->addStretch(1);
    // The spin box already keeps to the range; the rule is still asked, and its result is what
    // gets stored.
    _paginas.emplace_back(v->parentWidget(),
                          [this] { _v_limite = reglas::validar_limite_diario(_limite->value()); });
}

void AsistenteInicial::_pagina_personas() {
    QVBoxLayout* v = _nueva("¿Quién puede pedir?");
    _nombre = new QLineEdit;
    _nombre->setObjectName("nombre");
    // Qt counts this length in UTF-16 units, so it only limits typing; validar_nombre decides
    // whether a name is accepted.
    _nombre->setMaxLength(static_cast<int>(reglas::NOMBRE_MAX));
    auto* agregar = new Boton("Agregar", "principal");
    componentes::sin_enter({agregar});
    guardia::conectar(agregar, &QPushButton::clicked, this, [this] { _agregar_persona(); });
    guardia::conectar(_nombre, &QLineEdit::returnPressed, this, [this] { _agregar_persona(); });
    v->addLayout(componentes::fila({_nombre, agregar}));
    _lista = new QListWidget;
    _lista->setObjectName("lista");
    v->addWidget(_lista, 1);
    auto* quitar = new Boton("Quitar");
    componentes::sin_enter({quitar});
    connect(quitar, &QPushButton::clicked, this, [this] { _quitar_persona(); });
    v->addLayout(componentes::fila({quitar}, {.stretch_al_final = true}));
    // Only the rows of the list count: a name typed but not added is left out. The list is checked
    // again as a whole, and the names the rule returns are the ones kept.
    _paginas.emplace_back(v->parentWidget(), [this] {
        std::vector<std::string> nombres;
        for (int i = 0; i < _lista->count(); ++i) nombres.push_back(_lista->item(i)->text().toStdString());
        _v_personas = reglas::validar_lista_personas(nombres);
    });
}

void AsistenteInicial::_agregar_persona() {
    _error->clear();
    std::string limpio;
    try {
        // A refused name stays in the field to be corrected, and the list does not change.
        limpio = reglas::validar_nombre(texto(_nombre));
    } catch (const ReglaRota&) {
        return;
    }
    // Names are compared by key, not by their text, so two spellings with the same key count as
    // one person. The list holds only the text, hence the key of each row is worked out again.
    const std::string clave = reglas::clave_nombre(limpio);
    for (int i = 0; i < _lista->count(); ++i) {
        if (reglas::clave_nombre(_lista->item(i)->text().toStdString()) == clave) {
            _error->setText("Ya está en la lista");
            return;
        }
    }
    // Tested after the duplicates, so a repeated name is reported as such even when the list is
    // full.
    if (_lista->count() >= reglas::PERSONAS_MAX) {
        _error->setText(QString("Máximo %1").arg(reglas::PERSONAS_MAX));
        return;
    }
    _lista->addItem(qtexto(limpio));
    _nombre->clear();
    // The focus returns to the field, ready for the next name.
    _nombre->setFocus();
}

void AsistenteInicial::_quitar_persona() {
    const int fila = _lista->currentRow();
    // currentRow() is -1 with nothing selected. takeItem gives up ownership of the row, so it has
    // to be deleted here.
    if (fila >= 0) delete _lista->takeItem(fila);
}

void AsistenteInicial::_pagina_tope() {
    QVBoxLayout* v = _nueva("Tope por persona");
    _tope = componentes::campo_monto();
    _tope->setObjectName("tope");
    // The preset goes through parsear_monto like a typed amount, so it must stay in a form that
    // function accepts.
    _tope->setText("5,000");
    v->addWidget(_tope);
    v->addStretch(1);
    _paginas.emplace_back(v->parentWidget(), [this] {
        // Kept in a local until both rules have passed, so a refusal does not touch _v_tope.
        const std::int64_t pesos = reglas::parsear_monto(texto(_tope));
        reglas::validar_tope_pesos(pesos);
        _v_tope = pesos;
    });
}

// ---- PINs and recovery password

void AsistenteInicial::_pagina_pin(const QString& titulo, const std::string& clave) {
    QVBoxLayout* v = _nueva(titulo);
    v->addWidget(componentes::etiqueta("4 a 8 dígitos", "secundario"));
    QLineEdit* uno = componentes::campo_pin();
    QLineEdit* dos = componentes::campo_pin();
    v->addWidget(uno);
    v->addWidget(dos);
    v->addStretch(1);
    _secretos.push_back(uno);
    _secretos.push_back(dos);
    // Refers to a member, so the check can still write through it long after this method has
    // returned. The fields are captured as pointer copies for the same reason.
    std::string& destino = clave == "caja" ? _v_pin_caja : _v_pin_acceso;
    const bool de_caja = clave == "caja";
    _paginas.emplace_back(v->parentWidget(), [this, uno, dos, &destino, de_caja] {
        const secreto::Texto a(uno), b(dos);
        // Equality comes first, so the checks after it need to look at only one of the two
        // entries.
        dialogos::exigir_iguales(*a, *b);
        std::string valido = reglas::validar_pin(*a);
        cifrado::Borrado borrar_valido{valido};
        // _v_pin_acceso is already filled here, because the access page comes earlier and must be
        // passed.
        if (de_caja && *a == _v_pin_acceso)
            throw ReglaRota("pines_iguales", "El PIN de caja debe ser distinto");
        // The old PIN is wiped before the assignment, which might otherwise move to a new buffer
        // and release the old one with the PIN still in it.
        cifrado::borrar(destino);
        destino = *a;
    });
}

void AsistenteInicial::_pagina_recuperacion() {
    QVBoxLayout* v = _nueva("Contraseña de recuperación");
    v->addWidget(componentes::etiqueta("Guárdala en papel", "banner"));
    // The array ends with this method, so the check below captures the two pointers and not the
    // array.
    QLineEdit* campos[2];
    for (QLineEdit*& c : campos) {
        c = new QLineEdit;
        c->setEchoMode(QLineEdit::Password);
        c->setMaxLength(128);
        v->addWidget(c);
        // Listed so that _terminar empties the field along with the PIN fields.
        _secretos.push_back(c);
    }
    v->addWidget(
        componentes::etiqueta(QString("Mínimo %1 caracteres").arg(reglas::RECUPERACION_MIN), "secundario"));
    v->addStretch(1);
    _paginas.emplace_back(v->parentWidget(), [this, uno = campos[0], dos = campos[1]] {
        const secreto::Texto a(uno), b(dos);
        dialogos::exigir_iguales(*a, *b);
        // What is kept is the text returned by the rule, not the one typed; the guard on the next
        // line wipes this local copy, also if something throws.
        std::string valida = reglas::validar_recuperacion(*a);
        cifrado::Borrado borrar_valida{valida};
        cifrado::borrar(_v_recuperacion);
        _v_recuperacion = valida;
    });
}

}  // namespace tarvelinco::configuracion_inicial
