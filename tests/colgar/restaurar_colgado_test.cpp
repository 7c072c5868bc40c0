// A restore offered at the start meets a folder that stopped answering, held by the library of
// tests/colgar preloaded into this test program: the backups folder the chooser would open in,
// or the folder of the file chosen. The user is told so in either, and the end the session asks
// for meanwhile ends the run at once, with 0 and "cierre" last, the folder still held. Without the
// preloaded library these tests are skipped (ctest carpeta_colgada runs them under it).

#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include "plataforma/carpetas.h"
#include "ui/base/segundo_plano.h"
#include "ui/control/arranque_prueba.h"

using namespace prueba_arranque;

namespace {

class CarpetaColgadaAlRestaurar : public Arranque {
protected:
    void SetUp() override {
        colgar = reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "colgar_carpeta"));
        soltar = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "soltar_carpeta"));
        retenidas = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "carpeta_retenidas"));
        del_que_cuelga = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "carpeta_del_que_cuelga"));
        if (!colgar || !soltar || !retenidas || !del_que_cuelga)
            GTEST_SKIP() << "needs the folder-holding library preloaded (ctest carpeta_colgada)";
    }
    void TearDown() override {
        if (soltar) soltar();
        if (disparo.joinable()) disparo.join();
        // The threads that met the folder end now; their outcome reaches nothing.
        while (tarvelinco::segundo_plano::tareas_vivas() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        Arranque::TearDown();
    }
    // SIGTERM from another thread once a call into the held folder is waiting: the interface
    // thread is then in its wait, or past it.
    void terminar_al_colgarse() {
        disparo = std::thread([this] {
            while (retenidas() == 0 && !rendirse) std::this_thread::yield();
            if (!rendirse) ::kill(::getpid(), SIGTERM);
        });
    }

    void (*colgar)(const char*) = nullptr;
    void (*soltar)() = nullptr;
    int (*retenidas)() = nullptr;
    int (*del_que_cuelga)() = nullptr;
    std::thread disparo;
    std::atomic<bool> rendirse = false;
};

TEST_F(CarpetaColgadaAlRestaurar, ElUsuarioSabeQueNoRespondeYElFinDeLaSesionTerminaEnSeguida) {
    const fs::path respaldos = tarvelinco::constantes::carpeta_respaldos();
    const fs::path compartida = entorno.raiz() / "compartida";
    struct Caso {
        const char* nombre;
        fs::path colgada;
        bool fin;           // the session asks for the end while the folder holds the restore
        std::string aviso;  // what the user is told, when no end comes
        int elecciones;     // the chooser opened
        int codigo;
    };
    const Caso casos[] = {
        {"carpeta de respaldos", respaldos, false,
         tarvelinco::app::CARPETA_DE_RESPALDOS_NO_RESPONDE_AL_ELEGIR, 1, 1},
        {"carpeta de respaldos y fin", respaldos, true, "", 0, 0},
        {"archivo elegido", compartida, false, tarvelinco::app::RESPALDO_NO_RESPONDE, 1, 1},
        {"archivo elegido y fin", compartida, true, "", 1, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::create_directories(respaldos);
        fs::create_directories(compartida);
        std::ofstream(compartida / "respaldo-20250303-110000.tlkr") << "un respaldo";
        fs::remove_all(entorno.datos());
        fs::create_directories(entorno.datos());
        std::ofstream(rutas.db) << "base de datos guardada";  // without its key: a restore is offered
        std::vector<fs::path> carpetas;
        ar::Dependencias p = dependencias();
        p.exterior.elegir_respaldo = [&](QWidget*, const fs::path& carpeta) {
            carpetas.push_back(carpeta);
            if (c.colgada != compartida) return std::optional<fs::path>();  // cancelled
            return std::optional<fs::path>(compartida / "respaldo-20250303-110000.tlkr");
        };
        p.exterior.pedir_contrasena = [](QWidget*) { return std::optional<std::string>(pr::RECUPERACION); };
        pr::Guion g;
        g.luego<QMessageBox>([](QMessageBox* m) { pr::pulsar(m, "Restaurar respaldo"); });
        QString aviso;
        if (!c.fin) g.entendido(aviso);
        colgar(c.colgada.c_str());
        if (c.fin) terminar_al_colgarse();
        std::string arg0 = "tarvelinco";
        char* argv[] = {arg0.data(), nullptr};
        EXPECT_EQ(ar::ejecutar(1, argv, std::move(p)), c.codigo);
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(del_que_cuelga(), 0) << "the interface thread called into the held folder";
        EXPECT_GT(retenidas(), 0) << "the run waited for the folder";
        EXPECT_EQ(aviso.toStdString(), c.aviso);
        EXPECT_EQ(static_cast<int>(carpetas.size()), c.elecciones);
        if (!carpetas.empty()) {
            EXPECT_EQ(carpetas[0], c.colgada == respaldos ? tarvelinco::carpetas::personal() : respaldos);
        }
        const std::vector<std::string> lineas = auditoria_en_disco(rutas.auditoria);
        ASSERT_FALSE(lineas.empty());
        if (c.fin) {
            EXPECT_EQ(lineas.back(), "cierre");
        }
        EXPECT_EQ(std::count(lineas.begin(), lineas.end(), "respaldo restaurado"), 0);

        rendirse = true;
        soltar();
        if (disparo.joinable()) disparo.join();
        rendirse = false;
        while (tarvelinco::segundo_plano::tareas_vivas() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
}

}  // namespace

// Qt's own chooser with the whole documents share stopped: it opens in the home folder, where
// its listing thread is held on the documents folder. Closing it, cancelled or with a file from
// elsewhere, leaves the program free while that thread is still held, and a chooser opened again
// lists and gives its folder's files.
TEST_F(CarpetaColgadaAlRestaurar, ElSelectorSeCierraSinEsperarAlHiloQueLeeLaCarpetaYVuelveAAbrirse) {
    const fs::path documentos = tarvelinco::constantes::carpeta_documentos();
    const fs::path fuera = entorno.raiz() / "fuera";
    fs::create_directories(documentos);
    fs::create_directories(fuera);
    const fs::path respaldo = fuera / "respaldo-20250303-110000.tlkr";
    std::ofstream(respaldo) << "un respaldo";
    const auto elegir = tarvelinco::app::exterior_del_sistema().elegir_respaldo;
    struct Caso {
        const char* nombre;
        bool elegir_de_fuera;  // else cancelled
    };
    for (const Caso c : {Caso{"cancelado", false}, Caso{"archivo de fuera", true}}) {
        SCOPED_TRACE(c.nombre);
        colgar(documentos.c_str());
        bool retenido = false;
        std::optional<fs::path> elegido;
        {
            pr::Guion g;
            g.luego<QFileDialog>([&](QFileDialog* d) {
                // The chooser's own thread reads the home folder and meets the documents folder.
                retenido = QTest::qWaitFor([&] { return retenidas() > 0; });
                if (!c.elegir_de_fuera) return d->reject();
                d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(respaldo.string()));
                static_cast<QDialog*>(d)->accept();  // as its "Abrir" button
            });
            elegido = elegir(nullptr, tarvelinco::carpetas::personal());
            EXPECT_TRUE(g.terminado());
        }
        EXPECT_TRUE(retenido);
        EXPECT_EQ(elegido, c.elegir_de_fuera ? std::optional<fs::path>(respaldo) : std::nullopt);
        EXPECT_GT(retenidas(), 0) << "the chooser's closing waited for the held folder";
        bool corrio = false;
        QTimer::singleShot(0, [&] { corrio = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return corrio; }));

        // Opened again, the share still held: it lists the folder it opens in.
        pr::Guion otra;
        bool listado = false;
        otra.luego<QFileDialog>([&](QFileDialog* d) {
            auto* vista = d->findChild<QTreeView*>("treeView");
            listado =
                vista && QTest::qWaitFor([&] { return vista->model()->rowCount(vista->rootIndex()) == 1; });
            d->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString::fromStdString(respaldo.filename().string()));
            static_cast<QDialog*>(d)->accept();  // as its "Abrir" button
        });
        EXPECT_EQ(elegir(nullptr, fuera), std::optional<fs::path>(respaldo));
        EXPECT_TRUE(otra.terminado());
        EXPECT_TRUE(listado);
        EXPECT_EQ(del_que_cuelga(), 0) << "the interface thread called into the held folder";
        EXPECT_GT(retenidas(), 0);
        soltar();
        // Its thread free, the closed chooser goes.
        EXPECT_TRUE(QTest::qWaitFor([] {
            const QWidgetList ventanas = QApplication::topLevelWidgets();
            return std::none_of(ventanas.begin(), ventanas.end(),
                                [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; });
        }));
    }
}

