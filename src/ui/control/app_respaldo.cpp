// Backups on request and the restore of a backup file: its prompts and the controller's side;
// the file swap itself is the core's (datos/restauracion).

#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "constantes.h"
#include "datos/auditoria.h"
#include "datos/respaldo.h"
#include "datos/restauracion.h"
#include "datos/servicio.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/base/segundo_plano.h"
#include "ui/control/app.h"

namespace fs = std::filesystem;

namespace tarvelinco::app {

bool restaurar_desde_archivo(QWidget* parent, const Rutas& rutas, const cifrado::Protector& protector,
                             auditoria::Auditor& auditar, const std::function<void()>& antes_de_aplicar,
                             const Exterior& exterior) {
    const fs::path carpeta = constantes::carpeta_respaldos();
    const std::optional<fs::path> archivo = exterior.elegir_respaldo(parent, carpeta);
    if (!archivo) return false;
    std::optional<std::string> contrasena = exterior.pedir_contrasena(parent);
    if (!contrasena) return false;
    cifrado::Borrado borrar_contrasena{*contrasena};

    std::optional<respaldo::Contenido> contenido;
    bool sin_lugar = false;
    bool integro = false;
    {
        // The key's derivation, the decryption and inflating of every member and the check of
        // the whole chain hold the interface: seconds on a large store.
        const componentes::CursorOcupado ocupado;
        try {
            // Opened into the data folder's swap folder, which goes with `contenido` on every
            // return below that does not reach the swap.
            contenido.emplace(exterior.abrir_respaldo ? exterior.abrir_respaldo(*archivo, *contrasena, rutas)
                                                      : restauracion::abrir(*archivo, *contrasena, rutas));
        } catch (const restauracion::SinLugar& e) {
            qWarning("restaurar: %s", e.what());
            sin_lugar = true;
        } catch (const cifrado::ErrorCifrado&) {
        } catch (const std::system_error&) {
        } catch (const ErrorValor&) {
        } catch (const ErrorBusqueda&) {
        } catch (const ErrorZip&) {
        }
        if (contenido) integro = respaldo::verificar(*contenido);
    }
    if (sin_lugar) {
        // Not the password's fault: a user told so would try others, or give a good backup up.
        auditar("restaurar fallo", {{"paso", std::string("preparar")}});
        componentes::avisar(parent, SIN_LUGAR_PARA_RESTAURAR);
        return false;
    }
    if (!contenido) {
        auditar("restaurar fallo");
        componentes::avisar(parent, "Contraseña incorrecta o respaldo dañado");
        return false;
    }
    if (!integro) {
        auditar("restaurar fallo cadena");
        componentes::avisar(parent, "Registro alterado");
        return false;
    }
    if (!componentes::confirmar(parent, "Se reemplazan los datos de esta PC por los del respaldo.",
                                "Restaurar respaldo"))
        return false;

    // Wrapped for this user before anything is closed: when the protector fails, nothing has
    // changed and the program goes on.
    Bytes llave_nueva;
    try {
        llave_nueva = protector.proteger(contenido->maestra);
    } catch (const std::exception&) {
        qWarning("restaurar: %s", qUtf8Printable(guardia::describir_excepcion()));
        auditar("restaurar fallo", {{"paso", std::string("llave")}});
        componentes::avisar(parent, "No se pudo restaurar el respaldo.");
        return false;
    }

    antes_de_aplicar();
    try {
        const componentes::CursorOcupado ocupado;  // every file written whole and synced: seconds
        restauracion::reemplazar_datos(*contenido, rutas, llave_nueva);
    } catch (const std::exception&) {
        qWarning("restaurar: %s", qUtf8Printable(guardia::describir_excepcion()));
        auditar("restaurar fallo", {{"paso", std::string("aplicar")}});
        componentes::avisar(parent, "No se pudo restaurar el respaldo. El programa se cierra.");
        return false;
    }
    auditar("respaldo restaurado");
    return true;
}

// ======== The controller's side

// Shared by the interface thread and the worker writing the file. The worker fills `ruta` or
// `error`, then sets `hecho`; the interface thread reads them only after that.
struct Controlador::RespaldoEnCurso {
    tiempo::Momento ahora;
    fs::path carpeta;
    fs::path temporal;  // where the file stands until it takes its name
    std::mutex m;
    std::condition_variable cv;
    bool hecho = false;
    fs::path ruta;
    std::exception_ptr error;
};

bool en_hilo_aparte(std::function<void()> tarea, int espera_ms) {
    struct Fin {
        std::mutex m;
        std::condition_variable cv;
        bool hecho = false;
    };
    const auto fin = std::make_shared<Fin>();
    std::thread([fin, tarea = std::move(tarea)] {
        try {
            tarea();
        } catch (...) {
            // what it found out stays unset: the caller reads it as not known
        }
        const std::lock_guard<std::mutex> l(fin->m);
        fin->hecho = true;
        fin->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> l(fin->m);
    return fin->cv.wait_for(l, std::chrono::milliseconds(espera_ms), [&] { return fin->hecho; });
}

std::string Controlador::respaldar() {
    // One backup at a time. The day's still being written when it is given up tells already
    // that the folder does not answer: the user is not kept waiting a second time.
    if (const std::shared_ptr<RespaldoEnCurso> previo = _respaldo_en_curso) {
        if (_esperar(*previo))
            _respaldo_terminado(previo);
        else if (!_abandonar_respaldo())
            throw CarpetaSinRespuesta();
    }
    // The same thread as the day's backup: a backups folder that stopped answering holds that
    // thread, never the interface.
    const std::shared_ptr<RespaldoEnCurso> estado = _lanzar_respaldo();
    if (!_esperar(*estado)) {
        if (_abandonar_respaldo()) return respaldo::destino(estado->carpeta, estado->ahora).string();
        throw CarpetaSinRespuesta();
    }
    // Its delivery through the event loop, later, finds it recorded already.
    _respaldo_en_curso.reset();
    if (estado->error) std::rethrow_exception(estado->error);
    _anotar_respaldo(estado->ahora);
    return estado->ruta.string();
}

void Controlador::_respaldar_en_segundo_plano() { _lanzar_respaldo(); }

std::shared_ptr<Controlador::RespaldoEnCurso> Controlador::_lanzar_respaldo() {
    // One backup at a time: the pruning of one must not meet the other's file. One that does
    // not land within the wait is given up, and its temporary goes with it.
    esperar_respaldo();
    auto estado = std::make_shared<RespaldoEnCurso>();
    estado->ahora = _serv.ahora();
    // The store checks its records and says whether older backups may go: tampered data are
    // still backed up, but every backup from before the tampering is kept. That check runs
    // here, on the store's own thread; the worker takes its own copy of the database through a connection of
    // its own, then reads the receipts, deflates, seals, writes and syncs the file and prunes.
    auto paquete = std::make_shared<respaldo::Paquete>(_serv.preparar_respaldo(_rutas.tickets));
    const fs::path carpeta = constantes::carpeta_respaldos();
    estado->carpeta = carpeta;
    estado->temporal = respaldo::temporal(carpeta, estado->ahora);
    _respaldo_en_curso = estado;
    QPointer<Controlador> yo(this);
    const auto entregar = [yo, estado] {
        if (yo) guardia::guardia_tic("respaldo", [&] { yo->_respaldo_terminado(estado); });
    };
    segundo_plano::lanzar(
        [estado, paquete, carpeta, escribir = _exterior.escribir_respaldo]() mutable {
            fs::path ruta;
            std::exception_ptr error;
            try {
                ruta = escribir ? escribir(*paquete, carpeta, estado->ahora)
                                : respaldo::escribir(*paquete, carpeta, estado->ahora);
            } catch (...) {
                error = std::current_exception();
            }
            paquete.reset();  // the keys go as soon as the file is written
            const std::lock_guard<std::mutex> l(estado->m);
            estado->ruta = std::move(ruta);
            estado->error = error;
            estado->hecho = true;
            estado->cv.notify_all();
        },
        entregar, [entregar](std::exception_ptr) { entregar(); });
    return estado;
}

bool Controlador::_esperar(RespaldoEnCurso& estado) {
    // A backups folder that stopped answering (a network folder, a dying disk) would hold the
    // interface here for ever, and with it the signal pipe: the wait is the end's own.
    const componentes::CursorOcupado ocupado;
    std::unique_lock<std::mutex> l(estado.m);
    return estado.cv.wait_for(l, std::chrono::milliseconds(_exterior.espera_respaldo_ms),
                              [&] { return estado.hecho; });
}

bool Controlador::esperar_respaldo() {
    const std::shared_ptr<RespaldoEnCurso> estado = _respaldo_en_curso;
    if (!estado) return true;
    if (!_esperar(*estado)) {
        _abandonar_respaldo();
        return false;
    }
    _respaldo_terminado(estado);
    return true;
}

bool Controlador::_abandonar_respaldo() {
    // Its thread cannot be stopped, and no one waits for it any longer. Without its temporary
    // the folder holds the whole backup or none, and the next start makes the day's again.
    // Whatever it delivers later is recorded nowhere.
    const std::shared_ptr<RespaldoEnCurso> estado = std::exchange(_respaldo_en_curso, nullptr);
    // Removed before the final name is looked at: once the temporary is gone the thread can
    // no longer give it that name, so a file found there landed whole before. Both calls can
    // block in the folder as the writer does, so they run aside; unanswered, nothing is known.
    struct Visto {
        bool quitado = false, llego = false;
    };
    const auto visto = std::make_shared<Visto>();
    const bool respondio = en_hilo_aparte(
        [visto, temporal = estado->temporal, destino = respaldo::destino(estado->carpeta, estado->ahora)] {
            std::error_code ignorado;
            visto->quitado = fs::remove(temporal, ignorado);
            visto->llego = !visto->quitado && fs::exists(destino, ignorado);
        },
        ESPERA_CARPETA_MS);
    if (respondio && visto->llego) {
        _anotar_respaldo(estado->ahora);
        return true;
    }
    // It may not have made its temporary yet, or the folder did not answer: the entry point tries
    // once more at the end, and the next backup's sweep removes whatever is left.
    _a_medias = estado->temporal;
    _auditar("respaldo fallo");
    return false;
}

void Controlador::_respaldo_terminado(const std::shared_ptr<RespaldoEnCurso>& estado) {
    // Recorded once: by whoever waited for it, or by its delivery through the event loop.
    if (!estado || estado != _respaldo_en_curso) return;
    _respaldo_en_curso.reset();
    if (_fase == ventanas::Fase::restaurando || _fase == ventanas::Fase::cerrada) return;  // store closed
    if (estado->error) {
        try {
            std::rethrow_exception(estado->error);
        } catch (const std::system_error&) {
            _auditar("respaldo fallo");
        } catch (const cifrado::ErrorCifrado&) {
            _auditar("respaldo fallo");
        }
        return;
    }
    _anotar_respaldo(estado->ahora);
}

void Controlador::_anotar_respaldo(tiempo::Momento ahora) {
    if (_fase == ventanas::Fase::restaurando || _fase == ventanas::Fase::cerrada) return;  // store closed
    _serv.poner_valor("ultimo_respaldo", tiempo::iso_fecha(tiempo::fecha_de(ahora)));
    _auditar("respaldo");
}

void Controlador::_cerrar_base() {
    // A backup being written lands before the store closes, or is given up.
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    _timer->stop();
    const auto abiertos = _cobros;
    for (const auto& [id, cobro] : abiertos) {
        cobro->cerrar_ya();
        // Deleted, so that no timer of the window reaches the closed store.
        cobro->ventana()->deleteLater();
    }
    _cobros.clear();
    _fase = ventanas::Fase::restaurando;
    _serv.cerrar();
}

bool Controlador::restaurar_sin_pin(QWidget* parent) {
    if (!_en_marcha()) return false;
    const bool restaurado = restaurar_desde_archivo(
        parent, _rutas, _protector, _auditar, [this] { _cerrar_base(); }, _exterior);
    // The store is closed but the files stayed old: nothing can go on in this process.
    if (!restaurado && _fase == ventanas::Fase::restaurando) _terminar(ventanas::Fase::cerrada);
    return restaurado;
}

bool Controlador::restaurar_con_pin(QWidget* parent) {
    if (!_en_marcha()) return false;
    const std::optional<bool> ok = componentes::con_pin_caja(parent, [this](const std::string& pin) {
        _serv.verificar_pin_caja(pin);
        return true;
    });
    if (!ok) return false;
    if (!restaurar_sin_pin(parent)) return false;
    _reiniciar();
    return true;
}

}  // namespace tarvelinco::app
