/*
 * Builds a sample window by stacking rows in one vertical layout, from the title down to the
 * disabled buttons. Widgets are created without a parent and get one when their row or card joins
 * the window. States that normally come from use, such as a checked tab, a typed PIN or an error
 * text, are set by hand, since the window is meant to be drawn as it stands and connects no
 * signals.
 */
#include "ui/base/muestrario.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/base/componentes.h"

namespace tarvelinco::prueba {

// The style test gives this window 560 px and fails if its minimum width is larger. With side
// margins of 24 px, a row has 560 - 48 = 512 px to fit in.
QWidget* muestrario() {
    auto* w = new QWidget;
    w->setObjectName("fondo");
    w->setWindowTitle("Tarve Linco");
    auto* capa = new QVBoxLayout(w);
    capa->setContentsMargins(24, 20, 24, 20);
    capa->setSpacing(12);

    capa->addWidget(componentes::etiqueta("Tarve Linco", "titulo"));
    auto* banner = componentes::etiqueta("Registro alterado", "banner", true);
    banner->setProperty("tipo", "error");
    // Qt does not reapply style sheet rules by itself when a dynamic property changes, so the
    // label is refreshed after "tipo" is set.
    componentes::refrescar_estilo(banner);
    capa->addWidget(banner);
    capa->addWidget(componentes::etiqueta("Guárdala en papel", "banner", true));

    auto* segmento = new QFrame;
    segmento->setObjectName("segmento");
    // A button group is exclusive by default: checking the second tab leaves the other two
    // unchecked. It is no widget and no layout adopts it, hence the explicit parent.
    auto* pestanas = new QButtonGroup(segmento);
    auto* fila_pestanas = componentes::fila({}, {.espacio = 4});
    fila_pestanas->setContentsMargins(4, 4, 4, 4);
    for (const char* t : {"Clientes", "Préstamos", "Ticket"}) {
        auto* b = new componentes::Boton(t, "pestana");
        b->setCheckable(true);
        pestanas->addButton(b);
        fila_pestanas->addWidget(b);
    }
    pestanas->buttons().at(1)->setChecked(true);
    segmento->setLayout(fila_pestanas);
    capa->addLayout(componentes::fila({nullptr, segmento, nullptr}));

    auto [marco, tarjeta_capa] = componentes::tarjeta();
    tarjeta_capa->addLayout(
        componentes::fila({componentes::etiqueta("Zulema <b>Quintero</b> & Hijos", "subtitulo"),
                           componentes::etiqueta("Intermedio", "chip")},
                          {.stretch_al_final = true}));
    // Reaches the chip by position: item 0 of the card is the row just added, and item 1 of that
    // row is the chip. Putting anything before either one breaks this chain.
    tarjeta_capa->itemAt(0)->layout()->itemAt(1)->widget()->setProperty("etapa", "2");
    tarjeta_capa->addWidget(componentes::etiqueta("Falta: firmar el pagaré", "secundario"));
    auto* cifra = componentes::etiqueta("Debes $1,250.50", "cifra");
    cifra->setStyleSheet("color: #C2513D;");
    tarjeta_capa->addWidget(cifra);
    tarjeta_capa->addLayout(componentes::fila(
        {new componentes::Boton("Corregir", "enlace"), nullptr, new componentes::Boton("Pagar", "pagar")}));
    capa->addWidget(marco);

    auto [marco2, capa2] = componentes::tarjeta();
    capa2->addWidget(componentes::etiqueta("Caja disponible", "secundario"));
    capa2->addWidget(componentes::etiqueta("$8,000", "cifra"));
    auto chips = componentes::fila(
        {componentes::etiqueta("Inicio", "chip"), componentes::etiqueta("Intermedio", "chip"),
         componentes::etiqueta("Finalizado", "chip")},
        {.stretch_al_final = true, .espacio = 6});
    // Stages count from 1, so the chip at index 1, "Intermedio", gets "2", the same as in the card
    // above. The labels must stay the first three items of the row.
    for (int i = 0; i < 3; ++i) chips->itemAt(i)->widget()->setProperty("etapa", QString::number(i + 1));
    capa2->addLayout(chips);
    auto* deuda = componentes::etiqueta("Debes $450", "deuda");
    capa2->addWidget(deuda);
    capa->addWidget(marco2);

    // A group apart from the tabs' one, so that checking an option does not uncheck a tab.
    auto* opciones = new QButtonGroup(w);
    auto* fila_opciones = componentes::fila({}, {.espacio = 8});
    for (const char* t : {"2", "3", "4"}) {
        auto* b = new componentes::Boton(t, "opcion");
        b->setCheckable(true);
        opciones->addButton(b);
        fila_opciones->addWidget(b);
    }
    opciones->buttons().at(0)->setChecked(true);
    capa->addLayout(fila_opciones);

    capa->addWidget(componentes::etiqueta("Escribe tu PIN", "secundario"));
    auto* pin = componentes::campo_pin();
    pin->setText("1234");
    capa->addWidget(pin);
    auto* monto = componentes::campo_monto();
    capa->addWidget(monto);
    auto* error = componentes::etiqueta("PIN incorrecto", "error");
    capa->addWidget(error);
    auto* combo = new QComboBox;
    combo->addItems({"Zulema Quintero", "Bartolo Ybarra"});
    auto* giro = new QSpinBox;
    // Within the spin box's default range of 0 to 99, so the value is kept as given.
    giro->setValue(3);
    capa->addLayout(componentes::fila({combo, giro, new QCheckBox("Ocultar detalles")}));

    capa->addLayout(componentes::fila(
        {new componentes::Boton("Cancelar"), new componentes::Boton("¿Olvidaste tu PIN?", "enlace"), nullptr,
         new componentes::Boton("Dar de baja", "deuda"), new componentes::Boton("Entrar", "principal")}));
    // One main and one plain button disabled, to compare with the enabled "Entrar" and "Cancelar"
    // in the row above.
    auto* deshabilitado = new componentes::Boton("Prestar", "principal");
    deshabilitado->setEnabled(false);
    auto* plano_off = new componentes::Boton("Respaldar ahora");
    plano_off->setEnabled(false);
    capa->addLayout(componentes::fila({plano_off, nullptr, deshabilitado}));
    return w;
}

}  // namespace tarvelinco::prueba
