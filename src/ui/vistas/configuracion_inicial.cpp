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
    paso = componentes::etiqueta("", "secundario");
    v->addWidget(paso);
    pila = new QStackedWidget;
    v->addWidget(pila, 1);
    error = m.error;

    atras = new Boton();
    siguiente = new Boton("Siguiente", "principal");
    // Enter reaches only the next button, the default: no other button takes it with the focus.
    componentes::sin_enter({atras, siguiente});
    connect(atras, &QPushButton::clicked, this, [this] { _atras(); });
    guardia::conectar(siguiente, &QPushButton::clicked, this, [this] { _siguiente(); });
    m.pie->addLayout(componentes::fila({atras, nullptr, siguiente}));
    siguiente->setDefault(true);  // once it sits in the dialog, which then knows it

    _pagina_dias();
    _pagina_limite();
    _pagina_personas();
    _pagina_tope();
    _pagina_pin("PIN de acceso", "acceso");
    _pagina_pin("PIN de caja", "caja");
    _pagina_recuperacion();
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
    pila->addWidget(pagina);
    return v;
}

void AsistenteInicial::_ir(int i) {
    pila->setCurrentIndex(i);
    paso->setText(QString("%1 / %2").arg(i + 1).arg(pila->count()));
    atras->setText("‹");
    atras->setVisible(i > 0);
    siguiente->setText(i == pila->count() - 1 ? "Guardar" : "Siguiente");
    error->clear();
}

void AsistenteInicial::_atras() {
    if (pila->currentIndex() > 0) _ir(pila->currentIndex() - 1);
}

void AsistenteInicial::_siguiente() {
    const int i = pila->currentIndex();
    if (!componentes::intentar(error, _paginas.at(static_cast<std::size_t>(i)).second)) return;
    if (i < pila->count() - 1) {
        _ir(i + 1);
        return;
    }
    _guardar();
}

void AsistenteInicial::_guardar() {
    servicio::ConfiguracionInicial valores{
        .dias = {v_dias.value().begin(), v_dias.value().end()},
        .limite = v_limite.value(),
        .personas = v_personas.value(),
        .tope_pesos = v_tope.value(),
        .pin_acceso = v_pin_acceso,
        .pin_caja = v_pin_caja,
        .recuperacion = v_recuperacion,
    };
    try {
        const componentes::CursorOcupado ocupado;  // both PINs and the recovery password sealed, keys derived
        _serv.configuracion_inicial(valores);
    } catch (const ReglaRota& e) {
        // Settings stored meanwhile leave nothing to ask: the start-up may go on, and a wizard
        // kept open here could never be left.
        if (!_serv.configurado()) {
            error->setText(qtexto(e.mensaje));
            return;
        }
    }
    _terminar(QDialog::Accepted);
}

void AsistenteInicial::_restaurar_respaldo() {
    if (!_ofrecer_restaurar) return;
    // After a restore the store is closed: nothing here may touch the service again.
    if (_ctl.restaurar_sin_pin(this)) _terminar(ventanas::RESULTADO_RESTAURADO);
}

void AsistenteInicial::_terminar(int resultado) {
    _borrar_secretos();
    for (QLineEdit* campo : _secretos) campo->clear();
    _terminado = true;
    done(resultado);
}

void AsistenteInicial::_borrar_secretos() {
    cifrado::borrar(v_pin_acceso);
    cifrado::borrar(v_pin_caja);
    cifrado::borrar(v_recuperacion);
    v_pin_acceso.clear();
    v_pin_caja.clear();
    v_recuperacion.clear();
}

void AsistenteInicial::closeEvent(QCloseEvent* e) {
    if (_terminado)
        e->accept();
    else
        e->ignore();
}

void AsistenteInicial::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) return;
    // Enter in the name field has already added the name (its returnPressed): it must not go
    // on to press the next button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && focusWidget() == nombre) {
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
    dias.assign(casillas.begin(), casillas.end());
    v->addLayout(fila);
    v->addStretch(1);
    if (_ofrecer_restaurar) {
        auto* enlace = new Boton("Restaurar respaldo", "enlace");
        componentes::sin_enter({enlace});
        guardia::conectar(enlace, &QPushButton::clicked, this, [this] { _restaurar_respaldo(); });
        v->addLayout(componentes::fila({enlace}, {.stretch_al_final = true}));
    }
    _paginas.emplace_back(v->parentWidget(), [this] {
        reglas::Dias marcados;
        for (int i = 0; i < 7; ++i)
            if (dias[static_cast<std::size_t>(i)]->isChecked()) marcados.insert(i);
        v_dias = reglas::validar_dias_abiertos(marcados);
    });
}

