// The main window's frame: card lists, the PIN page, the content page and its navigation, PIN
// recovery, the refresh, showing and closing.

#include "ui/vistas/ventana_principal.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "seguridad/acceso.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/dialogos.h"
#include "ui/base/guardia.h"
#include "ui/base/icono.h"
#include "ui/base/pantalla.h"
#include "ui/base/secreto.h"

namespace tarvelinco::ventana_principal {

// ======== Card lists

void TarjetaClic::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // Queued: the slot runs once this handler and the base one have returned, and not at
        // all when the card is deleted first.
        QTimer::singleShot(0, this, [this] { emit clic(); });
    }
    QFrame::mouseReleaseEvent(e);
}

std::pair<QScrollArea*, QVBoxLayout*> lista_desplazable() {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* interior = new QWidget;
    auto* v = new QVBoxLayout(interior);
    v->setContentsMargins(0, 0, 6, 0);
    v->setSpacing(10);
    v->addStretch(1);
    area->setWidget(interior);
    // The cards stand on the window's own background, not on the palette's grey.
    area->viewport()->setAutoFillBackground(false);
    interior->setAutoFillBackground(false);
    // The cards stand from the top down and the list paints nothing of its own: when it grows
    // or shrinks, only what comes into view is painted, not every card on screen again.
    interior->setAttribute(Qt::WA_StaticContents);
    return {area, v};
}

void quitar(QWidget* w) {
    if (!w) return;
    // Out of the layout already and hidden; it stays a child until the event loop deletes it.
    // Detaching it first would have the style sheet applied to it again, card by card.
    w->hide();
    w->deleteLater();
}

void vaciar(QVBoxLayout* v, int dejar) {
    while (v->count() > dejar) {
        QLayoutItem* item = v->takeAt(0);
        quitar(item->widget());
        delete item;
    }
}

// ======== PIN recovery

DialogoRecuperar::DialogoRecuperar(QWidget* parent) : QDialog(parent) {
    const componentes::Marco m = componentes::enmarcar(this, {.titulo = "Contraseña de recuperación",
                                                              .medidas = {.minimo = {380, 0}},
                                                              .espacio = 8,
                                                              .subtitulo = "Contraseña de recuperación"});
    QVBoxLayout* v = m.contenido;

    _contrasena = new QLineEdit;
    _contrasena->setObjectName("contrasena");
    _contrasena->setEchoMode(QLineEdit::Password);
    _a1 = componentes::campo_pin();
    _a2 = componentes::campo_pin();
    _c1 = componentes::campo_pin();
    _c2 = componentes::campo_pin();
    _error = m.error;

    v->addWidget(_contrasena);
    v->addWidget(componentes::etiqueta("PIN de acceso"));
    v->addLayout(componentes::fila({_a1, _a2}));
    v->addWidget(componentes::etiqueta("PIN de caja"));
    v->addLayout(componentes::fila({_c1, _c2}));

    // No button of this dialog is the default.
    auto* guardar = componentes::fila_cancelar(this, m.pie, "Guardar");
    guardia::conectar(guardar, &QPushButton::clicked, this, [this] { _ok(); });
}

void DialogoRecuperar::_ok() {
    if (!dialogos::coinciden(_a1, _a2, _error) || !dialogos::coinciden(_c1, _c2, _error)) return;
    if (componentes::intentar(_error,
                              [this] { reglas::validar_pines(*secreto::Texto(_a1), *secreto::Texto(_c1)); }))
        accept();
}

DialogoRecuperar::Claves DialogoRecuperar::tomar_claves() {
    // The fields are emptied once the texts are taken, as the function returns.
    const auto vaciar = qScopeGuard([this] {
        for (QLineEdit* campo : {_contrasena, _a1, _a2, _c1, _c2}) campo->clear();
    });
    return {secreto::Texto(_contrasena), secreto::Texto(_a1), secreto::Texto(_c1)};
}

