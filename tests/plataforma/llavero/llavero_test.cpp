// The user key in a real keyring: run by con_llavero.sh, which gives this program a GNOME
// Keyring of its own on a private session bus where no prompter answers.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "plataforma/archivos.h"
#include "plataforma/llavero.h"
#include "plataforma/protector_local.h"
#include "seguridad/ayuda.h"

using namespace tarvelinco;
using namespace tarvelinco::cifrado;
using protector_local::ProtectorLocal;
using protector_local::Uso;
using prueba::motivo_al_cargar;
namespace fs = std::filesystem;

namespace {

const Bytes ENTROPIA(_ENTROPIA_DPAPI.begin(), _ENTROPIA_DPAPI.end());

// While it lives, this process sees no session bus, as under ssh or cron.
struct SinBus {
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    SinBus() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
    ~SinBus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1); }
};

// Every regular file under `raiz` that holds `bytes` somewhere.
std::vector<fs::path> archivos_con(const fs::path& raiz, const Bytes& bytes) {
    std::vector<fs::path> hallados;
    for (const auto& e : fs::recursive_directory_iterator(raiz)) {
        if (!e.is_regular_file()) continue;
        const Bytes contenido = archivos::leer(e.path());
        if (std::search(contenido.begin(), contenido.end(), bytes.begin(), bytes.end()) != contenido.end())
            hallados.push_back(e.path());
    }
    return hallados;
}

// Locks every collection of the keyring; locking asks nothing of the user.
void cerrar_llavero() {
    GError* e = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &e);
    ASSERT_NE(s, nullptr) << (e ? e->message : "");
    GList* colecciones = secret_service_get_collections(s);
    ASSERT_NE(colecciones, nullptr);
    const gint cerradas = secret_service_lock_sync(s, colecciones, nullptr, nullptr, &e);
    EXPECT_GT(cerradas, 0) << (e ? e->message : "");
    for (GList* l = colecciones; l; l = l->next)
        EXPECT_TRUE(secret_collection_get_locked(static_cast<SecretCollection*>(l->data)));
    g_list_free_full(colecciones, g_object_unref);
    g_object_unref(s);
    if (e) g_error_free(e);
}

struct Llavero : ::testing::Test {
    prueba::EntornoTemporal entorno;  // a key file of this test's own
    fs::path datos = entorno.ruta / "datos";
    fs::path llave_dat = datos / "llave.dat";
    fs::path archivo_llave = entorno.ruta / "config" / "Tarvelinco" / "protector.key";

    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "se corre con con_llavero.sh";
        ASSERT_TRUE(llavero::hay_servicio());
        fs::create_directories(datos);
    }
    ProtectorLocal protector(const fs::path& carpeta) const { return ProtectorLocal(ENTROPIA, carpeta); }
    ProtectorLocal protector() const { return protector(datos); }
};

}  // namespace

TEST_F(Llavero, KeyIsKeptByTheKeyringAndNothingOfItOnDisk) {
    const Bytes maestra = nueva_maestra();
    const ProtectorLocal p = protector();
    guardar_maestra(llave_dat, maestra, p);
    EXPECT_EQ(p.ultimo_uso(), Uso::llavero);
    EXPECT_FALSE(fs::exists(archivo_llave.parent_path()));

    const std::optional<Bytes> usuario = llavero::buscar(datos.string());
    ASSERT_TRUE(usuario);
    EXPECT_EQ(usuario->size(), 32u);
    // Neither the user key nor the master key lies in a file: not in this test's folders, not in
    // the home folder where the keyring keeps its own (encrypted) file.
    EXPECT_TRUE(archivos_con(entorno.ruta, *usuario).empty());
    EXPECT_TRUE(archivos_con(std::getenv("XDG_DATA_HOME"), *usuario).empty());
    EXPECT_TRUE(archivos_con(entorno.ruta, maestra).empty());

    const ProtectorLocal otro = protector();
    EXPECT_EQ(cargar_maestra(llave_dat, otro), maestra);
    EXPECT_EQ(otro.ultimo_uso(), Uso::llavero);
    // A later wrap uses the same user key.
    guardar_maestra(llave_dat, maestra, otro);
    EXPECT_EQ(llavero::buscar(datos.string()), usuario);

    // A damaged key file left beside it is neither read nor touched while the keyring's key opens.
    fs::create_directories(archivo_llave.parent_path());
    archivos::escribir_atomico(archivo_llave, Bytes(31, 1));
    EXPECT_EQ(cargar_maestra(llave_dat, protector()), maestra);
    EXPECT_EQ(archivos::leer(archivo_llave), Bytes(31, 1));
}

