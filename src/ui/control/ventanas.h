#pragma once
// The seams between the application controller and the windows it opens. The controller
// implements `Comandos` and builds every window through `Fabricas`, so each side can be built and
// tested with a small fake of the other.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
};

// What the controller asks of the one main window.
class Principal {
public:
    virtual ~Principal() = default;
    virtual QWidget* ventana() = 0;  // the window itself (visibility, parent of dialogs)
    virtual void mostrar(std::optional<int> pestana = std::nullopt) = 0;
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
    // `al_cerrar`).
    virtual void refrescar() = 0;
    // Sets the window's `_puede_cerrar` and closes it; `al_cerrar` is not called.
    virtual void cerrar_ya() = 0;
};

using Restaurar = std::function<bool(QWidget* parent)>;  // true once a backup was applied
using Respaldar = std::function<std::string()>;          // path of the backup written

// How the controller builds its windows. Each window's own module supplies the real one.
struct Fabricas {
    std::function<std::unique_ptr<Principal>(Comandos& ctl)> principal;
    // The window is owned by Qt once shown; the controller releases it with deleteLater.
    std::function<Cobro*(Comandos& ctl, std::int64_t prestamo_id, std::function<void(std::int64_t)> al_cerrar,
                         bool ocultar)>
        cobro;
    // Reads and decrypts the receipt before anything is shown; throws when it cannot.
    std::function<std::unique_ptr<QDialog>(QWidget* parent, ticket::Tickets& tickets,
                                           const std::string& folio)>
        visor;
    std::function<std::unique_ptr<QDialog>(servicio::Servicio& serv, Restaurar restaurar)> asistente;
    std::function<std::unique_ptr<QDialog>(QWidget* parent, Comandos& ctl, Respaldar respaldar,
                                           Restaurar restaurar)>
        configuracion;
};

}  // namespace tarvelinco::ventanas