void VentanaPrincipal::_recuperar() {
    // However the recovery ends, the user goes on typing a PIN: the focus goes back to its field
    // (the link that was clicked keeps it otherwise, and the keys typed next are lost).
    const auto al_pin = qScopeGuard([this] { _pin->setFocus(); });
    DialogoRecuperar d(this);
    if (d.exec() != QDialog::Accepted) return;
    const DialogoRecuperar::Claves claves = d.tomar_claves();
    try {
        const componentes::CursorOcupado ocupado;  // the password checked, both PINs sealed anew
        _serv.recuperar_pines(*claves.recuperacion, *claves.acceso, *claves.caja);
    } catch (const servicio::PinIncorrecto&) {
        componentes::avisar(this, "Contraseña incorrecta");
        return;
    } catch (const acceso::PinBloqueado& e) {
        componentes::avisar(this, componentes::minutos(e.segundos));
        return;
    } catch (const reglas::ReglaRota& e) {
        // Settings that cannot be read, or none stored: the service's own words.
        componentes::avisar(this, componentes::qtexto(e.mensaje));
        return;
    }
    componentes::avisar(this, "Listo");
}

// ======== Construction, pages and navigation

VentanaPrincipal::VentanaPrincipal(ventanas::Comandos& comandos)
    : QWidget(nullptr), _ctl(comandos), _serv(comandos.serv()) {
    setObjectName("fondo");
    setWindowTitle("Tarve Linco");
    setWindowIcon(icono::icono());
    pantalla::encajar(this, {.inicial = {980, 700}, .minimo = {760, 560}});
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    _pila = new QStackedWidget;
    v->addWidget(_pila);
    _pila->insertWidget(PIN, _pagina_pin());
    _pila->insertWidget(CONTENIDO, _pagina_contenido());
    _pila->setCurrentIndex(PIN);
}

QWidget* VentanaPrincipal::_pagina_pin() {
    auto* pagina = new QWidget;
    // On a screen smaller than the page, each page scrolls on its own rather than lose its
    // edges (and the small PIN page shows no bars for the wider content page).
    auto* v = new QVBoxLayout(pantalla::desplazable(pagina));

    auto [marco, caja_pin] = componentes::tarjeta();
    marco->setFixedWidth(380);
    caja_pin->setContentsMargins(30, 26, 30, 26);
    caja_pin->setSpacing(12);
    _pin = componentes::campo_pin();
    _pin_error = componentes::etiqueta("", "error");
    auto* entrar = new componentes::Boton("Entrar", "principal");
    auto* olvido = new componentes::Boton("¿Olvidaste tu PIN?", "enlace");
    caja_pin->addWidget(componentes::etiqueta("Tarve Linco", "titulo"));
    caja_pin->addWidget(componentes::etiqueta("Escribe tu PIN", "secundario"));
    caja_pin->addWidget(_pin);
    caja_pin->addWidget(_pin_error);
    caja_pin->addWidget(entrar);
    caja_pin->addWidget(olvido, 0, Qt::AlignCenter);

    v->addStretch(1);
    v->addLayout(componentes::fila({nullptr, marco, nullptr}));
    v->addStretch(2);

    guardia::conectar(_pin, &QLineEdit::returnPressed, this, [this] { _entrar(); });
    guardia::conectar(entrar, &QPushButton::clicked, this, [this] { _entrar(); });
    guardia::conectar(olvido, &QPushButton::clicked, this, [this] { _recuperar(); });
    return pagina;
}

void VentanaPrincipal::_entrar() {
    const secreto::Texto texto(_pin);
    try {
        const componentes::CursorOcupado ocupado;  // the PIN's key derivation is slow by design
        _serv.verificar_pin_acceso(*texto);
    } catch (const servicio::PinIncorrecto& e) {
        _pin_error->setText(componentes::qtexto(e.mensaje));
        _pin->clear();
        return;
    } catch (const acceso::PinBloqueado& e) {
        _pin_error->setText(componentes::minutos(e.segundos));
        _pin->clear();
        return;
    } catch (const reglas::ReglaRota& e) {
        // Any other refusal of the check (settings that cannot be read) is told here too.
        _pin_error->setText(componentes::qtexto(e.mensaje));
        _pin->clear();
        return;
    }
    _pin->clear();
    _pin_error->clear();
    _ctl.desbloquear();
}

