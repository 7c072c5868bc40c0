#include "ui/control/arranque.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "constantes.h"
#include "datos/auditoria.h"
#include "datos/db.h"
#include "datos/servicio.h"
#include "plataforma/llavero.h"
#include "plataforma/protector_local.h"
#include "plataforma/qt/autoarranque.h"
#include "plataforma/qt/canal.h"
#include "plataforma/qt/senales.h"
#include "reportes/ticket.h"
#include "seguridad/carpeta.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/base/icono.h"
#include "ui/base/segundo_plano.h"
#include "ui/control/arranque_llave.h"
#include "ui/control/opciones.h"

namespace fs = std::filesystem;

namespace tarvelinco::arranque {

namespace {

// From the session's request to end, the most its end may take before the process is ended
// anyway: the wait for the day's backup and the closing steps, with room to spare.
constexpr unsigned VIGILANCIA_S = 15;

// What a failed start tells for the data folder that cannot be used, and for the lock kept by
// another user; and, for any other cause, what the user can try.
constexpr const char* CARPETA_AJENA =
    "La carpeta de datos no es una carpeta propia de tu usuario (es un enlace, un archivo o la carpeta de "
    "otro usuario). Muévela a otro lugar o cámbiale el nombre y vuelve a abrir el programa: se crea una "
    "nueva. Si guarda tus datos, pide ayuda antes de borrarla.";
constexpr const char* CERROJO_AJENO =
    "Otro usuario de esta PC tiene bloqueada la carpeta de datos, y mientras la tenga el programa no puede "
    "abrirse. Pide a esa persona que cierre su sesión, o reinicia la PC, y vuelve a abrir el programa.";
constexpr const char* OTRA_CAUSA =
    "Vuelve a intentarlo; si se repite, reinicia la PC. El detalle quedó en el registro de auditoría.";

// The restore the user chose: 0 and the program restarted when a backup landed, else 1.
int restaurar(const app::Rutas& rutas, const cifrado::Protector& protector, auditoria::Auditor& auditar,
              const std::function<void()>& liberar_mutex, const app::Exterior& exterior) {
    // No connection is open any more, so nothing has to be let go before the files are replaced.
    if (!app::restaurar_desde_archivo(
            nullptr, rutas, protector, auditar, [] {}, exterior))
        return 1;
    app::reiniciar_programa(liberar_mutex, exterior.lanzar);
    return 0;
}

// The data cannot be used (`pregunta` says why): offers the restore, which restarts the program.
int ofrecer_restaurar(std::string_view pregunta, const app::Rutas& rutas, const cifrado::Protector& protector,
                      auditoria::Auditor& auditar, const std::function<void()>& liberar_mutex,
                      const app::Exterior& exterior) {
    if (!componentes::confirmar(nullptr, componentes::qtexto(pregunta), "Restaurar respaldo", "Salir"))
        return 1;
    return restaurar(rutas, protector, auditar, liberar_mutex, exterior);
}

// The master key could not be opened.
int sin_llave(const app::Rutas& rutas, const cifrado::Protector& protector, auditoria::Auditor& auditar,
              const std::function<void()>& liberar_mutex, const app::Exterior& exterior) {
    auditar("llave no disponible");
    return ofrecer_restaurar(SIN_DATOS, rutas, protector, auditar, liberar_mutex, exterior);
}

// The lock is held, yet its holder did not take "mostrar": the start ends with a trace instead
// of nothing. The audit line goes only into a data folder that exists (the holder's own).
void sin_respuesta() {
    qWarning("arranque: otra instancia tiene el cerrojo pero no responde por el canal");
    const app::Rutas rutas = app::Rutas::en(constantes::carpeta_datos());
    std::error_code ec;
    if (!fs::is_directory(rutas.datos, ec)) return;
    try {
        auditoria::Auditor auditar(rutas.auditoria);
        auditar("otra instancia no responde");
        auditar.cerrar();
    } catch (const std::exception& e) {
        qWarning("arranque: no se pudo anotar en la auditoría: %s", e.what());
    }
}

// The system's own text of a failed start, for whoever looks into it later: into the audit log
// of a data folder that is this user's own folder, never through a link or into someone else's.
void anotar_fallo(const fs::path& datos, const QString& detalle) {
    struct stat st {};
    if (datos.empty() || ::lstat(datos.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    try {
        auditoria::Auditor auditar(app::Rutas::en(datos).auditoria);
        auditar("arranque fallo", {{"error", detalle.toStdString()}});
        auditar.cerrar();
    } catch (const std::exception& e) {
        qWarning("arranque: no se pudo anotar en la auditoría: %s", e.what());
    }
}

// "mostrar" to the holder of the lock, over the channel it recorded: it may have started in
// another environment, with its channel in another folder. Without a record, or when that
// channel does not answer, over the channel this environment would use.
bool avisar_al_dueno() {
    const std::optional<QString> suyo = instancia::canal_del_dueno();
    if (suyo && canal::avisar_a_la_otra_instancia(*suyo)) return true;
    const QString propio = instancia::ruta_canal();
    return suyo != propio && canal::avisar_a_la_otra_instancia(propio);
}

// Everything after the lock was taken: the data, the long-lived objects, the controller and the
// event loop, then the closing steps. Failures no step handles leave as exceptions.
int correr(QApplication& app, bool en_bandeja, Dependencias& dependencias,
           const std::function<void()>& liberar_mutex) {
    componentes::aplicar_estilos(app);
    app.setWindowIcon(icono::icono(false));

    const app::Rutas rutas = app::Rutas::en(constantes::carpeta_datos());
    carpeta::asegurar_carpeta_privada(rutas.datos);
    auditoria::Auditor auditar(rutas.auditoria);
    // Closed on every way out, the early ones included.
    struct CerrarAuditoria {
        auditoria::Auditor& a;
        ~CerrarAuditoria() { a.cerrar(); }
    } cerrar_auditoria{auditar};
    auditar("inicio", {{"bandeja", std::int64_t{en_bandeja ? 1 : 0}}});
    // A restore cut short (the program killed, the power gone) is settled before anything looks
    // for the key or the database: half of it would read as a first start or as a lost key.
    restauracion::recuperar_restauracion(rutas, auditar);

    const std::unique_ptr<cifrado::Protector> protector = dependencias.protector();
    // The session's end (logout, shutdown, a closing terminal) is "Salir" without its PIN, in
    // whatever step of the run it comes. While no controller runs, the only event loops are
    // those of the questions below: the one shown closes unanswered and the start stops there.
    app::Controlador* controlador = nullptr;
    bool fin_sin_controlador = false;
    const senales::FinPedido fin(
        [&](int) {
            if (controlador) {
                guardia::guardia_tic("fin", [&] { controlador->salir_sin_pin(); });
                return;
            }
            fin_sin_controlador = true;
            QCoreApplication::exit(0);
        },
        VIGILANCIA_S);
    const auto salida_de_pregunta = [&](int codigo) {
        // The end asked for while the restore waited aside, not yet read by any event loop.
        if (!fin_sin_controlador && !senales::fin_pedido()) return codigo;
        auditar("cierre");
        return 0;
    };
    // A wait for the keyring gives up as soon as the session asks for the end.
    llavero::al_esperar(senales::fin_pedido);
    Bytes maestra;
    const cifrado::Borrado borrar_maestra{maestra};
    for (bool obtenida = false; !obtenida;) {
        try {
            if (fs::exists(rutas.llave)) {
                maestra = cifrado::cargar_maestra(rutas.llave, *protector);
            } else if (fs::exists(rutas.db)) {
                throw cifrado::ErrorCifrado("sin llave");
            } else {
                maestra = cifrado::nueva_maestra();
                cifrado::guardar_maestra(rutas.llave, maestra, *protector);
            }
            obtenida = true;
        } catch (const protector_local::SinLlaveEnLlavero&) {
            auditar("llave no en llavero");
            return salida_de_pregunta(
                ofrecer_restaurar(std::string(SIN_DATOS) + "\n\n" + LLAVE_FUERA_DEL_LLAVERO, rutas,
                                  *protector, auditar, liberar_mutex, dependencias.exterior));
        } catch (const llavero::NoDisponible& e) {
            // The session's end came while the keyring was waited for: nothing more is asked.
            if (senales::fin_pedido()) fin_sin_controlador = true;
            if (fin_sin_controlador) return salida_de_pregunta(1);
            // Asked again until the keyring opens or the user picks another way out.
            const bool sin_respuesta = dynamic_cast<const llavero::NoFunciona*>(&e) != nullptr;
            auditar(sin_respuesta ? "llavero no responde" : "llavero cerrado");
            const AnteElLlavero respuesta = preguntar_por_el_llavero(sin_respuesta);
            if (fin_sin_controlador) return salida_de_pregunta(1);
            if (respuesta == AnteElLlavero::salir) return 1;
            if (respuesta == AnteElLlavero::restaurar)
                return salida_de_pregunta(
                    restaurar(rutas, *protector, auditar, liberar_mutex, dependencias.exterior));
        } catch (const cifrado::ErrorCifrado&) {
            return salida_de_pregunta(
                sin_llave(rutas, *protector, auditar, liberar_mutex, dependencias.exterior));
        } catch (const std::system_error&) {
            return salida_de_pregunta(
                sin_llave(rutas, *protector, auditar, liberar_mutex, dependencias.exterior));
        }
    }
    auditar_uso(*protector, auditar);

    db::Conexion con = db::Conexion::abrir(rutas.db);
    servicio::Servicio serv(con, cifrado::Llaves::desde(maestra), dependencias.exterior.pared, auditar);
    cifrado::borrar(maestra);
    ticket::Tickets tickets(serv, rutas.tickets);
    try {
        autoarranque::asegurar_arranque_con_windows(opciones::BANDEJA);
    } catch (const std::system_error&) {
        auditar("arranque con windows fallo");
    }

    // The channel closes before the lock is given up (the restart after a restore): closing it
    // removes its socket file, which by then could be the next instance's.
    std::unique_ptr<canal::Servidor> servidor;
    const std::function<void()> liberar = [&] {
        servidor.reset();
        liberar_mutex();
    };
    auto ctl = std::make_unique<app::Controlador>(app, rutas, serv, tickets, auditar, *protector, liberar,
                                                  dependencias.fabricas, dependencias.exterior);
    controlador = ctl.get();
    // The channel's folder is chosen again now: the runtime folder missing when the lock was
    // taken may have been made since (the toolkit makes it), and a second start must find the
    // channel where it is served, not where it would have been. Recorded at every listen.
    servidor = std::make_unique<canal::Servidor>(
        [c = ctl.get()] { guardia::guardia(nullptr, [c] { c->abrir(); }); }, instancia::ruta_canal(),
        [](const QString& ruta) { instancia::anotar_canal(instancia::ruta_cerrojo(), ruta); });
    // Both settings copies altered: no PIN can be checked, so neither the cash-PIN confirmation
    // nor the settings dialog can be reached. The way out is a backup.
    bool sin_ajustes = false;
    try {
        ctl->arrancar(!en_bandeja);
    } catch (const servicio::ConfigAlterada&) {
        sin_ajustes = true;
    }
    if (sin_ajustes) {
        servidor.reset();
        controlador = nullptr;
        ctl.reset();
        con.cerrar();
        return salida_de_pregunta(
            ofrecer_restaurar(std::string(AJUSTES_ALTERADOS) + "\n\n" + AJUSTES_ALTERADOS_EXPLICACION, rutas,
                              *protector, auditar, liberar_mutex, dependencias.exterior));
    }
    // A restart or "Salir" asked for during the start: the loop is not entered.
    const int codigo = ctl->fase() == ventanas::Fase::en_marcha ? app.exec() : ctl->codigo_salida();
    const std::optional<fs::path> a_medias = ctl->respaldo_a_medias();

    // Nothing may reach the store once it is closed, so its users go first.
    servidor.reset();
    controlador = nullptr;
    ctl.reset();
    try {
        con.cerrar();
    } catch (const std::exception&) {
        // already closed after a restore, or closing failed: nothing is left to do with it
    }
    liberar_mutex();
    auditar.cerrar();
    if (a_medias) {
        // A backup given up at the end: its thread may still be writing, and could lay its
        // temporary down again after the removal. So the removal comes last and the process
        // ends at once, before that thread runs on, and before the libraries it is using are
        // torn down under it by the normal exit. The removal may block in a backups folder that
        // stopped answering, so it runs aside and is waited for briefly; the next backup's
        // sweep removes what it could not.
        segundo_plano::termino_a_tiempo(
            [ruta = *a_medias] {
                std::error_code ignorado;
                fs::remove(ruta, ignorado);
            },
            app::ESPERA_CARPETA_MS);
        ::_exit(codigo);
    }
    return codigo;
}

}  // namespace

QString motivo_del_fallo(const std::exception& e, const fs::path& carpeta) {
    if (dynamic_cast<const carpeta::CarpetaAjena*>(&e) != nullptr) return CARPETA_AJENA;
    if (dynamic_cast<const instancia::CerrojoAjeno*>(&e) != nullptr) return CERROJO_AJENO;
    if (const auto* bd = dynamic_cast<const db::ErrorBD*>(&e)) {
        switch (bd->codigo & 0xFF) {  // the primary code of the extended one
            case SQLITE_FULL: return SIN_ESPACIO;
            case SQLITE_READONLY: return SOLO_LECTURA;
            case SQLITE_PERM: return SIN_PERMISO;
            case SQLITE_CANTOPEN: return NO_SE_ABRE;
            case SQLITE_IOERR: {
                // A full disk often reaches SQLite as an I/O error (its shared-memory file and
                // journal need some tens of kilobytes), so the free space tells them apart.
                std::error_code sin_espacio;
                const fs::space_info espacio = fs::space(carpeta, sin_espacio);
                if (!sin_espacio && espacio.available < 1024 * 1024) return SIN_ESPACIO;
                return ERROR_DE_DISCO;
            }
            default: return {};
        }
    }
    const auto* sistema = dynamic_cast<const std::system_error*>(&e);
    if (sistema == nullptr) return {};
    const std::error_code codigo = sistema->code();
    if (codigo == std::errc::no_space_on_device ||
        codigo == std::error_condition(EDQUOT, std::generic_category()))
        return SIN_ESPACIO;
    if (codigo == std::errc::read_only_file_system) return SOLO_LECTURA;
    if (codigo == std::errc::permission_denied || codigo == std::errc::operation_not_permitted)
        return SIN_PERMISO;
    return {};
}

void sin_volcados() {
    // A core dump or another process of this user reading this one's memory would carry the
    // keys and PINs it holds; the debugger's attach goes with it.
    const struct rlimit nada = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &nada) != 0)
        qWarning("arranque: no se pudieron desactivar los volcados de memoria");
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) qWarning("arranque: el proceso sigue siendo volcable");
}

