// The user key in a real keyring: run by con_llavero.sh, which gives this program a GNOME
// Keyring of its own on a private session bus where no prompter answers.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/archivos.h"
#include "plataforma/llavero.h"
#include "plataforma/protector_local.h"
#include "seguridad/ayuda.h"

using namespace tarvelinco;
using namespace tarvelinco::cifrado;
using protector_local::ProtectorLocal;
using protector_local::Uso;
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
        EXPECT_EQ(p.ultimo_uso(), Uso::creada_en_archivo);
        del_archivo = archivos::leer(archivo_llave);
        EXPECT_EQ(cargar_maestra(llave_dat, p), maestra);
        EXPECT_EQ(p.ultimo_uso(), Uso::archivo);  // where it already was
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
    // Its key file, copied into this folder, does not open here: this folder's key is not its key,
    // and the keyring keeps none for this folder.
    fs::copy_file(otra / "llave.dat", llave_dat);
    const ProtectorLocal p = protector();
    EXPECT_THROW(cargar_maestra(llave_dat, p), protector_local::SinLlaveEnLlavero);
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
    // The move turned down is not tried (nor its prompt shown) at the next starts...
    ASSERT_TRUE(fs::exists(q.ruta_rechazo()));
    for (int inicio = 0; inicio < 2; ++inicio) {
        const ProtectorLocal r = protector(vieja);
        EXPECT_EQ(cargar_maestra(vieja / "llave.dat", r), maestra_vieja);
        EXPECT_EQ(r.ultimo_uso(), Uso::archivo);
    }
    // ...until DIAS_SIN_MOVER days have passed.
    fs::last_write_time(q.ruta_rechazo(), fs::file_time_type::clock::now() -
                                              std::chrono::hours(24 * (protector_local::DIAS_SIN_MOVER + 1)));
    const ProtectorLocal r = protector(vieja);
    EXPECT_EQ(cargar_maestra(vieja / "llave.dat", r), maestra_vieja);
    EXPECT_EQ(r.ultimo_uso(), Uso::quedo_en_archivo);
    EXPECT_EQ(archivos::leer(archivo_llave), del_archivo);

    // A first start whose keyring turns the new key down keeps it in the file, as without a
    // keyring, and is not told that the keyring keeps it.
    fs::remove(archivo_llave);
    const fs::path nueva = entorno.ruta / "nueva";
    fs::create_directories(nueva);
    const Bytes maestra_nueva = nueva_maestra();
    const ProtectorLocal n = protector(nueva);
    guardar_maestra(nueva / "llave.dat", maestra_nueva, n);
    EXPECT_EQ(n.ultimo_uso(), Uso::creada_en_archivo);
    EXPECT_TRUE(fs::exists(archivo_llave));
    const ProtectorLocal m = protector(nueva);
    EXPECT_EQ(cargar_maestra(nueva / "llave.dat", m), maestra_nueva);
    EXPECT_EQ(m.ultimo_uso(), Uso::archivo);
}

// The items the keyring keeps for this program under any of `carpetas`.
std::size_t items_de(const std::vector<std::string>& carpetas) {
    GError* e = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
    EXPECT_NE(s, nullptr);
    GHashTable* atributos = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(atributos, const_cast<char*>("programa"), const_cast<char*>("Tarvelinco"));
    GList* items = secret_service_search_sync(s, nullptr, atributos, SECRET_SEARCH_ALL, nullptr, &e);
    std::size_t n = 0;
    for (GList* l = items; l; l = l->next) {
        GHashTable* suyos = secret_item_get_attributes(static_cast<SecretItem*>(l->data));
        const char* carpeta = static_cast<const char*>(g_hash_table_lookup(suyos, "carpeta"));
        if (carpeta && std::find(carpetas.begin(), carpetas.end(), carpeta) != carpetas.end()) ++n;
        g_hash_table_unref(suyos);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(atributos);
    g_object_unref(s);
    if (e) g_error_free(e);
    return n;
}

TEST_F(Llavero, OneDataFolderHasOneItemHoweverItsPathIsSpelled) {
    const fs::path enlace = entorno.ruta / "enlace";
    fs::create_directory_symlink(entorno.ruta, enlace);
    const std::vector<std::string> maneras = {
        datos.string() + "/",                                      // a trailing slash
        entorno.ruta.string() + "//" + datos.filename().string(),  // a doubled slash
        (enlace / datos.filename()).string(),                      // through a link
    };
    const Bytes maestra = nueva_maestra();
    guardar_maestra(llave_dat, maestra, protector(maneras[0]));
    for (const std::string& manera : maneras) {
        SCOPED_TRACE(manera);
        const ProtectorLocal p = protector(manera);
        EXPECT_EQ(cargar_maestra(llave_dat, p), maestra);
        EXPECT_EQ(p.ultimo_uso(), Uso::llavero);
        guardar_maestra(llave_dat, maestra, p);
    }
    std::vector<std::string> todas = maneras;
    todas.push_back(datos.string());
    EXPECT_EQ(items_de(todas), 1u);
    EXPECT_FALSE(fs::exists(archivo_llave));

    // An item kept under the path as once spelled is still found under that spelling.
    const fs::path otra = entorno.ruta / "otra";
    fs::create_directories(otra);
    const std::string escrita = otra.string() + "/";
    const Bytes maestra_otra = nueva_maestra();
    {
        const SinBus sin_bus;
        guardar_maestra(otra / "llave.dat", maestra_otra, protector(otra));
    }
    llavero::guardar(escrita, archivos::leer(archivo_llave));
    fs::remove(archivo_llave);
    const ProtectorLocal p = protector(escrita);
    EXPECT_EQ(cargar_maestra(otra / "llave.dat", p), maestra_otra);
    EXPECT_EQ(p.ultimo_uso(), Uso::llavero);
}
