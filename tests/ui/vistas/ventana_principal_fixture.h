#pragma once
// The main window over the configured test service, with a controller stand-in that answers as
// the real one does: unlocking and locking switch the page, refrescar refreshes the window, and
// the banners follow the service's flags. The clock starts on Tuesday 2025-03-04 at 11:00, an
// opening day and hour.

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/ventana_principal.h"
#include "ventana_principal_prueba.h"

namespace tarvelinco::prueba {

using ventana_principal::VentanaPrincipalPrueba;

class ComandosVentana : public ComandosPrueba {
public:
    using ComandosPrueba::ComandosPrueba;
    void desbloquear() override {
        ComandosPrueba::desbloquear();
        if (v) v->actualizar_pantalla();
    }
    void bloquear() override {
        ComandosPrueba::bloquear();
        if (v) v->actualizar_pantalla();
    }
    void refrescar() override {
        ComandosPrueba::refrescar();
        if (v) v->refrescar();
    }
    // The controller's banners, in its order (or `fijos` when set).
    std::vector<ventanas::Banner> banners() override {
        ++pedidos_banners;
        if (falla_banners) throw std::runtime_error("sin respuesta");
        if (fijos) return *fijos;
        return ventanas::banners_de(serv());
    }

    ventana_principal::VentanaPrincipal* v = nullptr;
    int pedidos_banners = 0;
    std::optional<std::vector<ventanas::Banner>> fijos;
    bool falla_banners = false;
};

// Counts the statements run on a connection while it lives.
class ContadorSql {
public:
    explicit ContadorSql(sqlite3* bd) : _bd(bd) {
        sqlite3_trace_v2(_bd, SQLITE_TRACE_STMT, &ContadorSql::anotar, this);
    }
    ~ContadorSql() { sqlite3_trace_v2(_bd, 0, nullptr, nullptr); }
    int n = 0;

private:
    static int anotar(unsigned, void* yo, void*, void*) {
        ++static_cast<ContadorSql*>(yo)->n;
        return 0;
    }
    sqlite3* _bd;
};

class FixtureVentana : public FixtureUi {
protected:
    void SetUp() override {
        FixtureUi::SetUp();
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);
    }
    void TearDown() override {
        sin_ventana();
        FixtureUi::TearDown();
    }

    ventana_principal::VentanaPrincipal& v() {
        if (!_v) {
            _v = std::make_unique<ventana_principal::VentanaPrincipal>(ctl);
            ctl.v = _v.get();
        }
        return *_v;
    }
    // Drops the window, as after configurar() or nuevo_servicio(): the next v() builds one
    // over the current service.
    void sin_ventana() {
        _v.reset();
        ctl.v = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Unlocked, on tab `pestana`, refreshed.
    ventana_principal::VentanaPrincipal& abierta(ventanas::Pestana pestana) {
        ctl.abierto = true;
        v().mostrar(pestana);
        return v();
    }

    // Where `pestana` stands in the window's stack of tabs.
    static int indice(ventanas::Pestana pestana) { return static_cast<int>(pestana); }

    // The widgets of a card list, top first (the closing stretch left out).
    static std::vector<QWidget*> tarjetas(QVBoxLayout* lista) {
        std::vector<QWidget*> w;
        for (int i = 0; i < lista->count(); ++i)
            if (QWidget* x = lista->itemAt(i)->widget()) w.push_back(x);
        return w;
    }
    // The texts of the labels inside a widget, in creation order.
    static QStringList textos(QWidget* w) {
        QStringList t;
        for (auto* l : w->findChildren<QLabel*>()) t << l->text();
        return t;
    }
    // Runs the event loop until `listo` holds (fails after 10 s).
    static bool hasta(const std::function<bool()>& listo) { return QTest::qWaitFor(listo, 10000); }

    // Replaces both stored settings copies by text that no signature covers.
    void romper_ajustes() { con().ejecutar("UPDATE ajustes SET hmac = 'roto'"); }

    ComandosVentana ctl{[this]() -> servicio::Servicio& { return s(); },
                        [this]() -> ticket::Tickets& { return tickets(); }};

private:
    std::unique_ptr<ventana_principal::VentanaPrincipal> _v;
};

}  // namespace tarvelinco::prueba
