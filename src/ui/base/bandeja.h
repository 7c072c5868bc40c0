#pragma once
// The program's icon in the notification area: open on a click, a menu with "Abrir" and
// "Salir", short notifications that may carry a click action, and the alert variant of the
// icon while collection windows are open. Knows nothing of the data.

#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "probable.h"

class QMenu;

namespace tarvelinco::bandeja {

inline constexpr int DURACION_MS = 10000;  // how long a notification is asked to stay

// `texto` as it must be handed to a notification so that every tray backend shows it
// literally: an invisible word joiner (U+2060) after each "<" and "&" keeps Qt's own balloon
// and markup-reading notification servers from taking it for markup.
QString texto_literal(const QString& texto);

class Bandeja : public QSystemTrayIcon {
    Q_OBJECT
public:
    // Not shown yet: the owner calls show() and, when the program leaves, hide().
    Bandeja(std::function<void()> abrir, std::function<void()> salir, QObject* parent = nullptr);
    ~Bandeja() override;

    // Shows one notification; `al_clic` (or nothing) replaces the previous one's click action.
    void notificar(const QString& titulo, const QString& texto, std::function<void()> al_clic = {});
    // The icon with the alert dot (true) or without it.
    void alerta(bool si);

private:
    TARVELINCO_PROBABLE(Bandeja);

    void _activado(QSystemTrayIcon::ActivationReason razon);
    void _mensaje_clic();
    static QIcon _icono_normal();

    std::function<void()> _abrir;
    std::function<void()> _al_clic;  // of the latest notification; empty: none
    std::unique_ptr<QMenu> _menu;
    // Drawn once: the controller asks for the alert state on every tick.
    QIcon _normal = _icono_normal();
    QIcon _con_alerta;
    bool _en_alerta = false;
};

}  // namespace tarvelinco::bandeja