void AsistenteInicial::_pagina_limite() {
    QVBoxLayout* v = _nueva("Préstamos por día");
    limite = new QSpinBox;
    limite->setRange(static_cast<int>(reglas::LIMITE_DIARIO_MIN),
                     static_cast<int>(reglas::LIMITE_DIARIO_MAX));
    limite->setValue(static_cast<int>(reglas::LIMITE_DIARIO_DEFECTO));
    limite->setFixedWidth(140);
    v->addWidget(limite);
    v->addStretch(1);
    _paginas.emplace_back(v->parentWidget(),
                          [this] { v_limite = reglas::validar_limite_diario(limite->value()); });
}

void AsistenteInicial::_pagina_personas() {
    QVBoxLayout* v = _nueva("¿Quién puede pedir?");
    nombre = new QLineEdit;
    nombre->setMaxLength(static_cast<int>(reglas::NOMBRE_MAX));
    auto* agregar = new Boton("Agregar", "principal");
    componentes::sin_enter({agregar});
    guardia::conectar(agregar, &QPushButton::clicked, this, [this] { _agregar_persona(); });
    guardia::conectar(nombre, &QLineEdit::returnPressed, this, [this] { _agregar_persona(); });
    v->addLayout(componentes::fila({nombre, agregar}));
    lista = new QListWidget;
    v->addWidget(lista, 1);
    auto* quitar = new Boton("Quitar");
    componentes::sin_enter({quitar});
    connect(quitar, &QPushButton::clicked, this, [this] { _quitar_persona(); });
    v->addLayout(componentes::fila({quitar}, {.stretch_al_final = true}));
    _paginas.emplace_back(v->parentWidget(), [this] {
        std::vector<std::string> nombres;
        for (int i = 0; i < lista->count(); ++i) nombres.push_back(lista->item(i)->text().toStdString());
        v_personas = reglas::validar_lista_personas(nombres);
    });
}

void AsistenteInicial::_agregar_persona() {
    error->clear();
    std::string limpio;
    try {
        limpio = reglas::validar_nombre(texto(nombre));
    } catch (const ReglaRota&) {
        return;
    }
    const std::string clave = reglas::clave_nombre(limpio);
    for (int i = 0; i < lista->count(); ++i) {
        if (reglas::clave_nombre(lista->item(i)->text().toStdString()) == clave) {
            error->setText("Ya está en la lista");
            return;
        }
    }
    if (lista->count() >= reglas::PERSONAS_MAX) {
        error->setText(QString("Máximo %1").arg(reglas::PERSONAS_MAX));
        return;
    }
    lista->addItem(qtexto(limpio));
    nombre->clear();
    nombre->setFocus();
}

void AsistenteInicial::_quitar_persona() {
    const int fila = lista->currentRow();
    if (fila >= 0) delete lista->takeItem(fila);
}

void AsistenteInicial::_pagina_tope() {
    QVBoxLayout* v = _nueva("Tope por persona");
    tope = componentes::campo_monto();
    tope->setText("5,000");
    v->addWidget(tope);
    v->addStretch(1);
    _paginas.emplace_back(v->parentWidget(), [this] {
        const std::int64_t pesos = reglas::parsear_monto(texto(tope));
        reglas::validar_tope_pesos(pesos);
        v_tope = pesos;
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
    std::string& destino = clave == "caja" ? v_pin_caja : v_pin_acceso;
    const bool de_caja = clave == "caja";
    _paginas.emplace_back(v->parentWidget(), [this, uno, dos, &destino, de_caja] {
        const secreto::Texto a(uno), b(dos);
        dialogos::exigir_iguales(*a, *b);
        std::string valido = reglas::validar_pin(*a);
        cifrado::Borrado borrar_valido{valido};
        if (de_caja && *a == v_pin_acceso)
            throw ReglaRota("pines_iguales", "El PIN de caja debe ser distinto");
        cifrado::borrar(destino);
        destino = *a;
    });
}

void AsistenteInicial::_pagina_recuperacion() {
    QVBoxLayout* v = _nueva("Contraseña de recuperación");
    v->addWidget(componentes::etiqueta("Guárdala en papel", "banner"));
    QLineEdit* campos[2];
    for (QLineEdit*& c : campos) {
        c = new QLineEdit;
        c->setEchoMode(QLineEdit::Password);
        c->setMaxLength(128);
        v->addWidget(c);
        _secretos.push_back(c);
    }
    v->addWidget(
        componentes::etiqueta(QString("Mínimo %1 caracteres").arg(reglas::RECUPERACION_MIN), "secundario"));
    v->addStretch(1);
    _paginas.emplace_back(v->parentWidget(), [this, uno = campos[0], dos = campos[1]] {
        const secreto::Texto a(uno), b(dos);
        dialogos::exigir_iguales(*a, *b);
        std::string valida = reglas::validar_recuperacion(*a);
        cifrado::Borrado borrar_valida{valida};
        cifrado::borrar(v_recuperacion);
        v_recuperacion = valida;
    });
}

}  // namespace tarvelinco::configuracion_inicial
