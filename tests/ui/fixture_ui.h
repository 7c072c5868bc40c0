#pragma once
// The fixture of the interface tests: the service fixture of tests/datos (a private temporary
// database, a clock the test sets through `hora`, audit lines checked for secrets at the end),
// configured from the installation made once per test program (PINs prueba::PIN_ACCESO and
// prueba::PIN_CAJA, recovery prueba::RECUPERACION, people prueba::PERSONAS), plus
//   - tickets(): a receipt store over a temporary folder (not created until a receipt is),
//   - protector: a fake Protector that wraps reversibly and refuses foreign bytes,
//   - mono: a monotonic clock in seconds that the test moves,
//   - comandos: a fake of the controller's window commands over this service and store.
// FixtureUiVacia is the same over an empty, unconfigured database (the first-run wizard).
//
//   class MiVentana : public prueba::FixtureUi {};
//   TEST_F(MiVentana, ...) { hora = tiempo::momento(2025, 3, 4, 12); s().prestar(...); ... }
//
// Modal dialogs are driven with prueba::Guion (ui/modal.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "datos/fixture_servicio.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/control/ventanas.h"

namespace tarvelinco::ventanas {

// A tab's name in test messages.
inline std::ostream& operator<<(std::ostream& os, Pestana p) {
    switch (p) {
        case Pestana::clientes: return os << "clientes";
        case Pestana::prestamos: return os << "prestamos";
        case Pestana::ticket: return os << "ticket";
    }
    return os << static_cast<int>(p);
}

}  // namespace tarvelinco::ventanas

namespace tarvelinco::prueba {

// Wraps by prefixing a marker and flipping every byte; anything without the marker raises
// ErrorCifrado("DPAPI"), as another user's blob would.
class ProtectorPrueba : public cifrado::Protector {
public:
    Bytes proteger(const Bytes& datos) const override;
    Bytes desproteger(const Bytes& blob) const override;
};

// The controller's window commands, recorded. serv() and tickets() are the fixture's.
class ComandosPrueba : public ventanas::Comandos {
public:
    ComandosPrueba(std::function<servicio::Servicio&()> serv, std::function<ticket::Tickets&()> t)
        : _serv(std::move(serv)), _tickets(std::move(t)) {}

    servicio::Servicio& serv() override { return _serv(); }
    ticket::Tickets& tickets() override { return _tickets(); }
    ventanas::Fase fase() const override { return fase_actual; }
    bool desbloqueado() const override { return abierto; }
    void desbloquear() override {
        abierto = true;
        ++desbloqueos;
    }
    void bloquear() override {
        abierto = false;
        ++bloqueos;
    }
    void refrescar() override {
        ++refrescos;
        if (al_refrescar) al_refrescar();
    }
    std::vector<ventanas::Banner> banners() override { return lista_banners; }
    void mostrar_cobro(std::int64_t prestamo_id) override { cobros.push_back(prestamo_id); }
    void ticket_actual() override { ++tickets_actuales; }
    void ver_ticket(const std::string& folio) override { folios.push_back(folio); }
    void abrir_configuracion() override { ++configuraciones; }
    void cobro_cerrado(std::int64_t prestamo_id) override { cerrados.push_back(prestamo_id); }
    std::string respaldar() override { return al_respaldar ? al_respaldar() : std::string(); }
    bool restaurar_con_pin(QWidget* parent) override {
        return al_restaurar_con_pin ? al_restaurar_con_pin(parent) : false;
    }
    bool restaurar_sin_pin(QWidget* parent) override {
        return al_restaurar_sin_pin ? al_restaurar_sin_pin(parent) : false;
    }

    ventanas::Fase fase_actual = ventanas::Fase::en_marcha;  // what fase() answers
    std::function<void()> al_refrescar;                      // what the controller would refresh, when set
    bool abierto = false;                                    // what desbloqueado() answers
    std::vector<ventanas::Banner> lista_banners;             // what banners() answers
    int desbloqueos = 0, bloqueos = 0, refrescos = 0, tickets_actuales = 0, configuraciones = 0;
    std::vector<std::int64_t> cobros;
    std::vector<std::string> folios;
    std::vector<std::int64_t> cerrados;  // the loans whose collection window reported its close
    // What respaldar and the two restores do, when set (else an empty path, and false).
    std::function<std::string()> al_respaldar;
    std::function<bool(QWidget*)> al_restaurar_con_pin;
    std::function<bool(QWidget*)> al_restaurar_sin_pin;

private:
    std::function<servicio::Servicio&()> _serv;
    std::function<ticket::Tickets&()> _tickets;
};

class FixtureUi : public FixtureServicio {
protected:
    void SetUp() override;
    void TearDown() override;

    // The receipt store over the current service (rebuilt after nuevo_servicio()).
    ticket::Tickets& tickets();
    // Id of one of the installation's people by name.
    std::int64_t persona(const std::string& nombre);

    std::filesystem::path carpeta_tickets;  // inside a temporary folder, not created yet
    ProtectorPrueba protector;
    double mono = 1000.0;  // monotonic seconds
    ComandosPrueba comandos{[this]() -> servicio::Servicio& { return s(); },
                            [this]() -> ticket::Tickets& { return tickets(); }};

    bool _configurada = true;

private:
    std::filesystem::path _base;
    std::unique_ptr<ticket::Tickets> _tickets;
    const servicio::Servicio* _tickets_de = nullptr;
};

class FixtureUiVacia : public FixtureUi {
protected:
    FixtureUiVacia() { _configurada = false; }
};

}  // namespace tarvelinco::prueba
