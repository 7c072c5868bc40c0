// Restoring a backup through the controller: the prompts, the refusals, the confirmation, and a
// success that hands the program over to a new instance.

#include <QMessageBox>

#include <sys/resource.h>

#include <csignal>

#include "controlador_prueba.h"
#include "datos/prueba_zip.h"
#include "datos/respaldo.h"
#include "plataforma/archivos.h"
#include "plataforma/qt/senales.h"
#include "ui/modal.h"

namespace tarvelinco::prueba {
namespace {

namespace fs = std::filesystem;

class ControladorRestaurar : public FixtureControlador {
protected:
    void SetUp() override {
        FixtureControlador::SetUp();
        configurar();
        hora = tiempo::momento(2025, 3, 3, 17, 0, 0);
        construir();
        archivo_elegido = fs::path(ctl->respaldar());  // no loan, no client
        contrasena = RECUPERACION;
        // What the PC holds now: one loan with its collection window open, and a client.
        hora = tiempo::momento(2025, 3, 3, 11, 0, 0);
        prestar(0);
        s().guardar_cliente("Cliente nuevo", "algo", 1);
        hora = tiempo::momento(2025, 3, 3, 17, 0, 0);
        ctl->arrancar(false);
    }
    // Still running over the store as it was, with nothing of the backup left in the data folder.
    void sigue_corriendo() {
        EXPECT_FALSE(fs::exists(rutas.datos / "restaurando.nuevo"));
        EXPECT_EQ(ctl->fase(), ventanas::Fase::en_marcha);
        EXPECT_TRUE(ctl->timer().isActive());
        EXPECT_EQ(ctl->cobros().size(), 1u);
        EXPECT_EQ(s().clientes().size(), 1u);
        EXPECT_TRUE(lanzados.empty());
    }
};

TEST_F(ControladorRestaurar, CancelarElArchivoOLaContrasenaNoCambiaNada) {
    archivo_elegido.reset();
    EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
    EXPECT_EQ(elecciones, std::vector<fs::path>{respaldos()});
    archivo_elegido = fs::path(_base / "cualquiera.tlkr");
    contrasena.reset();
    EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
    EXPECT_TRUE(eventos("restaurar fallo").empty());
    sigue_corriendo();
}

TEST_F(ControladorRestaurar, ContrasenaIncorrectaOVaciaOArchivoAjenoDicenRespaldoDanado) {
    const fs::path ajeno = _base / "ajeno.tlkr";
    archivos::escribir_atomico(ajeno, Bytes(100, 'x'));
    // Sealed with the right key, but its database inflates far past the size it declares.
    const fs::path inflado = _base / "inflado.tlkr";
    {
        const auto [sal, llave] = s().llave_respaldo();
        std::uint32_t crc = 0, crc_db = 0;
        const Bytes zip = zip_a_mano({{"llave", ceros_desinflados(32, &crc), 32, crc},
                                      {"tarvelinco.db", ceros_desinflados(8 << 20, &crc_db), 1000, crc_db}});
        Bytes archivo = respaldo::MAGIA;
        archivo.insert(archivo.end(), sal.begin(), sal.end());
        const Bytes sobre = cifrado::cifrar(llave, zip, respaldo::MAGIA);
        archivo.insert(archivo.end(), sobre.begin(), sobre.end());
        archivos::escribir_atomico(inflado, archivo);
    }
    struct Caso {
        fs::path archivo;
        std::string contrasena;
    };
    const Caso casos[] = {{*archivo_elegido, "otra cosa"},
                          {*archivo_elegido, ""},
                          {ajeno, RECUPERACION},
                          {_base / "no existe.tlkr", RECUPERACION},
                          {inflado, RECUPERACION}};
    std::size_t fallos = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.archivo.string() + " / " + c.contrasena);
        archivo_elegido = c.archivo;
        contrasena = c.contrasena;
        QString texto;
        Guion g;
        g.entendido(texto);
        EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(texto, "Contraseña incorrecta o respaldo dañado");
        EXPECT_EQ(eventos("restaurar fallo").size(), ++fallos);
    }
    sigue_corriendo();
}

