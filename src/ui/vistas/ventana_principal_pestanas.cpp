// The main window's three tabs: clients, loans with the new loan and the correction, and
// receipts with their verification.

#include <QCursor>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <string>

#include "core/reglas.h"
#include "core/tiempo.h"
#include "datos/modelos.h"
#include "datos/servicio.h"
#include "reportes/ticket.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/vistas/dialogo_aviso.h"
#include "ui/vistas/dialogo_prestamo.h"
#include "ui/vistas/ventana_principal.h"

namespace tarvelinco::ventana_principal {

namespace {

// "dd/mm/yyyy" of a calendar date.
std::string dia_mes_anio(tiempo::Fecha f) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u/%02u/%04d", static_cast<unsigned>(f.day()),
                  static_cast<unsigned>(f.month()), static_cast<int>(f.year()));
    return b;
}

// "dd/mm/yyyy hh:mm" of a local time.
std::string fecha_hora(tiempo::Momento m) {
    const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(tiempo::hora_del_dia(m)).count();
    char b[8];
    std::snprintf(b, sizeof b, "%02d:%02d", static_cast<int>(minutos / 60), static_cast<int>(minutos % 60));
    return dia_mes_anio(tiempo::fecha_de(m)) + " " + b;
}

// The card layout of a clickable card, as the plain cards have it.
TarjetaClic* tarjeta_clic(QVBoxLayout*& v) {
    auto* t = new TarjetaClic;
    t->setObjectName("tarjeta");
    t->setCursor(Qt::PointingHandCursor);
    v = new QVBoxLayout(t);
    v->setContentsMargins(18, 14, 18, 14);
    return t;
}

// Puts cards in before a list's trailing stretch, top to bottom. The list's layout is switched
// off while they go in: each card shown in a visible list would otherwise lay out the whole list
// again, which makes a long list cost the square of its length. It is laid out once, at the end.
class EnUnaPasada {
public:
    explicit EnUnaPasada(QVBoxLayout* v) : _v(v), _visible(v->parentWidget()->isVisible()) {
        _v->setEnabled(false);
    }
    ~EnUnaPasada() {
        _v->setEnabled(true);
        if (!_visible) {
            _v->invalidate();  // laid out when the list is shown
            return;
        }
        // The list gets the room it now needs before it is laid out: squeezed into the old room,
        // every card would be moved, and moved back once the scroll area had made room.
        QWidget* interior = _v->parentWidget();
        const int alto = interior->minimumSizeHint().height();
        if (alto > interior->height()) interior->resize(interior->width(), alto);
        _v->activate();
    }
    EnUnaPasada(const EnUnaPasada&) = delete;
    EnUnaPasada& operator=(const EnUnaPasada&) = delete;
    void poner(QWidget* tarjeta) {
        _v->insertWidget(_v->count() - 1, tarjeta);
        // Shown now, while the layout is off; the layout would show it later, one at a time.
        if (_visible) tarjeta->show();
    }

private:
    QVBoxLayout* _v;
    bool _visible;
};

}  // namespace

// ======== Correction text

std::optional<std::int64_t> leer_correccion(std::string_view texto) {
    static constexpr std::string_view MENOS = "\xE2\x88\x92";  // U+2212
    std::string limpio;
    for (std::size_t i = 0; i < texto.size();) {
        if (texto.substr(i, MENOS.size()) == MENOS) {
            limpio += '-';
            i += MENOS.size();
            continue;
        }
        const char ch = texto[i++];
        if (ch != ' ' && ch != '$' && ch != ',') limpio += ch;
    }
    const bool negativo = !limpio.empty() && limpio.front() == '-';
    const std::size_t inicio = limpio.find_first_not_of("+-");
    if (inicio == std::string::npos) return std::nullopt;
    std::int64_t valor = 0;
    for (std::size_t i = inicio; i < limpio.size(); ++i) {
        const char ch = limpio[i];
        if (ch < '0' || ch > '9') return std::nullopt;
        // A value that does not fit is refused, never wrapped.
        if (__builtin_mul_overflow(valor, std::int64_t{10}, &valor) ||
            __builtin_add_overflow(valor, std::int64_t{ch - '0'}, &valor))
            return std::nullopt;
    }
    if (valor == 0) return std::nullopt;
    return negativo ? -valor : valor;
}

