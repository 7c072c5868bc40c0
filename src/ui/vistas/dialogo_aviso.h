#pragma once
// The client dialog: creates a client or edits one (name, pending item, stage) and stores it
// through the service, which asks no PIN.

#include <QDialog>

#include <optional>

#include "datos/modelos.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tarvelinco::servicio {
class Servicio;
}

namespace tarvelinco::dialogo_aviso {

// Accepted only once the service stored the client; a refusal shows its message in `error`.
class DialogoAviso : public QDialog {
    Q_OBJECT
public:
    // No client: a new one. Reads nothing from the service.
    DialogoAviso(QWidget* parent, servicio::Servicio& serv,
                 std::optional<modelos::Cliente> cliente = std::nullopt);

private:
    void _guardar();

    servicio::Servicio& _serv;
    const std::optional<modelos::Cliente> _cliente;
    QLineEdit* _nombre;
    QPlainTextEdit* _falta;
    QButtonGroup* _grupo;
    QLabel* _error;
};

}  // namespace tarvelinco::dialogo_aviso