TEST_F(ControladorRestaurar, RespaldoConLaCadenaRotaDiceRegistroAlterado) {
    con().ejecutar("DROP TRIGGER movimientos_sin_update");
    con().ejecutar("UPDATE movimientos SET monto = 1");
    archivo_elegido = fs::path(ctl->respaldar());
    con().ejecutar("UPDATE movimientos SET monto = 10000");  // back to its signed amount
    QString texto;
    Guion g;
    g.entendido(texto);
    EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
    EXPECT_EQ(texto, "Registro alterado");
    EXPECT_EQ(eventos("restaurar fallo cadena").size(), 1u);
    sigue_corriendo();
}

// The busy cursor shows while the backup is opened and checked, and over no prompt: not over the
// file chooser, the password, the confirmation or the refusal.
TEST_F(ControladorRestaurar, ElCursorOcupadoSoloMientrasSeAbreYSeRevisa) {
    {
        Guion g;
        g.luego<QMessageBox>([](QMessageBox* m) { pulsar(m, "Cancelar"); });
        EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
        EXPECT_TRUE(g.terminado());
    }
    contrasena = "otra cosa";
    {
        QString texto;
        Guion g;
        g.entendido(texto);
        EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
        EXPECT_EQ(texto, "Contraseña incorrecta o respaldo dañado");
    }
    using Visto = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(ocupado, (Visto{{"elegir", false},
                              {"contrasena", false},
                              {"abrir", true},
                              {"elegir", false},
                              {"contrasena", false},
                              {"abrir", true}}));
    EXPECT_FALSE(cursor_ocupado());
    sigue_corriendo();
}

TEST_F(ControladorRestaurar, DeclinarLaConfirmacionDejaTodoCorriendo) {
    QString pregunta;
    Guion g;
    g.luego<QMessageBox>([&](QMessageBox* m) {
        pregunta = texto_caja(m);
        pulsar(m, "Cancelar");
    });
    EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
    EXPECT_EQ(pregunta, "Se reemplazan los datos de esta PC por los del respaldo.");
    sigue_corriendo();
}

TEST_F(ControladorRestaurar, UnProtectorQueFallaAvisaAntesDeCerrarNada) {
    protector.fallar = true;
    QString texto;
    Guion g;
    g.luego<QMessageBox>([](QMessageBox* m) { pulsar(m, "Restaurar respaldo"); });
    g.entendido(texto);
    EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
    EXPECT_EQ(texto, "No se pudo restaurar el respaldo.");
    sigue_corriendo();
}

TEST_F(ControladorRestaurar, UnFalloAlReemplazarDejaLoViejoYTerminaElPrograma) {
    fs::create_directory(rutas.datos / "restaurando.anterior");  // an earlier swap left unfinished
    QString texto;
    Guion g;
    g.luego<QMessageBox>([](QMessageBox* m) { pulsar(m, "Restaurar respaldo"); });
    g.entendido(texto);
    EXPECT_FALSE(ctl->restaurar_sin_pin(nullptr));
    EXPECT_EQ(texto, "No se pudo restaurar el respaldo. El programa se cierra.");
    EXPECT_EQ(ctl->fase(), ventanas::Fase::cerrada);
    EXPECT_EQ(ctl->codigo_salida(), 1);
    EXPECT_TRUE(lanzados.empty());
    auto con2 = db::Conexion::abrir(rutas.db);
    EXPECT_TRUE(con2.uno("SELECT 1 FROM clientes"));  // the old data
    con2.cerrar();
    EXPECT_FALSE(fs::exists(rutas.datos / "restaurando.nuevo"));  // the opened backup went
    ctl->tic();  // the store is closed: the tick touches nothing
    ctl->abrir();
    EXPECT_FALSE(principal->w.isVisible());
}

TEST_F(ControladorRestaurar, DesdeLaConfiguracionSinPinNoSeAbreElArchivo) {
    configuracion = [](QDialog& d, ventanas::Comandos& c) { EXPECT_FALSE(c.restaurar_con_pin(&d)); };
    Guion g;
    g.luego([](QWidget* d) { pulsar(d, "Cancelar"); });
    ctl->abrir_configuracion();
    EXPECT_TRUE(g.terminado());
    EXPECT_TRUE(elecciones.empty());
    sigue_corriendo();
}

