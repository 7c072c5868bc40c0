// The user key when the session's keyring or its bus misbehaves: a collection loaded locked from
// disk, a keyring or a bus that stopped answering, and a Secret Service the bus lists but that
// fails to start or never answers. Run by con_llavero.sh, each case in a CTest entry of its own
// (the keyring does not come back as it was).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plataforma/archivos.h"
#include "plataforma/llavero.h"
#include "plataforma/llavero/llavero_prueba.h"
#include "plataforma/protector_local.h"
#include "seguridad/ayuda.h"

using namespace tarvelinco;
using namespace tarvelinco::cifrado;
using protector_local::ProtectorLocal;
using protector_local::Uso;
namespace fs = std::filesystem;
using namespace prueba_llavero;

namespace {

const Bytes ENTROPIA(_ENTROPIA_DPAPI.begin(), _ENTROPIA_DPAPI.end());

struct Caida : ::testing::Test {
    prueba::EntornoTemporal entorno;
    fs::path datos = entorno.ruta / "datos";
    fs::path llave_dat = datos / "llave.dat";
    fs::path archivo_llave = entorno.ruta / "config" / "Tarvelinco" / "protector.key";

    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "se corre con con_llavero.sh";
        fs::create_directories(datos);
    }
    ProtectorLocal protector() const { return ProtectorLocal(ENTROPIA, datos); }
    // A key file that opens a llave.dat, as a start without a keyring leaves them.
    Bytes con_archivo() {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string guardado = bus;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const Bytes maestra = nueva_maestra();
        guardar_maestra(llave_dat, maestra, protector());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", guardado.c_str(), 1);
        return maestra;
    }
};

// What an unwrap without a key file must be when the keyring does not work: not "locked" (the
// key is not known to be there), not damaged data.
void sin_archivo_no_funciona(const fs::path& llave_dat, const ProtectorLocal& p) {
    try {
        cargar_maestra(llave_dat, p);
        ADD_FAILURE() << "abrió sin llave";
    } catch (const llavero::NoFunciona&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "se esperaba NoFunciona: " << e.what();
    }
}

}  // namespace

// GNOME Keyring started again without its password loads the login collection from disk locked,
// showing its items under the generic schema: the item is found all the same and its unlock is
// asked for; with no prompter that unlock is dismissed, which is a locked keyring, not a lost key.
TEST_F(Caida, ACollectionLoadedLockedIsStillSearchedAndUnlocked) {
    const Bytes maestra = nueva_maestra();
    guardar_maestra(llave_dat, maestra, protector());
    const Bytes guardado = archivos::leer(llave_dat);
    reiniciar_sin_contrasena();
    ASSERT_TRUE(llavero::hay_servicio());

    const ProtectorLocal p = protector();
    for (int vez = 0; vez < 2; ++vez) {  // the unwrap and the wrap
        try {
            if (vez == 0)
                cargar_maestra(llave_dat, p);
            else
                guardar_maestra(llave_dat, nueva_maestra(), p);
            ADD_FAILURE() << "abrió un llavero cerrado";
        } catch (const llavero::NoFunciona& e) {
            ADD_FAILURE() << e.what();
        } catch (const llavero::NoDisponible& e) {
            EXPECT_STREQ(e.what(), "llavero: cerrado");  // only once the unlock came back refused
        } catch (const std::exception& e) {
            ADD_FAILURE() << "se esperaba NoDisponible: " << e.what();
        }
    }
    EXPECT_EQ(archivos::leer(llave_dat), guardado);
    EXPECT_FALSE(fs::exists(archivo_llave));
}

// The keyring daemon stopped, then the bus itself: every unwrap comes back (NoFunciona) instead
// of hanging; a key file still opens the data, and a first start goes on with the file.
TEST_F(Caida, AStoppedKeyringOrBusIsWaitedForBoundedly) {
    const pid_t llavero_pid = dueno("org.freedesktop.secrets");
    const pid_t bus_pid = dueno("org.freedesktop.DBus");
    ASSERT_GT(llavero_pid, 0);
    ASSERT_GT(bus_pid, 0);
    struct Caso {
        const char* que;
        pid_t pid;
    };
    for (const Caso& c : {Caso{"llavero", llavero_pid}, Caso{"bus", bus_pid}}) {
        SCOPED_TRACE(c.que);
        fs::remove_all(datos);
        fs::remove_all(archivo_llave.parent_path());
        fs::create_directories(datos);
        const Detenido detenido(c.pid);
        // A first start.
        const Bytes maestra = nueva_maestra();
        const ProtectorLocal p = protector();
        guardar_maestra(llave_dat, maestra, p);
        EXPECT_EQ(p.ultimo_uso(), Uso::creada_en_archivo);
        EXPECT_TRUE(p.llavero_no_funciono());
        // Its data open with the file.
        const ProtectorLocal q = protector();
        EXPECT_EQ(cargar_maestra(llave_dat, q), maestra);
        EXPECT_EQ(q.ultimo_uso(), Uso::archivo_sin_llavero);
        // Without the file.
        fs::remove(archivo_llave);
        sin_archivo_no_funciona(llave_dat, protector());
    }
}

// Run under con_llavero.sh --servicio=falla and --servicio=mudo: the bus lists a Secret Service
// that fails to start, or never answers. Nothing was ever stored there.
TEST_F(Caida, AListedServiceThatDoesNotWorkLeavesTheKeyInTheFile) {
    ASSERT_TRUE(llavero::hay_servicio());
    // A first start goes on with the file.
    const Bytes maestra = nueva_maestra();
    const ProtectorLocal p = protector();
    guardar_maestra(llave_dat, maestra, p);
    EXPECT_EQ(p.ultimo_uso(), Uso::creada_en_archivo);
    EXPECT_TRUE(p.llavero_no_funciono());
    ASSERT_TRUE(fs::exists(archivo_llave));
    // With the key file the data open, at every start.
    for (int inicio = 0; inicio < 2; ++inicio) {
        const ProtectorLocal q = protector();
        EXPECT_EQ(cargar_maestra(llave_dat, q), maestra);
        EXPECT_EQ(q.ultimo_uso(), Uso::archivo_sin_llavero);
    }
    // A key file left by a start without a bus opens too.
    fs::remove_all(datos);
    fs::remove(archivo_llave);
    fs::create_directories(datos);
    const Bytes otra = con_archivo();
    EXPECT_EQ(cargar_maestra(llave_dat, protector()), otra);
    // Without a key file it is neither "locked" nor damaged data.
    fs::remove(archivo_llave);
    sin_archivo_no_funciona(llave_dat, protector());
}
