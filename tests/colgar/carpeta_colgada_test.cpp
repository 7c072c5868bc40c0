// A backups folder that stopped answering (a network share, a synced folder, a removable disk):
// every call into it held, from every thread, by the library of tests/colgar preloaded into this
// test program. Whatever the user or the session asks for then ends: the interface thread never
// meets the folder, the backup given up is "respaldo fallo", and an end is "cierre" last.
// Without the preloaded library these tests are skipped (ctest runs them under it).

#include <QMessageBox>
#include <QTimer>

#include <dlfcn.h>

#include <functional>
#include <memory>

#include "datos/prueba_contenido.h"
#include "datos/respaldo.h"
#include "plataforma/archivos.h"
#include "plataforma/carpetas.h"
#include "ui/base/segundo_plano.h"
#include "ui/control/controlador_prueba.h"
#include "ui/modal.h"

namespace tarvelinco::prueba {
namespace {

namespace fs = std::filesystem;

// The preloaded library's own calls, found at run time.
struct Colgar {
    void (*colgar)(const char*) = nullptr;
    void (*soltar)() = nullptr;
    void (*colgar_tras_renombrar)(const char*) = nullptr;
    int (*retenidas)() = nullptr;
    int (*del_que_cuelga)() = nullptr;
    static std::optional<Colgar> cargado() {
        Colgar c;
        c.colgar = reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "colgar_carpeta"));
        c.soltar = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "soltar_carpeta"));
        c.colgar_tras_renombrar =
            reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "colgar_tras_renombrar"));
        c.retenidas = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "carpeta_retenidas"));
        c.del_que_cuelga = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "carpeta_del_que_cuelga"));
        if (!c.colgar || !c.soltar || !c.colgar_tras_renombrar || !c.retenidas || !c.del_que_cuelga)
            return std::nullopt;
        return c;
    }
};

