#include "plataforma/protector_local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "plataforma/archivos.h"
#include "plataforma/llavero.h"
#include "seguridad/ayuda.h"

using namespace tarvelinco;
using namespace tarvelinco::cifrado;
using protector_local::ProtectorLocal;
using prueba::motivo_al_cargar;
namespace fs = std::filesystem;

namespace {

struct ProtectorLocalTest : ::testing::Test {
    prueba::EntornoTemporal entorno;
    fs::path datos = entorno.ruta / "datos";
    fs::path llave_dat = datos / "llave.dat";
    fs::path llave_usuario = entorno.ruta / "config" / "Tarvelinco" / "protector.key";

    // No session bus, as under ssh or cron, or in a bare window manager: the key file.
    void SetUp() override {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", entorno.ruta.c_str(), 1);
        fs::create_directories(datos);
    }
};

unsigned modo(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A protector whose wrap fails, as a platform failure would.
struct ProtectorRoto : Protector {
    Bytes proteger(const Bytes&) const override { throw std::runtime_error("sin servicio"); }
    Bytes desproteger(const Bytes& b) const override { return b; }
};

}  // namespace

TEST_F(ProtectorLocalTest, SaveAndLoadTheMasterKey) {
    const ProtectorLocal p;
    EXPECT_EQ(p.ruta_llave(), llave_usuario);
    const Bytes primera = nueva_maestra();
    guardar_maestra(llave_dat, primera, p);
    EXPECT_EQ(cargar_maestra(llave_dat, p), primera);
    // The file holds the wrapped key, never the key itself.
    const Bytes guardado = archivos::leer(llave_dat);
    EXPECT_EQ(std::search(guardado.begin(), guardado.end(), primera.begin(), primera.end()), guardado.end());

    const Bytes segunda = nueva_maestra();
    guardar_maestra(llave_dat, segunda, ProtectorLocal());
    EXPECT_EQ(cargar_maestra(llave_dat, p), segunda);
    EXPECT_FALSE(fs::exists(datos / "llave.tmp"));
    EXPECT_EQ(std::distance(fs::directory_iterator(datos), fs::directory_iterator()), 1);
}

TEST_F(ProtectorLocalTest, UserKeyIsPrivateAndMadeOnce) {
    const ProtectorLocal p;
    EXPECT_FALSE(fs::exists(llave_usuario));
    guardar_maestra(llave_dat, nueva_maestra(), p);
    ASSERT_TRUE(fs::exists(llave_usuario));
    EXPECT_EQ(fs::file_size(llave_usuario), 32u);
    EXPECT_EQ(modo(llave_usuario), 0600u);
    EXPECT_EQ(modo(llave_usuario.parent_path()), 0700u);
    const Bytes usuario = archivos::leer(llave_usuario);
    guardar_maestra(llave_dat, nueva_maestra(), p);
    EXPECT_EQ(archivos::leer(llave_usuario), usuario);
}

TEST_F(ProtectorLocalTest, HomeConfigWhenXdgIsUnset) {
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ProtectorLocal().ruta_llave(),
              entorno.ruta / "home" / ".config" / "Tarvelinco" / "protector.key");
}

TEST_F(ProtectorLocalTest, WhatCannotBeUnwrappedIsDpapi) {
    const ProtectorLocal p;
    guardar_maestra(llave_dat, nueva_maestra(), p);
    const Bytes bueno = archivos::leer(llave_dat);
    const fs::path malo = datos / "malo.dat";
    auto con = [&](const Bytes& contenido) {
        archivos::escribir_atomico(malo, contenido);
        return motivo_al_cargar(malo, p);
    };
    EXPECT_EQ(con({}), "DPAPI");
    EXPECT_EQ(con(Bytes(bueno.begin(), bueno.end() - 1)), "DPAPI");
    for (std::size_t i : {std::size_t{0}, std::size_t{10}, bueno.size() - 1}) {
        Bytes alterado = bueno;
        alterado[i] ^= 0x40;
        EXPECT_EQ(con(alterado), "DPAPI") << i;
    }
    EXPECT_EQ(con(Bytes(1 << 20, 'x')), "DPAPI");  // far too large to be a wrapped key

    const Bytes otra = prueba::de_texto("otra entropia de 27 bytes..");
    EXPECT_EQ(motivo_al_cargar(llave_dat, ProtectorLocal(otra)), "DPAPI");
    // Another user's key file does not open it.
    entorno.otro_usuario("otro_usuario");
    ProtectorLocal().proteger(Bytes(32, 3));
    EXPECT_EQ(motivo_al_cargar(llave_dat, ProtectorLocal()), "DPAPI");
}

TEST_F(ProtectorLocalTest, LostOrDamagedUserKey) {
    const ProtectorLocal p;
    guardar_maestra(llave_dat, nueva_maestra(), p);
    archivos::escribir_atomico(llave_usuario, Bytes(31, 1));
    EXPECT_EQ(motivo_al_cargar(llave_dat, p), "DPAPI");
    // A damaged user key is reported on wrapping too, never silently replaced.
    EXPECT_THROW(p.proteger(Bytes(32, 2)), std::system_error);
    EXPECT_EQ(fs::file_size(llave_usuario), 31u);
}

