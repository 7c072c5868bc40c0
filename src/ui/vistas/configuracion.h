#pragma once
// The settings dialog of a configured installation (schedule, limits, cap, hidden details,
// people, both PINs, backups) and the new-PIN dialog it opens. Every stored change asks the
// cash PIN; the dialog never closes itself, except after a backup was restored.

#include <array>

#include <QDialog>
#include <QString>

#include "probable.h"
#include "ui/control/ventanas.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarvelinco::configuracion {

// Asks a new PIN twice and checks the PIN rule; once accepted, the caller reads it from p1.
// No button is the default: Enter presses nothing.
class DialogoNuevoPin : public QDialog {
    Q_OBJECT

public:
    DialogoNuevoPin(QWidget* parent, const QString& titulo);

    QLineEdit* p1;
    QLineEdit* p2;
    QLabel* error;

private:
    void _ok();
};

class DialogoConfiguracion : public QDialog {
    Q_OBJECT

public:
    // Reads the settings once, from the controller's service; when no valid copy is left,
    // ConfigAlterada leaves the constructor and no dialog exists. Backups and restores are the
    // controller's `respaldar` and `restaurar_con_pin`.
    DialogoConfiguracion(QWidget* parent, ventanas::Comandos& ctl);

    ventanas::Comandos& ctl;
    servicio::Servicio& serv;
    std::array<QCheckBox*, 7> dias;  // Monday first
    QSpinBox* limite;
    QLineEdit* tope;  // whole pesos
    QCheckBox* ocultar;

    enum class Pin { acceso, caja };

private:
    TARVELINCO_PROBABLE(DialogoConfiguracion);

    void _guardar();
    void _respaldar_ahora();
    void _cambiar_pin(Pin cual);
    void _personas();
    void _restaurar_respaldo();
    // The controller's run is over (the store was closed for a restore): nothing here may
    // reach the service again.
    bool _terminado() const { return ctl.fase() != ventanas::Fase::en_marcha; }
};

}  // namespace tarvelinco::configuracion
