#include "ui/base/bandeja.h"

#include <QAction>
#include <QMenu>

#include "ui/base/guardia.h"
#include "ui/base/icono.h"

namespace tarvelinco::bandeja {

QString texto_literal(const QString& texto) {
    QString r;
    r.reserve(texto.size());
    for (const QChar c : texto) {
        r.append(c);
        if (c == u'<' || c == u'&') r.append(QChar(0x2060));
    }
    return r;
}

Bandeja::Bandeja(std::function<void()> abrir, std::function<void()> salir, QObject* parent)
    : QSystemTrayIcon(parent), _abrir(std::move(abrir)), _con_alerta(icono::icono(true)) {
    setIcon(_normal);
    setToolTip("Tarve Linco");
    _menu = std::make_unique<QMenu>();
    auto* accion_abrir = new QAction("Abrir", _menu.get());
    auto* accion_salir = new QAction("Salir", _menu.get());
    // The tray's actions are the user's clicks: a failure is shown, never let into Qt.
    guardia::conectar(accion_abrir, &QAction::triggered, this, [this] { _abrir(); });
    guardia::conectar(accion_salir, &QAction::triggered, this, [salir = std::move(salir)] { salir(); });
    _menu->addAction(accion_abrir);
    _menu->addSeparator();
    _menu->addAction(accion_salir);
    setContextMenu(_menu.get());
    connect(this, &QSystemTrayIcon::activated, this, &Bandeja::_activado);
    connect(this, &QSystemTrayIcon::messageClicked, this, &Bandeja::_mensaje_clic);
}

// The menu dies before the base class: the icon must not keep pointing at it.
Bandeja::~Bandeja() { setContextMenu(nullptr); }

void Bandeja::_activado(QSystemTrayIcon::ActivationReason razon) {
    if (razon == QSystemTrayIcon::Trigger || razon == QSystemTrayIcon::DoubleClick)
        guardia::guardia(nullptr, [&] { _abrir(); });
}

void Bandeja::_mensaje_clic() {
    if (_al_clic) {
        // A copy: the action may post a new notification, which replaces the stored one.
        auto accion = _al_clic;
        guardia::guardia(nullptr, [&] { accion(); });
    }
}

void Bandeja::notificar(const QString& titulo, const QString& texto, std::function<void()> al_clic) {
    _al_clic = std::move(al_clic);
    showMessage(texto_literal(titulo), texto_literal(texto), _normal, DURACION_MS);
}

void Bandeja::alerta(bool si) {
    if (si == _en_alerta) return;
    _en_alerta = si;
    setIcon(si ? _con_alerta : _normal);
}

QIcon Bandeja::_icono_normal() { return icono::icono(false); }

}  // namespace tarvelinco::bandeja
