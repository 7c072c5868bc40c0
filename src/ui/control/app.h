#pragma once
// The application controller: the tray icon, the main window, the open collection windows, the
// 30-second tick with its reminders, daily tasks and idle lock, the window commands, backups and
// restores. Also the restart of the program.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errores.h"
#include "core/programador.h"
#include "core/tiempo.h"
#include "datos/restauracion.h"
#include "plataforma/monotono.h"
#include "probable.h"
#include "seguridad/reloj.h"
#include "ui/control/ventanas.h"

class QApplication;
class QDialog;
class QEvent;
class QTimer;
class QWidget;

namespace tarvelinco::auditoria {
class Auditor;
}
namespace tarvelinco::cifrado {
class Protector;
}
namespace tarvelinco::respaldo {
struct Paquete;
}

namespace tarvelinco::app {

// Seconds without a press, key or wheel after which the tick locks the unlocked main window.
inline constexpr int INACTIVIDAD_S = 600;
// How long the interface waits for the day's backup still being written (the end the session
// asks for, "Salir", a restore, another backup) to have its name before it gives it up.
inline constexpr int ESPERA_RESPALDO_MS = 5000;
// How long the interface waits for one look into the backups folder made on a thread of its own
// (a given-up backup's temporary removed, its final name looked for) before it leaves the
// temporary to the next backup's sweep.
inline constexpr int ESPERA_CARPETA_MS = 400;

// How long a restore waits for the chosen backup to be opened, decrypted and inflated on a
// thread of its own: seconds on a large store, and a file that began to answer seldom stops.
// The end the session asks for stops the wait at once.
inline constexpr int ESPERA_APERTURA_MS = 60000;

using ventanas::CarpetaSinRespuesta;

// The backups folder did not answer when the restore's file chooser was to open in it.
inline constexpr const char* CARPETA_DE_RESPALDOS_NO_RESPONDE_AL_ELEGIR =
    "La carpeta de respaldos no responde: está en la carpeta de Documentos, que puede ser una unidad de "
    "red o un disco que se quitó. Se abre tu carpeta personal para que elijas el respaldo en otro lugar.";
// The chosen backup could not be read within the wait (a folder that stopped answering), or is
// no file that can be read (a FIFO).
inline constexpr const char* RESPALDO_NO_RESPONDE =
    "El respaldo elegido no responde: su carpeta puede ser una unidad de red o un disco que se quitó, o no "
    "es un archivo. No se cambió nada; revisa que esté disponible y vuelve a intentarlo.";

// The opened backup could not be written into the data folder (no room, no permission).
inline constexpr const char* SIN_LUGAR_PARA_RESTAURAR =
    "No se pudo restaurar el respaldo: no hay espacio libre en el disco o permiso para escribir en la "
    "carpeta de datos. No se cambió nada.";

// The paths inside one data folder.
using Rutas = constantes::Rutas;

// Starts a program detached from this one.
using Lanzador = std::function<void(const QString& programa, const QStringList& argumentos)>;
// QProcess::startDetached; its result is not checked.
void lanzar_desligado(const QString& programa, const QStringList& argumentos);

// Releases the single-instance lock, starts this executable again with opciones::REINICIO and asks
// the running event loops to end with status 0 (QCoreApplication::exit; before the main loop
// runs the caller must not enter it).
void reiniciar_programa(const std::function<void()>& liberar, const Lanzador& lanzar = lanzar_desligado);

// What the controller asks of the notification-area icon.
class Icono {
public:
    virtual ~Icono() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // Title and text as UTF-8; al_clic (possibly empty) runs on a click on the notification.
    virtual void notificar(const std::string& titulo, const std::string& texto,
                           std::function<void()> al_clic = {}) = 0;
    virtual void alerta(bool si) = 0;
};

// The outside world of the controller and the restore, so that tests and development runs can
// replace it.
struct Exterior {
    tiempo::Reloj pared = tiempo::ahora_sistema;        // the wall clock
    std::function<double()> mono = monotono::segundos;  // monotonic seconds (CLOCK_BOOTTIME)
    int intervalo_ms = programador::INTERVALO_MS;
    int inactividad_s = INACTIVIDAD_S;
    int espera_respaldo_ms = ESPERA_RESPALDO_MS;
    // Writes the day's backup on its worker thread; empty: respaldo::escribir.
    std::function<std::filesystem::path(const respaldo::Paquete& paquete,
                                        const std::filesystem::path& carpeta, tiempo::Momento ahora)>
        escribir_respaldo;
    // The backup file the user picks, starting in `carpeta`; no value when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& carpeta)>
        elegir_respaldo;
    // The recovery password typed (masked); no value when cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> pedir_contrasena;
    // Opens the chosen backup into the data folder; empty: restauracion::abrir.
    std::function<respaldo::Contenido(const std::filesystem::path& archivo, const std::string& contrasena,
                                      const Rutas& rutas)>
        abrir_respaldo;
    Lanzador lanzar = lanzar_desligado;
    // Builds the tray icon with its open and leave actions (exterior_del_sistema: the toolkit's).
    std::function<std::unique_ptr<Icono>(std::function<void()> abrir, std::function<void()> salir)> bandeja;
};

// The defaults above, with the real file and password dialogs. In a development build
// TARVELINCO_RELOJ (ISO start time of the wall clock, which then runs on from there),
// TARVELINCO_INTERVALO_MS and TARVELINCO_INACTIVIDAD_S override the clock and the two periods;
// release builds ignore them. The entry point gives the service the same `pared`.
Exterior exterior_del_sistema();

// Picks a backup, asks its password, opens and checks it, confirms, runs `antes_de_aplicar`
// and replaces the database, the receipts and the key file through the swap of
// restauracion::reemplazar_datos. True when a backup was restored. After a failure once files
// are being replaced, the user is told and false is returned: the caller must end the program
// then (its store is closed). The next start settles the swap.
bool restaurar_desde_archivo(QWidget* parent, const Rutas& rutas, const cifrado::Protector& protector,
                             auditoria::Auditor& auditar, const std::function<void()>& antes_de_aplicar,
                             const Exterior& exterior);

// The first `n` code points of UTF-8 text (the cut of notification texts).
std::string primeros_caracteres(const std::string& texto, std::size_t n);

class Controlador : public QObject, public ventanas::Comandos {
public:
    // Builds the tray icon (shown at once), the hidden main window, the scheduler and the
    // stopped timer, and watches every event of `app` for the idle lock.
    Controlador(QApplication& app, const Rutas& rutas, servicio::Servicio& serv, ticket::Tickets& tickets,
                auditoria::Auditor& auditar, const cifrado::Protector& protector,
                std::function<void()> liberar_mutex, ventanas::Fabricas fabricas, Exterior exterior);
    ~Controlador() override;
    Controlador(const Controlador&) = delete;
    Controlador& operator=(const Controlador&) = delete;

