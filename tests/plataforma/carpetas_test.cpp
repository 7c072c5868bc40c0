/*
 * Checks how the folder lookups turn environment variables, the user-dirs.dirs file and the
 * account's home into paths. Each test runs in a fixture with a temporary home, so most expected
 * paths are built from _casa. A test sets variables with poner, writes the documents setting with
 * user_dirs, then calls the lookups and compares. The environment belongs to the whole process, so
 * these tests must not share it with other threads that read or change it.
 */
#include "plataforma/carpetas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "constantes.h"
#include "core/errores.h"

namespace fs = std::filesystem;
namespace c = tarvelinco::carpetas;
namespace k = tarvelinco::constantes;

namespace {

// Points HOME at a fresh temporary folder and clears the other variables; puts everything
// back afterwards.
class Carpetas : public ::testing::Test {
protected:
    // Only the variables listed here are saved and restored, so one that a new test sets must be
    // added or it leaks into later tests.
    static constexpr const char* VARIABLES[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                                "TARVELINCO_DATOS"};

    void SetUp() override {
        for (const char* v : VARIABLES) {
            const char* valor = std::getenv(v);
            // The value is copied before unsetenv, which may invalidate getenv's pointer; nullopt
            // keeps "not set" apart from "set but empty".
            _guardadas[v] = valor ? std::optional<std::string>(valor) : std::nullopt;
            unsetenv(v);
        }
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char plantilla[] = "/tmp/carpetas_test_XXXXXX";
        ASSERT_NE(mkdtemp(plantilla), nullptr);
        _casa = plantilla;
        poner("HOME", _casa.string());
    }

    void TearDown() override {
        // With an error code remove_all reports failure without throwing, so the variables below
        // are still restored.
        std::error_code ec;
        fs::remove_all(_casa, ec);
        for (const auto& [v, valor] : _guardadas) {
            if (valor)
                setenv(v.c_str(), valor->c_str(), 1);
            else
                unsetenv(v.c_str());
        }
    }

    static void poner(const char* v, const std::string& valor) { setenv(v, valor.c_str(), 1); }

    // Each call replaces the whole file, and the temporary stream closes it before the next lookup
    // reads it.
    void user_dirs(const std::string& contenido, const fs::path& config) {
        fs::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << contenido;
    }

    fs::path _casa;
    std::map<std::string, std::optional<std::string>> _guardadas;
};

}  // namespace

TEST_F(Carpetas, DefaultsUnderHome) {
    EXPECT_EQ(c::datos_usuario(), _casa / ".local/share");
    EXPECT_EQ(c::configuracion_usuario(), _casa / ".config");
    EXPECT_EQ(c::documentos(), _casa / "Documents");
    EXPECT_EQ(k::carpeta_datos(), _casa / ".local/share/Tarvelinco");
    EXPECT_EQ(k::carpeta_respaldos(), _casa / "Documents/Tarvelinco/Respaldos");
    EXPECT_FALSE(fs::exists(_casa / ".local")) << "a lookup must create nothing";
}

