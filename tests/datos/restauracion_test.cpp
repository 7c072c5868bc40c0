// The file swap of a restore: after a failure at any step the old database, receipts and key
// file are all back; after success all the new ones are there; and a swap cut at any point,
// as a kill leaves it, is settled at the next start into the old data whole or the new data
// whole.

#include "datos/restauracion.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>

#include "datos/auditoria.h"
#include "datos/respaldo.h"
#include "fixture_servicio.h"
#include "plataforma/archivos.h"
#include "prueba_carpeta.h"
#include "prueba_contenido.h"
#include "prueba_corte.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::prueba {
namespace {

namespace fs = std::filesystem;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> archivos_de(const fs::path& carpeta) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(carpeta)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Wraps by complementing every byte behind a fixed mark; anything else does not unwrap.
class ProtectorSimple : public cifrado::Protector {
public:
    Bytes proteger(const Bytes& datos) const override {
        Bytes b = bytes("ENV1");
        for (auto c : datos) b.push_back(static_cast<std::uint8_t>(~c));
        return b;
    }
    Bytes desproteger(const Bytes& blob) const override {
        if (blob.size() < 4 || !std::equal(blob.begin(), blob.begin() + 4, bytes("ENV1").begin()))
            throw cifrado::ErrorCifrado("DPAPI");
        Bytes b;
        for (auto it = blob.begin() + 4; it != blob.end(); ++it) b.push_back(static_cast<std::uint8_t>(~*it));
        return b;
    }
};

// A data folder over the fixture's configured store, with the store's connection closed as a
// restore closes it, and a folder beside it for backups and copies.
class Restauracion : public FixtureServicio {
protected:
    void SetUp() override {
        FixtureServicio::SetUp();
        configurar();
        rutas = constantes::Rutas::en(ruta_bd().parent_path());
    }
    // A backup of the store as it is now, into the folder beside.
    fs::path respaldar() {
        auto [sal, llave] = s().llave_respaldo();
        return respaldo::crear(con(), rutas.tickets, llaves_prueba().maestra(), sal, llave,
                               aparte / "respaldos", hora);
    }
    // The data folder as it stands, kept aside and put back between the cases of a table.
    void guardar_copia() {
        fs::remove_all(aparte / "copia");
        fs::copy(rutas.datos, aparte / "copia", fs::copy_options::recursive);
    }
    void volver_a_la_copia() {
        fs::remove_all(rutas.datos);
        fs::copy(aparte / "copia", rutas.datos, fs::copy_options::recursive);
    }