QWidget* VentanaPrincipal::_pagina_contenido() {
    auto* pagina = new QWidget;
    auto* v = new QVBoxLayout(pantalla::desplazable(pagina));
    v->setContentsMargins(24, 18, 24, 18);
    v->setSpacing(12);

    auto* segmento = new QFrame;
    segmento->setObjectName("segmento");
    auto* botones = componentes::fila({});
    botones->setContentsMargins(4, 4, 4, 4);
    segmento->setLayout(botones);
    _grupo = new QButtonGroup(this);
    const std::pair<ventanas::Pestana, const char*> textos[] = {{ventanas::Pestana::clientes, "Clientes"},
                                                                {ventanas::Pestana::prestamos, "Préstamos"},
                                                                {ventanas::Pestana::ticket, "Ticket"}};
    for (const auto& [p, texto] : textos) {
        auto* b = new componentes::Boton(texto, "pestana");
        b->setCheckable(true);
        b->setMinimumWidth(120);
        _grupo->addButton(b, static_cast<int>(p));
        botones->addWidget(b);
    }
    auto* configuracion = new componentes::Boton("Configuración");
    v->addLayout(componentes::fila(
        {componentes::etiqueta("Tarve Linco", "titulo"), nullptr, segmento, nullptr, configuracion}));

    _banners = new QVBoxLayout;
    _banners->setSpacing(6);
    v->addLayout(_banners);

    _pestanas = new QStackedWidget;
    _pestanas->insertWidget(static_cast<int>(ventanas::Pestana::clientes), _tab_clientes());
    _pestanas->insertWidget(static_cast<int>(ventanas::Pestana::prestamos), _tab_prestamos());
    _pestanas->insertWidget(static_cast<int>(ventanas::Pestana::ticket), _tab_ticket());
    v->addWidget(_pestanas, 1);

    _poner_pestana(ventanas::Pestana::prestamos);

    guardia::conectar(_grupo, &QButtonGroup::idClicked, this,
                      [this](int i) { ir_a(static_cast<ventanas::Pestana>(i)); });
    guardia::conectar(configuracion, &QPushButton::clicked, this, [this] { _ctl.abrir_configuracion(); });
    return pagina;
}

void VentanaPrincipal::_poner_pestana(ventanas::Pestana p) {
    _grupo->button(static_cast<int>(p))->setChecked(true);
    _pestanas->setCurrentIndex(static_cast<int>(p));
}

void VentanaPrincipal::ir_a(ventanas::Pestana pestana) {
    _poner_pestana(pestana);
    refrescar();
}

// ======== Refresh, showing and closing

void VentanaPrincipal::actualizar_pantalla() {
    if (!_ctl.desbloqueado()) {
        _pila->setCurrentIndex(PIN);
        _pin->setFocus();
        return;
    }
    _pila->setCurrentIndex(CONTENIDO);
    refrescar();
}

void VentanaPrincipal::refrescar() {
    if (_pila->currentIndex() != CONTENIDO) return;
    // Asked before the area is emptied: when the controller cannot answer, the banners already
    // shown stay.
    const std::vector<ventanas::Banner> lista = _ctl.banners();
    if (_banners_dibujados != lista) {
        _banners_dibujados.reset();
        vaciar(_banners, 0);
        for (const auto& b : lista) {
            QLabel* l = componentes::etiqueta(componentes::qtexto(b.texto), "banner", true);
            if (!b.tipo.empty()) {
                l->setProperty("tipo", componentes::qtexto(b.tipo));
                componentes::refrescar_estilo(l);
            }
            _banners->addWidget(l);
        }
        _banners_dibujados = lista;
    }
    switch (static_cast<ventanas::Pestana>(_pestanas->currentIndex())) {
        case ventanas::Pestana::clientes: _refrescar_clientes(); break;
        case ventanas::Pestana::prestamos: _refrescar_prestamos(); break;
        case ventanas::Pestana::ticket: _refrescar_tickets(); break;
    }
}

void VentanaPrincipal::mostrar(std::optional<ventanas::Pestana> pestana) {
    if (pestana) _poner_pestana(*pestana);
    actualizar_pantalla();
    showNormal();
    raise();
    activateWindow();
}

void VentanaPrincipal::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();
    guardia::guardia(this, [this] { _ctl.bloquear(); });
}

std::unique_ptr<ventanas::Principal> crear(ventanas::Comandos& ctl) {
    return std::make_unique<VentanaPrincipal>(ctl);
}

}  // namespace tarvelinco::ventana_principal
