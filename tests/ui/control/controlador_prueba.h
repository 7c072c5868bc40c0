#pragma once
// The controller over the real service (a temporary database) with fake windows, a fake tray
// icon, and wall and monotonic clocks the test moves.

#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datos/fixture_servicio.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/control/app.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"

namespace tarvelinco::app {

// The controller's private steps that its tests run one at a time.
struct ControladorPrueba {
    static void tareas_del_dia(Controlador& c) { c._tareas_del_dia(); }
    static void avisar_clientes(Controlador& c, std::int64_t resumen) { c._avisar_clientes(resumen); }
    static void cerrar_base(Controlador& c) { c._cerrar_base(); }
    static bool respaldo_diferido(const Controlador& c) { return c._respaldo_diferido; }
};

}  // namespace tarvelinco::app

namespace tarvelinco::prueba {

struct Notificacion {
    std::string titulo;
    std::string texto;
    std::function<void()> al_clic;
};

class IconoFalso : public app::Icono {
public:
    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void notificar(const std::string& titulo, const std::string& texto,
                   std::function<void()> al_clic) override {
        notificaciones.push_back({titulo, texto, std::move(al_clic)});
    }
    void alerta(bool si) override { alertado = si; }

    bool visible = false;
    bool alertado = false;
    std::vector<Notificacion> notificaciones;
    std::function<void()> abrir, salir;  // the actions the controller gave
};

class PrincipalFalsa : public ventanas::Principal {
public:
    explicit PrincipalFalsa(ventanas::Comandos& ctl) : ctl(ctl) {}
    QWidget* ventana() override { return &w; }
    void mostrar(std::optional<ventanas::Pestana> p) override {
        if (p) pestana = *p;
        actualizar_pantalla();
        w.show();
    }
    void actualizar_pantalla() override {
        ++actualizaciones;
        pagina = ctl.desbloqueado() ? "contenido" : "pin";
    }
    void refrescar() override { ++refrescos; }
    void editar_cliente(std::optional<std::int64_t> cid) override { editados.push_back(cid); }

    ventanas::Comandos& ctl;
    QWidget w;
    std::optional<ventanas::Pestana> pestana;
    std::string pagina = "ninguna";
    int refrescos = 0;
    int actualizaciones = 0;
    std::vector<std::optional<std::int64_t>> editados;
};

// A collection window that refuses every close until cerrar_ya.
class CobroFalso : public QWidget, public ventanas::Cobro {
public:
    CobroFalso(ventanas::Comandos& ctl, std::int64_t id, bool ocultar) : ctl(ctl), id(id), ocultar(ocultar) {}
    QWidget* ventana() override { return this; }
    void mostrar(int i) override {
        indice = i;
        show();
    }
    // With `pagado_al_refrescar`, as the real window whose loan was settled elsewhere: it closes
    // itself from inside the refresh.
    void refrescar() override {
        ++refrescos;
        if (pagado_al_refrescar) cerrar_pagado();
    }
    void cerrar_ya() override {
        puede_cerrar = true;
        close();
    }
    // As the real window does after a payment that clears the balance.
    void cerrar_pagado() {
        puede_cerrar = true;
        close();
        ctl.cobro_cerrado(id);
    }
    void closeEvent(QCloseEvent* e) override {
        if (puede_cerrar)
            e->accept();
        else
            e->ignore();
    }

    ventanas::Comandos& ctl;
    std::int64_t id;
    bool ocultar;
    int indice = -1;
    int refrescos = 0;
    bool puede_cerrar = false;
    bool pagado_al_refrescar = false;
};

// A dialog that, once shown, runs `accion` and ends with its result.
class DialogoFalso : public QDialog {
public:
    explicit DialogoFalso(std::function<int(QDialog&)> accion) : accion(std::move(accion)) {}
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        QTimer::singleShot(0, this, [this] { done(accion(*this)); });
    }
    std::function<int(QDialog&)> accion;
};

// The test protector of the interface fixture, which can be made to refuse. `al_proteger` runs
// when it wraps a key: in a restore, after the confirmation and before any file changes.
class ProtectorFalso : public ProtectorPrueba {
public:
    Bytes proteger(const Bytes& datos) const override {
        if (al_proteger) al_proteger();
        if (fallar) throw cifrado::ErrorCifrado("DPAPI");
        return ProtectorPrueba::proteger(datos);
    }
    bool fallar = false;
    std::function<void()> al_proteger;
};