    Carpeta aparte;
    constantes::Rutas rutas;
    ProtectorSimple protector;
};

class ReemplazoDeDatos : public Restauracion {
protected:
    void SetUp() override {
        Restauracion::SetUp();
        // The backup: no client, one receipt "A".
        fs::create_directories(rutas.tickets);
        archivos::escribir_atomico(rutas.tickets / "Q-2025-05.tlk", bytes("recibo A"));
        archivo = respaldar();
        // What the PC holds now: a client, the receipt changed, one more receipt, a key file.
        s().guardar_cliente("Cliente nuevo", "algo", 1);
        archivos::escribir_atomico(rutas.tickets / "Q-2025-05.tlk", bytes("recibo B"));
        archivos::escribir_atomico(rutas.tickets / "Q-2025-06.tlk", bytes("recibo B2"));
        archivos::escribir_atomico(rutas.llave, bytes("llave B"));
        con().cerrar();  // as the controller closes the store before the swap
        db_vieja = archivos::leer(rutas.db);
        datos_viejos = archivos_de(rutas.datos);
        // Opened into the data folder, beside the live files, as a restore opens it.
        contenido.emplace(restauracion::abrir(archivo, RECUPERACION, rutas));
    }
    void esperar_lo_viejo() {
        EXPECT_EQ(archivos::leer(rutas.db), db_vieja);
        EXPECT_EQ(archivos::leer(rutas.llave), bytes("llave B"));
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-05.tlk"), bytes("recibo B"));
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-06.tlk"), bytes("recibo B2"));
        EXPECT_EQ(archivos_de(rutas.tickets), (std::vector<std::string>{"Q-2025-05.tlk", "Q-2025-06.tlk"}));
        EXPECT_EQ(archivos_de(rutas.datos), datos_viejos);  // nothing left beside them
    }
    void esperar_lo_nuevo() {
        EXPECT_EQ(cifrado::cargar_maestra(rutas.llave, protector), llaves_prueba().maestra());
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-05.tlk"), bytes("recibo A"));
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-06.tlk"), bytes("recibo B2"));  // not in the backup
        EXPECT_EQ(archivos_de(rutas.tickets), (std::vector<std::string>{"Q-2025-05.tlk", "Q-2025-06.tlk"}));
        auto c = db::Conexion::abrir(rutas.db);
        EXPECT_FALSE(c.uno("SELECT 1 FROM clientes"));
        EXPECT_TRUE(c.uno("SELECT 1 FROM ajustes"));
        c.cerrar();
        for (const char* resto : {"restaurando.anterior", "restaurando.nuevo", "restaurando.listo"})
            EXPECT_FALSE(fs::exists(rutas.datos / resto)) << resto;
    }
    // The steps of a whole swap, in order, from a run on a copy of the data.
    std::vector<std::string> pasos_del_cambio() {
        guardar_copia();
        std::vector<std::string> pasos;
        restauracion::reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra),
                                       [&](std::string_view p) { pasos.emplace_back(p); });
        volver_a_la_copia();
        return pasos;
    }
    fs::path archivo;
    std::optional<respaldo::Contenido> contenido;
    Bytes db_vieja;
    std::vector<std::string> datos_viejos;
};

TEST_F(ReemplazoDeDatos, UnFalloAntesDeLaMarcaDejaLoViejoYDespuesElArranqueTerminaLoNuevo) {
    const Bytes llave_nueva = protector.proteger(contenido->maestra);
    const std::vector<std::string> pasos = pasos_del_cambio();
    const auto marca = std::find(pasos.begin(), pasos.end(), "marca");
    ASSERT_NE(marca, pasos.end());
    ASSERT_NE(marca, pasos.begin());
    ASSERT_NE(marca + 1, pasos.end());
    for (auto paso = pasos.begin(); paso != pasos.end(); ++paso) {
        SCOPED_TRACE(*paso);
        volver_a_la_copia();  // the opened backup, beside the old data
        EXPECT_THROW(restauracion::reemplazar_datos(*contenido, rutas, llave_nueva,
                                                    [&](std::string_view p) {
                                                        if (p == *paso)
                                                            throw std::system_error(EIO,
                                                                                    std::generic_category());
                                                    }),
                     std::system_error);
        auditoria::Auditor auditar;
        if (paso < marca) {
            esperar_lo_viejo();
            EXPECT_EQ(restauracion::recuperar_restauracion(rutas, auditar),
                      restauracion::Recuperacion::ninguna);
            esperar_lo_viejo();
        } else {
            // After the mark is gone nothing is left to finish.
            const bool ultimo = paso + 1 == pasos.end();
            EXPECT_EQ(restauracion::recuperar_restauracion(rutas, auditar),
                      ultimo ? restauracion::Recuperacion::ninguna : restauracion::Recuperacion::terminada);
            EXPECT_EQ(auditar.lineas(),
                      ultimo ? std::vector<std::string>{} : std::vector<std::string>{"restaurar terminado"});
            esperar_lo_nuevo();
            volver_a_la_copia();
        }
    }
}

TEST_F(ReemplazoDeDatos, UnFalloDentroDeLaAplicacionDelNucleoDejaTodoLoViejo) {
    // Refused before anything is moved.
    archivos::escribir_atomico(contenido->db, bytes("esto no es una base de datos"));
    EXPECT_ANY_THROW(
        restauracion::reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra)));
    esperar_lo_viejo();
}

