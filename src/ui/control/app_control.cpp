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
      _app(app),
      _rutas(rutas),
      _serv(serv),
      _tickets(tickets),
      _auditar(auditar),
      _protector(protector),
      _liberar_mutex(std::move(liberar_mutex)),
      _fabricas(std::move(fabricas)),
      _exterior(std::move(exterior)) {
    _ultimo_uso = _exterior.mono();
    // The tray's actions come from the user: a failure is shown, never lets the slot throw.
    _bandeja = _exterior.bandeja([this] { guardia::guardia(nullptr, [this] { abrir(); }); },
                                 [this] { guardia::guardia(nullptr, [this] { salir(); }); });
    _bandeja->show();
    _ventana = _fabricas.principal(*this);
    _programador = std::make_unique<programador::Programador>(
        [this] { return _serv.ahora(); }, [this] { return _avisos_pendientes(); },
        [this](const programador::AvisoPendiente& a) { _mostrar_aviso(a); },
        [this](const std::vector<programador::AvisoPendiente>& l) { _resumen(l); });
    _timer = new QTimer(this);
    _timer->setInterval(_exterior.intervalo_ms);
    QObject::connect(_timer, &QTimer::timeout, this, [this] { tic(); });
    _app.installEventFilter(this);
}

Controlador::~Controlador() {
    _app.removeEventFilter(this);
    _timer->stop();
    // A backup still being written is finished, or given up with its temporary removed.
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    for (auto& [id, cobro] : _cobros) delete cobro->ventana();
    _cobros.clear();
}

void Controlador::arrancar(bool mostrar_ventana) {
    if (!_asegurar_configuracion()) return;
    _revisiones_de_arranque();
    _timer->start();
    tic();
    if (mostrar_ventana) abrir();
}

bool Controlador::_asegurar_configuracion() {
    if (_serv.configurado()) return true;
    std::unique_ptr<QDialog> asistente = _fabricas.asistente(*this);
    _asistente = asistente.get();
    const int resultado = asistente->exec();
    _asistente = nullptr;
    asistente.reset();
    // Leaving or a failed restore may also have ended the wizard: then no restart.
    if (resultado == ventanas::RESULTADO_RESTAURADO &&
        (_fase == ventanas::Fase::en_marcha || _fase == ventanas::Fase::restaurando)) {
        _reiniciar();
        return false;
    }
    if (!_en_marcha()) return false;  // the store is not read again
    return _serv.configurado();
}

void Controlador::_revisiones_de_arranque() {
    _serv.verificar_cadena();
    _serv.revisar_reloj_arranque();
    const tiempo::Momento pared = _exterior.pared();
    _vigilante.revisar(pared, _exterior.mono());
    // The day's backup would compete with the start for the disk and the cores: it waits for
    // the main window's first frame, or for the first turn of the event loop when the window
    // stays hidden.
    _tareas_del_dia(true);
    if (_respaldo_diferido)
        QTimer::singleShot(0, this, [this] {
            _vuelta_dada = true;
            guardia::guardia_tic("respaldo", [this] { _respaldo_tras_ventana(false); });
        });
}

void Controlador::_respaldo_tras_ventana(bool ya) {
    if (!_respaldo_diferido || !_vuelta_dada || !_en_marcha()) return;
    const QWidget* w = _ventana->ventana();
    // Shown but not drawn yet: its expose brings it here again.
    if (!ya && w->isVisible() && !(w->windowHandle() && w->windowHandle()->isExposed())) return;
    _respaldo_diferido = false;
    _respaldo_del_dia();
}

void Controlador::_respaldo_del_dia() {
    try {
        _respaldar_en_segundo_plano();
    } catch (const std::system_error&) {
        _auditar("respaldo fallo");
    } catch (const cifrado::ErrorCifrado&) {
        _auditar("respaldo fallo");
    }
}

// ======== Tick, daily tasks, idle lock

std::vector<programador::AvisoPendiente> Controlador::_avisos_pendientes() {
    // The list depends on the stored data alone (the scheduler compares its times with the
    // clock), so a tick at rest takes the last one read instead of summing every open loan
    // again. The key is read before the list: a commit in between only makes the next tick
    // read it anew.
    const servicio::Servicio::Huella huella = _serv.huella_datos();
    if (!_avisos || _avisos->version != huella.version || _avisos->cambios != huella.cambios) {
        _avisos.reset();
        _avisos = AvisosLeidos{huella.version, huella.cambios, _serv.avisos_pendientes()};
    }
    return _avisos->lista;
}

