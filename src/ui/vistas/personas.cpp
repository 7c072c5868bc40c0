/*
 * Manages the list of borrowers. The buttons lead to handlers that take their input first, then
 * run the change through the cash PIN prompt, and reload the list from the service only when the
 * change went through. The list items are the dialog's only copy of the people, so the handlers
 * act on the record as it was at the last load.
 */
#include "ui/vistas/personas.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"

namespace tarvelinco::personas {

// A balance of 0 adds nothing, so an active person who owes nothing is just the name.
QString texto_persona(const modelos::Persona& p) {
    std::string t = p.nombre;
    if (p.saldo != 0) t += "   ·   Debe " + reglas::formato_pesos(p.saldo);
    if (!p.activa) t += "   ·   (baja)";
    return componentes::qtexto(t);
}

DialogoPersonas::DialogoPersonas(QWidget* parent, servicio::Servicio& serv) : QDialog(parent), _serv(serv) {
    const componentes::Marco m = componentes::enmarcar(this, {.titulo = "¿Quién puede pedir?",
                                                              .medidas = {.minimo = {480, 520}},
                                                              .subtitulo = "¿Quién puede pedir?",
                                                              .linea_de_error = false});
    QVBoxLayout* v = m.contenido;

    _nombre = new QLineEdit;
    _nombre->setObjectName("nombre");
    _nombre->setMaxLength(static_cast<int>(reglas::NOMBRE_MAX));
    auto* agregar = new componentes::Boton("Agregar", "principal");
    v->addLayout(componentes::fila({_nombre, agregar}));

    _lista = new QListWidget;
    _lista->setObjectName("lista");
    v->addWidget(_lista, 1);

    auto* renombrar = new componentes::Boton("Renombrar");
    auto* baja = new componentes::Boton("Dar de baja");
    auto* listo = new componentes::Boton("Listo");
    m.pie->addLayout(componentes::fila({renombrar, baja, nullptr, listo}));

    // Enter presses no button here: no button is the default, none becomes one on focus.
    componentes::sin_enter({agregar, renombrar, baja, listo});

    guardia::conectar(agregar, &QPushButton::clicked, this, [this] { _agregar(); });
    guardia::conectar(renombrar, &QPushButton::clicked, this, [this] { _renombrar(); });
    guardia::conectar(baja, &QPushButton::clicked, this, [this] { _baja_o_alta(); });
    // Closing has nothing left to save: the changes were stored one by one as they were made.
    connect(listo, &QPushButton::clicked, this, &QDialog::accept);

    _cargar();
}

void DialogoPersonas::_cargar() {
    _lista->clear();
    // `true` brings the deactivated people too; without them nobody could be picked for
    // reactivation.
    for (const auto& p : _serv.personas(true)) {
        auto* item = new QListWidgetItem(texto_persona(p));
        item->setData(ROL_PERSONA, QVariant::fromValue(p));
        _lista->addItem(item);
    }
    // No row stays selected after a reload, so a second click on Renombrar or Dar de baja does
    // nothing until a person is picked again.
    _lista->setCurrentRow(-1);
}

// Returns a copy of the record, which stays valid when `_cargar` deletes the item it came from.
std::optional<modelos::Persona> DialogoPersonas::_actual() const {
    const auto* item = _lista->currentItem();
    if (!item) return std::nullopt;
    return item->data(ROL_PERSONA).value<modelos::Persona>();
}

void DialogoPersonas::_agregar() {
    const std::string texto = _nombre->text().toStdString();
    const auto id = componentes::con_pin_caja(
        this, [this, &texto](const std::string& pin) { return _serv.agregar_persona(pin, texto); });
    // Without a new id the typed name stays in the field for another try.
    if (!id) return;
    _nombre->clear();
    _cargar();
}

void DialogoPersonas::_renombrar() {
    const auto p = _actual();
    if (!p) return;
    bool aceptado = false;
    const QString texto = QInputDialog::getText(this, "Renombrar", "Nombre", QLineEdit::Normal,
                                                componentes::qtexto(p->nombre), &aceptado);
    // A cancelled prompt returns an empty text as well; only the flag tells it from an accepted
    // empty name, which goes on to the service.
    if (!aceptado) return;
    const std::string nuevo = texto.toStdString();
    const auto hecho = componentes::con_pin_caja(this, [this, &p, &nuevo](const std::string& pin) {
        _serv.renombrar_persona(pin, p->id, nuevo);
        // `con_pin_caja` wraps what the callable returns in an optional; the value only marks that
        // the rename finished.
        return true;
    });
    if (hecho) _cargar();
}

void DialogoPersonas::_baja_o_alta() {
    const auto p = _actual();
    if (!p) return;
    const auto hecho = componentes::con_pin_caja(this, [this, &p](const std::string& pin) {
        // One button serves both ways: the `activa` flag of the selected record decides, so a row
        // marked "(baja)" is reactivated.
        if (p->activa)
            _serv.baja_persona(pin, p->id);
        else
            _serv.reactivar_persona(pin, p->id);
        return true;
    });
    if (hecho) _cargar();
}

}  // namespace tarvelinco::personas