// ======== Clientes

QWidget* VentanaPrincipal::_tab_clientes() {
    auto* pagina = new QWidget;
    auto* v = new QVBoxLayout(pagina);
    v->setContentsMargins(0, 0, 0, 0);
    auto* nuevo = new componentes::Boton("+ Nuevo aviso", "principal");
    v->addLayout(componentes::fila({nullptr, nuevo}));
    auto [area, lista] = lista_desplazable();
    v->addWidget(area, 1);
    _lista_clientes = lista;
    guardia::conectar(nuevo, &QPushButton::clicked, this, [this] { editar_cliente(std::nullopt); });
    return pagina;
}

TarjetaClic* VentanaPrincipal::_tarjeta_cliente(const modelos::Cliente& cl) {
    QVBoxLayout* v = nullptr;
    TarjetaClic* t = tarjeta_clic(v);
    t->setProperty("marcado", cl.marcado ? "true" : "false");
    const auto etapa = reglas::ETAPAS.find(cl.etapa);
    QLabel* chip = componentes::etiqueta(
        etapa != reglas::ETAPAS.end() ? componentes::qtexto(etapa->second) : QString(), "chip");
    chip->setProperty("etapa", QString::number(cl.etapa));
    v->addLayout(componentes::fila(
        {componentes::etiqueta(componentes::qtexto(cl.nombre), "subtitulo"), nullptr, chip}));
    v->addWidget(componentes::etiqueta(componentes::qtexto("Falta: " + cl.falta), "secundario", true));
    const std::int64_t id = cl.id;
    guardia::conectar(t, &TarjetaClic::clic, this, [this, id] { editar_cliente(id); });
    return t;
}

void VentanaPrincipal::editar_cliente(std::optional<std::int64_t> cid) {
    std::optional<modelos::Cliente> cliente;
    if (cid && *cid != 0) cliente = _serv.cliente(*cid);
    if (cliente && cliente->marcado) _serv.marcar_visto(cliente->id);
    {
        dialogo_aviso::DialogoAviso d(this, _serv, cliente);
        d.exec();
    }
    _ctl.refrescar();
}

void VentanaPrincipal::_refrescar_clientes() {
    const Dibujado clave{_serv.huella_datos(), {}};
    if (_dibujado_de(ventanas::Pestana::clientes) == clave) return;
    _dibujado_de(ventanas::Pestana::clientes).reset();
    vaciar(_lista_clientes);
    EnUnaPasada lista(_lista_clientes);
    for (const auto& cl : _serv.clientes()) lista.poner(_tarjeta_cliente(cl));
    _dibujado_de(ventanas::Pestana::clientes) = clave;
}

// ======== Préstamos

QWidget* VentanaPrincipal::_tab_prestamos() {
    auto* pagina = new QWidget;
    auto* v = new QVBoxLayout(pagina);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);

    auto [t1, v1] = componentes::tarjeta();
    _caja = componentes::etiqueta("", "cifra");
    v1->addWidget(componentes::etiqueta("Caja disponible", "secundario"));
    v1->addWidget(_caja);
    auto [t2, v2] = componentes::tarjeta();
    _limite = componentes::etiqueta("", "cifra");
    v2->addWidget(componentes::etiqueta("Límite del día", "secundario"));
    v2->addWidget(_limite);
    auto [t3, v3] = componentes::tarjeta();
    _boton_nuevo_prestamo = new componentes::Boton("+ Nuevo préstamo", "principal");
    _cerrado = componentes::etiqueta("", "secundario", true);
    v3->addWidget(_boton_nuevo_prestamo);
    v3->addWidget(_cerrado);
    v->addLayout(componentes::fila({t1, t2, t3}));

    auto [area, lista] = lista_desplazable();
    v->addWidget(area, 1);
    _lista_prestamos = lista;
    guardia::conectar(_boton_nuevo_prestamo, &QPushButton::clicked, this, [this] { _nuevo_prestamo(); });
    return pagina;
}

