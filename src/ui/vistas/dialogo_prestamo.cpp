// The new-loan dialog.

#include "ui/vistas/dialogo_prestamo.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"

namespace tarvelinco::dialogo_prestamo {

DialogoPrestamo::DialogoPrestamo(QWidget* parent, servicio::Servicio& serv) : QDialog(parent), _serv(serv) {
    const componentes::Marco m = componentes::enmarcar(this, {.titulo = "+ Nuevo préstamo",
                                                              .medidas = {.minimo = {420, 0}},
                                                              .margenes = {26, 22, 26, 22},
                                                              .subtitulo = "+ Nuevo préstamo",
                                                              .ajustar_error = true});
    QVBoxLayout* v = m.contenido;
    const reglas::EstadoCaja estado = _serv.estado_caja();
    v->addWidget(componentes::etiqueta(
        componentes::qtexto("Caja disponible " + reglas::formato_pesos(estado.disponible())), "secundario"));

    // The combo shows names but carries ids: the id goes in as `qlonglong` item data and
    // `_prestar` reads it back with `toLongLong`, so two people with the same name stay distinct.
    // With nobody to list the combo stays empty and its current data is an invalid QVariant.
    v->addWidget(componentes::etiqueta("¿Quién?"));
    _quien = new QComboBox;
    _quien->setObjectName("quien");
    for (const auto& p : _serv.personas())
        _quien->addItem(componentes::qtexto(p.nombre), QVariant::fromValue<qlonglong>(p.id));
    v->addWidget(_quien);

    v->addWidget(componentes::etiqueta("Monto"));
    _monto = componentes::campo_monto();
    _monto->setObjectName("monto");
    v->addWidget(_monto);

    v->addWidget(componentes::etiqueta("Avisos por día"));
    // One button per count the rules allow, in their order; the fewest is checked.
    _grupo = new QButtonGroup(this);
    _grupo->setObjectName("grupo");
    QHBoxLayout* opciones = componentes::fila();
    for (const auto& [n, horas] : reglas::HORAS_AVISO_PRESTAMO) {
        auto* b = new componentes::Boton(QString::number(n), "opcion");
        b->setCheckable(true);
        componentes::sin_enter({b});
        // The button's id is the count itself, so `checkedId` hands the service the number
        // directly: checking "2" gives 2, with no lookup.
        _grupo->addButton(b, static_cast<int>(n));
        opciones->addWidget(b);
    }
    opciones->addStretch(1);
    // The group is exclusive, Qt's default, so checking one here means one stays checked from now
    // on and `checkedId` never returns -1.
    _grupo->buttons().front()->setChecked(true);
    v->addLayout(opciones);

    _error = m.error;

    auto* prestar = componentes::fila_cancelar(this, m.pie, "Prestar", "principal", true);
    guardia::conectar(prestar, &QPushButton::clicked, this, [this] { _prestar(); });
    _monto->setFocus();
}

// The parsing, the person check and the loan all run inside `intentar`, so a refusal from one of
// them ends in `_error` and leaves the dialog open with what was typed. The amount is parsed
// first: a bad amount is reported before a missing person.
void DialogoPrestamo::_prestar() {
    const bool prestado = componentes::intentar(_error, [this] {
        const std::int64_t pesos = reglas::parsear_monto(_monto->text().toStdString());
        const QVariant persona = _quien->currentData();
        if (!persona.isValid()) throw reglas::ReglaRota("persona_no_autorizada", "¿Quién?");
        _serv.prestar(persona.toLongLong(), pesos, _grupo->checkedId());
    });
    if (prestado) accept();
}

}  // namespace tarvelinco::dialogo_prestamo