    // The wizard when needed, the start-up checks, the timer, one tick, then the main window.
    void arrancar(bool mostrar_ventana);

    void tic();
    bool eventFilter(QObject* obj, QEvent* ev) override;

    void cobro_cerrado(std::int64_t prestamo_id) override;

    void abrir(std::optional<ventanas::Pestana> pestana = std::nullopt,
               std::optional<std::int64_t> cliente_id = std::nullopt);
    void salir();
    // The end the session asks for: "Salir" as it ends once its PIN is given, without asking
    // for it. A run already ending is only told to end again.
    void salir_sin_pin();

    // What a backup needs, and whether it may prune, comes from the store
    // (Servicio::preparar_respaldo). Written on the backup's own thread, waited for at most
    // espera_respaldo_ms with the busy cursor; one still being written then is given up as
    // esperar_respaldo gives it up, and CarpetaSinRespuesta raised.
    std::string respaldar() override;
    // Waits, with the busy cursor, at most espera_respaldo_ms for the backup being written, if
    // any, to have its final name, and records its outcome now. One still without it then is
    // given up: its temporary removed and "respaldo fallo" recorded, unless its file is found
    // with its final name ("respaldo" then). One recorded as landed is waited for as long again
    // for its folder's sync and its pruning. False when the backups folder did not answer: given
    // up without its file found, or held in what follows its name.
    bool esperar_respaldo();
    // The temporary of a backup given up while its thread was still writing: the entry point
    // tries once more to remove it at the very end, off the interface thread.
    const std::optional<std::filesystem::path>& respaldo_a_medias() const { return _a_medias; }
    bool restaurar_sin_pin(QWidget* parent) override;
    bool restaurar_con_pin(QWidget* parent) override;

    // ventanas::Comandos
    servicio::Servicio& serv() override { return _serv; }
    ticket::Tickets& tickets() override { return _tickets; }
    bool desbloqueado() const override { return _desbloqueado; }
    void desbloquear() override;
    void bloquear() override;
    void refrescar() override;
    std::vector<ventanas::Banner> banners() override;
    void mostrar_cobro(std::int64_t prestamo_id) override;
    void ticket_actual() override;
    void ver_ticket(const std::string& folio) override;
    void abrir_configuracion() override;

    // For the entry point: any phase but `en_marcha` means the run is over (the event loop is
    // not entered, or it has been told to end), with this status.
    ventanas::Fase fase() const override { return _fase; }
    int codigo_salida() const { return _fase == ventanas::Fase::cerrada ? 1 : 0; }

