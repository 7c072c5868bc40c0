#include "ui/vistas/ventana_cobro.h"

#include <optional>
#include <string>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "ui/base/componentes.h"
#include "ui/base/dialogos.h"
#include "ui/base/guardia.h"
#include "ui/base/icono.h"
#include "ui/base/pantalla.h"

namespace tarvelinco::ventana_cobro {

namespace {

constexpr int PAUSA_PAGADO_MS = 1200;
constexpr int DESPLAZAMIENTO = 28;

}  // namespace

QPoint posicion(const QRect& pantalla, const QSize& tamano, int indice) {
    const QPoint centro = pantalla.center();
    return {centro.x() - tamano.width() / 2 + indice * DESPLAZAMIENTO,
            centro.y() - tamano.height() / 2 + indice * DESPLAZAMIENTO};
}

// ======== DialogoCuanto

DialogoCuanto::DialogoCuanto(QWidget* parent, std::int64_t saldo) : QDialog(parent) {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const componentes::Marco m = componentes::enmarcar(this, {.titulo = "¿Cuánto paga?",
                                                              .medidas = {.minimo = {340, 0}},
                                                              .espacio = 12,
                                                              .subtitulo = "¿Cuánto paga?"});

    _monto = componentes::campo_monto();
    _monto->setObjectName("monto");
    _monto->setText(dialogos::pesos_enteros(saldo));
    _monto->selectAll();  // the first key typed replaces the whole balance
    m.contenido->addWidget(_monto);

    _error = m.error;

    auto* pagar = componentes::fila_cancelar(this, m.pie, "Pagar", "pagar", true);
    guardia::conectar(pagar, &QPushButton::clicked, this, [this] { _ok(); });
}

void DialogoCuanto::_ok() {
    if (componentes::intentar(_error,
                              [this] { _pesos = reglas::parsear_monto(_monto->text().toStdString()); }))
        accept();
}

// ======== VentanaCobro

VentanaCobro::VentanaCobro(ventanas::Comandos& ctl, std::int64_t prestamo_id, bool ocultar)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      _ctl(ctl),
      _serv(ctl.serv()),
      _prestamo_id(prestamo_id),
      _ocultar(ocultar) {
    setObjectName("fondo");
    setWindowTitle("Tarve Linco");
    setWindowIcon(icono::icono(true));
    pantalla::encajar(this, {.fijo = {420, 260}});

    auto* caja = new QVBoxLayout(this);
    caja->setContentsMargins(28, 24, 28, 24);
    caja->setSpacing(10);
    _quien = componentes::etiqueta(QString(), "secundario");
    _debes = componentes::etiqueta(QString(), "deuda");
    _quien->setAlignment(Qt::AlignCenter);
    _debes->setAlignment(Qt::AlignCenter);
    caja->addWidget(_quien);
    caja->addWidget(_debes);
    caja->addStretch(1);

    _boton_posponer = new componentes::Boton("Posponer");
    _boton_pagar = new componentes::Boton("Pagar", "pagar");
    // The window's only buttons: Enter must never press one by accident.
    componentes::sin_enter({_boton_posponer, _boton_pagar});
    guardia::conectar(_boton_posponer, &QPushButton::clicked, this, [this] { _posponer(); });
    guardia::conectar(_boton_pagar, &QPushButton::clicked, this, [this] { _pagar(); });
    caja->addLayout(componentes::fila({_boton_posponer, _boton_pagar}));

    // Both timers are children: a deleted window takes them along, so neither ever fires into
    // a window (or a service) that is gone.
    _cierre = new QTimer(this);
    _cierre->setSingleShot(true);
    _cierre->setInterval(PAUSA_PAGADO_MS);
    _cierre->setObjectName("cierre");
    connect(_cierre, &QTimer::timeout, this,
            [this] { guardia::guardia_tic("cierre del cobro", [this] { _cerrar_de_verdad(); }); });
    _restaurar = new QTimer(this);
    _restaurar->setSingleShot(true);
    _restaurar->setInterval(0);
    _restaurar->setObjectName("restaurar");
    connect(_restaurar, &QTimer::timeout, this, [this] {
        if (!_puede_cerrar) showNormal();
    });

    actualizar();
}

bool VentanaCobro::actualizar() {
    const auto p = _serv.prestamo(_prestamo_id);
    if (!p || p->pagado()) {
        _cerrar_de_verdad();
        return false;
    }
    _quien->setText(_ocultar ? QString() : componentes::qtexto(p->persona));
    _debes->setText("Debes " + componentes::qtexto(reglas::formato_pesos(p->saldo)));
    return true;
}

void VentanaCobro::mostrar(int indice) {
    if (_cerrada) return;  // closed windows are never reused
    const QScreen* pantalla = QGuiApplication::primaryScreen();
    if (pantalla) move(posicion(pantalla->availableGeometry(), size(), indice));
    show();
    raise();
    activateWindow();
}

void VentanaCobro::refrescar() {
    if (_cierre->isActive()) return;
    actualizar();
}

void VentanaCobro::cerrar_ya() {
    _cerrada = true;
    _puede_cerrar = true;
    _cierre->stop();
    _restaurar->stop();
    close();
}

void VentanaCobro::_pagar() {
    const auto p = _serv.prestamo(_prestamo_id);
    if (!p || p->pagado()) {
        _cerrar_de_verdad();
        return;
    }
    const std::int64_t saldo = p->saldo;  // what the amount dialog offers
    auto cobrar = [this, saldo](const std::string& pin) -> std::optional<std::int64_t> {
        _serv.verificar_pin_caja(pin);
        DialogoCuanto cuanto(this, saldo);
        int respuesta = QDialog::Rejected;
        {
            const componentes::CursorLibre libre;  // the amount is typed with the plain cursor
            respuesta = cuanto.exec();
        }
        // A restore may have closed the store while the dialog ran: then nothing is stored.
        if (respuesta != QDialog::Accepted || _cerrada) return std::nullopt;
        return _serv.abonar(_prestamo_id, cuanto.pesos(), pin);
    };
    const QPointer<VentanaCobro> sigue(this);
    const auto resultado = componentes::con_pin_caja(this, cobrar);
    std::optional<std::int64_t> nuevo;  // absent: the PIN prompt or the amount dialog said no
    if (resultado) nuevo = *resultado;
    if (!sigue || _cerrada || !nuevo) return;  // cancelled or refused: the window stays as it was
    if (*nuevo <= 0) {
        _debes->setText("Pagado");
        _debes->setStyleSheet("color: #2BA37E;");
        _boton_pagar->setEnabled(false);
        _boton_posponer->setEnabled(false);
        _cierre->start();  // the close after the pause refreshes, through the controller
        return;
    }
    _ctl.refrescar();  // this window's balance and the main window's loan cards
}

void VentanaCobro::_posponer() {
    try {
        _serv.posponer(_prestamo_id);
    } catch (const reglas::ReglaRota& e) {
        componentes::avisar(this, componentes::qtexto(e.mensaje));
        return;
    }
    _cerrar_de_verdad();
}

void VentanaCobro::_cerrar_de_verdad() {
    if (_cerrada) return;
    cerrar_ya();
    _ctl.cobro_cerrado(_prestamo_id);
}

void VentanaCobro::closeEvent(QCloseEvent* e) {
    if (_puede_cerrar)
        e->accept();
    else
        e->ignore();
}

void VentanaCobro::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    QWidget::keyPressEvent(e);
}

void VentanaCobro::changeEvent(QEvent* e) {
    // Only the window system's report counts: a state set from code is reported back by the
    // window system as well, and answering both would restore the window twice. Reports that
    // arrive before the restore ran are one minimise.
    if (e->type() == QEvent::WindowStateChange && e->spontaneous() && isMinimized() && !_puede_cerrar &&
        !_restaurar->isActive())
        _restaurar->start();
    QWidget::changeEvent(e);
}

ventanas::Cobro* crear(ventanas::Comandos& ctl, std::int64_t prestamo_id, bool ocultar) {
    return new VentanaCobro(ctl, prestamo_id, ocultar);
}

}  // namespace tarvelinco::ventana_cobro