class CarpetaColgada : public FixtureControladorConfigurado {
protected:
    void SetUp() override {
        FixtureControladorConfigurado::SetUp();
        colgar = Colgar::cargado();
        if (!colgar) GTEST_SKIP() << "needs the folder-holding library preloaded (ctest carpeta_colgada)";
    }
    void TearDown() override {
        if (colgar) colgar->soltar();
        while (segundo_plano::tareas_vivas() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        FixtureControladorConfigurado::TearDown();
    }
    std::optional<Colgar> colgar;
};

TEST_F(CarpetaColgada, CadaFinYRespaldarAhoraTerminanSinTocarLaCarpeta) {
    struct Caso {
        const char* nombre;
        bool del_dia;  // the day's backup is being written when it comes
        std::function<void()> pedir;
        bool termina;       // the run ends: "cierre" is its last line
        const char* final;  // the last line of this case
    };
    const Caso casos[] = {
        {"fin de la sesion", true, [&] { ctl->salir_sin_pin(); }, true, "cierre"},
        {"Salir", true,
         [&] {
             Guion g;
             g.pin_caja(PIN_CAJA);
             ctl->salir();
             EXPECT_TRUE(g.terminado());
         },
         true, "cierre"},
        {"restaurar confirmado", true,
         [&] {
             // The chooser is not opened in the folder that does not answer: the user is told,
             // and chooses from the home folder.
             bool restaurado = false;
             configuracion = [&](QDialog& d, ventanas::Comandos& m) { restaurado = m.restaurar_con_pin(&d); };
             QString aviso;
             Guion g;
             g.pin_caja(PIN_CAJA);
             g.entendido(aviso);
             g.luego<QMessageBox>([](QMessageBox* m) { pulsar(m, "Restaurar respaldo"); });
             ctl->abrir_configuracion();
             EXPECT_TRUE(g.terminado());
             EXPECT_TRUE(restaurado);
             EXPECT_EQ(aviso, app::CARPETA_DE_RESPALDOS_NO_RESPONDE_AL_ELEGIR);
             EXPECT_EQ(elecciones.back(), carpetas::personal());
             EXPECT_EQ(lanzados, std::vector<QStringList>{{"--reinicio"}});
             EXPECT_FALSE(fs::exists(rutas.datos / "restaurando.nuevo"));
         },
         false, "respaldo restaurado"},
        {"Respaldar ahora durante el del dia", true,
         [&] { EXPECT_THROW(ctl->respaldar(), app::CarpetaSinRespuesta); }, false, "respaldo fallo"},
        {"Respaldar ahora", false, [&] { EXPECT_THROW(ctl->respaldar(), app::CarpetaSinRespuesta); }, false,
         "respaldo fallo"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        espera_respaldo_ms = 60000;  // the folder still answers: it lands, however loaded the machine
        de_nuevo();
        // A backup to restore, kept outside the folder that stops answering.
        const fs::path guardado = _base / "guardado.tlkr";
        fs::copy_file(ctl->respaldar(), guardado, fs::copy_options::overwrite_existing);
        espera_respaldo_ms = 300;
        ctl.reset();
        construir();
        archivo_elegido = guardado;
        contrasena = RECUPERACION;
        s().poner_valor("ultimo_respaldo", "2000-01-01");
        const std::size_t antes = lineas().size();

        colgar->colgar(respaldos().c_str());
        if (c.del_dia) {
            tareas_del_dia();
            EXPECT_TRUE(QTest::qWaitFor([&] { return colgar->retenidas() > 0; }, 30000))
                << "the day's backup never reached the folder";
        }
        c.pedir();
        EXPECT_EQ(colgar->del_que_cuelga(), 0) << "the interface thread called into the backups folder";
        EXPECT_GT(colgar->retenidas(), 0) << "nothing was held: the folder answered";

        std::vector<std::string> suyas;
        for (std::size_t i = antes; i < lineas().size(); ++i)
            if (lineas()[i].rfind("respaldo", 0) == 0 || lineas()[i] == "cierre")
                suyas.push_back(lineas()[i]);
        ASSERT_FALSE(suyas.empty());
        EXPECT_EQ(suyas.front(), "respaldo fallo");
        EXPECT_EQ(std::count(suyas.begin(), suyas.end(), "respaldo fallo"), 1);
        EXPECT_EQ(lineas().back(), c.final);
        EXPECT_EQ(ctl->fase() == ventanas::Fase::saliendo, c.termina);
        if (!c.termina && ctl->fase() == ventanas::Fase::en_marcha) {
            EXPECT_EQ(s().valor("ultimo_respaldo"), "2000-01-01");
        }

        // The folder answers again: what was held ends, and reaches nothing any more.
        const std::size_t despues = lineas().size();
        colgar->soltar();
        while (segundo_plano::tareas_vivas() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_EQ(lineas().size(), despues);
        if (ctl->fase() != ventanas::Fase::en_marcha) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    }
}

// The folder stops answering right after the backup took its name there (its sync, the pruning):
// the backup is whole, and is recorded as made, by "Respaldar ahora" at once and by the day's
// backup at the end that waits for it.
TEST_F(CarpetaColgada, UnRespaldoQueYaTieneSuNombreSeAnotaAunqueLaCarpetaCuelgueDespues) {
    struct Caso {
        const char* nombre;
        bool del_dia;
        int espera_ms;  // long where the wait must see the name, short where it waits for the rest
        std::function<void()> pedir;
        std::vector<std::string> lineas;  // the backup's and the end's audit lines
    };
    const fs::path nombre = respaldos() / "respaldo-20250303-110000.tlkr";
    const Caso casos[] = {
        {"Respaldar ahora",
         false,
         60000,
         [&] { EXPECT_EQ(fs::path(ctl->respaldar()), nombre); },
         {"respaldo"}},
        {"fin de la sesion durante el del dia",
         true,
         300,
         [&] { ctl->salir_sin_pin(); },
         {"respaldo", "cierre"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        espera_respaldo_ms = c.espera_ms;
        de_nuevo();
        fs::remove_all(respaldos());
        s().poner_valor("ultimo_respaldo", "2000-01-01");
        const std::size_t antes = lineas().size();
        colgar->colgar_tras_renombrar(respaldos().c_str());
        if (c.del_dia) {
            tareas_del_dia();
            EXPECT_TRUE(QTest::qWaitFor([&] { return colgar->retenidas() > 0; }, 30000))
                << "the day's backup never took its name";
        }
        c.pedir();
        EXPECT_GT(colgar->retenidas(), 0) << "nothing was held after the rename";
        EXPECT_EQ(colgar->del_que_cuelga(), 0) << "the interface thread called into the backups folder";
        std::vector<std::string> suyas;
        for (std::size_t i = antes; i < lineas().size(); ++i)
            if (lineas()[i].rfind("respaldo", 0) == 0 || lineas()[i] == "cierre")
                suyas.push_back(lineas()[i]);
        EXPECT_EQ(suyas, c.lineas);
        EXPECT_EQ(s().valor("ultimo_respaldo"), "2025-03-03");

        colgar->soltar();
        while (segundo_plano::tareas_vivas() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_TRUE(fs::exists(nombre));
        EXPECT_EQ(abrir_aparte(nombre, RECUPERACION).maestra, llaves_prueba().maestra());
        if (ctl->fase() != ventanas::Fase::en_marcha) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
