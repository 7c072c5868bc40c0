#pragma once
// The always-on-top window that nags to collect one loan, and the dialog that asks how much
// the borrower pays.

#include <cstdint>

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "ui/control/ventanas.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvelinco::ventana_cobro {

// Top-left corner of the collection window number `indice` (0 for the first one open): centred
// on `pantalla`, every further window 28 px right and down.
QPoint posicion(const QRect& pantalla, const QSize& tamano, int indice);

// Asks the amount of a payment, prefilled with the whole balance so that Enter pays it all.
class DialogoCuanto : public QDialog {
    Q_OBJECT
public:
    DialogoCuanto(QWidget* parent, std::int64_t saldo);

    // The amount typed, in whole pesos; meaningful once accepted.
    std::int64_t pesos() const { return _pesos; }

private:
    void _ok();

    QLineEdit* _monto;
    QLabel* _error;
    std::int64_t _pesos = 0;
};

class VentanaCobro : public QWidget, public ventanas::Cobro {
    Q_OBJECT
public:
    // Builds the window over the controller's service and fills it; does not show it. Once the
    // window has really closed (never on a forced close) it tells `ctl.cobro_cerrado`.
    VentanaCobro(ventanas::Comandos& ctl, std::int64_t prestamo_id, bool ocultar = false);

    // Reloads the loan into both labels; false when the loan is gone or settled and the
    // window closed itself instead.
    bool actualizar();

    QWidget* ventana() override { return this; }
    void mostrar(int indice = 0) override;
    // The controller's refresh after a write anywhere; "Pagado" stays for its whole pause.
    void refrescar() override;
    void cerrar_ya() override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void _pagar();
    void _posponer();
    void _cerrar_de_verdad();

    ventanas::Comandos& _ctl;
    servicio::Servicio& _serv;
    const std::int64_t _prestamo_id;
    bool _puede_cerrar = false;
    bool _cerrada = false;  // closed for good: nothing runs or shows again
    QLabel* _quien;
    QLabel* _debes;
    QPushButton* _boton_posponer;
    QPushButton* _boton_pagar;
    bool _ocultar;
    QTimer* _cierre;     // the pause between "Pagado" and the close
    QTimer* _restaurar;  // brings a minimised window back, once per minimise
};

// The collection window as the controller's factory builds it.
ventanas::Cobro* crear(ventanas::Comandos& ctl, std::int64_t prestamo_id, bool ocultar);

}  // namespace tarvelinco::ventana_cobro
