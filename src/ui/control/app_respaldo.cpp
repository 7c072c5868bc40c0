// Backups on request and the restore of a backup file, with its all-or-nothing file swap.

#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "constantes.h"
#include "datos/auditoria.h"
#include "datos/respaldo.h"
#include "datos/servicio.h"
#include "plataforma/archivos.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/control/app.h"

namespace fs = std::filesystem;

namespace tarvelinco::app {

namespace {

bool existe(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

fs::path con_sufijo(fs::path p, const char* sufijo) {
    p += sufijo;
    return p;
}

}  // namespace

namespace {

// The three places of a swap inside the data folder: the new files under their own folder until
// the commit mark stands, and the old ones set aside until every new one is in place.
struct Lugares {
    fs::path nuevo;     // restaurando.nuevo: the backup's database, receipts and wrapped key
    fs::path marca;     // restaurando.listo: its presence means "finish, never undo"
    fs::path apartado;  // restaurando.anterior: the old files the new ones replaced
    explicit Lugares(const Rutas& r)
        : nuevo(r.datos / "restaurando.nuevo"),
          marca(r.datos / "restaurando.listo"),
          apartado(r.datos / "restaurando.anterior") {}
};

// The new key's name in the swap of earlier versions of the program, which had no mark.
fs::path llave_de_antes(const Rutas& r) { return archivos::hermano(r.llave, ".restaurando"); }

void sincronizar_si_hay(const fs::path& carpeta) {
    if (existe(carpeta)) archivos::sincronizar_carpeta(carpeta);
}

// Moves the live file aside (when there is one) and the new one into its place; each rename is
// durable before the next. Run again after a cut at any point, it ends in the same state: a
// live file already moved aside is not there any more, a new file already in place is gone
// from `nuevo`.
void poner(const fs::path& nuevo, const fs::path& vivo, const fs::path& aparte,
           const std::function<void(std::string_view)>& punto, const std::string& nombre) {
    if (!existe(nuevo)) return;
    if (existe(vivo)) {
        fs::rename(vivo, aparte);
        archivos::sincronizar_carpeta(aparte.parent_path());
        archivos::sincronizar_carpeta(vivo.parent_path());
        punto("apartar " + nombre);
    }
    fs::rename(nuevo, vivo);
    archivos::sincronizar_carpeta(vivo.parent_path());
    archivos::sincronizar_carpeta(nuevo.parent_path());
    punto("poner " + nombre);
}

// Everything after the mark: the new files take their places, the old ones go, the mark last.
void terminar_cambio(const Rutas& rutas, const std::function<void(std::string_view)>& punto) {
    const Lugares l(rutas);
    fs::create_directories(l.apartado / "Tickets");
    fs::create_directories(rutas.tickets);
    archivos::sincronizar_carpeta(l.apartado);
    archivos::sincronizar_carpeta(rutas.datos);
    // The old database's log would be replayed into the new database: it goes aside first.
    for (const char* sufijo : {"-wal", "-shm"}) {
        const fs::path vivo = con_sufijo(rutas.db, sufijo);
        if (!existe(l.nuevo / rutas.db.filename()) || !existe(vivo)) continue;
        fs::rename(vivo, l.apartado / vivo.filename());
        archivos::sincronizar_carpeta(l.apartado);
        archivos::sincronizar_carpeta(rutas.datos);
        punto(std::string("apartar ") + sufijo);
    }
    poner(l.nuevo / rutas.db.filename(), rutas.db, l.apartado / rutas.db.filename(), punto, "base");
    if (existe(l.nuevo / "Tickets")) {
        for (const fs::directory_entry& e : fs::directory_iterator(l.nuevo / "Tickets")) {
            const fs::path nombre = e.path().filename();
            poner(e.path(), rutas.tickets / nombre, l.apartado / "Tickets" / nombre, punto, nombre.string());
        }
    }
    poner(l.nuevo / rutas.llave.filename(), rutas.llave, l.apartado / rutas.llave.filename(), punto, "llave");

    fs::remove_all(l.apartado);
    fs::remove_all(l.nuevo);
    archivos::sincronizar_carpeta(rutas.datos);
    punto("limpiar");
    fs::remove(l.marca);
    archivos::sincronizar_carpeta(rutas.datos);
    punto("quitar marca");
}

// A swap cut before its mark: the old files that were set aside go back (only the swap of
// earlier versions set files aside before it was sure), the new ones go.
void deshacer_cambio(const Rutas& rutas) {
    const Lugares l(rutas);
    const auto devolver = [](const fs::path& desde, const fs::path& hacia) {
        if (!existe(desde)) return;
        for (const fs::directory_entry& e : fs::directory_iterator(desde)) {
            if (e.is_directory()) continue;
            fs::create_directories(hacia);
            fs::rename(e.path(), hacia / e.path().filename());
        }
        sincronizar_si_hay(hacia);
        archivos::sincronizar_carpeta(desde);
    };
    devolver(l.apartado / "Tickets", rutas.tickets);
    devolver(l.apartado, rutas.datos);
    fs::remove_all(l.apartado);
    fs::remove_all(l.nuevo);
    fs::remove(llave_de_antes(rutas));
    fs::remove(archivos::hermano(l.marca));
    archivos::sincronizar_carpeta(rutas.datos);
}

}  // namespace

void _reemplazar_datos(const respaldo::Contenido& contenido, const Rutas& rutas, const Bytes& llave_nueva,
                       const std::function<void(std::string_view)>& punto) {
    const auto marcar = [&](std::string_view p) {
        if (punto) punto(p);
    };
    const Lugares l(rutas);
    // Left by a swap that the start-up could not settle: nothing is touched, above all not the
    // set-aside folder, which may hold the only copy of the old data.
    for (const fs::path& p : {l.nuevo, l.marca, l.apartado, llave_de_antes(rutas)})
        if (existe(p))
            throw fs::filesystem_error("restauración anterior sin terminar", p,
                                       std::make_error_code(std::errc::file_exists));

    // Every new file is written whole beside the live ones; until the mark stands no live file
    // has changed, and a failure only removes what was written.
    try {
        fs::create_directories(l.nuevo);
        archivos::sincronizar_carpeta(rutas.datos);
        respaldo::aplicar(contenido, l.nuevo / rutas.db.filename(), l.nuevo / "Tickets");
        archivos::sincronizar_carpeta(l.nuevo);
        marcar("nuevos");
        archivos::escribir_atomico(l.nuevo / rutas.llave.filename(), llave_nueva,
                                   l.nuevo / archivos::hermano(rutas.llave.filename()));
        marcar("llave");
        archivos::escribir_atomico(l.marca, Bytes{'1', '\n'});
        marcar("marca");
    } catch (...) {
        std::error_code ec;
        if (!fs::exists(l.marca, ec) && !ec) {
            try {
                deshacer_cambio(rutas);
            } catch (const std::exception&) {
                // what is left is undone by the next start
            }
        }
        throw;
    }
    // From here the swap only goes forward; a failure leaves the mark, and the next start
    // finishes it.
    terminar_cambio(rutas, marcar);
}

Recuperacion _recuperar_restauracion(const Rutas& rutas, auditoria::Auditor& auditar) {
    const Lugares l(rutas);
    if (existe(l.marca)) {
        terminar_cambio(rutas, [](std::string_view) {});
        auditar("restaurar terminado");
        return Recuperacion::terminada;
    }
    for (const fs::path& p : {l.nuevo, l.apartado, llave_de_antes(rutas)}) {
        if (existe(p)) {
            deshacer_cambio(rutas);
            auditar("restaurar deshecho");
            return Recuperacion::deshecha;
        }
    }
    return Recuperacion::ninguna;
}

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
    try {
        contenido.emplace(respaldo::abrir(*archivo, *contrasena));
    } catch (const cifrado::ErrorCifrado&) {
    } catch (const std::system_error&) {
    } catch (const ErrorValor&) {
    } catch (const ErrorBusqueda&) {
    } catch (const ErrorZip&) {
    }
    if (!contenido) {
        auditar("restaurar fallo");
        componentes::avisar(parent, "Contraseña incorrecta o respaldo dañado");
        return false;
    }
    if (!respaldo::verificar(*contenido)) {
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
        _reemplazar_datos(*contenido, rutas, llave_nueva);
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
    std::mutex m;
    std::condition_variable cv;
    bool hecho = false;
    fs::path ruta;
    std::exception_ptr error;
};

std::string Controlador::respaldar() {
    esperar_respaldo();  // one backup at a time: the pruning of one must not meet the other's file
    // The store checks its records and says whether older backups may go: tampered data are
    // still backed up, but every backup from before the tampering is kept.
    const respaldo::Paquete paquete = serv_.preparar_respaldo(rutas_.tickets);
    const tiempo::Momento ahora = serv_.ahora();
    const fs::path ruta = respaldo::escribir(paquete, constantes::carpeta_respaldos(), ahora);
    serv_.poner_valor("ultimo_respaldo", tiempo::iso_fecha(tiempo::fecha_de(ahora)));
    auditar_("respaldo");
    return ruta.string();
}

void Controlador::_respaldar_en_segundo_plano() {
    esperar_respaldo();
    auto estado = std::make_shared<RespaldoEnCurso>();
    estado->ahora = serv_.ahora();
    // The store belongs to this thread: the image and the receipts are taken here, the rest
    // (deflate, sealing, the write and its fsync, the pruning) runs on the worker.
    auto paquete = std::make_shared<respaldo::Paquete>(serv_.preparar_respaldo(rutas_.tickets));
    const fs::path carpeta = constantes::carpeta_respaldos();
    respaldo_en_curso_ = estado;
    QPointer<Controlador> yo(this);
    const auto entregar = [yo, estado] {
        if (yo) guardia::guardia_tic("respaldo", [&] { yo->_respaldo_terminado(estado); });
    };
    componentes::en_segundo_plano(
        [estado, paquete, carpeta]() mutable {
            fs::path ruta;
            std::exception_ptr error;
            try {
                ruta = respaldo::escribir(*paquete, carpeta, estado->ahora);
            } catch (...) {
                error = std::current_exception();
            }
            paquete.reset();  // the image and the keys go as soon as the file is written
            const std::lock_guard<std::mutex> l(estado->m);
            estado->ruta = std::move(ruta);
            estado->error = error;
            estado->hecho = true;
            estado->cv.notify_all();
        },
        entregar, [entregar](std::exception_ptr) { entregar(); });
}

void Controlador::esperar_respaldo() {
    const std::shared_ptr<RespaldoEnCurso> estado = respaldo_en_curso_;
    if (!estado) return;
    {
        std::unique_lock<std::mutex> l(estado->m);
        estado->cv.wait(l, [&] { return estado->hecho; });
    }
    _respaldo_terminado(estado);
}

void Controlador::_respaldo_terminado(const std::shared_ptr<RespaldoEnCurso>& estado) {
    // Recorded once: by whoever waited for it, or by its delivery through the event loop.
    if (!estado || estado != respaldo_en_curso_) return;
    respaldo_en_curso_.reset();
    if (fase_ == ventanas::Fase::restaurando || fase_ == ventanas::Fase::cerrada) return;  // store closed
    if (estado->error) {
        try {
            std::rethrow_exception(estado->error);
        } catch (const std::system_error&) {
            auditar_("respaldo fallo");
        } catch (const cifrado::ErrorCifrado&) {
            auditar_("respaldo fallo");
        }
        return;
    }
    serv_.poner_valor("ultimo_respaldo", tiempo::iso_fecha(tiempo::fecha_de(estado->ahora)));
    auditar_("respaldo");
}

void Controlador::_cerrar_base() {
    // A backup being written lands before the store closes.
    guardia::guardia_tic("respaldo", [this] { esperar_respaldo(); });
    timer_->stop();
    const auto abiertos = cobros_;
    for (const auto& [id, cobro] : abiertos) {
        cobro->cerrar_ya();
        // Deleted, so that no timer of the window reaches the closed store.
        cobro->ventana()->deleteLater();
    }
    cobros_.clear();
    fase_ = ventanas::Fase::restaurando;
    serv_.cerrar();
}

bool Controlador::_restaurar_sin_pin(QWidget* parent) {
    if (!en_marcha()) return false;
    const bool restaurado = restaurar_desde_archivo(
        parent, rutas_, protector_, auditar_, [this] { _cerrar_base(); }, exterior_);
    // The store is closed but the files stayed old: nothing can go on in this process.
    if (!restaurado && fase_ == ventanas::Fase::restaurando) terminar(ventanas::Fase::cerrada);
    return restaurado;
}

bool Controlador::_restaurar_con_pin(QWidget* parent) {
    if (!en_marcha()) return false;
    const std::optional<bool> ok = componentes::con_pin_caja(parent, [this](const std::string& pin) {
        serv_.verificar_pin_caja(pin);
        return true;
    });
    if (!ok) return false;
    if (!_restaurar_sin_pin(parent)) return false;
    reiniciar();
    return true;
}

}  // namespace tarvelinco::app
