#pragma once
// The main window: the access-PIN page, the content page with its Clientes, Préstamos and
// Ticket tabs, PIN recovery, the loan correction and receipt verification; and the scrolling
// card lists the tabs show.

#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datos/servicio.h"
#include "probable.h"
#include "ui/base/secreto.h"
#include "ui/control/ventanas.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarvelinco::modelos {
struct Cliente;
struct Prestamo;
}  // namespace tarvelinco::modelos
namespace tarvelinco::ticket {
struct FilaTicket;
}

namespace tarvelinco::ventana_principal {

// ======== Card lists

// A card that reports a left-button release as `clic`. The signal leaves through the event
// queue once the release handler has returned, so its slot may run a dialog during which a
// refresh deletes this very card.
class TarjetaClic : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
signals:
    void clic();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// A scroll area and the layout of its inner widget, which ends in a stretch: cards go in at
// count() - 1.
std::pair<QScrollArea*, QVBoxLayout*> lista_desplazable();
// Hides the widget (taken out of its layout by the caller) at once and deletes it later from the
// event loop.
void quitar(QWidget* w);
// Removes entries from the front of `v` until `dejar` remain.
void vaciar(QVBoxLayout* v, int dejar = 1);

// ======== Loan correction

// The signed whole pesos of a typed correction ("-100", "−1,000", "$ 250", "+-100"); nothing
// when the text is not a non-zero amount of ASCII digits that fits in 64 bits.
std::optional<std::int64_t> leer_correccion(std::string_view texto);

// ======== PIN recovery

// Asks the recovery password and both new PINs, each typed twice. Accepts only when each pair
// matches and the two new PINs obey the PIN rules.
class DialogoRecuperar : public QDialog {
    Q_OBJECT
public:
    explicit DialogoRecuperar(QWidget* parent);

    // What an accepted dialog holds, in buffers wiped when they die.
    struct Claves {
        secreto::Texto recuperacion;
        secreto::Texto acceso;
        secreto::Texto caja;
    };
    // The recovery password and the two new PINs, taken out of the fields: all five are empty
    // afterwards.
    Claves tomar_claves();

private:
    TARVELINCO_PROBABLE(DialogoRecuperar);

    void _ok();

    QLineEdit* _contrasena;
    QLineEdit* _a1;  // the access PIN, then again
    QLineEdit* _a2;
    QLineEdit* _c1;  // the cash PIN, then again
    QLineEdit* _c2;
    QLabel* _error;
};

// ======== The window

class VentanaPrincipal : public QWidget, public ventanas::Principal {
    Q_OBJECT
public:
    // The pages of `_pila`, by their index there.
    enum Pagina : int { PIN = 0, CONTENIDO = 1 };

    // Builds both pages hidden, on the PIN page; reads nothing from the store.
    explicit VentanaPrincipal(ventanas::Comandos& comandos);

    QWidget* ventana() override { return this; }
    void mostrar(std::optional<ventanas::Pestana> pestana = std::nullopt) override;
    // The PIN page while locked, else the content page, refreshed.
    void actualizar_pantalla() override;
    // Rebuilds the banners and the tab shown; nothing while the PIN page is shown.
    void refrescar() override;
    void editar_cliente(std::optional<std::int64_t> cid) override;

    // Shows `pestana` (its button checked) and refreshes.
    void ir_a(ventanas::Pestana pestana);

    // Loan cards a refresh makes before it returns; the rest are made from the event loop, this
    // many a turn, in the list's order.
    static constexpr int TARJETAS_DE_UNA_VEZ = 24;
    static constexpr int TARJETAS_POR_TURNO = 40;
    // Loan cards of the last refresh still to be made.
    std::size_t tarjetas_por_poner() const { return _por_poner.size(); }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    TARVELINCO_PROBABLE(VentanaPrincipal);

    ventanas::Comandos& _ctl;
    servicio::Servicio& _serv;

    QStackedWidget* _pila = nullptr;
    QLineEdit* _pin = nullptr;
    QLabel* _pin_error = nullptr;
    QButtonGroup* _grupo = nullptr;  // the tab buttons, each with its tab's index as id
    QVBoxLayout* _banners = nullptr;
    QStackedWidget* _pestanas = nullptr;  // the tabs, in the order of ventanas::Pestana

    QVBoxLayout* _lista_clientes = nullptr;
    QVBoxLayout* _lista_prestamos = nullptr;
    QVBoxLayout* _lista_tickets = nullptr;
    QLabel* _caja = nullptr;
    QLabel* _limite = nullptr;
    QLabel* _cerrado = nullptr;
    QPushButton* _boton_nuevo_prestamo = nullptr;

    QWidget* _pagina_pin();
    QWidget* _pagina_contenido();
    QWidget* _tab_clientes();
    QWidget* _tab_prestamos();
    QWidget* _tab_ticket();
    // Checks the tab's button and makes the tab current, without a refresh.
    void _poner_pestana(ventanas::Pestana p);

    void _entrar();
    void _recuperar();
    void _nuevo_prestamo();
    void _corregir(std::int64_t prestamo_id);
    void _verificar_ticket();

    void _refrescar_clientes();
    void _refrescar_prestamos();
    void _refrescar_tickets();
    void _limpiar_prestamos();

    // What a tab was drawn from: the stored data's mark and, for the loans tab, what the clock
    // and the settings made of it (the date, the opening state and its text, the chain). A
    // refresh that finds the same again leaves the tab as it is: a rebuild would draw the same.
    struct Dibujado {
        servicio::Servicio::Huella datos;
        std::string momento;
        bool operator==(const Dibujado&) const = default;
    };
    std::array<std::optional<Dibujado>, 3> _dibujado;  // by tab
    std::optional<Dibujado>& _dibujado_de(ventanas::Pestana p) {
        return _dibujado[static_cast<std::size_t>(p)];
    }

    // A loan card and the labels a refresh writes. A card whose loan is still pending is kept
    // from one refresh to the next with its texts written again, so a long list is not rebuilt
    // widget by widget after every change.
    struct TarjetaPrestamo {
        QFrame* marco;
        QLabel* persona;
        QLabel* linea;
        QLabel* debe;
    };

    TarjetaClic* _tarjeta_cliente(const modelos::Cliente& c);
    // A new card, its texts written, made a child of the list it goes into (not yet inserted).
    TarjetaPrestamo _tarjeta_prestamo(const modelos::Prestamo& p);
    TarjetaClic* _tarjeta_ticket(const ticket::FilaTicket& fila);

    // The loan cards on the list, by loan id.
    std::map<std::int64_t, TarjetaPrestamo> _tarjetas_prestamo;
    void _textos_prestamo(const TarjetaPrestamo& t, const modelos::Prestamo& p);
    // The loans past the cards made so far, in the list's order, and the batch that makes the
    // next of them.
    std::vector<modelos::Prestamo> _por_poner;
    bool _poner_programado = false;
    void _poner_por_poner();
    void _seguir_poniendo();
    std::optional<std::vector<ventanas::Banner>> _banners_dibujados;
};

// The factory the controller builds its main window with.
std::unique_ptr<ventanas::Principal> crear(ventanas::Comandos& ctl);

}  // namespace tarvelinco::ventana_principal