class FixtureControlador : public FixtureServicio {
protected:
    void SetUp() override {
        FixtureServicio::SetUp();
        char plantilla[] = "/tmp/tl_controlXXXXXX";
        const char* ruta = mkdtemp(plantilla);
        if (!ruta) throw std::runtime_error("mkdtemp");
        _base = ruta;
        setenv("TARVELINCO_DATOS", _base.c_str(), 1);  // the backups go to _base/Respaldos
        pared = hora;
    }
    void TearDown() override {
        // QCoreApplication::exit outside the loop leaves every later loop ending at once
        // until QCoreApplication::exec runs: clear that for the next test in this process.
        if (ctl && ctl->fase() != ventanas::Fase::en_marcha) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        ctl.reset();
        tickets.reset();
        FixtureServicio::TearDown();
        std::filesystem::remove_all(_base);
        unsetenv("TARVELINCO_DATOS");
    }

    // The data folder is the one holding the fixture's database.
    app::Rutas rutas_de_prueba() {
        return app::Rutas::en(
            std::filesystem::path(sqlite3_db_filename(con().crudo(), "main")).parent_path());
    }
    std::filesystem::path respaldos() const { return _base / "Respaldos"; }

    // Builds the controller over the current service; it is not started. `cambiar` may put
    // real windows in place of the fake ones.
    void construir(const std::function<void(ventanas::Fabricas&)>& cambiar = {}) {
        rutas = rutas_de_prueba();
        tickets = std::make_unique<ticket::Tickets>(s(), rutas.tickets);
        ventanas::Fabricas f;
        f.principal = [this](ventanas::Comandos& m) {
            auto p = std::make_unique<PrincipalFalsa>(m);
            principal = p.get();
            return p;
        };
        f.cobro = [this](ventanas::Comandos& m, std::int64_t id, bool ocultar) {
            auto* c = new CobroFalso(m, id, ocultar);
            abiertos.push_back(c);
            principal_visible_al_cobro.push_back(principal->w.isVisible());
            return c;
        };
        f.visor = [this](QWidget*, ticket::Tickets& t, const std::string& folio) -> std::unique_ptr<QDialog> {
            ocupado.emplace_back("visor", cursor_ocupado());
            t.leer(folio);  // reads and decrypts as the real viewer does, before anything shows
            visto.push_back(folio);
            return std::make_unique<DialogoFalso>([this](QDialog&) {
                ocupado.emplace_back("visor mostrado", cursor_ocupado());
                return 0;
            });
        };
        f.asistente = [this](ventanas::Comandos& m) -> std::unique_ptr<QDialog> {
            ++asistentes;
            return std::make_unique<DialogoFalso>(
                [this, &m](QDialog& d) { return asistente ? asistente(d, m) : 0; });
        };
        f.configuracion = [this](QWidget*, ventanas::Comandos& m) -> std::unique_ptr<QDialog> {
            return std::make_unique<DialogoFalso>([this, &m](QDialog& d) {
                if (configuracion) configuracion(d, m);
                return 0;
            });
        };
        if (cambiar) cambiar(f);
        app::Exterior c;
        c.pared = [this] { return pared; };
        c.mono = [this] { return mono; };
        c.elegir_respaldo = [this](QWidget*, const std::filesystem::path& carpeta) {
            ocupado.emplace_back("elegir", cursor_ocupado());
            elecciones.push_back(carpeta);
            return archivo_elegido;
        };
        c.pedir_contrasena = [this](QWidget*) {
            ocupado.emplace_back("contrasena", cursor_ocupado());
            return contrasena;
        };
        c.abrir_respaldo = [this](const std::filesystem::path& archivo, const std::string& clave,
                                  const app::Rutas& r) {
            ocupado.emplace_back("abrir", cursor_ocupado());
            return restauracion::abrir(archivo, clave, r);
        };
        c.escribir_respaldo = escribir_respaldo;
        c.espera_respaldo_ms = espera_respaldo_ms;
        c.lanzar = [this](const QString& programa, const QStringList& args) {
            lanzados.push_back(args);
            (void)programa;
        };
        c.bandeja = [this](std::function<void()> abrir, std::function<void()> salir) {
            auto i = std::make_unique<IconoFalso>();
            i->abrir = std::move(abrir);
            i->salir = std::move(salir);
            icono = i.get();
            return i;
        };
        ctl = std::make_unique<app::Controlador>(
            *static_cast<QApplication*>(QCoreApplication::instance()), rutas, s(), *tickets, lineas_sink(),
            protector, [this] { ++liberados; }, std::move(f), std::move(c));
    }
    auditoria::Auditor& lineas_sink() { return s().auditar; }
    // The controller's daily tasks, its clients reminder and its close for a restore, each run
    // on its own.
    void tareas_del_dia() { app::ControladorPrueba::tareas_del_dia(*ctl); }
    void avisar_clientes(std::int64_t resumen) { app::ControladorPrueba::avisar_clientes(*ctl, resumen); }
    void cerrar_base() { app::ControladorPrueba::cerrar_base(*ctl); }
    // Turns the event loop until the day's backup that the start left for later (the main
    // window's first frame, or the loop's first turn) has started, then waits for it to land.
    void respaldo_tras_arranque() {
        EXPECT_TRUE(
            QTest::qWaitFor([this] { return !app::ControladorPrueba::respaldo_diferido(*ctl); }, 10000));
        ctl->esperar_respaldo();
    }
    // A loan of $100 with two reminders a day to PERSONAS[persona], at the service clock now.
    std::int64_t prestar(std::size_t persona) {
        for (const auto& [id, n] : ServicioPrueba::nombres_personas(s()))
            if (n == PERSONAS.at(persona)) return s().prestar(id, 100, 2);
        throw std::logic_error("no such person");
    }
    // "Restaurar respaldo" in the settings: the cash PIN, the confirmation, and whether the
    // restore was done.
    bool restaurar_desde_la_configuracion() {
        bool restaurado = false;
        configuracion = [&](QDialog& d, ventanas::Comandos& c) { restaurado = c.restaurar_con_pin(&d); };
        Guion g;
        g.pin_caja(PIN_CAJA);
        g.luego<QMessageBox>([](QMessageBox* m) { pulsar(m, "Restaurar respaldo"); });
        ctl->abrir_configuracion();
        EXPECT_TRUE(g.terminado());
        return restaurado;
    }