void Controlador::tic() {
    if (!_en_marcha()) return;
    bool configurado = false;
    guardia::guardia_tic("configurado", [&] { configurado = _serv.configurado(); });
    guardia::guardia_tic("reloj", [this, configurado] {
        const tiempo::Momento pared = _exterior.pared();
        const std::optional<std::string> motivo = _vigilante.revisar(pared, _exterior.mono());
        if (motivo && configurado) _serv.marcar_reloj_alterado(*motivo);
    });
    if (configurado) {
        // A window that never got its first frame holds the day's backup back one tick at most.
        guardia::guardia_tic("respaldo", [this] { _respaldo_tras_ventana(true); });
        guardia::guardia_tic("hora", [this] { _serv.registrar_hora(); });
        guardia::guardia_tic("tareas", [this] { _tareas_del_dia(); });
        guardia::guardia_tic("avisos", [this] { _programador->tic(); });
    }
    // A reminder handler may have ended the run (a restore or leaving from a nested dialog).
    if (!_en_marcha()) return;
    guardia::guardia_tic("inactividad", [this] {
        if (_desbloqueado && _exterior.mono() - _ultimo_uso > _exterior.inactividad_s) bloquear();
    });
    guardia::guardia_tic("alerta", [this] { _bandeja->alerta(!_cobros.empty()); });
    guardia::guardia_tic("refresco", [this] {
        if (_ventana->ventana()->isVisible()) _ventana->refrescar();
    });
}

void Controlador::_tareas_del_dia(bool en_arranque) {
    const tiempo::Fecha hoy = tiempo::fecha_de(_serv.ahora());
    if (_fecha == hoy) return;
    _fecha = hoy;  // a task that fails waits for the next date
    try {
        _tickets.generar_pendientes();
    } catch (const servicio::RegistroAlterado&) {
    } catch (const std::system_error&) {
    }
    const nlohmann::ordered_json ultimo = _serv.valor("ultimo_respaldo");
    if (ultimo != nlohmann::ordered_json(tiempo::iso_fecha(hoy))) {
        if (en_arranque)
            _respaldo_diferido = true;
        else
            _respaldo_del_dia();
    }
}

