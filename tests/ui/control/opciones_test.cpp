// The usage and the version, asked of the built program: printed, and nothing of the user's
// folders created, locked or written.

#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ui/arranque_entorno.h"
#include "ui/control/opciones.h"

namespace fs = std::filesystem;
using tarvelinco::prueba::Entorno;

namespace {

// Every entry under `raiz`: its kind, mode and, for a file, its bytes; for a link, its target.
std::map<std::string, std::string> foto(const fs::path& raiz) {
    std::map<std::string, std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(raiz)) {
        // lstat does not follow links, so a link is recorded with its own mode, even when its
        // target is missing.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // st_mode holds the file type and the permission bits, so a chmod alone changes the entry.
        // Times are not recorded: a file rewritten with the same bytes compares equal.
        std::string d = std::to_string(st.st_mode);
        // Links are tested first because is_regular_file() follows them: a link to a file would
        // otherwise be recorded by its target's bytes.
        if (e.is_symlink()) {
            d += " -> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream s;
            s << f.rdbuf();
            d += " " + s.str();
        }
        // Keys are sorted relative paths, so the order in which the directory is walked cannot
        // make two snapshots differ.
        v[fs::relative(e.path(), raiz).string()] = d;
    }
    return v;
}

TEST(Opciones, AyudaYVersionSeImprimenSinTocarLaCarpetaDelUsuario) {
    struct Caso {
        QStringList args;
        std::string salida;
    };
    const std::string ayuda = tarvelinco::opciones::ayuda();
    const std::string version = std::string("Tarve Linco ") + TARVELINCO_VERSION + "\n";
    // The first option that asks for an answer decides: in --reinicio -v --help, -v comes before
    // --help, so the version is expected. Other arguments, such as --bandeja or -platform
    // offscreen, are passed over.
    const Caso casos[] = {
        {{"--help"}, ayuda},
        {{"-h"}, ayuda},
        {{"--version"}, version},
        {{"-v"}, version},
        {{"--bandeja", "--help"}, ayuda},
        {{"--reinicio", "-v", "--help"}, version},
        {{"-platform", "offscreen", "--version"}, version},
    };
    for (const auto& c : casos) {
        const std::string nombre = c.args.join(' ').toStdString();
        // A new Entorno for each case, so what one run leaves behind cannot enter the next one's
        // first snapshot.
        Entorno e;
        const auto antes = foto(e.raiz());
        QProcess p;
        p.start(QString(TARVELINCO_PROGRAMA), c.args);
        const bool termino = p.waitForFinished(30000);
        // After 30 s the run is killed and waited for again, so that it has ended before its
        // output and the second snapshot are read.
        if (!termino) {
            p.kill();
            p.waitForFinished();
        }
        EXPECT_TRUE(termino) << nombre;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << nombre;
        EXPECT_EQ(p.exitCode(), 0) << nombre;
        EXPECT_EQ(p.readAllStandardOutput().toStdString(), c.salida) << nombre;
        EXPECT_EQ(p.readAllStandardError().toStdString(), "") << nombre;
        EXPECT_EQ(foto(e.raiz()), antes) << nombre;
    }
}

TEST(Opciones, LaAyudaNombraLasOpcionesDelUsuarioYNoLaDelPrograma) {
    const std::string ayuda = tarvelinco::opciones::ayuda();
    for (const char* opcion : {"--bandeja", "--help", "-h", "--version", "-v"})
        EXPECT_NE(ayuda.find(opcion), std::string::npos) << opcion;
    EXPECT_EQ(ayuda.find("--reinicio"), std::string::npos);
}

// What a start takes from its own arguments: whole, exact arguments anywhere in the line, with
// Qt's own among them.
TEST(Opciones, ElPedidoDeUnArranqueLeeSoloSusArgumentosEnteros) {
    struct Caso {
        std::vector<std::string_view> args;
        bool en_bandeja, reinicio;
    };
    // The last case holds near misses only: other capitals, an added =1 or 2, one dash or none.
    // Each must leave both flags false.
    const Caso casos[] = {
        {{}, false, false},
        {{"--bandeja"}, true, false},
        {{"--reinicio"}, false, true},
        {{"-platform", "offscreen", "--reinicio", "-style", "fusion", "--bandeja"}, true, true},
        {{"--BANDEJA", "--bandeja=1", "-bandeja", "bandeja", "--reinicio2", "--Reinicio"}, false, false},
    };
    for (const Caso& c : casos) {
        const auto p = tarvelinco::opciones::pedido(c.args);
        // The last argument labels a failure; back() on the empty list would be undefined, hence
        // the check.
        EXPECT_EQ(p.en_bandeja, c.en_bandeja) << (c.args.empty() ? "(nada)" : c.args.back());
        EXPECT_EQ(p.reinicio, c.reinicio) << (c.args.empty() ? "(nada)" : c.args.back());
    }
}

TEST(Opciones, SoloLasOpcionesEnterasYExactasContestan) {
    using tarvelinco::opciones::respuesta;
    // --bandeja is a valid option but asks for no answer, so it gives nullopt like the misspelt
    // ones.
    for (const std::vector<std::string_view>& args : std::vector<std::vector<std::string_view>>{
             {}, {"--bandeja"}, {"--HELP"}, {"-help"}, {"--helpx"}, {"-V"}, {"--ver"}})
        EXPECT_EQ(respuesta(args), std::nullopt) << (args.empty() ? "(nada)" : args[0]);
}

}  // namespace