// Without a keyring on the bus and without a key file, the key may be kept by a keyring this
// session cannot reach: the data are not called lost, and no new user key is made.
TEST_F(ProtectorLocalTest, NoKeyFileAndNoKeyringIsNotLostData) {
    const ProtectorLocal p;
    guardar_maestra(llave_dat, nueva_maestra(), p);
    EXPECT_EQ(p.ultimo_uso(), protector_local::Uso::creada_en_archivo);
    fs::remove(llave_usuario);
    EXPECT_THROW(cargar_maestra(llave_dat, p), llavero::NoDisponible);
    EXPECT_EQ(p.ultimo_uso(), std::nullopt);
    EXPECT_FALSE(fs::exists(llave_usuario));
    // Unwrapping with another user's folder never makes a user key there either.
    entorno.otro_usuario("otro_usuario");
    EXPECT_THROW(cargar_maestra(llave_dat, ProtectorLocal()), llavero::NoDisponible);
    EXPECT_FALSE(fs::exists(entorno.ruta / "otro_usuario"));
}

// A bus that cannot be reached, or one GLib would have to launch, is no bus: nothing waits.
TEST_F(ProtectorLocalTest, NoBusIsNeverLaunchedOrWaitedFor) {
    for (const char* direccion : {"autolaunch:", "unix:path=/nonexistent/bus", "disparate"}) {
        SCOPED_TRACE(direccion);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", direccion, 1);
        EXPECT_FALSE(llavero::hay_servicio());
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A file where the session bus's socket would be is no bus.
    archivos::escribir_atomico(entorno.ruta / "bus", Bytes{1});
    EXPECT_FALSE(llavero::hay_servicio());
    guardar_maestra(llave_dat, nueva_maestra(), ProtectorLocal());
    EXPECT_TRUE(fs::exists(llave_usuario));
}

TEST_F(ProtectorLocalTest, MissingKeyFileIsNotFound) {
    try {
        cargar_maestra(datos / "llave.dat", ProtectorLocal());
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(ProtectorLocalTest, FailedWrapWritesNothing) {
    const Bytes anterior = nueva_maestra();
    guardar_maestra(llave_dat, anterior, ProtectorLocal());
    EXPECT_THROW(guardar_maestra(llave_dat, nueva_maestra(), ProtectorRoto()), std::runtime_error);
    EXPECT_EQ(cargar_maestra(llave_dat, ProtectorLocal()), anterior);
    EXPECT_FALSE(fs::exists(datos / "llave.tmp"));
}

TEST_F(ProtectorLocalTest, UserKeyIsReadOnlyAsAPrivateFileOfThisUser) {
    const ProtectorLocal p;
    const Bytes maestra = nueva_maestra();
    guardar_maestra(llave_dat, maestra, p);
    const Bytes usuario = archivos::leer(llave_usuario);
    const fs::path copia = entorno.ruta / "copia.key";
    archivos::escribir_atomico(copia, usuario);
    struct Caso {
        const char* nombre;
        std::function<void()> alterar;
        bool solo_root;
    };
    const std::vector<Caso> casos = {
        {"enlace a la misma llave",
         [&] {
             fs::remove(llave_usuario);
             fs::create_symlink(copia, llave_usuario);
         },
         false},
        {"legible por el grupo", [&] { ::chmod(llave_usuario.c_str(), 0640); }, false},
        {"legible por todos", [&] { ::chmod(llave_usuario.c_str(), 0604); }, false},
        {"de otro usuario", [&] { EXPECT_EQ(::chown(llave_usuario.c_str(), 65534, 65534), 0); }, true},
        {"carpeta de otro usuario",
         [&] { EXPECT_EQ(::chown(llave_usuario.parent_path().c_str(), 65534, 65534), 0); }, true},
    };
    for (const auto& caso : casos) {
        if (caso.solo_root && ::geteuid() != 0) continue;
        SCOPED_TRACE(caso.nombre);
        caso.alterar();
        EXPECT_EQ(motivo_al_cargar(llave_dat, p), "DPAPI");
        // Nor is a new key made over it on wrapping.
        EXPECT_THROW(p.proteger(Bytes(32, 2)), std::system_error);
        // Put back as it was made: it opens again.
        fs::remove(llave_usuario);
        ::chown(llave_usuario.parent_path().c_str(), ::geteuid(), ::getegid());
        archivos::escribir_atomico(llave_usuario, usuario);
        EXPECT_EQ(cargar_maestra(llave_dat, p), maestra);
    }
    // The folder is made private again whenever the key is read.
    ASSERT_EQ(::chmod(llave_usuario.parent_path().c_str(), 0755), 0);
    EXPECT_EQ(cargar_maestra(llave_dat, p), maestra);
    EXPECT_EQ(modo(llave_usuario.parent_path()), 0700u);
}
