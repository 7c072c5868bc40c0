#pragma once
// The new-loan dialog: who borrows, how much and how many reminders a day; the loan is made
// through the service, which asks no PIN and judges every rule.

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;

namespace tarvelinco::servicio {
class Servicio;
}

namespace tarvelinco::dialogo_prestamo {

// Accepted only once the service stored the loan; a refusal shows its message in `error`.
class DialogoPrestamo : public QDialog {
    Q_OBJECT
public:
    // Reads the cash box and the active people once, here.
    DialogoPrestamo(QWidget* parent, servicio::Servicio& serv);

private:
    void _prestar();

    servicio::Servicio& _serv;
    QComboBox* _quien;
    QLineEdit* _monto;
    QButtonGroup* _grupo;  // ids: the reminders per day the rules allow
    QLabel* _error;
};

}  // namespace tarvelinco::dialogo_prestamo
