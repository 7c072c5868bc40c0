// Backups on request through the controller: named by the service clock, recorded, written
// aside for the day's backup, and finished before the controller ends or closes its store.

#include <algorithm>
#include <functional>
#include <system_error>

#include "controlador_prueba.h"
#include "datos/prueba_contenido.h"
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
    const respaldo::Contenido c = abrir_aparte(ruta, RECUPERACION);
    EXPECT_EQ(c.maestra, llaves_prueba().maestra());
}

TEST_F(ControladorRespaldo, SobreDatosAlteradosSeRespaldaSinBorrarNingunRespaldoAnterior) {
    struct Caso {
        const char* nombre;
        std::function<void()> alterar;  // edits the store and lets it notice
        bool alterado;
    };
    const Caso casos[] = {
        {"sin alterar", [] {}, false},
        {"cadena rota",
         [this] {
             prestar(0);
             con().ejecutar("DROP TRIGGER movimientos_sin_update");
             con().ejecutar("UPDATE movimientos SET monto = 1");
             s().verificar_cadena();
         },
         true},
        {"una copia de los ajustes alterada",
         [this] {
             con().ejecutar("UPDATE ajustes SET datos = datos || ' ' WHERE id = 2");
             s().config();
         },
         true},
        {"una persona alterada",
         [this] {
             con().ejecutar("UPDATE personas SET hmac = 'roto' WHERE id = 1");
             s().personas();
         },
         true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ctl.reset();  // a fresh store for each case
        tickets.reset();
        FixtureServicio::TearDown();
        FixtureServicio::SetUp();
        configurar();
        construir();
        fs::remove_all(respaldos());
        fs::create_directories(respaldos());
        std::vector<std::string> antes;  // a month of daily backups from before
        for (int dia = 1; dia <= respaldo::CONSERVAR; ++dia) {
            antes.push_back("respaldo-202501" + std::string(dia < 10 ? "0" : "") + std::to_string(dia) +
                            "-110000.tlkr");
            archivos::escribir_atomico(respaldos() / antes.back(), bytes("respaldo viejo"));
        }
        c.alterar();
        const fs::path nuevo = fs::path(ctl->respaldar()).filename();
        std::vector<std::string> esperado(antes.begin() + (c.alterado ? 0 : 1), antes.end());
        esperado.push_back(nuevo.string());
        EXPECT_EQ(archivos_de(respaldos()), esperado);
    }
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
    const respaldo::Contenido c = abrir_aparte(respaldos() / "respaldo-20250303-110000.tlkr", RECUPERACION);
    EXPECT_EQ(c.maestra, llaves_prueba().maestra());
    EXPECT_TRUE(respaldo::verificar(c));
    db::Conexion copia = db::Conexion::desde_imagen(archivos::leer(c.db));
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
        EXPECT_EQ(abrir_aparte(respaldos() / "respaldo-20250303-110000.tlkr", RECUPERACION).maestra,
                  llaves_prueba().maestra());
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
