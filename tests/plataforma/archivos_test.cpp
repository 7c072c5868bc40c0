#include "plataforma/archivos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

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

// A file the user chose is written in place, owner-only: created 0600, and an existing file of
// this user's own replaced whole and narrowed to 0600.
TEST(Archivos, ElExportadoSeEscribeSoloParaElUsuario) {
    const fs::path dir = carpeta_temporal();
    const fs::path nuevo = dir / "copia.pdf";
    archivos::escribir_exportado(nuevo, Bytes{1, 2, 3});
    struct stat st {};
    ASSERT_EQ(::lstat(nuevo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(archivos::leer(nuevo), (Bytes{1, 2, 3}));

    const fs::path viejo = dir / "viejo.pdf";
    std::ofstream(viejo) << "un archivo anterior, más largo";
    ASSERT_EQ(::chmod(viejo.c_str(), 0644), 0);
    archivos::escribir_exportado(viejo, Bytes{4, 5});
    ASSERT_EQ(::lstat(viejo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(archivos::leer(viejo), (Bytes{4, 5}));
    fs::remove_all(dir);
}

// Only a plain file of this user's own is written: a link (dangling or not) is never followed,
// a FIFO is refused at once (without O_NONBLOCK the open waits for a reader for ever), and
// another user's file keeps its mode and its content.
TEST(Archivos, ElExportadoSoloEsUnArchivoPropioYNuncaAtraviesaUnEnlace) {
    const fs::path dir = carpeta_temporal();
    const fs::path otro = dir / "otro.txt";
    std::ofstream(otro) << "intacto";
    fs::create_symlink(dir / "creado-por-el-enlace", dir / "colgante.pdf");
    fs::create_symlink(otro, dir / "enlace.pdf");
    ASSERT_EQ(::mkfifo((dir / "tubo.pdf").c_str(), 0600), 0);
    const fs::path ajeno = dir / "ajeno.pdf";
    std::ofstream(ajeno) << "de otro";
    fs::permissions(ajeno, fs::perms(0666));
    const bool hay_ajeno = ::chown(ajeno.c_str(), 4242, 4242) == 0;  // only root can give it away

    for (const char* nombre : {"colgante.pdf", "enlace.pdf", "tubo.pdf", "ajeno.pdf"}) {
        if (std::string(nombre) == "ajeno.pdf" && !hay_ajeno) continue;
        EXPECT_THROW(archivos::escribir_exportado(dir / nombre, Bytes{'%', 'P', 'D', 'F'}), std::system_error)
            << nombre;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "creado-por-el-enlace")));
    EXPECT_TRUE(fs::is_symlink(dir / "colgante.pdf"));
    std::ifstream f(otro);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "intacto");
    EXPECT_TRUE(fs::is_fifo(dir / "tubo.pdf"));
    if (hay_ajeno) {
        struct stat st {};
        ASSERT_EQ(::stat(ajeno.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u) << "another user's file keeps its mode";
        EXPECT_EQ(st.st_uid, 4242u);
        EXPECT_EQ(st.st_size, 7) << "and its content";
    }
    fs::remove_all(dir);
}
