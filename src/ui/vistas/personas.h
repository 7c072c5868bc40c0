#pragma once
// The dialog of the people who may borrow: add, rename, deactivate or reactivate, each change
// behind the cash PIN. The list is always rebuilt from the service.

#include <optional>

#include <QDialog>

#include "datos/modelos.h"
#include "probable.h"

class QLineEdit;
class QListWidget;

namespace tarvelinco::servicio {
class Servicio;
}

namespace tarvelinco::personas {

// The item role under which each list item keeps its whole Persona record.
inline constexpr int ROL_PERSONA = 256;  // Qt::UserRole

// "Nombre   ·   Debe $1,500   ·   (baja)": the owed part only for a balance, the mark only
// for a deactivated person.
QString texto_persona(const modelos::Persona& p);

class DialogoPersonas : public QDialog {
    Q_OBJECT

public:
    DialogoPersonas(QWidget* parent, servicio::Servicio& serv);

private:
    TARVELINCO_PROBABLE(DialogoPersonas);

    servicio::Servicio& _serv;
    QLineEdit* _nombre;
    QListWidget* _lista;

    void _cargar();
    std::optional<modelos::Persona> _actual() const;
    void _agregar();
    void _renombrar();
    void _baja_o_alta();
};

}  // namespace tarvelinco::personas