VentanaPrincipal::TarjetaPrestamo VentanaPrincipal::_tarjeta_prestamo(const modelos::Prestamo& p) {
    // The card is made a child of the list it goes into, and its widgets children of the card,
    // before any of them is laid out: each move of a built card or widget to a new parent has
    // the style sheet applied again to all it holds.
    auto [t, v] = componentes::tarjeta();
    t->setParent(_lista_prestamos->parentWidget());
    QLabel* persona = componentes::etiqueta("", "subtitulo");
    QLabel* linea = componentes::etiqueta("", "secundario");
    QLabel* debe = componentes::etiqueta("", "cifra");
    auto* corregir = new componentes::Boton("Corregir", "enlace", t);
    auto* pagar = new componentes::Boton("Pagar", "pagar", t);
    for (QLabel* l : {persona, linea, debe}) l->setParent(t);
    auto* textos = new QVBoxLayout;
    textos->addWidget(persona);
    textos->addWidget(linea);
    const TarjetaPrestamo tarjeta{t, persona, linea, debe};
    _textos_prestamo(tarjeta, p);
    v->addLayout(componentes::fila({textos, nullptr, debe, corregir, pagar}));
    debe->setStyleSheet("color: #C2513D;");
    const std::int64_t id = p.id;
    connect(corregir, &QPushButton::clicked, this, [this, id] {
        // The prompts run after the click handling has returned: a refresh meanwhile may
        // delete this card and its button.
        QTimer::singleShot(0, this, [this, id] { guardia::guardia(this, [this, id] { _corregir(id); }); });
    });
    guardia::conectar(pagar, &QPushButton::clicked, this, [this, id] { _ctl.mostrar_cobro(id); });
    return tarjeta;
}

void VentanaPrincipal::_textos_prestamo(const TarjetaPrestamo& t, const modelos::Prestamo& p) {
    const auto poner = [](QLabel* l, const QString& texto) {
        if (l->text() != texto) l->setText(texto);
    };
    poner(t.persona, componentes::qtexto(p.persona));
    poner(t.linea, componentes::qtexto(fecha_hora(p.creado) + " · Monto " + reglas::formato_pesos(p.monto)));
    poner(t.debe, componentes::qtexto("Debes " + reglas::formato_pesos(p.saldo)));
}

void VentanaPrincipal::_nuevo_prestamo() {
    if (_serv.config_alterada()) {
        componentes::con_pin_caja(this, [this](const std::string& p) {
            _serv.confirmar_config(p);
            return true;
        });
        if (_serv.config_alterada()) return;
    }
    if (_serv.reloj_alterado()) {
        const auto r = componentes::con_pin_caja(this, [this](const std::string& p) {
            _serv.desbloquear_reloj(p);
            return true;
        });
        if (!r) return;
    }
    {
        dialogo_prestamo::DialogoPrestamo d(this, _serv);
        d.exec();
    }
    _ctl.refrescar();
}

