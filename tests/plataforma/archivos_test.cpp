#include "plataforma/archivos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tarvelinco;

namespace {
fs::path carpeta_temporal() {
    char plantilla[] = "/tmp/tl_archivosXXXXXX";
    return fs::path(mkdtemp(plantilla));
}
}  // namespace

TEST(Archivos, ReplacesTargetAndLeavesNoTemporary) {
    const fs::path dir = carpeta_temporal();
    const fs::path destino = dir / "llave.dat";
    EXPECT_EQ(archivos::hermano(destino), dir / "llave.tmp");
    archivos::escribir_atomico(destino, Bytes{1, 2, 3});
    archivos::escribir_atomico(destino, Bytes{4, 5});
    EXPECT_EQ(archivos::leer(destino), (Bytes{4, 5}));
    EXPECT_FALSE(fs::exists(dir / "llave.tmp"));
    fs::remove_all(dir);
}

TEST(Archivos, FailedWriteKeepsTheOldFile) {
    const fs::path dir = carpeta_temporal();
    const fs::path destino = dir / "a.tlk";
    archivos::escribir_atomico(destino, Bytes{9});
    // A temporary in a folder that does not exist cannot be created.
    EXPECT_THROW(archivos::escribir_atomico(destino, Bytes{1}, dir / "no" / "a.tmp"), std::system_error);
    EXPECT_EQ(archivos::leer(destino), Bytes{9});
    fs::remove_all(dir);
}

TEST(Archivos, ReadRefusesMissingAndOversizedFiles) {
    const fs::path dir = carpeta_temporal();
    try {
        archivos::leer(dir / "nada");
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    archivos::escribir_atomico(dir / "x.bin", Bytes(10, 7));
    EXPECT_THROW(archivos::leer(dir / "x.bin", 9), ErrorValor);
    EXPECT_EQ(archivos::leer(dir / "x.bin", 10).size(), 10u);
    fs::remove_all(dir);
}

TEST(Archivos, NothingAtTheTemporaryNameReachesTheTarget) {
    const fs::path dir = carpeta_temporal();
    const fs::path destino = dir / "llave.dat";
    const fs::path ajeno = dir / "ajeno";
    archivos::escribir_atomico(ajeno, Bytes{7, 7});
    // A stale temporary readable by everyone, then a link to another file.
    archivos::escribir_atomico(dir / "viejo", Bytes{1});
    fs::rename(dir / "viejo", dir / "llave.tmp");
    ASSERT_EQ(::chmod((dir / "llave.tmp").c_str(), 0644), 0);
    archivos::escribir_atomico(destino, Bytes{1, 2, 3});
    struct stat st {};
    ASSERT_EQ(::lstat(destino.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    fs::create_symlink(ajeno, dir / "llave.tmp");
    archivos::escribir_atomico(destino, Bytes{4, 5});
    ASSERT_EQ(::lstat(destino.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(archivos::leer(destino), (Bytes{4, 5}));
    EXPECT_EQ(archivos::leer(ajeno), (Bytes{7, 7}));  // the link's target is untouched

    // A folder at that name is not removed; the write fails and the target stays.
    fs::create_directories(dir / "llave.tmp" / "dentro");
    EXPECT_THROW(archivos::escribir_atomico(destino, Bytes{6}), std::system_error);
    EXPECT_EQ(archivos::leer(destino), (Bytes{4, 5}));
    EXPECT_TRUE(fs::exists(dir / "llave.tmp" / "dentro"));
    fs::remove_all(dir);
}
