// The windows the program opens. A window that is not built yet is a stand-in that says so;
// its own module replaces its line here.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/arranque.h"
#include "ui/componentes.h"
#include "ui/configuracion.h"
#include "ui/ventana_cobro.h"
#include "ui/ventana_principal.h"

namespace tarvelinco::arranque {

namespace {

// A plain dialog titled like the program, with one message and "Entendido".
std::unique_ptr<QDialog> aviso(QWidget* parent, const QString& mensaje) {
    // The caller owns the dialog through the unique_ptr even when `parent` is set, so it must be
    // released before the parent is destroyed: a QWidget deletes the children it still has.
    auto d = std::make_unique<QDialog>(parent);
    d->setWindowTitle(QStringLiteral("Tarve Linco"));
    // Built on the dialog, the layout belongs to it and reparents the widgets added below, so
    // these bare `new` need no delete.
    auto* capa = new QVBoxLayout(d.get());
    capa->addWidget(componentes::etiqueta(mensaje, {}, true));
    auto* boton = new componentes::Boton(QStringLiteral("Entendido"), QStringLiteral("principal"));
    boton->setAutoDefault(false);
    // reject() makes exec() return 0, so a caller can't mistake closing this notice for saved
    // settings (Accepted, 1) or a restored backup (RESULTADO_RESTAURADO, 2).
    QObject::connect(boton, &QPushButton::clicked, d.get(), &QDialog::reject);
    capa->addWidget(boton);
    return d;
}

}  // namespace

ventanas::Fabricas fabricas_del_programa() {
    ventanas::Fabricas f;
    f.principal = [](ventanas::Mando& ctl) { return std::make_unique<ventana_principal::VentanaPrincipal>(ctl); };
    // Gives a bare pointer, unlike the other factories: the window is released through Qt's
    // deleteLater, and a unique_ptr would delete it a second time.
    f.cobro = [](servicio::Servicio& serv, std::int64_t id, std::function<void(std::int64_t)> al_cerrar,
                 bool ocultar) -> ventanas::Cobro* {
        return new ventana_cobro::VentanaCobro(serv, id, std::move(al_cerrar), ocultar);
    };
    f.configuracion = [](QWidget* parent, servicio::Servicio& serv, ventanas::Respaldar respaldar,
                         ventanas::Restaurar restaurar) -> std::unique_ptr<QDialog> {
        return std::make_unique<configuracion::DialogoConfiguracion>(parent, serv, std::move(respaldar),
                                                                      std::move(restaurar));
    };
    // With no parent the notice is a top-level window of its own, so it needs no main window to
    // exist.
    f.asistente = [](servicio::Servicio&, ventanas::Restaurar) {
        return aviso(nullptr, QStringLiteral("La configuración inicial todavía no está disponible en esta versión."));
    };
    f.visor = [](QWidget* parent, ticket::Tickets&, const std::string&) {
        return aviso(parent, QStringLiteral("El visor de tickets todavía no está disponible en esta versión."));
    };
    return f;
}

}  // namespace tarvelinco::arranque
