// Backups on request, and the file swap of a restore: after a failure at any step the old
// database, receipts and key file are all back; after success all the new ones are there.

#include <algorithm>

#include "controlador_prueba.h"
#include "datos/respaldo.h"
#include "plataforma/archivos.h"
#include "ui/base/componentes.h"

namespace tarvelinco::prueba {
namespace {

namespace fs = std::filesystem;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ControladorRespaldo : public FixtureControlador {
protected:
    void SetUp() override {
        FixtureControlador::SetUp();
        configurar();
        hora = tiempo::momento(2025, 3, 3, 11, 0, 0);
        construir();
    }
    std::vector<std::string> archivos_de(const fs::path& carpeta) {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(carpeta)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(ControladorRespaldo, RespaldarNombraGuardaLaFechaYAudita) {
    const std::string ruta = ctl->respaldar();
    EXPECT_EQ(fs::path(ruta), respaldos() / "respaldo-20250303-110000.tlkr");
    EXPECT_TRUE(fs::exists(ruta));
    EXPECT_EQ(s().valor("ultimo_respaldo"), "2025-03-03");
    EXPECT_EQ(eventos("respaldo"), std::vector<std::string>{"respaldo"});
    // It opens with the recovery password and holds this installation's master key.
    const respaldo::Contenido c = respaldo::abrir(ruta, RECUPERACION);
    EXPECT_EQ(c.maestra, llaves_prueba().maestra());
}

// The day's backup is written on a thread of its own; the date and the audit line come only
// once it is back on the interface thread, and the file opens as any backup does.
TEST_F(ControladorRespaldo, ElDelDiaSeEscribeAparteYSeAnotaAlVolver) {
    s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    ctl->_tareas_del_dia();
    EXPECT_EQ(s().valor("ultimo_respaldo"), nullptr);
    EXPECT_TRUE(eventos("respaldo").empty());
    while (componentes::_tareas_vivas() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(s().valor("ultimo_respaldo"), "2025-03-03");
    EXPECT_EQ(eventos("respaldo"), std::vector<std::string>{"respaldo"});
    const respaldo::Contenido c = respaldo::abrir(respaldos() / "respaldo-20250303-110000.tlkr", RECUPERACION);
    EXPECT_EQ(c.maestra, llaves_prueba().maestra());
    EXPECT_TRUE(respaldo::verificar(c));
    db::Conexion copia = db::Conexion::desde_imagen(c.db);
    EXPECT_TRUE(copia.uno("SELECT 1 FROM clientes"));
}

// A backup still being written when the controller ends, or when the store closes for a
// restore, is finished and recorded first: the whole file stands, no temporary stays.
TEST_F(ControladorRespaldo, UnoEnCursoTerminaAntesDelFinYDelCierre) {
    const std::vector<std::pair<const char*, std::function<void()>>> finales = {
        {"fin del controlador", [&] { ctl.reset(); }},
        {"cierre para restaurar", [&] { ctl->_cerrar_base(); }},
    };
    std::size_t n = 0;
    for (const auto& [nombre, terminar] : finales) {
        SCOPED_TRACE(nombre);
        if (!ctl) construir();
        s().poner_valor("ultimo_respaldo", "2000-01-01");
        ctl->_tareas_del_dia();
        terminar();
        EXPECT_EQ(eventos("respaldo").size(), ++n);
        EXPECT_EQ(archivos_de(respaldos()), std::vector<std::string>{"respaldo-20250303-110000.tlkr"});
        EXPECT_EQ(respaldo::abrir(respaldos() / "respaldo-20250303-110000.tlkr", RECUPERACION).maestra,
                  llaves_prueba().maestra());
    }
}

class ReemplazoDeDatos : public ControladorRespaldo {
protected:
    void SetUp() override {
        ControladorRespaldo::SetUp();
        // The backup: no client, one receipt "A".
        fs::create_directories(rutas.tickets);
        archivos::escribir_atomico(rutas.tickets / "Q-2025-05.tlk", bytes("recibo A"));
        contenido.emplace(respaldo::abrir(ctl->respaldar(), RECUPERACION));
        // What the PC holds now: a client, the receipt changed, one more receipt, a key file.
        s().guardar_cliente("Cliente nuevo", "algo", 1);
        archivos::escribir_atomico(rutas.tickets / "Q-2025-05.tlk", bytes("recibo B"));
        archivos::escribir_atomico(rutas.tickets / "Q-2025-06.tlk", bytes("recibo B2"));
        archivos::escribir_atomico(rutas.llave, bytes("llave B"));
        ctl->_cerrar_base();
        db_vieja = archivos::leer(rutas.db);
        datos_viejos = archivos_de(rutas.datos);
    }
    void esperar_lo_viejo() {
        EXPECT_EQ(archivos::leer(rutas.db), db_vieja);
        EXPECT_EQ(archivos::leer(rutas.llave), bytes("llave B"));
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-05.tlk"), bytes("recibo B"));
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-06.tlk"), bytes("recibo B2"));
        EXPECT_EQ(archivos_de(rutas.tickets), (std::vector<std::string>{"Q-2025-05.tlk", "Q-2025-06.tlk"}));
        EXPECT_EQ(archivos_de(rutas.datos), datos_viejos);  // nothing left beside them
    }
    std::optional<respaldo::Contenido> contenido;
    Bytes db_vieja;
    std::vector<std::string> datos_viejos;
};

TEST_F(ReemplazoDeDatos, UnFalloEnCadaPasoDejaTodoLoViejo) {
    const Bytes llave_nueva = protector.proteger(contenido->maestra);
    for (const char* donde : {"llave", "apartar", "aplicar", "llave puesta"}) {
        SCOPED_TRACE(donde);
        EXPECT_THROW(app::_reemplazar_datos(*contenido, rutas, llave_nueva,
                                            [&](std::string_view p) {
                                                if (p == donde) throw std::system_error(EIO, std::generic_category());
                                            }),
                     std::system_error);
        esperar_lo_viejo();
    }
}

TEST_F(ReemplazoDeDatos, UnFalloDentroDeLaAplicacionDelNucleoDejaTodoLoViejo) {
    contenido->db = bytes("esto no es una base de datos");  // refused once the old files are aside
    EXPECT_ANY_THROW(app::_reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra)));
    esperar_lo_viejo();
}

TEST_F(ReemplazoDeDatos, SinFalloQuedanTodosLosNuevos) {
    app::_reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra));
    EXPECT_EQ(cifrado::cargar_maestra(rutas.llave, protector), llaves_prueba().maestra());
    EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-05.tlk"), bytes("recibo A"));
    EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-06.tlk"), bytes("recibo B2"));  // not in the backup
    auto con = db::Conexion::abrir(rutas.db);
    EXPECT_FALSE(con.uno("SELECT 1 FROM clientes"));
    EXPECT_TRUE(con.uno("SELECT 1 FROM ajustes"));
    con.cerrar();
    EXPECT_FALSE(fs::exists(rutas.datos / "restaurando.anterior"));
    EXPECT_FALSE(fs::exists(archivos::hermano(rutas.llave, ".restaurando")));
}

}  // namespace
}  // namespace tarvelinco::prueba
