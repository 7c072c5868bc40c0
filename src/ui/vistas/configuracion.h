#pragma once
// The settings dialog of a configured installation (schedule, limits, cap, hidden details,
// people, both PINs, backups) and the new-PIN dialog it opens. Every stored change asks the
// cash PIN; the dialog never closes itself, except after a backup was restored.

#include <array>
#include <string>

#include <QDialog>
#include <QString>

#include "probable.h"
#include "ui/control/ventanas.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarvelinco::configuracion {

// Asks a new PIN twice and checks the PIN rule; once accepted, the caller takes it with
// sacar_pin. No button is the default: Enter presses nothing.
class DialogoNuevoPin : public QDialog {
    Q_OBJECT

public:
    DialogoNuevoPin(QWidget* parent, const QString& titulo);

    // Writes the PIN typed straight into `destino` (see secreto::utf8_en) and clears both
    // fields: no other copy of it is left behind.
    void sacar_pin(std::string& destino);

private:
    TARVELINCO_PROBABLE(DialogoNuevoPin);

    void _ok();

    QLineEdit* _p1;
    QLineEdit* _p2;
    QLabel* _error;
};

class DialogoConfiguracion : public QDialog {
    Q_OBJECT

public:
    // Reads the settings once, from the controller's service; when no valid copy is left,
    // ConfigAlterada leaves the constructor and no dialog exists. Backups and restores are the
    // controller's `respaldar` and `restaurar_con_pin`.
    DialogoConfiguracion(QWidget* parent, ventanas::Comandos& ctl);

    enum class Pin { acceso, caja };

private:
    TARVELINCO_PROBABLE(DialogoConfiguracion);

    ventanas::Comandos& _ctl;
    servicio::Servicio& _serv;
    std::array<QCheckBox*, 7> _dias;  // Monday first
    QSpinBox* _limite;
    QLineEdit* _tope;  // whole pesos
    QCheckBox* _ocultar;

    void _guardar();
    void _respaldar_ahora();
    void _cambiar_pin(Pin cual);
    void _personas();
    void _restaurar_respaldo();
    // The controller's run is over (the store was closed for a restore): nothing here may
    // reach the service again.
    bool _terminado() const { return _ctl.fase() != ventanas::Fase::en_marcha; }
};

}  // namespace tarvelinco::configuracion
