/*
 * Runs the autostart code against a fresh Entorno per case and checks the desktop entry it leaves
 * on disk. Each test asks aa::archivo() for the entry's path, calls aa::asegurar() with a program
 * path and an install prefix, then reads the file back as text and compares single lines of it.
 * The Entorno has to exist before aa::archivo() is called, because the expected path lies under
 * its config folder. Between them the tests cover when an entry is written, how the path is
 * escaped, and that an unchanged entry is left untouched.
 */
#include "plataforma/qt/autoarranque.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <sstream>

#include "ui/arranque_entorno.h"
#include "ui/control/opciones.h"

namespace fs = std::filesystem;
namespace aa = tarvelinco::autoarranque;
using tarvelinco::opciones::BANDEJA;
using tarvelinco::prueba::Entorno;

namespace {

std::string leer(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The line of `clave` in the entry, key included; empty when there is none.
std::string linea(const std::string& contenido, const std::string& clave) {
    // The leading newline ties the key to the start of a line, so "Exec" does not match inside
    // "TryExec=". A key on the very first line is therefore not found; in an entry that line is
    // the group header.
    const auto i = contenido.find("\n" + clave + "=");
    if (i == std::string::npos) return {};
    // The search starts past the newline that was just matched. If the last line has no newline,
    // fin is npos and the length stays huge, so substr stops at the end of the text.
    const auto fin = contenido.find('\n', i + 1);
    return contenido.substr(i + 1, fin - i - 1);
}

std::string linea_exec(const std::string& contenido) { return linea(contenido, "Exec"); }

TEST(Autoarranque, SoloElProgramaInstaladoSeRegistra) {
    struct Caso {
        const char* nombre;
        bool compilado;
        fs::path programa;
        std::optional<std::string> antes;  // the entry already there
        std::optional<std::string> exec;   // the Exec line afterwards; nothing: no file
    };
    const fs::path prefijo = "/opt/tl";
    // The prefix has to match whole path components: "/opt/tlx/bin/tarvelinco" begins with the
    // letters of "/opt/tl" but is outside it. The last two cases differ only in the program's
    // place: outside the prefix an existing entry is kept, inside it is replaced.
    const Caso casos[] = {
        {"instalado", true, "/opt/tl/bin/tarvelinco", std::nullopt,
         "Exec=\"/opt/tl/bin/tarvelinco\" --bandeja"},
        {"de desarrollo", false, "/opt/tl/bin/tarvelinco", std::nullopt, std::nullopt},
        {"fuera del prefijo", true, "/home/u/Documentos/tarvelinco", std::nullopt, std::nullopt},
        {"prefijo solo por letras", true, "/opt/tlx/bin/tarvelinco", std::nullopt, std::nullopt},
        {"fuera y con entrada ajena", true, "/home/u/tarvelinco", "[Desktop Entry]\nExec=ajeno\n",
         "Exec=ajeno"},
        {"entrada distinta", true, "/opt/tl/bin/tarvelinco", "[Desktop Entry]\nExec=viejo\n",
         "Exec=\"/opt/tl/bin/tarvelinco\" --bandeja"},
    };
    for (const auto& c : casos) {
        // A new environment per case, or the entry written by the first case would still be there
        // when the second expects no file.
        Entorno e;
        const fs::path archivo = aa::archivo();
        ASSERT_EQ(archivo, e.config() / "autostart" / "Tarvelinco.desktop");
        if (c.antes) {
            fs::create_directories(archivo.parent_path());
            // The temporary stream closes at the end of this statement, so the old entry is on
            // disk before asegurar looks at it.
            std::ofstream(archivo) << *c.antes;
        }
        aa::asegurar(c.compilado, c.programa, prefijo, archivo, BANDEJA);
        if (c.exec)
            EXPECT_EQ(linea_exec(leer(archivo)), *c.exec) << c.nombre;
        else
            EXPECT_FALSE(fs::exists(archivo)) << c.nombre;
        EXPECT_FALSE(fs::exists(archivo.parent_path() / "Tarvelinco.tmp")) << c.nombre;
    }
}

// Exec quotes the path as an argument; TryExec, which the session checks before it starts the
// entry (so a removed program is skipped), holds it as a plain string value.
TEST(Autoarranque, RutaConEspaciosYSignosQueLaLineaExecCitaYTryExecNombra) {
    struct Caso {
        fs::path programa;
        std::string exec;
        std::string tryexec;
    };
    // Exec is escaped twice, first as a quoted argument and then as a string value: a quote
    // becomes \" and then \\", one backslash becomes two and then four, and % is doubled. TryExec
    // gets only the second step, so its backslash is merely doubled.
    const Caso casos[] = {
        {"/opt/Tarve Linco/bin/tarvelinco", "Exec=\"/opt/Tarve Linco/bin/tarvelinco\" --bandeja",
         "TryExec=/opt/Tarve Linco/bin/tarvelinco"},
        {"/opt/a \"b\" $c `d` 50%/e\\f",
         "Exec=\"/opt/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` 50%%/e\\\\\\\\f\" --bandeja",
         "TryExec=/opt/a \"b\" $c `d` 50%/e\\\\f"},
    };
    for (const auto& c : casos) {
        Entorno e;
        aa::asegurar(true, c.programa, "/opt", aa::archivo(), BANDEJA);
        const std::string texto = leer(aa::archivo());
        EXPECT_EQ(linea_exec(texto), c.exec);
        EXPECT_EQ(linea(texto, "TryExec"), c.tryexec);
    }
    // A path that holds a line break, or a byte such as 0xff that is never valid in UTF-8, yields
    // no argument at all.
    EXPECT_EQ(aa::argumento("/opt/linea\nnueva"), std::nullopt);
    EXPECT_EQ(aa::argumento(std::string("/opt/\xff")), std::nullopt);
}

TEST(Autoarranque, LaEntradaPasaElValidadorDeEscritorio) {
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    Entorno e;
    aa::asegurar(true, "/opt/a \"b\" $c `d` 50%/e\\f g", "/opt", aa::archivo(), BANDEJA);
    QProcess validar;
    validar.start("desktop-file-validate", {QString::fromStdString(aa::archivo().string())});
    // False if the validator fails to start or runs past ten seconds; the exit code means
    // something only after it has finished.
    ASSERT_TRUE(validar.waitForFinished(10000));
    EXPECT_EQ(validar.exitCode(), 0) << validar.readAll().toStdString();
}

TEST(Autoarranque, LaMismaEntradaNoSeVuelveAEscribir) {
    Entorno e;
    const fs::path archivo = aa::archivo();
    aa::asegurar(true, "/opt/tl/bin/tarvelinco", "/opt/tl/", archivo, BANDEJA);
    ASSERT_TRUE(fs::exists(archivo));
    // Backdated by two days, so that a rewrite would show as a clearly newer time however quickly
    // the second call follows.
    const auto antigua = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(archivo, antigua);

    aa::asegurar(true, "/opt/tl/bin/tarvelinco", "/opt/tl/", archivo, BANDEJA);
    EXPECT_EQ(fs::last_write_time(archivo), antigua);
}

}  // namespace