TEST_F(ReemplazoDeDatos, SinFalloQuedanTodosLosNuevos) {
    restauracion::reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra));
    esperar_lo_nuevo();
    EXPECT_FALSE(fs::exists(archivos::hermano(rutas.llave, ".restaurando")));
}

TEST_F(ReemplazoDeDatos, UnCambioSinAsentarSeRehusaSinTocarLoQueDejo) {
    contenido.reset();  // each case opens the backup itself
    EXPECT_FALSE(fs::exists(rutas.datos / "restaurando.nuevo")) << "the record took its folder with it";
    // What an unsettled swap leaves, each alone: the set-aside folder holds the only copy of
    // the data it replaced. A folder of new files or a mark is refused before the backup is
    // opened into it (the next start would finish a mark with files not yet confirmed).
    struct Caso {
        std::string resto;
        bool antes_de_abrir;
    };
    const Caso casos[] = {{"restaurando.anterior/tarvelinco.db", false},
                          {"restaurando.nuevo/llave.dat", true},
                          {"restaurando.listo", true},
                          {"llave.restaurando", false}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.resto);
        const fs::path ruta = rutas.datos / c.resto;
        fs::create_directories(ruta.parent_path());
        archivos::escribir_atomico(ruta, bytes("lo único que queda"));
        bool abierto = false;
        EXPECT_THROW(
            {
                respaldo::Contenido abierta = restauracion::abrir(archivo, RECUPERACION, rutas);
                abierto = true;
                restauracion::reemplazar_datos(abierta, rutas, protector.proteger(abierta.maestra));
            },
            fs::filesystem_error);
        EXPECT_EQ(abierto, !c.antes_de_abrir);
        EXPECT_EQ(archivos::leer(ruta), bytes("lo único que queda"));
        fs::remove_all(rutas.datos / fs::path(c.resto).begin()->string());
        esperar_lo_viejo();
    }
}

TEST_F(ReemplazoDeDatos, UnRespaldoAbiertoEnOtraParteNoSeCambia) {
    respaldo::Contenido fuera = abrir_aparte(archivo, RECUPERACION);
    EXPECT_THROW(restauracion::reemplazar_datos(fuera, rutas, protector.proteger(fuera.maestra)),
                 std::invalid_argument);
    contenido.reset();
    esperar_lo_viejo();
}

// Opening leaves its folder only while the record lives; a kill leaves it to the next start,
// which undoes it.
TEST_F(ReemplazoDeDatos, LoAbiertoSeVaConElRegistroOConElArranque) {
    const fs::path nuevo = rutas.datos / "restaurando.nuevo";
    ASSERT_TRUE(fs::exists(nuevo / "tarvelinco.db"));
    ASSERT_TRUE(fs::exists(nuevo / "Tickets" / "Q-2025-05.tlk"));
    contenido.reset();
    esperar_lo_viejo();

    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        try {
            respaldo::Contenido abierta = restauracion::abrir(archivo, RECUPERACION, rutas);
            ::_exit(0);  // killed while the confirmation is asked: no destructor runs
        } catch (...) {
            ::_exit(2);
        }
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
    ASSERT_TRUE(fs::exists(nuevo / "tarvelinco.db"));
    auditoria::Auditor auditar;
    EXPECT_EQ(restauracion::recuperar_restauracion(rutas, auditar), restauracion::Recuperacion::deshecha);
    EXPECT_EQ(auditar.lineas(), std::vector<std::string>{"restaurar deshecho"});
    esperar_lo_viejo();
}

