// The new-loan dialog.

#include "ui/vistas/dialogo_prestamo.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"

namespace tarvelinco::dialogo_prestamo {

DialogoPrestamo::DialogoPrestamo(QWidget* parent, servicio::Servicio& serv) : QDialog(parent), serv(serv) {
    const componentes::Marco m = componentes::enmarcar(this, {.titulo = "+ Nuevo préstamo",
                                                              .medidas = {.minimo = {420, 0}},
                                                              .margenes = {26, 22, 26, 22},
                                                              .subtitulo = "+ Nuevo préstamo",
                                                              .ajustar_error = true});
    QVBoxLayout* v = m.contenido;
    const reglas::EstadoCaja estado = serv.estado_caja();
    v->addWidget(componentes::etiqueta(
        componentes::qtexto("Caja disponible " + reglas::formato_pesos(estado.disponible())), "secundario"));

    v->addWidget(componentes::etiqueta("¿Quién?"));
    quien = new QComboBox;
    for (const auto& p : serv.personas())
        quien->addItem(componentes::qtexto(p.nombre), QVariant::fromValue<qlonglong>(p.id));
    v->addWidget(quien);

    v->addWidget(componentes::etiqueta("Monto"));
    monto = componentes::campo_monto();
    v->addWidget(monto);

    v->addWidget(componentes::etiqueta("Avisos por día"));
    grupo = new QButtonGroup(this);
    for (int n : {2, 3, 4}) {
        auto* b = new componentes::Boton(QString::number(n), "opcion");
        b->setCheckable(true);
        componentes::sin_enter({b});
        grupo->addButton(b, n);
    }
    grupo->button(2)->setChecked(true);
    v->addLayout(componentes::fila({grupo->button(2), grupo->button(3), grupo->button(4)},
                                   {.stretch_al_final = true}));

    error = m.error;

    auto* prestar = componentes::fila_cancelar(this, m.pie, "Prestar", "principal", true);
    guardia::conectar(prestar, &QPushButton::clicked, this, [this] { _prestar(); });
    monto->setFocus();
}

void DialogoPrestamo::_prestar() {
    const bool prestado = componentes::intentar(error, [this] {
        const std::int64_t pesos = reglas::parsear_monto(monto->text().toStdString());
        const QVariant persona = quien->currentData();
        if (!persona.isValid()) throw reglas::ReglaRota("persona_no_autorizada", "¿Quién?");
        serv.prestar(persona.toLongLong(), pesos, grupo->checkedId());
    });
    if (prestado) accept();
}

}  // namespace tarvelinco::dialogo_prestamo
