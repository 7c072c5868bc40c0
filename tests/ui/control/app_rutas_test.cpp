// The data folder's paths, the restart, and the development overrides of the seams.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

#include "plataforma/qt/senales.h"
#include "ui/control/app.h"

namespace tarvelinco::app {
namespace {

namespace fs = std::filesystem;

TEST(Rutas, NombraLosCincoCaminosSinCrearNada) {
    const fs::path carpeta = fs::temp_directory_path() / "tl_no_existe_nunca" / "Tarvelinco";
    const Rutas r = Rutas::en(carpeta);
    EXPECT_EQ(r.datos, carpeta);
    EXPECT_EQ(r.db, carpeta / "tarvelinco.db");
    EXPECT_EQ(r.llave, carpeta / "llave.dat");
    EXPECT_EQ(r.tickets, carpeta / "Tickets");
    EXPECT_EQ(r.auditoria, carpeta / "auditoria.log");
    EXPECT_FALSE(fs::exists(carpeta.parent_path()));
}

TEST(Reinicio, LiberaAntesDeLanzarseConReinicioYTerminaElBucle) {
    std::vector<std::string> orden;
    QString programa;
    QStringList argumentos;
    QTimer::singleShot(0, [&] {
        reiniciar_programa([&] { orden.push_back("liberar"); },
                           [&](const QString& p, const QStringList& a) {
                               orden.push_back("lanzar");
                               programa = p;
                               argumentos = a;
                           });
    });
    QObject plazo;  // the deadline dies with this test, never reaching the next one
    QTimer::singleShot(15000, &plazo, [] { QCoreApplication::exit(99); });  // a deadline, not a wait
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(orden, (std::vector<std::string>{"liberar", "lanzar"}));
    EXPECT_EQ(programa, QCoreApplication::applicationFilePath());
    EXPECT_EQ(argumentos, QStringList{"--reinicio"});
}

// The session asked for the end (a logout during the restore): the lock is let go and the
// loops end, but no new instance starts that would outlive the session.
TEST(Reinicio, TrasUnFinPedidoNoLanzaNada) {
    std::vector<std::string> orden;
    {
        const senales::FinPedido fin([](int) {}, 60);
        ::raise(SIGTERM);
        QTimer::singleShot(0, [&] {
            reiniciar_programa([&] { orden.push_back("liberar"); },
                               [&](const QString&, const QStringList&) { orden.push_back("lanzar"); });
        });
        QObject plazo;
        QTimer::singleShot(15000, &plazo, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
    }
    EXPECT_EQ(orden, std::vector<std::string>{"liberar"});
}

TEST(Exterior, ElEntornoDeDesarrolloFijaRelojYPeriodos) {
    setenv("TARVELINCO_RELOJ", "2030-01-02T03:04:05", 1);
    setenv("TARVELINCO_INTERVALO_MS", "250", 1);
    setenv("TARVELINCO_INACTIVIDAD_S", "5", 1);
    Exterior c = exterior_del_sistema();
    const auto desde = c.pared() - tiempo::momento(2030, 1, 2, 3, 4, 5);
    EXPECT_GE(desde, std::chrono::seconds(0));
    EXPECT_LT(desde, std::chrono::seconds(60));
    EXPECT_EQ(c.intervalo_ms, 250);
    EXPECT_EQ(c.inactividad_s, 5);

    // Values that are no time or no positive number leave the defaults.
    setenv("TARVELINCO_RELOJ", "mañana", 1);
    setenv("TARVELINCO_INTERVALO_MS", "-3", 1);
    setenv("TARVELINCO_INACTIVIDAD_S", "10x", 1);
    c = exterior_del_sistema();
    EXPECT_LT(std::chrono::abs(c.pared() - tiempo::ahora_sistema()), std::chrono::seconds(60));
    EXPECT_EQ(c.intervalo_ms, programador::INTERVALO_MS);
    EXPECT_EQ(c.inactividad_s, INACTIVIDAD_S);
    for (const char* n : {"TARVELINCO_RELOJ", "TARVELINCO_INTERVALO_MS", "TARVELINCO_INACTIVIDAD_S"})
        unsetenv(n);
}

}  // namespace
}  // namespace tarvelinco::app