void VentanaPrincipal::_corregir(std::int64_t prestamo_id) {
    bool ok = false;
    const QString texto = QInputDialog::getText(this, "Corregir", "Monto (+ sube / − baja), por ejemplo -100",
                                                QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    const std::optional<std::int64_t> pesos = leer_correccion(texto.toStdString());
    if (!pesos) {
        componentes::avisar(this, "Monto");
        return;
    }
    const QString motivo =
        QInputDialog::getText(this, "Corregir", "Motivo", QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    const std::string razon = motivo.toStdString();
    const auto r = componentes::con_pin_caja(this, [this, prestamo_id, &pesos, &razon](const std::string& p) {
        _serv.ajustar(prestamo_id, *pesos, razon, p);
        return true;
    });
    if (r) _ctl.refrescar();
}

void VentanaPrincipal::_limpiar_prestamos() {
    _dibujado_de(ventanas::Pestana::prestamos).reset();
    _caja->clear();
    _limite->clear();
    _cerrado->clear();
    _boton_nuevo_prestamo->setEnabled(false);
    vaciar(_lista_prestamos);
    _tarjetas_prestamo.clear();
    _por_poner.clear();
}

void VentanaPrincipal::_refrescar_prestamos() {
    // Nothing of an earlier reading stays on screen while this one is not complete, and no
    // loan can be started from figures that could not be read.
    const servicio::Servicio::Huella datos = _serv.huella_datos();
    std::optional<reglas::Config> leida;
    try {
        leida.emplace(_serv.config());
    } catch (...) {
        _limpiar_prestamos();
        throw;
    }
    const reglas::Config& cfg = *leida;
    const tiempo::Momento ahora = _serv.ahora();
    const bool abierto = reglas::esta_abierto(ahora, cfg);
    const std::string apertura = abierto ? std::string() : reglas::texto_apertura(ahora, cfg);
    const Dibujado clave{datos, tiempo::iso_fecha(tiempo::fecha_de(ahora)) +
                                    (abierto ? " abierto " : " cerrado ") + apertura +
                                    (_serv.cadena_ok() ? " cadena" : " rota")};
    if (_dibujado_de(ventanas::Pestana::prestamos) == clave) return;
    // The cards stay through the figures' reading: they are matched with the new list below.
    _dibujado_de(ventanas::Pestana::prestamos).reset();
    _caja->clear();
    _limite->clear();
    _cerrado->clear();
    _boton_nuevo_prestamo->setEnabled(false);

    std::vector<modelos::Prestamo> pendientes;
    try {
        const reglas::EstadoCaja estado = _serv.estado_caja();
        _caja->setText(componentes::qtexto(reglas::formato_pesos(estado.disponible())));
        _limite->setText(QString("%1 de %2").arg(estado.prestamos_hoy).arg(cfg.limite_diario()));
        _boton_nuevo_prestamo->setEnabled(abierto && estado.prestamos_hoy < cfg.limite_diario() &&
                                          _serv.cadena_ok());
        if (!abierto)
            _cerrado->setText(componentes::qtexto("Préstamos cerrados · " + apertura));
        else if (estado.prestamos_hoy >= cfg.limite_diario())
            _cerrado->setText(QString("Límite del día · %1 de %1").arg(cfg.limite_diario()));
        pendientes = _serv.prestamos(true);
    } catch (...) {
        _limpiar_prestamos();
        throw;
    }
    // Each pending loan keeps its card, its texts written again; the others get a new one. Only
    // as many new cards as a screen can show are made now, so a long list is drawn at once; the
    // rest follow from the event loop, in order, a batch at a time (_poner_por_poner).
    std::map<std::int64_t, TarjetaPrestamo> quedan;
    std::vector<QWidget*> orden;
    orden.reserve(pendientes.size());
    std::size_t i = 0;
    for (int nuevas = 0; i < pendientes.size(); ++i) {
        const modelos::Prestamo& p = pendientes[i];
        const auto vieja = _tarjetas_prestamo.find(p.id);
        TarjetaPrestamo t{};
        if (vieja != _tarjetas_prestamo.end()) {
            t = vieja->second;
            _tarjetas_prestamo.erase(vieja);
            _textos_prestamo(t, p);
        } else if (nuevas++ < TARJETAS_DE_UNA_VEZ) {
            t = _tarjeta_prestamo(p);
        } else {
            break;
        }
        orden.push_back(t.marco);
        quedan.emplace(p.id, t);
    }
    _por_poner.assign(std::make_move_iterator(pendientes.begin() + static_cast<std::ptrdiff_t>(i)),
                      std::make_move_iterator(pendientes.end()));
    // The list is laid out again only when its cards or their order changed.
    bool igual = _lista_prestamos->count() == static_cast<int>(orden.size()) + 1;
    for (std::size_t k = 0; igual && k < orden.size(); ++k)
        igual = _lista_prestamos->itemAt(static_cast<int>(k))->widget() == orden[k];
    if (!igual) {
        EnUnaPasada lista(_lista_prestamos);
        while (_lista_prestamos->count() > 1) delete _lista_prestamos->takeAt(0);
        for (QWidget* t : orden) lista.poner(t);
    }
    // Cards of loans no longer pending, and those past the cut, which get a new one in turn.
    for (const auto& [id, t] : _tarjetas_prestamo) quitar(t.marco);
    _tarjetas_prestamo = std::move(quedan);
    _dibujado_de(ventanas::Pestana::prestamos) = clave;
    _seguir_poniendo();
}

void VentanaPrincipal::_poner_por_poner() {
    // Nothing is read here: the loans are those of the last refresh, so the list ends as that
    // refresh would have drawn it whole. A later refresh replaces what is still to be made.
    if (_por_poner.empty()) return;
    const std::size_t n = std::min(_por_poner.size(), static_cast<std::size_t>(TARJETAS_POR_TURNO));
    {
        EnUnaPasada lista(_lista_prestamos);
        for (std::size_t k = 0; k < n; ++k) {
            const TarjetaPrestamo t = _tarjeta_prestamo(_por_poner[k]);
            _tarjetas_prestamo.emplace(_por_poner[k].id, t);
            lista.poner(t.marco);
        }
    }
    _por_poner.erase(_por_poner.begin(), _por_poner.begin() + static_cast<std::ptrdiff_t>(n));
    _seguir_poniendo();
}

void VentanaPrincipal::_seguir_poniendo() {
    if (_por_poner.empty() || _poner_programado) return;
    _poner_programado = true;
    QTimer::singleShot(0, this, [this] {
        _poner_programado = false;
        guardia::guardia_tic("tarjetas", [this] { _poner_por_poner(); });
    });
}

// ======== Ticket

QWidget* VentanaPrincipal::_tab_ticket() {
    auto* pagina = new QWidget;
    auto* v = new QVBoxLayout(pagina);
    v->setContentsMargins(0, 0, 0, 0);
    auto* generar = new componentes::Boton("Ticket", "principal");
    auto* verificar = new componentes::Boton("Verificar ticket");
    v->addLayout(componentes::fila({verificar, nullptr, generar}));
    auto [area, lista] = lista_desplazable();
    v->addWidget(area, 1);
    _lista_tickets = lista;
    guardia::conectar(generar, &QPushButton::clicked, this, [this] { _ctl.ticket_actual(); });
    guardia::conectar(verificar, &QPushButton::clicked, this, [this] { _verificar_ticket(); });
    return pagina;
}

TarjetaClic* VentanaPrincipal::_tarjeta_ticket(const ticket::FilaTicket& fila) {
    QVBoxLayout* v = nullptr;
    TarjetaClic* t = tarjeta_clic(v);
    const std::string periodo = dia_mes_anio(tiempo::parsear_iso_fecha(fila.inicio)) + " \xE2\x80\x93 " +
                                dia_mes_anio(tiempo::parsear_iso_fecha(fila.fin)) +
                                (fila.final == 0 ? " (parcial)" : "");
    v->addLayout(
        componentes::fila({componentes::etiqueta(componentes::qtexto(fila.folio), "subtitulo"), nullptr,
                           componentes::etiqueta(componentes::qtexto(periodo), "secundario")}));
    const std::string folio = fila.folio;
    guardia::conectar(t, &TarjetaClic::clic, this, [this, folio] { _ctl.ver_ticket(folio); });
    return t;
}

void VentanaPrincipal::_verificar_ticket() {
    bool ok = false;
    const QString folio = QInputDialog::getText(this, "Verificar ticket", "Folio (Q-AAAA-NN)",
                                                QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    const QString codigo = QInputDialog::getText(this, "Verificar ticket", "Código de verificación",
                                                 QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    const bool valido = _ctl.tickets().verificar(folio.toStdString(), codigo.toStdString());
    componentes::avisar(this, valido ? "Ticket válido" : "Ticket no válido");
}

void VentanaPrincipal::_refrescar_tickets() {
    const Dibujado clave{_serv.huella_datos(), {}};
    if (_dibujado_de(ventanas::Pestana::ticket) == clave) return;
    _dibujado_de(ventanas::Pestana::ticket).reset();
    vaciar(_lista_tickets);
    EnUnaPasada lista(_lista_tickets);
    for (const auto& fila : _ctl.tickets().lista()) lista.poner(_tarjeta_ticket(fila));
    _dibujado_de(ventanas::Pestana::ticket) = clave;
}

}  // namespace tarvelinco::ventana_principal
