// The built program with its backups folder held from its start (the library of tests/colgar,
// preloaded into this test program, passes to the program it starts): the session's end during
// the day's backup ends it with 0 and "cierre", well before the watchdog; the next start, the
// folder answering again, sweeps the temporary left behind and makes the day's backup.

#include <QProcess>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "constantes.h"
#include "datos/auditoria.h"
#include "datos/db.h"
#include "datos/fixture_servicio.h"
#include "datos/servicio.h"
#include "plataforma/archivos.h"
#include "plataforma/protector_local.h"
#include "seguridad/cifrado.h"
#include "ui/arranque_entorno.h"
#include "ui/control/app.h"

namespace fs = std::filesystem;
namespace tl = tarvelinco;
using tarvelinco::prueba::Entorno;
using tarvelinco::prueba::esperar_hasta;

namespace {

constexpr int PLAZO_MS = 30000;  // a start under the sanitizers takes a few seconds

std::vector<std::string> auditoria(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::vector<std::string> lineas;
    for (std::string l; std::getline(f, l);) lineas.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
    return lineas;
}

std::vector<std::string> en(const fs::path& carpeta) {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(carpeta, ec)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ProcesoColgado, ElFinDeLaSesionTerminaYElSiguienteArranqueRespalda) {
    if (::dlsym(RTLD_DEFAULT, "colgar_carpeta") == nullptr)
        GTEST_SKIP() << "needs the folder-holding library preloaded (ctest carpeta_colgada)";
    Entorno e;
    // A configured data folder whose day's backup is due, its key wrapped by the program's own
    // protector under the test's home.
    const tl::app::Rutas rutas = tl::app::Rutas::en(e.datos());
    fs::create_directories(rutas.tickets);
    fs::permissions(rutas.datos, fs::perms::owner_all);
    tl::Bytes maestra = tl::cifrado::nueva_maestra();
    {
        auto con = tl::db::Conexion::abrir(rutas.db);
        tl::auditoria::Auditor auditor;
        tl::servicio::Servicio s(con, tl::cifrado::Llaves::desde(maestra), tl::tiempo::ahora_sistema,
                                 auditor);
        s.configuracion_inicial(tl::prueba::configuracion_de_prueba());
        s.poner_valor("ultimo_respaldo", "2000-01-01");
        con.cerrar();
    }
    tl::cifrado::guardar_maestra(rutas.llave, maestra, tl::protector_local::ProtectorLocal());
    const fs::path respaldos = tl::constantes::carpeta_respaldos();
    fs::create_directories(respaldos);
    const fs::path log = rutas.auditoria;
    const fs::path aviso = e.raiz() / "carpeta alcanzada";

    const auto arrancar = [&](QProcess& p, bool colgada) {
        auto entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert("QT_QPA_PLATFORM", "offscreen");
        if (colgada) {
            entorno.insert("COLGAR_CARPETA", QString::fromStdString(respaldos.string()));
            entorno.insert("COLGAR_AVISO", QString::fromStdString(aviso.string()));
        } else {
            entorno.remove("COLGAR_CARPETA");
            entorno.remove("COLGAR_AVISO");
        }
        p.setProcessEnvironment(entorno);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QString(TARVELINCO_PROGRAMA), {"--bandeja"});
        ASSERT_TRUE(p.waitForStarted(PLAZO_MS));
    };
    const auto terminar = [&](QProcess& p) {
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
        const bool termino = esperar_hasta([&] { return p.state() == QProcess::NotRunning; }, PLAZO_MS);
        if (!termino) p.kill();
        ASSERT_TRUE(termino);
    };

    {
        QProcess uno;
        arrancar(uno, true);
        // The day's backup, started after the loop's first turn, has reached the folder.
        ASSERT_TRUE(esperar_hasta([&] { return fs::exists(aviso); }, PLAZO_MS))
            << "the folder was never reached";
        terminar(uno);
        // Not the watchdog's SIGALRM: the end did not wait on the folder.
        EXPECT_EQ(uno.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(uno.exitCode(), 0);
        // No session bus here: the user key already sits in its file, which changes nothing.
        EXPECT_EQ(auditoria(log), (std::vector<std::string>{"inicio bandeja=1", "respaldo fallo", "cierre"}));
        EXPECT_FALSE(fs::exists(rutas.db.string() + "-wal")) << "the store was closed";
    }

    // What a backup cut off in the middle leaves, for the next start to sweep.
    tl::archivos::escribir_atomico(respaldos / "respaldo-20000101-000000.tmp", tl::Bytes(10, 'x'));
    {
        QProcess dos;
        arrancar(dos, false);
        ASSERT_TRUE(esperar_hasta(
            [&] {
                const auto l = auditoria(log);
                return std::find(l.begin(), l.end(), "respaldo") != l.end();
            },
            PLAZO_MS));
        terminar(dos);
        EXPECT_EQ(dos.exitCode(), 0);
    }
    const std::vector<std::string> archivos = en(respaldos);
    ASSERT_EQ(archivos.size(), 1u);
    EXPECT_EQ(fs::path(archivos[0]).extension(), ".tlkr");
    const std::vector<std::string> l = auditoria(log);
    EXPECT_EQ(std::vector<std::string>(l.end() - 4, l.end()),
              (std::vector<std::string>{"cierre", "inicio bandeja=1", "respaldo", "cierre"}));
}

}  // namespace
