#pragma once
// The seams between the application controller and the windows it opens. The controller
// implements `Comandos` and builds every window through `Fabricas`, so each side can be built and
// tested with a small fake of the other. A window reaches the controller only through
// `Comandos`: every call back into it (a collection window that closed, a backup, a restore) is
// one of its named methods, never a callable handed to the window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace tarvelinco::servicio {
class Servicio;
}
namespace tarvelinco::ticket {
class Tickets;
}

namespace tarvelinco::ventanas {

// A backup asked for did not land within the wait: the backups folder lies in the documents
// folder, often a network share, a synced folder or a removable disk, which can stop answering.
inline constexpr const char* CARPETA_DE_RESPALDOS_NO_RESPONDE =
    "La carpeta de respaldos no responde: no se hizo el respaldo. Revisa que la carpeta de Documentos "
    "esté disponible (una unidad de red o un disco que se quitó) y vuelve a intentarlo.";

// What `Comandos::respaldar` raises then; what() is the text above, for the user.
struct CarpetaSinRespuesta : std::runtime_error {
    CarpetaSinRespuesta() : std::runtime_error(CARPETA_DE_RESPALDOS_NO_RESPONDE) {}
};

// One warning banner of the main window: its text and its kind ("error").
struct Banner {
    std::string texto;
    std::string tipo;
    bool operator==(const Banner&) const = default;
};

// The warning banners that the service's state calls for, in the order the main window shows
// them: a broken movement chain, an altered settings copy, a changed PC clock.
std::vector<Banner> banners_de(servicio::Servicio& serv);

// Where the controller's run stands. Only while it is running does anything reach the store.
enum class Fase {
    en_marcha,    // running
    restaurando,  // the store was closed for a restore; on success the program restarts
    cerrada,      // the store is closed and the restore failed: the program ends with status 1
    saliendo,     // "Salir" was accepted: the program ends with status 0
};

// The controller's window commands, as the windows reach them.
class Comandos {
public:
    virtual ~Comandos() = default;
    virtual servicio::Servicio& serv() = 0;
    virtual ticket::Tickets& tickets() = 0;
    virtual Fase fase() const = 0;
    virtual bool desbloqueado() const = 0;
    virtual void desbloquear() = 0;
    virtual void bloquear() = 0;
    // After every stored write made from a window: refreshes the visible main window and every
    // open collection window. Windows never refresh themselves after a write.
    virtual void refrescar() = 0;
    virtual std::vector<Banner> banners() = 0;
    virtual void mostrar_cobro(std::int64_t prestamo_id) = 0;
    virtual void ticket_actual() = 0;
    virtual void ver_ticket(const std::string& folio) = 0;
    virtual void abrir_configuracion() = 0;
    // A collection window that has really closed (never on a forced close) reports it with its
    // loan id: the controller forgets the window and releases it later (the call comes from
    // inside it), sets the tray's alert, and queues one refresh for the next turn of the event
    // loop, however many windows close in this one.
    virtual void cobro_cerrado(std::int64_t prestamo_id) = 0;
    // A backup now; the path of the file written. Its failures reach the caller.
    virtual std::string respaldar() = 0;
    // The settings dialog's restore: the cash PIN, then the backup chosen. True once a backup
    // was restored and the restart asked for: the store is closed, the caller reads nothing more.
    virtual bool restaurar_con_pin(QWidget* parent) = 0;
    // The first-run wizard's restore: no PIN exists yet to ask. True once a backup was restored:
    // the store is closed, and the controller restarts once the wizard has ended.
    virtual bool restaurar_sin_pin(QWidget* parent) = 0;
};

// The main window's tabs, in the order they stand.
enum class Pestana { clientes, prestamos, ticket };

// What the controller asks of the one main window.
class Principal {
public:
    virtual ~Principal() = default;
    virtual QWidget* ventana() = 0;  // the window itself (visibility, parent of dialogs)
    // Shows the window, on `pestana` when given, else on the tab it was on.
    virtual void mostrar(std::optional<Pestana> pestana = std::nullopt) = 0;
    virtual void actualizar_pantalla() = 0;
    virtual void refrescar() = 0;
    // The client dialog (a new client without `cid`) over the window, then the refresh.
    virtual void editar_cliente(std::optional<std::int64_t> cid) = 0;
};

// What the controller asks of one open collection window.
class Cobro {
public:
    virtual ~Cobro() = default;
    virtual QWidget* ventana() = 0;  // the window itself (raise, deleteLater)
    virtual void mostrar(int indice = 0) = 0;
    // Reloads the loan; a window whose loan is settled or gone closes itself (and calls
    // `Comandos::cobro_cerrado`).
    virtual void refrescar() = 0;
    // Sets the window's `_puede_cerrar` and closes it; `Comandos::cobro_cerrado` is not called.
    virtual void cerrar_ya() = 0;
};

// What the first-run wizard's exec() returns once a backup was restored from it (Accepted once
// the settings were saved).
inline constexpr int RESULTADO_RESTAURADO = 2;

// How the controller builds its windows. Each window's own module supplies the real one.
struct Fabricas {
    std::function<std::unique_ptr<Principal>(Comandos& ctl)> principal;
    // The window is owned by Qt once shown; the controller releases it with deleteLater.
    std::function<Cobro*(Comandos& ctl, std::int64_t prestamo_id, bool ocultar)> cobro;
    // Reads and decrypts the receipt before anything is shown; throws when it cannot.
    std::function<std::unique_ptr<QDialog>(QWidget* parent, ticket::Tickets& tickets,
                                           const std::string& folio)>
        visor;
    // The first-run wizard, whose restore link is `Comandos::restaurar_sin_pin`; its exec()
    // gives RESULTADO_RESTAURADO once a backup was restored.
    std::function<std::unique_ptr<QDialog>(Comandos& ctl)> asistente;
    // The settings dialog, whose backup and restore are `Comandos::respaldar` and
    // `Comandos::restaurar_con_pin`.
    std::function<std::unique_ptr<QDialog>(QWidget* parent, Comandos& ctl)> configuracion;
};

}  // namespace tarvelinco::ventanas
