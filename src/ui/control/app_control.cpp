// The controller's construction and start, its tick with the daily tasks and the idle lock, the
// reminder dispatch, and the window commands.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "datos/auditoria.h"
#include "datos/servicio.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/control/app.h"

namespace tarvelinco::app {

namespace {

constexpr std::size_t LARGO_NOTIFICACION = 250;

}  // namespace

std::string primeros_caracteres(const std::string& texto, std::size_t n) {
    std::size_t puntos = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
            if (puntos == n) return texto.substr(0, i);
            ++puntos;
        }
    }
    return texto;
}

// ======== Construction and start

Controlador::Controlador(QApplication& app, const Rutas& rutas, servicio::Servicio& serv,
                         ticket::Tickets& tickets, auditoria::Auditor& auditar,
                         const cifrado::Protector& protector, std::function<void()> liberar_mutex,
                         ventanas::Fabricas fabricas, Exterior exterior)
    : QObject(nullptr),
      app_(app),
      rutas_(rutas),
      serv_(serv),
      tickets_(tickets),
      auditar_(auditar),
      protector_(protector),
      liberar_mutex_(std::move(liberar_mutex)),
      fabricas_(std::move(fabricas)),
      exterior_(std::move(exterior)) {
    ultimo_uso_ = exterior_.mono();
    // The tray's actions come from the user: a failure is shown, never lets the slot throw.
    bandeja_ = exterior_.bandeja([this] { guardia::guardia(nullptr, [this] { abrir(); }); },
                                 [this] { guardia::guardia(nullptr, [this] { salir(); }); });
    bandeja_->show();
    ventana_ = fabricas_.principal(*this);
    programador_ = std::make_unique<programador::Programador>(
        [this] { return serv_.ahora(); }, [this] { return _avisos_pendientes(); },
        [this](const programador::AvisoPendiente& a) { _mostrar_aviso(a); },
        [this](const std::vector<programador::AvisoPendiente>& l) { _resumen(l); });
    timer_ = new QTimer(this);
    timer_->setInterval(exterior_.intervalo_ms);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { tic(); });
    app_.installEventFilter(this);
}

Controlador::~Controlador() {
    app_.removeEventFilter(this);
    timer_->stop();
    // A backup still being written is finished, or given up with its temporary removed.
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    for (auto& [id, cobro] : cobros_) delete cobro->ventana();
    cobros_.clear();
}

void Controlador::arrancar(bool mostrar_ventana) {
    if (!_asegurar_configuracion()) return;
    _revisiones_de_arranque();
    timer_->start();
    tic();
    if (mostrar_ventana) abrir();
}

bool Controlador::_asegurar_configuracion() {
    if (serv_.configurado()) return true;
    std::unique_ptr<QDialog> asistente = fabricas_.asistente(*this);
    asistente_ = asistente.get();
    const int resultado = asistente->exec();
    asistente_ = nullptr;
    asistente.reset();
    // Leaving or a failed restore may also have ended the wizard: then no restart.
    if (resultado == ventanas::RESULTADO_RESTAURADO &&
        (fase_ == ventanas::Fase::en_marcha || fase_ == ventanas::Fase::restaurando)) {
        reiniciar();
        return false;
    }
    if (!en_marcha()) return false;  // the store is not read again
    return serv_.configurado();
}

void Controlador::_revisiones_de_arranque() {
    serv_.verificar_cadena();
    serv_.revisar_reloj_arranque();
    const tiempo::Momento pared = exterior_.pared();
    vigilante_.revisar(pared, exterior_.mono());
    // The day's backup would compete with the start for the disk and the cores: it waits for
    // the main window's first frame, or for the first turn of the event loop when the window
    // stays hidden.
    en_arranque_ = true;
    try {
        _tareas_del_dia();
    } catch (...) {
        en_arranque_ = false;
        throw;
    }
    en_arranque_ = false;
    if (respaldo_diferido_)
        QTimer::singleShot(0, this, [this] {
            vuelta_dada_ = true;
            guardia::guardia_tic("respaldo", [this] { _respaldo_tras_ventana(false); });
        });
}