int ejecutar(int argc, char** argv, Dependencias dependencias) {
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    // The usage and the version are answered before anything is created, locked or written.
    if (const auto texto = opciones::respuesta(args)) {
        std::fputs(texto->c_str(), stdout);
        return 0;
    }
    sin_volcados();
    const opciones::Pedido pedido = opciones::pedido(args);
    const bool en_bandeja = pedido.en_bandeja;

    instancia::registrar_aumid();
    std::unique_ptr<instancia::Cerrojo> cerrojo;
    std::exception_ptr fallo;
    try {
        cerrojo =
            instancia::tomar_mutex(pedido.reinicio ? 15 : 0, instancia::ruta_cerrojo(), dependencias.espera);
    } catch (const std::exception&) {
        fallo = std::current_exception();
    }

    // Another instance runs: it is told to show itself, and this one ends before it has loaded
    // anything of the window system, so a second start is quick.
    if (!fallo && !cerrojo) {
        if (!en_bandeja && !avisar_al_dueno()) sin_respuesta();
        return 0;
    }

    std::unique_ptr<QApplication> propia;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        // X11 also under XWayland: Wayland lets no window stay on top or choose its place.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        propia = std::make_unique<QApplication>(argc, argv);
        app = propia.get();
    }
    app->setApplicationName(componentes::qtexto(constantes::PRODUCTO));
    app->setQuitOnLastWindowClosed(false);
    // Qt's own dialogs (the file chooser, text prompts) in the program's language; without
    // the translation installed they stay in English. What Qt formats by the default locale
    // follows Mexico's, whose "," thousands are the program's own. The file chooser's dates
    // would follow the environment's locale, which this does not change: the program's
    // chooser (dialogos::elegir_archivo) writes them by this one.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));
    QTranslator qt_en_espanol;
    if (qt_en_espanol.load(QLocale(QLocale::Spanish), "qtbase", "_",
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt_en_espanol);

    if (!fallo) {
        const std::function<void()> liberar_mutex = [&cerrojo] {
            if (cerrojo) cerrojo->liberar();
            cerrojo.reset();
        };
        try {
            return correr(*app, en_bandeja, dependencias, liberar_mutex);
        } catch (const std::exception&) {
            fallo = std::current_exception();
        }
        liberar_mutex();
    }
    QString motivo;
    try {
        std::rethrow_exception(fallo);
    } catch (const std::exception& e) {
        const auto* bd = dynamic_cast<const db::ErrorBD*>(&e);
        qWarning("no se pudo iniciar: %s%s", qUtf8Printable(guardia::describir_excepcion()),
                 bd ? qUtf8Printable(QString(" (SQLite %1)").arg(bd->codigo)) : "");
        fs::path carpeta;
        try {
            carpeta = constantes::carpeta_datos();
        } catch (const std::exception&) {
            // no folder to look at: the reason is told without the free space
        }
        motivo = motivo_del_fallo(e, carpeta);
        if (motivo.isEmpty()) motivo = OTRA_CAUSA;
        anotar_fallo(carpeta, guardia::describir_excepcion());
    }
    // The lock and the data folder fail before the run gave the program its look; applied
    // again, it changes nothing.
    try {
        componentes::aplicar_estilos(*app);
        app->setWindowIcon(icono::icono(false));
    } catch (const std::exception& e) {
        qWarning("arranque: sin estilos: %s", e.what());
    }
    componentes::avisar(nullptr, QString("%1\n\n%2").arg(componentes::qtexto(NO_SE_PUDO_INICIAR), motivo));
    return 2;
}

Dependencias dependencias_del_programa(ventanas::Fabricas fabricas) {
    Dependencias p;
    p.fabricas = std::move(fabricas);
    p.exterior = app::exterior_del_sistema();
    p.protector = [] { return std::make_unique<protector_local::ProtectorLocal>(); };
    return p;
}

}  // namespace tarvelinco::arranque
