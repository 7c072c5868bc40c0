#pragma once
// The start-up fixture: ejecutar over the test's own QApplication, with fake windows, tray,
// protector and launcher, and what the start-up tests read back from disk.

#include "ui/control/arranque.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <chrono>
#include <fstream>
#include <sstream>

#include "constantes.h"
#include "datos/db.h"
#include "datos/fixture_servicio.h"
#include "datos/respaldo.h"
#include "plataforma/archivos.h"
#include "plataforma/qt/instancia.h"
#include "ui/arranque_entorno.h"
#include "ui/cajas.h"
#include "ui/control/controlador_prueba.h"
#include "ui/modal.h"

namespace fs = std::filesystem;
namespace ar = tarvelinco::arranque;
namespace pr = tarvelinco::prueba;

namespace prueba_arranque {

inline std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The audit lines on disk without their time stamps ("YYYY-MM-DD HH:MM:SS ").
inline std::vector<std::string> auditoria_en_disco(const fs::path& ruta) {
    std::vector<std::string> lineas;
    std::istringstream s(leer(ruta));
    for (std::string l; std::getline(s, l);) lineas.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
    return lineas;
}

inline unsigned modo(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// ejecutar over the test's own QApplication, with fake windows, tray, protector and launcher.
class Arranque : public ::testing::Test {
protected:
    void TearDown() override {
        // An end asked for outside the main loop leaves every later loop ending at once until
        // QCoreApplication::exec runs: cleared for the next test in this process.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    // A first run whose wizard configures the store; it makes the day's backup.
    void configurar() {
        asistente = [](tarvelinco::servicio::Servicio& s) {
            s.configuracion_inicial(pr::configuracion_de_prueba());
            return int(QDialog::Accepted);
        };
        salir_del_bucle(0);
        ASSERT_EQ(correr({}), 0);
        _salida.stop();
        _salida.disconnect();
        asistentes = 0;
        asistente = [](tarvelinco::servicio::Servicio&) { return 0; };
    }
    // Both copies of the settings given a wrong signature, as a hand edit of the file leaves them.
    void alterar_ajustes() {
        auto con = tarvelinco::db::Conexion::abrir(rutas.db);
        con.ejecutar("UPDATE ajustes SET hmac = ?", {std::string(64, '0')});
        con.cerrar();
    }
    int correr(std::vector<std::string> args) {
        args.insert(args.begin(), "tarvelinco");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return ar::ejecutar(static_cast<int>(args.size()), argv.data(), dependencias());
    }

    ar::Dependencias dependencias() {
        ar::Dependencias p;
        p.fabricas.principal = [this](tarvelinco::ventanas::Comandos& m) {
            auto v = std::make_unique<pr::PrincipalFalsa>(m);
            principal = v.get();
            return v;
        };
        p.fabricas.asistente = [this](tarvelinco::ventanas::Comandos& m) {
            ++asistentes;
            return std::make_unique<pr::DialogoFalso>([this, &m](QDialog&) { return asistente(m.serv()); });
        };
        p.exterior.pared = [] { return tarvelinco::prueba::instalado(); };
        p.exterior.mono = [] { return 1000.0; };
        p.exterior.elegir_respaldo = [this](QWidget*, const fs::path&) {
            ++elecciones;
            return std::optional<fs::path>();
        };
        p.exterior.pedir_contrasena = [](QWidget*) { return std::optional<std::string>(); };
        p.exterior.lanzar = [this](const QString& programa, const QStringList& a) {
            lanzados.push_back({programa, a});
        };
        p.exterior.bandeja = [this](std::function<void()> abrir, std::function<void()> salir) {
            auto i = std::make_unique<pr::IconoFalso>();
            i->abrir = std::move(abrir);
            i->salir = std::move(salir);
            icono = i.get();
            return i;
        };
        p.protector = [] { return std::make_unique<pr::ProtectorFalso>(); };
        return p;
    }

    pr::Entorno entorno;
    const tarvelinco::app::Rutas rutas = tarvelinco::app::Rutas::en(entorno.datos());
    pr::PrincipalFalsa* principal = nullptr;
    pr::IconoFalso* icono = nullptr;
    int asistentes = 0;
    int elecciones = 0;
    // What the fake first-run wizard does: by default it closes without configuring.
    std::function<int(tarvelinco::servicio::Servicio&)> asistente = [](tarvelinco::servicio::Servicio&) {
        return 0;
    };
    // Ends the event loop with `codigo` once the wizard has run and no dialog is open; it asks
    // again and again, so a request made while a dialog's own loop was ending is not lost.
    void salir_del_bucle(int codigo) {
        QObject::connect(&_salida, &QTimer::timeout, [this, codigo] {
            if (asistentes > 0 && QApplication::activeModalWidget() == nullptr)
                QCoreApplication::exit(codigo);
        });
        _salida.start(10);
    }
    QTimer _salida;
    std::vector<std::pair<QString, QStringList>> lanzados;
};

}  // namespace prueba_arranque