bool Controlador::eventFilter(QObject* obj, QEvent* ev) {
    switch (ev->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel: _ultimo_uso = _exterior.mono(); break;
        case QEvent::Expose:
            // The main window's first frame is drawn as this event is handled; the day's
            // backup then starts on the next turn of the loop.
            if (_respaldo_diferido && _vuelta_dada && _ventana && obj == _ventana->ventana()->windowHandle())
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
        _bandeja->notificar("Tarve Linco", "Avisos pendientes: " + std::to_string(prestamos));
}

void Controlador::_avisar_clientes(std::int64_t resumen) {
    const std::vector<modelos::Cliente> lista = _serv.aviso_clientes_mostrado();
    if (lista.empty()) return;
    std::string titulo;
    std::string texto;
    if (_serv.ocultar_detalles()) {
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
    _bandeja->notificar(titulo, primeros_caracteres(texto, LARGO_NOTIFICACION), [this, cliente] {
        guardia::guardia(nullptr, [this, cliente] { abrir(ventanas::Pestana::clientes, cliente); });
    });
    if (_ventana->ventana()->isVisible()) _ventana->refrescar();
}

void Controlador::mostrar_cobro(std::int64_t prestamo_id) {
    if (!_en_marcha()) return;
    if (auto it = _cobros.find(prestamo_id); it != _cobros.end()) {
        it->second->ventana()->raise();
        return;
    }
    const std::optional<modelos::Prestamo> prestamo = _serv.prestamo(prestamo_id);
    if (!prestamo || prestamo->pagado()) return;
    const bool ocultar = _serv.ocultar_detalles();
    ventanas::Cobro* cobro = _fabricas.cobro(*this, prestamo_id, ocultar);
    _cobros[prestamo_id] = cobro;
    cobro->mostrar(static_cast<int>(_cobros.size()) - 1);
    _bandeja->alerta(true);
}

void Controlador::cobro_cerrado(std::int64_t prestamo_id) {
    if (auto it = _cobros.find(prestamo_id); it != _cobros.end()) {
        it->second->ventana()->deleteLater();  // closed for good: Qt may free it now
        _cobros.erase(it);
    }
    if (!_en_marcha()) return;
    _bandeja->alerta(!_cobros.empty());
    // The loan cards show the new balance. The call comes from inside the window, perhaps from
    // inside a refresh that is walking the windows: the refresh waits for the next turn of the
    // event loop, one for all the windows that close in this one.
    if (_refresco_en_cola) return;
    _refresco_en_cola = true;
    QTimer::singleShot(0, this, [this] {
        _refresco_en_cola = false;
        guardia::guardia_tic("refresco", [this] { refrescar(); });
    });
}

// ======== Window commands

void Controlador::abrir(std::optional<ventanas::Pestana> pestana, std::optional<std::int64_t> cliente_id) {
    if (!_en_marcha()) return;
    if (_asistente) {
        // A second wizard over the first would leave the start stuck inside the first.
        _asistente->raise();
        _asistente->activateWindow();
        return;
    }
    if (!_asegurar_configuracion()) return;
    if (!_fecha) _revisiones_de_arranque();
    _ventana->mostrar(pestana);
    if (cliente_id && _desbloqueado) _ventana->editar_cliente(cliente_id);
}

void Controlador::desbloquear() {
    if (!_en_marcha()) return;
    _desbloqueado = true;
    _ultimo_uso = _exterior.mono();
    _ventana->actualizar_pantalla();
}

void Controlador::bloquear() {
    if (!_en_marcha()) return;
    _desbloqueado = false;
    _ventana->actualizar_pantalla();
}

void Controlador::refrescar() {
    if (!_en_marcha()) return;
    // A window whose loan was settled meanwhile closes itself during its own refresh and takes
    // only its own entry out of the map (its close handling refreshes later, never in here), so
    // the walk steps past each window before refreshing it.
    for (auto it = _cobros.begin(); it != _cobros.end();) (it++)->second->refrescar();
    // A hidden main window is locked on its PIN page: there is nothing to rebuild.
    if (_ventana->ventana()->isVisible()) _ventana->refrescar();
}

std::vector<ventanas::Banner> Controlador::banners() {
    if (!_en_marcha()) return {};
    return ventanas::banners_de(_serv);
}

void Controlador::abrir_configuracion() {
    if (!_en_marcha()) return;
    std::unique_ptr<QDialog> dialogo = _fabricas.configuracion(_ventana->ventana(), *this);
    dialogo->exec();
    dialogo.reset();
    refrescar();  // does nothing once the store was closed for a restore
}

void Controlador::salir() {
    if (!_en_marcha()) return;
    if (_serv.configurado()) {
        const std::optional<bool> ok = componentes::con_pin_caja(nullptr, [this](const std::string& pin) {
            _serv.verificar_pin_caja(pin);
            return true;
        });
        if (!ok) return;
    }
    // Once the PIN is given, it ends as the session's end does.
    salir_sin_pin();
}

void Controlador::salir_sin_pin() {
    if (!_en_marcha()) {
        // Leaving or a restore already ends the run; a dialog it still shows closes now.
        QCoreApplication::exit(codigo_salida());
        return;
    }
    // The day's backup still being written is recorded (or given up) first: nothing of the run
    // comes after "cierre".
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    _auditar("cierre");
    _bandeja->hide();
    _terminar(ventanas::Fase::saliendo);
}

void Controlador::_terminar(ventanas::Fase fase) {
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    _fase = fase;
    _timer->stop();
    // exit, not quit: quit is cancelled by a collection window that refuses to close, and it
    // also ends the nested loops of open dialogs and of the first-run wizard.
    QCoreApplication::exit(codigo_salida());
}

void Controlador::_reiniciar() {
    _fase = ventanas::Fase::restaurando;
    _timer->stop();
    reiniciar_programa(_liberar_mutex, _exterior.lanzar);  // ends the loops with status 0
}

void Controlador::ticket_actual() {
    if (!_en_marcha()) return;
    std::string folio;
    try {
        const componentes::CursorOcupado ocupado;  // the fortnight read, sealed and written
        folio = _tickets.generar_actual().at("folio").get<std::string>();
    } catch (const servicio::RegistroAlterado& e) {
        componentes::avisar(_ventana->ventana(), componentes::qtexto(e.mensaje));
        return;
    }
    ver_ticket(folio);
    refrescar();  // the Ticket tab lists the receipt
}

void Controlador::ver_ticket(const std::string& folio) {
    if (!_en_marcha()) return;
    std::unique_ptr<QDialog> visor;
    try {
        // Decrypted, drawn as a PDF and loaded before the viewer shows.
        const componentes::CursorOcupado ocupado;
        visor = _fabricas.visor(_ventana->ventana(), _tickets, folio);
    } catch (const std::system_error&) {
    } catch (const cifrado::ErrorCifrado&) {
    } catch (const ErrorValor&) {
    } catch (const nlohmann::json::exception&) {
    }
    if (!visor) {
        componentes::avisar(_ventana->ventana(), "Ticket no válido");
        return;
    }
    visor->exec();
}

}  // namespace tarvelinco::app
