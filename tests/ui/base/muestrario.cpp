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

using namespace componentes;

QWidget* muestrario() {
    auto* w = new QWidget;
    w->setObjectName("fondo");
    w->setWindowTitle("Tarve Linco");
    auto* capa = new QVBoxLayout(w);
    capa->setContentsMargins(24, 20, 24, 20);
    capa->setSpacing(12);

    capa->addWidget(etiqueta("Tarve Linco", "titulo"));
    auto* banner = etiqueta("Registro alterado", "banner", true);
    banner->setProperty("tipo", "error");
    refrescar_estilo(banner);
    capa->addWidget(banner);
    capa->addWidget(etiqueta("Guárdala en papel", "banner", true));

    auto* segmento = new QFrame;
    segmento->setObjectName("segmento");
    auto* pestanas = new QButtonGroup(segmento);
    auto* fila_pestanas = fila({}, {.espacio = 4});
    fila_pestanas->setContentsMargins(4, 4, 4, 4);
    for (const char* t : {"Clientes", "Préstamos", "Ticket"}) {
        auto* b = new Boton(t, "pestana");
        b->setCheckable(true);
        pestanas->addButton(b);
        fila_pestanas->addWidget(b);
    }
    pestanas->buttons().at(1)->setChecked(true);
    segmento->setLayout(fila_pestanas);
    capa->addLayout(fila({nullptr, segmento, nullptr}));

    auto [marco, tarjeta_capa] = tarjeta();
    tarjeta_capa->addLayout(
        fila({etiqueta("Zulema <b>Quintero</b> & Hijos", "subtitulo"), etiqueta("Intermedio", "chip")},
             {.stretch_al_final = true}));
    tarjeta_capa->itemAt(0)->layout()->itemAt(1)->widget()->setProperty("etapa", "2");
    tarjeta_capa->addWidget(etiqueta("Falta: firmar el pagaré", "secundario"));
    auto* cifra = etiqueta("Debes $1,250.50", "cifra");
    cifra->setStyleSheet("color: #C2513D;");
    tarjeta_capa->addWidget(cifra);
    tarjeta_capa->addLayout(fila({new Boton("Corregir", "enlace"), nullptr, new Boton("Pagar", "pagar")}));
    capa->addWidget(marco);

    auto [marco2, capa2] = tarjeta();
    capa2->addWidget(etiqueta("Caja disponible", "secundario"));
    capa2->addWidget(etiqueta("$8,000", "cifra"));
    auto chips =
        fila({etiqueta("Inicio", "chip"), etiqueta("Intermedio", "chip"), etiqueta("Finalizado", "chip")},
             {.stretch_al_final = true, .espacio = 6});
    for (int i = 0; i < 3; ++i) chips->itemAt(i)->widget()->setProperty("etapa", QString::number(i + 1));
    capa2->addLayout(chips);
    auto* deuda = etiqueta("Debes $450", "deuda");
    capa2->addWidget(deuda);
    capa->addWidget(marco2);

    auto* opciones = new QButtonGroup(w);
    auto* fila_opciones = fila({}, {.espacio = 8});
    for (const char* t : {"2", "3", "4"}) {
        auto* b = new Boton(t, "opcion");
        b->setCheckable(true);
        opciones->addButton(b);
        fila_opciones->addWidget(b);
    }
    opciones->buttons().at(0)->setChecked(true);
    capa->addLayout(fila_opciones);

    capa->addWidget(etiqueta("Escribe tu PIN", "secundario"));
    auto* pin = campo_pin();
    pin->setText("1234");
    capa->addWidget(pin);
    auto* monto = campo_monto();
    capa->addWidget(monto);
    auto* error = etiqueta("PIN incorrecto", "error");
    capa->addWidget(error);
    auto* combo = new QComboBox;
    combo->addItems({"Zulema Quintero", "Bartolo Ybarra"});
    auto* giro = new QSpinBox;
    giro->setValue(3);
    capa->addLayout(fila({combo, giro, new QCheckBox("Ocultar detalles")}));

    capa->addLayout(fila({new Boton("Cancelar"), new Boton("¿Olvidaste tu PIN?", "enlace"), nullptr,
                          new Boton("Dar de baja", "deuda"), new Boton("Entrar", "principal")}));
    auto* deshabilitado = new Boton("Prestar", "principal");
    deshabilitado->setEnabled(false);
    auto* plano_off = new Boton("Respaldar ahora");
    plano_off->setEnabled(false);
    capa->addLayout(fila({plano_off, nullptr, deshabilitado}));
    return w;
}

}  // namespace tarvelinco::prueba