TEST_F(ControladorRestaurar, DesdeLaConfiguracionConPinRestauraYReinicia) {
    archivos::escribir_atomico(rutas.llave, protector.proteger(Bytes(32, 7)));  // another key
    const int refrescos = principal->refrescos;
    EXPECT_TRUE(restaurar_desde_la_configuracion());

    EXPECT_EQ(cifrado::cargar_maestra(rutas.llave, protector), llaves_prueba().maestra());
    EXPECT_EQ(lanzados, std::vector<QStringList>{QStringList{"--reinicio"}});
    EXPECT_EQ(liberados, 1);
    EXPECT_EQ(ctl->fase(), ventanas::Fase::restaurando);
    EXPECT_EQ(ctl->codigo_salida(), 0);
    EXPECT_EQ(eventos("respaldo restaurado").size(), 1u);
    // The store was closed: its windows are gone, no refresh read it after the dialog.
    EXPECT_FALSE(ctl->timer().isActive());
    EXPECT_TRUE(ctl->cobros().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(abiertos[0].isNull());
    EXPECT_EQ(principal->refrescos, refrescos);
    auto con2 = db::Conexion::abrir(rutas.db);
    EXPECT_FALSE(con2.uno("SELECT 1 FROM clientes"));  // the backup's data
    EXPECT_FALSE(con2.uno("SELECT 1 FROM prestamos"));
    con2.cerrar();
}

// The data folder takes nothing beyond a few bytes more (RLIMIT_FSIZE refuses a write as a full
// disk or a quota does) while the backup is opened into it: the user is told there is no room
// or no permission, not that the password is wrong, and nothing changed.
TEST_F(ControladorRestaurar, SinLugarParaAbrirElRespaldoLoDiceYNoCambiaNada) {
    struct rlimit antes {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &antes), 0);
    const auto xfsz = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    QString texto;
    Guion g;
    g.entendido(texto);
    const struct rlimit poco = {1024, antes.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &poco), 0);
    const bool restaurado = ctl->restaurar_sin_pin(nullptr);
    ::setrlimit(RLIMIT_FSIZE, &antes);
    ::signal(SIGXFSZ, xfsz);
    EXPECT_TRUE(g.terminado());
    EXPECT_FALSE(restaurado);
    EXPECT_EQ(texto, app::SIN_LUGAR_PARA_RESTAURAR);
    EXPECT_EQ(eventos("restaurar fallo").size(), 1u);
    sigue_corriendo();  // the old data, and nothing of the backup left in the data folder
}

// The session's end arrives after the confirmation, while the files are being replaced: the
// restore completes, but no new instance is started that would outlive the session. The next
// start opens the restored data.
TEST_F(ControladorRestaurar, UnFinPedidoTrasLaConfirmacionRestauraSinReiniciar) {
    const senales::FinPedido fin([this](int) { ctl->salir_sin_pin(); }, 60);
    protector.al_proteger = [] { ::raise(SIGTERM); };
    EXPECT_TRUE(restaurar_desde_la_configuracion());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // the end, read now, changes nothing
    EXPECT_TRUE(lanzados.empty());
    EXPECT_EQ(liberados, 1);
    EXPECT_EQ(ctl->codigo_salida(), 0);
    EXPECT_EQ(eventos("respaldo restaurado").size(), 1u);
    EXPECT_EQ(cifrado::cargar_maestra(rutas.llave, protector), llaves_prueba().maestra());
    auto con2 = db::Conexion::abrir(rutas.db);
    EXPECT_FALSE(con2.uno("SELECT 1 FROM clientes"));  // the backup's data, whole
    EXPECT_FALSE(con2.uno("SELECT 1 FROM prestamos"));
    con2.cerrar();
    EXPECT_FALSE(fs::exists(rutas.datos / "restaurando.nuevo"));
    EXPECT_FALSE(fs::exists(rutas.datos / "restaurando.listo"));
}

}  // namespace
}  // namespace tarvelinco::prueba
