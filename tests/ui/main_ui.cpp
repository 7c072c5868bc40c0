// The interface tests' own main: an offscreen QApplication with the program's look, on a
// screen of a chosen size, and private HOME and XDG folders so that no test touches the real
// user's files.

#include <QApplication>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ui/base/componentes.h"
#include "ui/modal.h"

// LeakSanitizer: fontconfig keeps its caches until the font database is torn down, which a
// process that leaves through exit() without destroying its QApplication never does (the
// death tests); under the xcb platform libdbus keeps one buffer of its session connection.
// Compiled in, so CTest's test discovery sees it too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
    // Also for the test discovery of CTest, which starts this program with no environment of
    // its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    char plantilla[] = "/tmp/tl_uiXXXXXX";
    const char* base = mkdtemp(plantilla);
    if (!base) throw std::runtime_error("mkdtemp");
    const std::filesystem::path casa(base);
    for (const char* sub : {"config", "datos", "run", "Documents"})
        std::filesystem::create_directory(casa / sub);
    chmod((casa / "run").c_str(), 0700);
    setenv("HOME", base, 1);
    setenv("XDG_CONFIG_HOME", (casa / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (casa / "datos").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (casa / "run").c_str(), 1);
    unsetenv("TARVELINCO_DATOS");

    // The offscreen platform's own screen (800 x 800) is smaller than the main window asks for.
    // The screen is a desktop's 1920 x 1080 unless TARVELINCO_PRUEBA_PANTALLA names another
    // ("1366x768"), so the windows' own sizes are checked where they fit and the small screens
    // by runs of their own (with QT_SCALE_FACTOR or QT_FONT_DPI for the scale).
    const char* plataforma = getenv("QT_QPA_PLATFORM");
    if (std::string_view(plataforma ? plataforma : "offscreen") == "offscreen") {
        int ancho = 1920, alto = 1080;
        if (const char* p = getenv("TARVELINCO_PRUEBA_PANTALLA");
            p && std::sscanf(p, "%dx%d", &ancho, &alto) != 2)
            throw std::runtime_error("TARVELINCO_PRUEBA_PANTALLA");
        const std::filesystem::path config = casa / "pantalla.json";
        std::ofstream(config) << "{\"screens\": [{\"name\": \"prueba\", \"x\": 0, \"y\": 0, \"width\": "
                              << ancho << ", \"height\": " << alto << "}]}";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    }

    int r = 0;
    {
        QApplication app(argc, argv);
        qInstallMessageHandler([](QtMsgType t, const QMessageLogContext& c, const QString& m) {
            if (!tarvelinco::prueba::ruido_de_plataforma(m))
                fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(t, c, m)));
        });
        tarvelinco::componentes::aplicar_estilos(app);
        ::testing::InitGoogleTest(&argc, argv);
        r = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(casa);
    return r;
}
