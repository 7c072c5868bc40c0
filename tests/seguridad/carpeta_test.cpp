/*
 * Checks that asegurar_carpeta_privada creates a folder with mode 0700 or brings an existing one
 * back to it, and throws CarpetaAjena when the path holds a file, a symbolic link or another
 * user's folder. The refusal tests also read the mode afterwards, to show that what stood there
 * was left as it was.
 */
#include "seguridad/carpeta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "seguridad/ayuda.h"

using tarvelinco::carpeta::asegurar_carpeta_privada;
namespace fs = std::filesystem;

namespace {

unsigned modo(const fs::path& p) {
    struct stat st {};
    // lstat describes a link itself, not its target. The mask below drops the file type and keeps
    // the permission bits.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

struct CarpetaPrivada : ::testing::Test {
    prueba::CarpetaTemporal tmp;
};

}  // namespace

TEST_F(CarpetaPrivada, CreatesParentsAndLaterFilesArePrivate) {
    const fs::path datos = tmp.ruta / "share" / "Tarvelinco";
    asegurar_carpeta_privada(datos);
    ASSERT_TRUE(fs::is_directory(datos));
    EXPECT_EQ(modo(datos), 0700u);
    // Neither creation names a mode, and a parent's 0700 is not inherited, so 0600 and 0700 depend
    // on a umask that strips the group and other bits.
    std::ofstream(datos / "auditoria.log") << "inicio\n";
    fs::create_directory(datos / "tickets");
    EXPECT_EQ(modo(datos / "auditoria.log"), 0600u);
    EXPECT_EQ(modo(datos / "tickets"), 0700u);
}

TEST_F(CarpetaPrivada, ExistingFolderIsMadePrivateAgain) {
    const fs::path datos = tmp.ruta / "datos";
    fs::create_directory(datos);
    ::chmod(datos.c_str(), 0755);
    asegurar_carpeta_privada(datos);
    EXPECT_EQ(modo(datos), 0700u);
    ::chmod(datos.c_str(), 0777);
    asegurar_carpeta_privada(datos);
    EXPECT_EQ(modo(datos), 0700u);
}

// A file, a link or another user's folder in its place is never used, and told apart from a
// folder that cannot be made.
TEST_F(CarpetaPrivada, AFileInItsPlaceIsRefused) {
    const fs::path archivo = tmp.ruta / "datos";
    std::ofstream(archivo) << "x";
    ::chmod(archivo.c_str(), 0644);
    EXPECT_THROW(asegurar_carpeta_privada(archivo), tarvelinco::carpeta::CarpetaAjena);
    EXPECT_EQ(modo(archivo), 0644u);
}

TEST_F(CarpetaPrivada, SymbolicLinkIsRefused) {
    const fs::path real = tmp.ruta / "real";
    fs::create_directory(real);
    ::chmod(real.c_str(), 0755);
    const fs::path enlace = tmp.ruta / "enlace";
    fs::create_directory_symlink(real, enlace);
    EXPECT_THROW(asegurar_carpeta_privada(enlace), tarvelinco::carpeta::CarpetaAjena);
    // chmod follows links, so a mode change made through the link would show up here on its
    // target.
    EXPECT_EQ(modo(real), 0755u);
}

TEST_F(CarpetaPrivada, FolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    const fs::path ajena = tmp.ruta / "ajena";
    fs::create_directory(ajena);
    ::chmod(ajena.c_str(), 0755);
    ASSERT_EQ(::chown(ajena.c_str(), 12345, 12345), 0);
    // Root could change this folder's mode, so the refusal has to come from a look at its owner.
    // Catching by hand gives access to the error code.
    try {
        asegurar_carpeta_privada(ajena);
        FAIL() << "no error";
    } catch (const tarvelinco::carpeta::CarpetaAjena& e) {
        EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
    }
    EXPECT_EQ(modo(ajena), 0755u);
}