void Controlador::_respaldo_tras_ventana(bool ya) {
    if (!respaldo_diferido_ || !vuelta_dada_ || !en_marcha()) return;
    const QWidget* w = ventana_->ventana();
    // Shown but not drawn yet: its expose brings it here again.
    if (!ya && w->isVisible() && !(w->windowHandle() && w->windowHandle()->isExposed())) return;
    respaldo_diferido_ = false;
    _respaldo_del_dia();
}

void Controlador::_respaldo_del_dia() {
    try {
        _respaldar_en_segundo_plano();
    } catch (const std::system_error&) {
        auditar_("respaldo fallo");
    } catch (const cifrado::ErrorCifrado&) {
        auditar_("respaldo fallo");
    }
}

// ======== Tick, daily tasks, idle lock

std::vector<programador::AvisoPendiente> Controlador::_avisos_pendientes() {
    // The list depends on the stored data alone (the scheduler compares its times with the
    // clock), so a tick at rest takes the last one read instead of summing every open loan
    // again. The key is read before the list: a commit in between only makes the next tick
    // read it anew.
    const servicio::Servicio::Huella huella = serv_.huella_datos();
    if (!avisos_ || avisos_->version != huella.version || avisos_->cambios != huella.cambios) {
        avisos_.reset();
        avisos_ = AvisosLeidos{huella.version, huella.cambios, serv_.avisos_pendientes()};
    }
    return avisos_->lista;
}

void Controlador::tic() {
    if (!en_marcha()) return;
    bool configurado = false;
    guardia::guardia_tic("configurado", [&] { configurado = serv_.configurado(); });
    guardia::guardia_tic("reloj", [this, configurado] {
        const tiempo::Momento pared = exterior_.pared();
        const std::optional<std::string> motivo = vigilante_.revisar(pared, exterior_.mono());
        if (motivo && configurado) serv_.marcar_reloj_alterado(*motivo);
    });
    if (configurado) {
        // A window that never got its first frame holds the day's backup back one tick at most.
        guardia::guardia_tic("respaldo", [this] { _respaldo_tras_ventana(true); });
        guardia::guardia_tic("hora", [this] { serv_.registrar_hora(); });
        guardia::guardia_tic("tareas", [this] { _tareas_del_dia(); });
        guardia::guardia_tic("avisos", [this] { programador_->tic(); });
    }
    // A reminder handler may have ended the run (a restore or leaving from a nested dialog).
    if (!en_marcha()) return;
    guardia::guardia_tic("inactividad", [this] {
        if (desbloqueado_ && exterior_.mono() - ultimo_uso_ > exterior_.inactividad_s) bloquear();
    });
    guardia::guardia_tic("alerta", [this] { bandeja_->alerta(!cobros_.empty()); });
    guardia::guardia_tic("refresco", [this] {
        if (ventana_->ventana()->isVisible()) ventana_->refrescar();
    });
}

void Controlador::_tareas_del_dia() {
    const tiempo::Fecha hoy = tiempo::fecha_de(serv_.ahora());
    if (fecha_ == hoy) return;
    fecha_ = hoy;  // a task that fails waits for the next date
    try {
        tickets_.generar_pendientes();
    } catch (const servicio::RegistroAlterado&) {
    } catch (const std::system_error&) {
    }
    const nlohmann::ordered_json ultimo = serv_.valor("ultimo_respaldo");
    if (ultimo != nlohmann::ordered_json(tiempo::iso_fecha(hoy))) {
        if (en_arranque_)
            respaldo_diferido_ = true;
        else
            _respaldo_del_dia();
    }
}

bool Controlador::eventFilter(QObject* obj, QEvent* ev) {
    switch (ev->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel: ultimo_uso_ = exterior_.mono(); break;
        case QEvent::Expose:
            // The main window's first frame is drawn as this event is handled; the day's
            // backup then starts on the next turn of the loop.
            if (respaldo_diferido_ && vuelta_dada_ && ventana_ && obj == ventana_->ventana()->windowHandle())
                QTimer::singleShot(0, this, [this] {
                    guardia::guardia_tic("respaldo", [this] { _respaldo_tras_ventana(false); });
                });
            break;
        default: break;
    }
    return false;
}