    // Read by tests and by the windows' own code.
    const std::map<std::int64_t, ventanas::Cobro*>& cobros() const { return _cobros; }
    ventanas::Principal& ventana() { return *_ventana; }
    Icono& bandeja() { return *_bandeja; }
    QTimer& timer() { return *_timer; }
    std::optional<tiempo::Fecha> fecha() const { return _fecha; }

private:
    TARVELINCO_PROBABLE(Controlador);

    bool _asegurar_configuracion();
    void _revisiones_de_arranque();
    // Once a date: the receipts due, and the day's backup when it is not made yet. From the
    // start-up checks (`en_arranque`) the backup is only marked due, for after the window.
    void _tareas_del_dia(bool en_arranque = false);

    void _mostrar_aviso(const programador::AvisoPendiente& aviso);
    void _resumen(const std::vector<programador::AvisoPendiente>& avisos);
    void _avisar_clientes(std::int64_t resumen = 0);

    // The daily backup: what it needs is taken from the store here, the archive is packed,
    // sealed and written on a thread of its own, and "ultimo_respaldo" and the audit line
    // come when it lands back on this thread.
    void _respaldar_en_segundo_plano();
    void _cerrar_base();

    struct RespaldoEnCurso;
    // Starts the backup's thread, after the one still being written landed or was given up.
    std::shared_ptr<RespaldoEnCurso> _lanzar_respaldo();
    // The bounded wait, with the busy cursor; true when the backup has its final name, or its
    // thread failed before.
    bool _esperar(const RespaldoEnCurso& estado);
    // Its outcome, once it has one: recorded unless it is recorded already, and, `del_todo`
    // (its thread ended), no longer waited for.
    void _respaldo_terminado(const std::shared_ptr<RespaldoEnCurso>& estado, bool del_todo = true);
    // Records a backup whose name or failure is known ("respaldo", "ultimo_respaldo"; or
    // "respaldo fallo"), once; its failure, if any, is returned.
    std::exception_ptr _anotar_llegada(RespaldoEnCurso& estado);
    // Gives up the backup being written: its temporary goes, and it is recorded as failed. True
    // when its file had already landed whole (recorded as any backup then). Every look into the
    // backups folder runs on a thread of its own, within ESPERA_CARPETA_MS.
    bool _abandonar_respaldo();
    // "ultimo_respaldo" and "respaldo" for a backup made at `ahora`, while the store is open.
    void _anotar_respaldo(tiempo::Momento ahora);
    // The one check of every command, the tick and the close handling: only a running
    // controller touches the store or the windows.
    bool _en_marcha() const { return _fase == ventanas::Fase::en_marcha; }
    // Ends the run in `fase` (leaving, or a restore that failed with the store closed).
    void _terminar(ventanas::Fase fase);
    // After a restore: the new instance takes over with the restored data.
    void _reiniciar();

    QApplication& _app;
    Rutas _rutas;
    servicio::Servicio& _serv;
    ticket::Tickets& _tickets;
    auditoria::Auditor& _auditar;
    const cifrado::Protector& _protector;
    std::function<void()> _liberar_mutex;
    ventanas::Fabricas _fabricas;
    Exterior _exterior;

    bool _desbloqueado = false;
    std::map<std::int64_t, ventanas::Cobro*> _cobros;
    double _ultimo_uso = 0;
    std::optional<tiempo::Fecha> _fecha;
    reloj::Vigilante _vigilante;
    std::unique_ptr<Icono> _bandeja;
    std::unique_ptr<ventanas::Principal> _ventana;
    std::unique_ptr<programador::Programador> _programador;
    QTimer* _timer = nullptr;
    bool _refresco_en_cola = false;  // a closed collection window's refresh waits for the loop
    // The day's backup found due by the start-up checks waits for the main window's first frame
    // (or, the window hidden, for the first turn of the event loop); a tick starts it anyway.
    bool _respaldo_diferido = false;
    bool _vuelta_dada = false;  // the event loop has turned since the start-up checks
    void _respaldo_tras_ventana(bool ya);
    void _respaldo_del_dia();  // starts it; a failure to start is audited ("respaldo fallo")
    // The scheduler's loader: the store's pending reminders, read again only when its data
    // changed since the last read.
    std::vector<programador::AvisoPendiente> _avisos_pendientes();
    struct AvisosLeidos {
        std::int64_t version, cambios;  // the store's data fingerprint when they were read
        std::vector<programador::AvisoPendiente> lista;
    };
    std::optional<AvisosLeidos> _avisos;

    QDialog* _asistente = nullptr;  // the first-run wizard while it runs
    ventanas::Fase _fase = ventanas::Fase::en_marcha;
    std::shared_ptr<RespaldoEnCurso> _respaldo_en_curso;  // the daily backup while it is written
    std::optional<std::filesystem::path> _a_medias;
};

}  // namespace tarvelinco::app