// The end the session asks for while the restore's own chooser is open, its listing held on the
// stopped documents share, ends the start in time with 0 and "cierre" last.
TEST_F(CarpetaColgadaAlRestaurar, ElFinDeLaSesionConElSelectorAbiertoTerminaEnSeguida) {
    const fs::path documentos = tarvelinco::constantes::carpeta_documentos();
    fs::create_directories(tarvelinco::constantes::carpeta_respaldos());
    fs::remove_all(entorno.datos());
    fs::create_directories(entorno.datos());
    std::ofstream(rutas.db) << "base de datos guardada";  // without its key: a restore is offered
    ar::Dependencias p = dependencias();
    p.exterior.elegir_respaldo = tarvelinco::app::exterior_del_sistema().elegir_respaldo;
    pr::Guion g;
    g.luego<QMessageBox>([](QMessageBox* m) { pr::pulsar(m, "Restaurar respaldo"); });
    QString aviso;
    g.entendido(aviso);
    bool retenido = false;
    g.luego<QFileDialog>([&](QFileDialog*) {
        // The look aside for the backups folder, and the chooser's own thread on the home folder.
        retenido = QTest::qWaitFor([&] { return retenidas() >= 2; });
        ::kill(::getpid(), SIGTERM);
    });
    colgar(documentos.c_str());
    std::string arg0 = "tarvelinco";
    char* argv[] = {arg0.data(), nullptr};
    EXPECT_EQ(ar::ejecutar(1, argv, std::move(p)), 0);
    EXPECT_TRUE(g.terminado());
    EXPECT_TRUE(retenido);
    EXPECT_EQ(aviso.toStdString(), tarvelinco::app::CARPETA_DE_RESPALDOS_NO_RESPONDE_AL_ELEGIR);
    EXPECT_EQ(del_que_cuelga(), 0) << "the interface thread called into the held folder";
    EXPECT_GT(retenidas(), 0) << "the end waited for the held folder";
    const std::vector<std::string> lineas = auditoria_en_disco(rutas.auditoria);
    ASSERT_FALSE(lineas.empty());
    EXPECT_EQ(lineas.back(), "cierre");
}
