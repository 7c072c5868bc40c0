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
#include "ui/control/app.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"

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

void _reemplazar_datos(const respaldo::Contenido& contenido, const Rutas& rutas, const Bytes& llave_nueva,
                       const std::function<void(std::string_view)>& punto) {
    const auto marcar = [&](std::string_view p) {
        if (punto) punto(p);
    };
    // The new key waits under its own name until everything else is in place; the old files
    // wait in a folder of their own until the new ones are whole.
    const fs::path llave_lista = archivos::hermano(rutas.llave, ".restaurando");
    const fs::path apartado = rutas.datos / "restaurando.anterior";
    const fs::path apartado_tickets = apartado / "Tickets";
    const std::vector<fs::path> base = {rutas.db, con_sufijo(rutas.db, "-wal"), con_sufijo(rutas.db, "-shm")};

    std::vector<std::pair<fs::path, fs::path>> movidos;  // original → set aside
    std::vector<fs::path> recibos_nuevos;               // receipts that did not exist before
    bool aplicando = false;
    bool llave_puesta = false;
    const bool habia_llave = existe(rutas.llave);

    try {
        if (existe(apartado))
            throw fs::filesystem_error("restauración anterior sin terminar", apartado,
                                       std::make_error_code(std::errc::file_exists));
        archivos::escribir_atomico(llave_lista, llave_nueva, archivos::hermano(rutas.llave, ".tmp"));
        marcar("llave");

        fs::create_directories(apartado_tickets);
        const auto apartar = [&](const fs::path& original, const fs::path& destino) {
            if (!existe(original)) return;
            fs::rename(original, destino);
            movidos.emplace_back(original, destino);
        };
        for (const fs::path& p : base) apartar(p, apartado / p.filename());
        apartar(rutas.llave, apartado / rutas.llave.filename());
        for (const auto& [nombre, datos] : contenido.tickets) {
            const fs::path actual = rutas.tickets / nombre;
            if (existe(actual))
                apartar(actual, apartado_tickets / nombre);
            else
                recibos_nuevos.push_back(actual);
        }
        archivos::sincronizar_carpeta(rutas.datos);
        marcar("apartar");

        aplicando = true;
        respaldo::aplicar(contenido, rutas.db, rutas.tickets);
        marcar("aplicar");

        fs::rename(llave_lista, rutas.llave);
        llave_puesta = true;
        archivos::sincronizar_carpeta(rutas.datos);
        marcar("llave puesta");
    } catch (...) {
        // Put the old files back. Each step goes on after a failure of another; when one
        // cannot be undone the set-aside folder is kept, so nothing old is lost.
        bool completo = true;
        const auto quitar = [&](const fs::path& p) {
            std::error_code ec;
            fs::remove(p, ec);
            if (ec) completo = false;
        };
        if (aplicando) {
            for (const fs::path& p : recibos_nuevos) quitar(p);
            for (const fs::path& p : base) quitar(p);
            quitar(archivos::hermano(rutas.db, ".restaurando"));
        }
        if (llave_puesta && !habia_llave) quitar(rutas.llave);
        for (const auto& [original, aparte] : movidos) {
            std::error_code ec;
            fs::rename(aparte, original, ec);
            if (ec) completo = false;
        }
        quitar(llave_lista);
        if (completo) {
            std::error_code ec;
            fs::remove_all(apartado, ec);
        }
        try {
            archivos::sincronizar_carpeta(rutas.datos);
        } catch (const std::system_error&) {
        }
        throw;
    }
    std::error_code ec;
    fs::remove_all(apartado, ec);  // the new files are whole: the old ones may go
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
        componentes::avisar(parent, QStringLiteral("Contraseña incorrecta o respaldo dañado"));
        return false;
    }
    if (!respaldo::verificar(*contenido)) {
        auditar("restaurar fallo cadena");
        componentes::avisar(parent, QStringLiteral("Registro alterado"));
        return false;
    }
    if (!componentes::confirmar(parent, QStringLiteral("Se reemplazan los datos de esta PC por los del respaldo."),
                                QStringLiteral("Restaurar respaldo")))
        return false;

    // Wrapped for this user before anything is closed: when the protector fails, nothing has
    // changed and the program goes on.
    Bytes llave_nueva;
    try {
        llave_nueva = protector.proteger(contenido->maestra);
    } catch (const std::exception&) {
        qWarning("restaurar: %s", qUtf8Printable(guardia::describir_excepcion()));
        auditar("restaurar fallo", {{"paso", std::string("llave")}});
        componentes::avisar(parent, QStringLiteral("No se pudo restaurar el respaldo."));
        return false;
    }

    antes_de_aplicar();
    try {
        _reemplazar_datos(*contenido, rutas, llave_nueva);
    } catch (const std::exception&) {
        qWarning("restaurar: %s", qUtf8Printable(guardia::describir_excepcion()));
        auditar("restaurar fallo", {{"paso", std::string("aplicar")}});
        componentes::avisar(parent, QStringLiteral("No se pudo restaurar el respaldo. El programa se cierra."));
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
    auto [sal, llave] = serv_.llave_respaldo();
    cifrado::Borrado borrar_llave{llave};
    const tiempo::Momento ahora = serv_.ahora();
    const fs::path ruta = respaldo::crear(serv_.con, rutas_.tickets, serv_.ll.maestra(), sal, llave,
                                          constantes::carpeta_respaldos(), ahora);
    serv_.poner_valor("ultimo_respaldo", tiempo::iso_fecha(tiempo::fecha_de(ahora)));
    auditar_("respaldo");
    return ruta.string();
}

void Controlador::_respaldar_en_segundo_plano() {
    esperar_respaldo();
    auto [sal, llave] = serv_.llave_respaldo();
    cifrado::Borrado borrar_llave{llave};
    auto estado = std::make_shared<RespaldoEnCurso>();
    estado->ahora = serv_.ahora();
    // The store belongs to this thread: the image and the receipts are taken here, the rest
    // (deflate, sealing, the write and its fsync, the pruning) runs on the worker.
    auto paquete = std::make_shared<respaldo::Paquete>(
        respaldo::preparar(serv_.con, rutas_.tickets, serv_.ll.maestra(), sal, llave));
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
    serv_.con.cerrar();
}

bool Controlador::_restaurar_sin_pin(QWidget* parent) {
    if (!en_marcha()) return false;
    const bool restaurado = restaurar_desde_archivo(parent, rutas_, protector_, auditar_,
                                                    [this] { _cerrar_base(); }, exterior_);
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