// ======== Reminders

void Controlador::_mostrar_aviso(const programador::AvisoPendiente& aviso) {
    if (aviso.tipo == "prestamo")
        mostrar_cobro(aviso.id);
    else
        _avisar_clientes(0);
}

void Controlador::_resumen(const std::vector<programador::AvisoPendiente>& avisos) {
    std::int64_t prestamos = 0;
    bool clientes = false;
    for (const auto& a : avisos) {
        if (a.tipo == "prestamo") {
            ++prestamos;
            mostrar_cobro(a.id);
        } else if (a.tipo == "cliente") {
            clientes = true;
        }
    }
    if (clientes)
        _avisar_clientes(static_cast<std::int64_t>(avisos.size()));
    else if (prestamos > 0)
        bandeja_->notificar("Tarve Linco", "Avisos pendientes: " + std::to_string(prestamos));
}

void Controlador::_avisar_clientes(std::int64_t resumen) {
    const std::vector<modelos::Cliente> lista = serv_.aviso_clientes_mostrado();
    if (lista.empty()) return;
    std::string titulo;
    std::string texto;
    if (serv_.ocultar_detalles()) {
        titulo = "Tarve Linco";
        texto = "Tienes un aviso";
    } else if (lista.size() == 1 && resumen == 0) {
        titulo = lista.front().nombre;
        texto = "Falta: " + lista.front().falta;
    } else {
        titulo = "Clientes";
        texto = std::to_string(lista.size()) + " con pendientes \u00b7 Falta: " + lista.front().falta;
    }
    std::optional<std::int64_t> cliente;
    if (lista.size() == 1) cliente = lista.front().id;
    bandeja_->notificar(titulo, primeros_caracteres(texto, LARGO_NOTIFICACION), [this, cliente] {
        guardia::guardia(nullptr, [this, cliente] { abrir(ventanas::Pestana::clientes, cliente); });
    });
    if (ventana_->ventana()->isVisible()) ventana_->refrescar();
}

void Controlador::mostrar_cobro(std::int64_t prestamo_id) {
    if (!en_marcha()) return;
    if (auto it = cobros_.find(prestamo_id); it != cobros_.end()) {
        it->second->ventana()->raise();
        return;
    }
    const std::optional<modelos::Prestamo> prestamo = serv_.prestamo(prestamo_id);
    if (!prestamo || prestamo->pagado()) return;
    const bool ocultar = serv_.ocultar_detalles();
    ventanas::Cobro* cobro = fabricas_.cobro(*this, prestamo_id, ocultar);
    cobros_[prestamo_id] = cobro;
    cobro->mostrar(static_cast<int>(cobros_.size()) - 1);
    bandeja_->alerta(true);
}

void Controlador::cobro_cerrado(std::int64_t prestamo_id) {
    if (auto it = cobros_.find(prestamo_id); it != cobros_.end()) {
        it->second->ventana()->deleteLater();  // closed for good: Qt may free it now
        cobros_.erase(it);
    }
    if (!en_marcha()) return;
    bandeja_->alerta(!cobros_.empty());
    // The loan cards show the new balance. The call comes from inside the window, perhaps from
    // inside a refresh that is walking the windows: the refresh waits for the next turn of the
    // event loop, one for all the windows that close in this one.
    if (refresco_en_cola_) return;
    refresco_en_cola_ = true;
    QTimer::singleShot(0, this, [this] {
        refresco_en_cola_ = false;
        guardia::guardia_tic("refresco", [this] { refrescar(); });
    });
}

// ======== Window commands

void Controlador::abrir(std::optional<ventanas::Pestana> pestana, std::optional<std::int64_t> cliente_id) {
    if (!en_marcha()) return;
    if (asistente_) {
        // A second wizard over the first would leave the start stuck inside the first.
        asistente_->raise();
        asistente_->activateWindow();
        return;
    }
    if (!_asegurar_configuracion()) return;
    if (!fecha_) _revisiones_de_arranque();
    ventana_->mostrar(pestana);
    if (cliente_id && desbloqueado_) ventana_->editar_cliente(cliente_id);
}