TEST_F(Llavero, AKeyFileMovesIntoTheKeyringOnceOneAnswers) {
    const Bytes maestra = nueva_maestra();
    Bytes del_archivo;
    {
        const SinBus sin_bus;
        EXPECT_FALSE(llavero::hay_servicio());
        const ProtectorLocal p = protector();
        guardar_maestra(llave_dat, maestra, p);
        EXPECT_EQ(p.ultimo_uso(), Uso::archivo);
        del_archivo = archivos::leer(archivo_llave);
        EXPECT_EQ(cargar_maestra(llave_dat, p), maestra);
    }
    EXPECT_FALSE(llavero::buscar(datos.string()));

    const ProtectorLocal p = protector();
    EXPECT_EQ(cargar_maestra(llave_dat, p), maestra);
    EXPECT_EQ(p.ultimo_uso(), Uso::movida_al_llavero);
    EXPECT_FALSE(fs::exists(archivo_llave));
    EXPECT_EQ(llavero::buscar(datos.string()), del_archivo);
    EXPECT_EQ(cargar_maestra(llave_dat, p), maestra);
    EXPECT_EQ(p.ultimo_uso(), Uso::llavero);
}

// The key file was written while no keyring answered, after the keyring had a key for the folder
// (a restore in an ssh session): the file's key is the one that opens the data, and it moves in.
TEST_F(Llavero, AKeyFileThatOpensWhatTheKeyringsKeyDoesNotReplacesIt) {
    guardar_maestra(llave_dat, nueva_maestra(), protector());
    const std::optional<Bytes> antes = llavero::buscar(datos.string());
    ASSERT_TRUE(antes);
    const Bytes restaurada = nueva_maestra();
    {
        const SinBus sin_bus;
        guardar_maestra(llave_dat, restaurada, protector());
    }
    ASSERT_TRUE(fs::exists(archivo_llave));
    const Bytes del_archivo = archivos::leer(archivo_llave);

    const ProtectorLocal p = protector();
    EXPECT_EQ(cargar_maestra(llave_dat, p), restaurada);
    EXPECT_EQ(p.ultimo_uso(), Uso::movida_al_llavero);
    EXPECT_FALSE(fs::exists(archivo_llave));
    EXPECT_EQ(llavero::buscar(datos.string()), del_archivo);
}

TEST_F(Llavero, AnotherDataFoldersItemIsNeverUsed) {
    const fs::path otra = entorno.ruta / "otra";
    fs::create_directories(otra);
    const Bytes maestra = nueva_maestra();
    guardar_maestra(otra / "llave.dat", maestra, protector(otra));
    const std::optional<Bytes> suya = llavero::buscar(otra.string());
    ASSERT_TRUE(suya);

    // Folders that differ from it only a little have no item of their own, and none is lent.
    for (const fs::path& parecida :
         {otra / "", otra / "sub", fs::path(otra.string() + "2"), otra.parent_path()})
        EXPECT_FALSE(llavero::buscar(parecida.string())) << parecida;
    // Its key file, copied into this folder, does not open here: this folder's key is not its key.
    fs::copy_file(otra / "llave.dat", llave_dat);
    const ProtectorLocal p = protector();
    EXPECT_EQ(motivo_al_cargar(llave_dat, p), "DPAPI");
    EXPECT_FALSE(llavero::buscar(datos.string()));

    // This folder gets a key of its own, and the other folder's stays as it was.
    guardar_maestra(llave_dat, nueva_maestra(), p);
    const std::optional<Bytes> propia = llavero::buscar(datos.string());
    ASSERT_TRUE(propia);
    EXPECT_NE(propia, suya);
    EXPECT_EQ(llavero::buscar(otra.string()), suya);
    EXPECT_EQ(cargar_maestra(otra / "llave.dat", protector(otra)), maestra);
}

// Run on its own (the keyring stays locked once this has run).
TEST_F(Llavero, LockedKeyringWhosePromptIsRefused) {
    // A folder whose key the keyring keeps, and one whose key is still in a file.
    const Bytes maestra = nueva_maestra();
    guardar_maestra(llave_dat, maestra, protector());
    const Bytes guardado = archivos::leer(llave_dat);
    const fs::path vieja = entorno.ruta / "vieja";
    fs::create_directories(vieja);
    const Bytes maestra_vieja = nueva_maestra();
    {
        const SinBus sin_bus;
        guardar_maestra(vieja / "llave.dat", maestra_vieja, protector(vieja));
    }
    const Bytes del_archivo = archivos::leer(archivo_llave);

    cerrar_llavero();
    EXPECT_THROW(llavero::buscar(datos.string()), llavero::NoDisponible);
    // Neither unwrapping nor wrapping calls the data damaged or makes a key in their place.
    const ProtectorLocal p = protector();
    EXPECT_THROW(cargar_maestra(llave_dat, p), llavero::NoDisponible);
    EXPECT_THROW(guardar_maestra(llave_dat, nueva_maestra(), p), llavero::NoDisponible);
    EXPECT_EQ(p.ultimo_uso(), std::nullopt);
    EXPECT_EQ(archivos::leer(llave_dat), guardado);
    EXPECT_FALSE(fs::exists(datos / "llave.tmp"));

    // The key file cannot move into a locked keyring: it stays, and its data still open.
    const ProtectorLocal q = protector(vieja);
    EXPECT_EQ(cargar_maestra(vieja / "llave.dat", q), maestra_vieja);
    EXPECT_EQ(q.ultimo_uso(), Uso::quedo_en_archivo);
    EXPECT_EQ(archivos::leer(archivo_llave), del_archivo);
}