TEST_F(ReemplazoDeDatos, ElArranqueDevuelveLoQueUnCambioDeAntesDejoApartado) {
    // The swap of earlier versions set the old files aside before the new ones were whole, and
    // had no mark: cut there, the old ones go back and its new key goes.
    fs::create_directories(rutas.datos / "restaurando.anterior" / "Tickets");
    fs::rename(rutas.db, rutas.datos / "restaurando.anterior" / rutas.db.filename());
    fs::rename(rutas.llave, rutas.datos / "restaurando.anterior" / rutas.llave.filename());
    fs::rename(rutas.tickets / "Q-2025-05.tlk",
               rutas.datos / "restaurando.anterior" / "Tickets" / "Q-2025-05.tlk");
    archivos::escribir_atomico(rutas.tickets / "Q-2025-05.tlk", bytes("recibo A"));
    archivos::escribir_atomico(archivos::hermano(rutas.llave, ".restaurando"),
                               protector.proteger(contenido->maestra));
    auditoria::Auditor auditar;
    EXPECT_EQ(restauracion::recuperar_restauracion(rutas, auditar), restauracion::Recuperacion::deshecha);
    EXPECT_EQ(auditar.lineas(), std::vector<std::string>{"restaurar deshecho"});
    esperar_lo_viejo();
}

// A restore cut at each step of its swap, as a kill leaves it (a child process ends there with
// nothing undone): what the next start settles is the old data whole or the new data whole.
class CorteDelCambio : public Restauracion {
protected:
    void SetUp() override {
        Restauracion::SetUp();
        // The backup: another installation (another master key) with "Cliente A" and two receipts.
        {
            const fs::path otra = aparte / "otra";
            fs::create_directories(otra / "Tickets");
            archivos::escribir_atomico(otra / "Tickets" / "Q-2001-05.tlk", bytes("recibo A"));
            archivos::escribir_atomico(otra / "Tickets" / "Q-2001-07.tlk", bytes("recibo A2"));
            auto c = db::Conexion::abrir(otra / "tarvelinco.db");
            auditoria::Auditor auditor;
            const cifrado::Llaves ll_otra = cifrado::Llaves::desde(Bytes(32, 0x77));
            servicio::Servicio s_otra(
                c, ll_otra, [] { return instalado(); }, auditor);
            s_otra.configuracion_inicial(configuracion_de_prueba());
            s_otra.guardar_cliente("Cliente A", "algo", 1);
            auto [sal, llave] = s_otra.llave_respaldo();
            archivo = respaldo::crear(c, otra / "Tickets", ll_otra.maestra(), sal, llave,
                                      aparte / "respaldos", instalado());
            c.cerrar();
        }
        // The PC now: the fixture's store with "Cliente B", its receipts and its key file.
        s().guardar_cliente("Cliente B", "algo", 1);
        fs::create_directories(rutas.tickets);
        archivos::escribir_atomico(rutas.tickets / "Q-2001-05.tlk", bytes("recibo B"));
        archivos::escribir_atomico(rutas.tickets / "Q-2001-06.tlk", bytes("recibo B2"));
        cifrado::guardar_maestra(rutas.llave, llaves_prueba().maestra(), protector);
        con().cerrar();
    }
    fs::path archivo;
};

TEST_F(CorteDelCambio, CadaPasoCortadoSeAsientaEnLoViejoOLoNuevoEntero) {
    std::optional<respaldo::Contenido> contenido;
    contenido.emplace(restauracion::abrir(archivo, RECUPERACION, rutas));
    const Bytes llave_nueva = protector.proteger(contenido->maestra);
    guardar_copia();  // with the opened backup beside the old data
    cortar_en_cada_paso(
        *contenido, rutas, llave_nueva, [&] { volver_a_la_copia(); },
        [&](const Corte& corte) {
            // The next start.
            auditoria::Auditor auditar;
            EXPECT_EQ(restauracion::recuperar_restauracion(rutas, auditar),
                      corte.ultimo  ? restauracion::Recuperacion::ninguna
                      : corte.nuevo ? restauracion::Recuperacion::terminada
                                    : restauracion::Recuperacion::deshecha);
            EXPECT_EQ(auditar.lineas(), corte.ultimo  ? std::vector<std::string>{}
                                        : corte.nuevo ? std::vector<std::string>{"restaurar terminado"}
                                                      : std::vector<std::string>{"restaurar deshecho"});
            comprobar_entero(rutas, protector, contenido->maestra, corte.nuevo);
        });
}

}  // namespace
}  // namespace tarvelinco::prueba