void Controlador::desbloquear() {
    if (!en_marcha()) return;
    desbloqueado_ = true;
    ultimo_uso_ = exterior_.mono();
    ventana_->actualizar_pantalla();
}

void Controlador::bloquear() {
    if (!en_marcha()) return;
    desbloqueado_ = false;
    ventana_->actualizar_pantalla();
}

void Controlador::refrescar() {
    if (!en_marcha()) return;
    // A window whose loan was settled meanwhile closes itself during its own refresh and takes
    // only its own entry out of the map (its close handling refreshes later, never in here), so
    // the walk steps past each window before refreshing it.
    for (auto it = cobros_.begin(); it != cobros_.end();) (it++)->second->refrescar();
    // A hidden main window is locked on its PIN page: there is nothing to rebuild.
    if (ventana_->ventana()->isVisible()) ventana_->refrescar();
}

std::vector<ventanas::Banner> Controlador::banners() {
    if (!en_marcha()) return {};
    return ventanas::banners_de(serv_);
}

void Controlador::abrir_configuracion() {
    if (!en_marcha()) return;
    std::unique_ptr<QDialog> dialogo = fabricas_.configuracion(ventana_->ventana(), *this);
    dialogo->exec();
    dialogo.reset();
    refrescar();  // does nothing once the store was closed for a restore
}

void Controlador::salir() {
    if (!en_marcha()) return;
    if (serv_.configurado()) {
        const std::optional<bool> ok = componentes::con_pin_caja(nullptr, [this](const std::string& pin) {
            serv_.verificar_pin_caja(pin);
            return true;
        });
        if (!ok) return;
    }
    auditar_("cierre");
    bandeja_->hide();
    terminar(ventanas::Fase::saliendo);
}

void Controlador::salir_sin_pin() {
    if (!en_marcha()) {
        // Leaving or a restore already ends the run; a dialog it still shows closes now.
        QCoreApplication::exit(codigo_salida());
        return;
    }
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    auditar_("cierre");
    bandeja_->hide();
    terminar(ventanas::Fase::saliendo);
}

void Controlador::terminar(ventanas::Fase fase) {
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    fase_ = fase;
    timer_->stop();
    // exit, not quit: quit is cancelled by a collection window that refuses to close, and it
    // also ends the nested loops of open dialogs and of the first-run wizard.
    QCoreApplication::exit(codigo_salida());
}

void Controlador::reiniciar() {
    fase_ = ventanas::Fase::restaurando;
    timer_->stop();
    reiniciar_programa(liberar_mutex_, exterior_.lanzar);  // ends the loops with status 0
}

void Controlador::ticket_actual() {
    if (!en_marcha()) return;
    std::string folio;
    try {
        const componentes::CursorOcupado ocupado;  // the fortnight read, sealed and written
        folio = tickets_.generar_actual().at("folio").get<std::string>();
    } catch (const servicio::RegistroAlterado& e) {
        componentes::avisar(ventana_->ventana(), componentes::qtexto(e.mensaje));
        return;
    }
    ver_ticket(folio);
    refrescar();  // the Ticket tab lists the receipt
}

void Controlador::ver_ticket(const std::string& folio) {
    if (!en_marcha()) return;
    std::unique_ptr<QDialog> visor;
    try {
        // Decrypted, drawn as a PDF and loaded before the viewer shows.
        const componentes::CursorOcupado ocupado;
        visor = fabricas_.visor(ventana_->ventana(), tickets_, folio);
    } catch (const std::system_error&) {
    } catch (const cifrado::ErrorCifrado&) {
    } catch (const ErrorValor&) {
    } catch (const nlohmann::json::exception&) {
    }
    if (!visor) {
        componentes::avisar(ventana_->ventana(), "Ticket no válido");
        return;
    }
    visor->exec();
}

}  // namespace tarvelinco::app