TEST_F(Carpetas, XdgBaseVariablesCountOnlyWhenAbsolute) {
    poner("XDG_DATA_HOME", "/srv/datos");
    poner("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(k::carpeta_datos(), fs::path("/srv/datos/Tarvelinco"));
    EXPECT_EQ(c::configuracion_usuario(), fs::path("/srv/config"));
    // An empty value and a relative one both fall back to the default under HOME.
    for (const char* ignorado : {"", "relativa/datos"}) {
        poner("XDG_DATA_HOME", ignorado);
        EXPECT_EQ(k::carpeta_datos(), _casa / ".local/share/Tarvelinco") << ignorado;
    }
}

TEST_F(Carpetas, DocumentsFromUserDirsFile) {
    const fs::path config = _casa / "cfg";
    poner("XDG_CONFIG_HOME", config.string());
    user_dirs(
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Música\"\n",
        config);
    EXPECT_EQ(c::documentos(), _casa / "Documentos");
    EXPECT_EQ(k::carpeta_respaldos(), _casa / "Documentos/Tarvelinco/Respaldos");

    // Absolute paths, escaped quotes and the last valid line count; a relative value or a
    // line without its closing quote is passed over.
    user_dirs(
        "XDG_DOCUMENTS_DIR=\"/datos/Mis \\\"docs\\\"\"\n"
        "XDG_DOCUMENTS_DIR=\"relativa\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/sin cierre\n"
        "XDG_DOCUMENTS_DIRX=\"/otra\"\n",
        config);
    // Only the first line qualifies: the others are relative, unclosed, or carry a longer name
    // that merely begins the same.
    EXPECT_EQ(c::documentos(), fs::path("/datos/Mis \"docs\""));

    // $HOME is expanded only as a whole name, so $HOMEX leaves no usable value and the default
    // returns.
    user_dirs("XDG_DOCUMENTS_DIR=\"$HOMEX/d\"\n", config);
    EXPECT_EQ(c::documentos(), _casa / "Documents");
    // Spaces around the name and the equals sign, a missing final newline and a bare $HOME are all
    // accepted.
    user_dirs("  XDG_DOCUMENTS_DIR = \"$HOME\"", config);
    EXPECT_EQ(c::documentos(), _casa);
    // Extra slashes after $HOME stay inside the home folder, never at the root.
    for (const char* valor : {"$HOME//Documentos", "$HOME///Documentos"}) {
        // Joining a path with "/Documentos" would discard the home part, so the additional slashes
        // have to go first.
        user_dirs(std::string("XDG_DOCUMENTS_DIR=\"") + valor + "\"\n", config);
        EXPECT_EQ(c::documentos(), _casa / "Documentos") << valor;
    }
}

TEST_F(Carpetas, UnreadableUserDirsFallsBackToHomeDocuments) {
    // A folder where the file should be cannot be read as a file.
    fs::create_directories(_casa / ".config/user-dirs.dirs");
    EXPECT_EQ(c::documentos(), _casa / "Documents");
    // Each call reads anew: a file written later is seen at once.
    fs::remove(_casa / ".config/user-dirs.dirs");
    user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", _casa / ".config");
    EXPECT_EQ(c::documentos(), _casa / "Docs");
}

TEST_F(Carpetas, DevelopmentOverrideOnlyOutsideReleaseBuilds) {
    static_assert(!k::COMPILADO, "the tests run on a development build");
    poner("TARVELINCO_DATOS", "/tmp/datos de prueba");
    EXPECT_EQ(k::carpeta_datos(), fs::path("/tmp/datos de prueba"));
    // Under the override the backups sit directly inside that folder, not under Documents.
    EXPECT_EQ(k::carpeta_respaldos(), fs::path("/tmp/datos de prueba/Respaldos"));
    // Passing true ignores the override even though it is still set.
    EXPECT_EQ(k::carpeta_datos(true), _casa / ".local/share/Tarvelinco");
    EXPECT_EQ(k::carpeta_respaldos(true), _casa / "Documents/Tarvelinco/Respaldos");
    poner("TARVELINCO_DATOS", "relativa");
    // Unlike the XDG variables, the override is taken even when relative; only an empty one counts
    // as unset.
    EXPECT_EQ(k::carpeta_datos(), fs::path("relativa"));
    poner("TARVELINCO_DATOS", "");
    EXPECT_EQ(k::carpeta_datos(), _casa / ".local/share/Tarvelinco");
    EXPECT_EQ(k::carpeta_respaldos(), _casa / "Documents/Tarvelinco/Respaldos");
}

TEST_F(Carpetas, WithoutHomeTheAccountEntryIsUsed) {
    unsetenv("HOME");
    // The account's home depends on the machine, so the test checks that it is absolute and builds
    // the expected path from it.
    const fs::path casa = c::personal();
    EXPECT_TRUE(casa.is_absolute());
    EXPECT_EQ(k::carpeta_datos(), casa / ".local/share/Tarvelinco");
}
