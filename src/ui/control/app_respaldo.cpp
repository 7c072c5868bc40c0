// Backups on request and the restore of a backup file: its prompts and the controller's side;
// the file swap itself is the core's (datos/restauracion).

#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <exception>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

#include "constantes.h"
#include "datos/auditoria.h"
#include "datos/respaldo.h"
#include "datos/restauracion.h"
#include "datos/servicio.h"
#include "plataforma/carpetas.h"
#include "plataforma/qt/senales.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/base/segundo_plano.h"
#include "ui/control/app.h"

namespace fs = std::filesystem;

namespace tarvelinco::app {

namespace {

// How a wait of the interface for work aside ended.
enum class Espera { a_tiempo, fin_pedido, sin_respuesta };

// Waits at most `espera_ms` for `futuro`, in short steps, so that the end the session asks for
// (a signal, read by the interface thread only once it is back in its event loop) is not kept
// waiting behind the work: it stops the wait at once.
template <class T>
Espera esperar(const std::shared_future<T>& futuro, int espera_ms) {
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::milliseconds(espera_ms);
    constexpr int PASO_MS = 50;
    for (;;) {
        if (senales::fin_pedido()) return Espera::fin_pedido;
        const auto queda =
            std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
        if (segundo_plano::termino_a_tiempo(
                futuro, static_cast<int>(std::clamp<long long>(queda.count(), 0, PASO_MS))))
            return Espera::a_tiempo;
        if (queda.count() <= 0) return Espera::sin_respuesta;
    }
}

// Where the chooser opens: the backups folder when it is there, else the documents folder, else
// the home folder. Asked aside: the documents folder, where the backups folder lies, may be a
// share that stopped answering. No value when it did not answer.
std::optional<fs::path> carpeta_para_elegir(const fs::path& casa) {
    const std::shared_future<fs::path> vista = segundo_plano::aparte(
        [respaldos = constantes::carpeta_respaldos(), documentos = constantes::carpeta_documentos(), casa] {
            std::error_code ec;
            if (fs::is_directory(respaldos, ec)) return respaldos;
            if (fs::is_directory(documentos, ec)) return documentos;
            return casa;
        });
    if (esperar(vista, ESPERA_CARPETA_MS) != Espera::a_tiempo) return std::nullopt;
    return vista.get();
}

// Whether the chosen file is a file that answers: opened without waiting for a writer (a FIFO)
// and its first bytes read.
bool archivo_responde(const fs::path& archivo) {
    const int fd = ::open(archivo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // refused at once: the opening tells why
    struct stat st {};
    char bloque[4096];
    const bool bien = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, bloque, sizeof bloque) >= 0;
    ::close(fd);
    return bien;
}

}  // namespace

bool restaurar_desde_archivo(QWidget* parent, const Rutas& rutas, const cifrado::Protector& protector,
                             auditoria::Auditor& auditar, const std::function<void()>& antes_de_aplicar,
                             const Exterior& exterior) {
    std::optional<fs::path> carpeta;
    {
        const componentes::CursorOcupado ocupado;
        carpeta = carpeta_para_elegir(carpetas::personal());
    }
    if (senales::fin_pedido()) return false;
    if (!carpeta) {
        componentes::avisar(parent, CARPETA_DE_RESPALDOS_NO_RESPONDE_AL_ELEGIR);
        if (senales::fin_pedido()) return false;
        carpeta = carpetas::personal();
    }
    const std::optional<fs::path> archivo = exterior.elegir_respaldo(parent, *carpeta);
    if (!archivo || senales::fin_pedido()) return false;
    // The chosen file, and every read of it below, on a thread of its own: it may lie in a
    // folder that stopped answering, or be a FIFO that waits for a writer.
    const auto no_responde = [&] {
        auditar("restaurar fallo", {{"paso", std::string("leer")}});
        componentes::avisar(parent, RESPALDO_NO_RESPONDE);
        return false;
    };
    Espera vista = Espera::sin_respuesta;
    {
        const componentes::CursorOcupado ocupado;
        const std::shared_future<bool> responde =
            segundo_plano::aparte([a = *archivo] { return archivo_responde(a); });
        vista = esperar(responde, ESPERA_RESPALDO_MS);
        if (vista == Espera::a_tiempo && !responde.get()) vista = Espera::sin_respuesta;
    }
    if (vista == Espera::fin_pedido) return false;
    if (vista == Espera::sin_respuesta) return no_responde();
    std::optional<std::string> contrasena = exterior.pedir_contrasena(parent);
    if (!contrasena || senales::fin_pedido()) return false;
    cifrado::Borrado borrar_contrasena{*contrasena};

    std::shared_ptr<respaldo::Contenido> contenido;
    Espera abrio = Espera::sin_respuesta;
    bool sin_lugar = false;
    bool integro = false;
    {
        // The key's derivation, the decryption and inflating of every member run aside; the
        // check of the whole chain, on the copy in the data folder, holds the interface:
        // seconds on a large store.
        const componentes::CursorOcupado ocupado;
        // Opened into the data folder's swap folder, which goes with `contenido` on every
        // return below that does not reach the swap; given up, it goes with the thread's end.
        const std::shared_future<std::shared_ptr<respaldo::Contenido>> abierto = segundo_plano::aparte(
            [archivo = *archivo, contrasena = *contrasena, rutas, abrir = exterior.abrir_respaldo]() mutable {
                cifrado::Borrado borrar{contrasena};
                return std::make_shared<respaldo::Contenido>(
                    abrir ? abrir(archivo, contrasena, rutas)
                          : restauracion::abrir(archivo, contrasena, rutas));
            });
        abrio = esperar(abierto, ESPERA_APERTURA_MS);
        if (abrio == Espera::a_tiempo) {
            try {
                contenido = abierto.get();
            } catch (const restauracion::SinLugar& e) {
                qWarning("restaurar: %s", e.what());
                sin_lugar = true;
            } catch (const cifrado::ErrorCifrado&) {
            } catch (const std::system_error&) {
            } catch (const ErrorValor&) {
            } catch (const ErrorBusqueda&) {
            } catch (const ErrorZip&) {
            }
        }
        if (contenido) integro = respaldo::verificar(*contenido);
    }
    if (abrio == Espera::fin_pedido) return false;
    if (abrio == Espera::sin_respuesta) return no_responde();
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

// What the interface thread knows of a backup being written. The worker keeps the promises of
// both futures: `llegada` is set as soon as the file has its final name (or with the error that
// kept it from that name), `fin` once the whole call returned, the folder's sync and the
// pruning after the name included.
struct Controlador::RespaldoEnCurso {
    tiempo::Momento ahora;
    fs::path carpeta;
    fs::path temporal;  // where the file stands until it takes its name
    std::shared_future<fs::path> llegada;
    std::shared_future<void> fin;
    bool anotado = false;  // its audit line is written: it landed, failed, or was given up
};

std::string Controlador::respaldar() {
    // One backup at a time. The day's still being written when it is given up tells already
    // that the folder does not answer: the user is not kept waiting a second time.
    if (_respaldo_en_curso && !esperar_respaldo()) throw CarpetaSinRespuesta();
    // The same thread as the day's backup: a backups folder that stopped answering holds that
    // thread, never the interface.
    const std::shared_ptr<RespaldoEnCurso> estado = _lanzar_respaldo();
    if (!_esperar(*estado)) {
        if (_abandonar_respaldo()) return respaldo::destino(estado->carpeta, estado->ahora).string();
        throw CarpetaSinRespuesta();
    }
    // Recorded now, failure included; its pruning may still run, and its delivery through the
    // event loop, later, finds it recorded already.
    if (const std::exception_ptr error = _anotar_llegada(*estado)) std::rethrow_exception(error);
    if (segundo_plano::termino_a_tiempo(estado->fin, 0)) _respaldo_en_curso.reset();
    return estado->llegada.get().string();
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
    std::promise<fs::path> llegada;
    std::promise<void> fin;
    estado->llegada = llegada.get_future().share();
    estado->fin = fin.get_future().share();
    _respaldo_en_curso = estado;
    QPointer<Controlador> yo(this);
    const auto entregar = [yo, estado] {
        if (yo) guardia::guardia_tic("respaldo", [&] { yo->_respaldo_terminado(estado); });
    };
    segundo_plano::lanzar(
        [paquete, carpeta, ahora = estado->ahora, escribir = _exterior.escribir_respaldo,
         llegada = std::move(llegada), fin = std::move(fin)]() mutable {
            bool llego = false;
            const auto al_llegar = [&](const fs::path& ruta) {
                llegada.set_value(ruta);
                llego = true;
            };
            try {
                const fs::path ruta = escribir ? escribir(*paquete, carpeta, ahora)
                                               : respaldo::escribir(*paquete, carpeta, ahora, al_llegar);
                if (!llego) al_llegar(ruta);
            } catch (...) {
                // After its name, a failure of the folder's sync or of the pruning leaves the
                // backup whole: the next backup prunes again.
                if (!llego) llegada.set_exception(std::current_exception());
            }
            paquete.reset();  // the keys go as soon as the file is written
            fin.set_value();
        },
        entregar, [entregar](std::exception_ptr) { entregar(); });
    return estado;
}

bool Controlador::_esperar(const RespaldoEnCurso& estado) {
    // A backups folder that stopped answering (a network folder, a dying disk) would hold the
    // interface here for ever, and with it the signal pipe: the wait is the end's own.
    const componentes::CursorOcupado ocupado;
    return segundo_plano::termino_a_tiempo(estado.llegada, _exterior.espera_respaldo_ms);
}

bool Controlador::esperar_respaldo() {
    const std::shared_ptr<RespaldoEnCurso> estado = _respaldo_en_curso;
    if (!estado) return true;
    if (!estado->anotado) {
        if (!_esperar(*estado)) return _abandonar_respaldo();
        _respaldo_terminado(estado, false);
    }
    // Landed and recorded; what is left is its folder's sync and its pruning, which must not
    // meet the next backup's file. Still held after the wait, its thread is left to them: the
    // entry point then ends the process at once, as for a backup given up.
    _respaldo_en_curso.reset();
    const componentes::CursorOcupado ocupado;
    if (segundo_plano::termino_a_tiempo(estado->fin, _exterior.espera_respaldo_ms)) return true;
    _a_medias = estado->temporal;
    return false;
}

bool Controlador::_abandonar_respaldo() {
    // Its thread cannot be stopped, and no one waits for it any longer. Without its temporary
    // the folder holds the whole backup or none, and the next start makes the day's again.
    // Whatever it delivers later is recorded nowhere.
    const std::shared_ptr<RespaldoEnCurso> estado = std::exchange(_respaldo_en_curso, nullptr);
    estado->anotado = true;
    // Removed before the final name is looked at: once the temporary is gone the thread can
    // no longer give it that name, so a file found there landed whole before. Both calls can
    // block in the folder as the writer does, so they run aside; unanswered, nothing is known.
    struct Visto {
        bool quitado = false, llego = false;
    };
    const auto visto = std::make_shared<Visto>();
    const bool respondio = segundo_plano::termino_a_tiempo(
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

std::exception_ptr Controlador::_anotar_llegada(RespaldoEnCurso& estado) {
    if (estado.anotado) return nullptr;
    estado.anotado = true;
    std::exception_ptr error;
    try {
        estado.llegada.get();
    } catch (...) {
        error = std::current_exception();
    }
    if (_fase == ventanas::Fase::restaurando || _fase == ventanas::Fase::cerrada)
        return error;  // store closed
    if (error)
        _auditar("respaldo fallo");
    else
        _anotar_respaldo(estado.ahora);
    return error;
}

void Controlador::_respaldo_terminado(const std::shared_ptr<RespaldoEnCurso>& estado, bool del_todo) {
    // Recorded once: by whoever waited for it, or by its delivery through the event loop.
    if (!estado || estado != _respaldo_en_curso) return;
    if (del_todo) _respaldo_en_curso.reset();
    if (const std::exception_ptr error = _anotar_llegada(*estado)) {
        try {
            std::rethrow_exception(error);
        } catch (const std::system_error&) {
        } catch (const cifrado::ErrorCifrado&) {
        }
    }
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