    std::filesystem::path _base;
    app::Rutas rutas;
    std::unique_ptr<ticket::Tickets> tickets;
    std::unique_ptr<app::Controlador> ctl;
    tiempo::Momento pared;  // the wall clock the watcher reads
    double mono = 1000.0;   // the monotonic clock, seconds
    ProtectorFalso protector;

    IconoFalso* icono = nullptr;
    PrincipalFalsa* principal = nullptr;
    std::vector<QPointer<CobroFalso>> abiertos;
    std::vector<bool> principal_visible_al_cobro;
    std::vector<std::string> visto;
    // Each seam the controller called, in order, and whether the busy cursor showed then.
    std::vector<std::pair<std::string, bool>> ocupado;
    int asistentes = 0;
    int liberados = 0;
    std::vector<QStringList> lanzados;
    // What the fake wizard and settings dialog do once shown, with the commands they were given.
    std::function<int(QDialog&, ventanas::Comandos&)> asistente;
    std::function<void(QDialog&, ventanas::Comandos&)> configuracion;
    std::optional<std::filesystem::path> archivo_elegido;
    std::vector<std::filesystem::path> elecciones;  // the folders the file chooser started in
    std::optional<std::string> contrasena;
    decltype(app::Exterior::escribir_respaldo) escribir_respaldo;  // empty: the real writer
    int espera_respaldo_ms = app::ESPERA_RESPALDO_MS;
};

// The controller built over a configured store, on Monday 3 March 2025 at 11:00; not started.
class FixtureControladorConfigurado : public FixtureControlador {
protected:
    void SetUp() override {
        FixtureControlador::SetUp();
        configurar();
        hora = tiempo::momento(2025, 3, 3, 11, 0, 0);
        construir();
    }
    // The store made anew for the next case, configured, with its controller.
    void de_nuevo() {
        ctl.reset();
        tickets.reset();
        FixtureServicio::TearDown();
        FixtureServicio::SetUp();
        configurar();
        construir();
    }
};

}  // namespace tarvelinco::prueba
