// Backups on request, and the file swap of a restore: after a failure at any step the old
// database, receipts and key file are all back; after success all the new ones are there.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>

#include "controlador_prueba.h"
#include "datos/respaldo.h"
#include "plataforma/archivos.h"
#include "ui/base/componentes.h"
#include "ui/modal.h"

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

// Alterations that nothing has read since they were made: the check before the backup finds
// each, so no backup from before goes, whether the backup was asked for or is the day's. On
// clean data exactly CONSERVAR stay. The temporaries of backups cut short go in every case.
TEST_F(ControladorRespaldo, LoAlteradoSinLeerTampocoPodaYLosTemporalesSeVanSiempre) {
    struct Caso {
        const char* nombre;
        std::function<void()> alterar;  // edits the store behind the program's back, nothing more
        bool alterado;
    };
    const Caso casos[] = {
        {"sin alterar", [] {}, false},
        {"dos nombres intercambiados",
         [this] {
             const db::Valor uno = (*con().uno("SELECT nombre FROM personas WHERE id = 1"))["nombre"];
             const db::Valor dos = (*con().uno("SELECT nombre FROM personas WHERE id = 2"))["nombre"];
             con().ejecutar("UPDATE personas SET nombre = ? WHERE id = 1", {dos});
             con().ejecutar("UPDATE personas SET nombre = ? WHERE id = 2", {uno});
         },
         true},
        {"una persona alterada", [this] { con().ejecutar("UPDATE personas SET activa = 0 WHERE id = 2"); },
         true},
        {"una fila del registro de recibos alterada",
         [this] { con().ejecutar("UPDATE tickets SET codigo = 'ZZZZZZZZZZZZ'"); }, true},
        {"un valor de estado alterado",
         [this] {
             con().ejecutar(
                 "UPDATE estado SET valor = '\"2030-01-01T00:00:00\"' WHERE clave = 'ultima_hora'");
         },
         true},
    };
    const std::pair<const char*, std::function<std::string()>> modos[] = {
        {"respaldar ahora", [this] { return fs::path(ctl->respaldar()).filename().string(); }},
        {"el del día",
         [this] {
             ctl->_tareas_del_dia();
             ctl->esperar_respaldo();
             return std::string("respaldo-20250303-110000.tlkr");
         }},
    };
    const std::vector<std::string> temporales = {"RESPALDO-20250102-110000.TMP",
                                                 "respaldo-20250103-110000.tmp"};
    for (const auto& [modo, respaldar] : modos) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(modo) + ": " + c.nombre);
            ctl.reset();  // a fresh store for each case
            tickets.reset();
            FixtureServicio::TearDown();
            FixtureServicio::SetUp();
            configurar();
            construir();
            tickets->generar_actual();  // one sound register row, read before the edit
            fs::remove_all(respaldos());
            fs::create_directories(respaldos());
            std::vector<std::string> antes;  // a month of daily backups from before
            for (int dia = 1; dia <= respaldo::CONSERVAR; ++dia) {
                antes.push_back("respaldo-202501" + std::string(dia < 10 ? "0" : "") + std::to_string(dia) +
                                "-110000.tlkr");
                archivos::escribir_atomico(respaldos() / antes.back(), bytes("respaldo viejo"));
            }
            for (const std::string& t : temporales)
                archivos::escribir_atomico(respaldos() / t, bytes("respaldo cortado"));
            c.alterar();
            const std::string nuevo = respaldar();
            EXPECT_EQ(eventos("respaldo"), std::vector<std::string>{"respaldo"});
            std::vector<std::string> esperado(antes.begin() + (c.alterado ? 0 : 1), antes.end());
            esperado.push_back(nuevo);
            EXPECT_EQ(archivos_de(respaldos()), esperado);
            EXPECT_EQ(archivos_de(respaldos()).size(),
                      static_cast<std::size_t>(respaldo::CONSERVAR + (c.alterado ? 1 : 0)));
        }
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
    const respaldo::Contenido c =
        respaldo::abrir(respaldos() / "respaldo-20250303-110000.tlkr", RECUPERACION);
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

// The end the session asks for ("Salir" without its PIN) while the day's backup is written: a
// backup that lands within the wait is recorded before "cierre"; one still being written then is
// given up and its temporary removed, so the folder holds the whole file or none.
TEST_F(ControladorRespaldo, ElFinDeLaSesionEsperaAlRespaldoOQuitaSuTemporal) {
    struct Caso {
        const char* nombre;
        bool colgado;  // the write never ends, as on a disk that stopped answering
        int espera_ms;
        std::vector<std::string> archivos;  // what the backups folder holds afterwards
        std::vector<std::string> lineas;    // the backup's and the end's audit lines, in order
        std::optional<std::string> ultimo;  // "ultimo_respaldo" afterwards
    };
    const Caso casos[] = {
        {"llega a tiempo",
         false,
         60000,
         {"respaldo-20250303-110000.tlkr"},
         {"respaldo", "cierre"},
         "2025-03-03"},
        {"colgado", true, 100, {}, {"respaldo fallo", "cierre"}, std::nullopt},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        std::mutex m;
        std::condition_variable cv;
        bool soltar = false;  // the test lets the writer go on
        bool escribiendo = false;
        escribir_respaldo = [&, colgado = c.colgado](const respaldo::Paquete& p, const fs::path& carpeta,
                                                     tiempo::Momento ahora, bool podar) -> fs::path {
            if (colgado) {
                fs::create_directories(carpeta);
                archivos::escribir_temporal(respaldo::temporal(carpeta, ahora), bytes("la mitad"));
            }
            {
                std::unique_lock<std::mutex> l(m);
                escribiendo = true;
                cv.notify_all();
                cv.wait(l, [&] { return soltar; });
            }
            if (colgado) throw std::system_error(ENOENT, std::generic_category(), "renombrar");
            return respaldo::escribir(p, carpeta, ahora, podar);
        };
        espera_respaldo_ms = c.espera_ms;
        ctl.reset();
        construir();
        fs::remove_all(respaldos());
        s().poner_valor("ultimo_respaldo", "2000-01-01");
        const std::size_t antes = lineas().size();
        ctl->_tareas_del_dia();
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return escribiendo; });
            if (!c.colgado) soltar = true;  // it goes on while the end waits for it
            cv.notify_all();
        }

        Guion g;  // no prompt may open
        g.luego<QWidget>([](QWidget* w) { cerrar(w); });
        ctl->salir_sin_pin();
        EXPECT_EQ(g.hechos(), 0);
        g.descartar();
        ctl->salir_sin_pin();  // a second request while it ends writes nothing more

        EXPECT_EQ(ctl->fase(), ventanas::Fase::saliendo);
        EXPECT_EQ(ctl->codigo_salida(), 0);
        EXPECT_FALSE(icono->isVisible());
        EXPECT_EQ(archivos_de(respaldos()), c.archivos);
        EXPECT_EQ(ctl->respaldo_a_medias().has_value(), c.colgado);
        std::optional<std::string> ultimo;
        if (const auto v = s().valor("ultimo_respaldo"); v.is_string() && v != "2000-01-01")
            ultimo = v.get<std::string>();
        EXPECT_EQ(ultimo, c.ultimo);

        // The given-up writer ends later: its outcome reaches nothing any more.
        {
            const std::lock_guard<std::mutex> l(m);
            soltar = true;
            cv.notify_all();
        }
        while (componentes::_tareas_vivas() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::vector<std::string> vistas;
        for (std::size_t i = antes; i < lineas().size(); ++i)
            if (lineas()[i].rfind("respaldo", 0) == 0 || lineas()[i] == "cierre")
                vistas.push_back(lineas()[i]);
        EXPECT_EQ(vistas, c.lineas);
        EXPECT_EQ(archivos_de(respaldos()), c.archivos);
        if (!c.colgado) {
            EXPECT_EQ(respaldo::abrir(respaldos() / c.archivos.at(0), RECUPERACION).maestra,
                      llaves_prueba().maestra());
        }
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
    void esperar_lo_nuevo() {
        EXPECT_EQ(cifrado::cargar_maestra(rutas.llave, protector), llaves_prueba().maestra());
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-05.tlk"), bytes("recibo A"));
        EXPECT_EQ(archivos::leer(rutas.tickets / "Q-2025-06.tlk"), bytes("recibo B2"));  // not in the backup
        EXPECT_EQ(archivos_de(rutas.tickets), (std::vector<std::string>{"Q-2025-05.tlk", "Q-2025-06.tlk"}));
        auto con = db::Conexion::abrir(rutas.db);
        EXPECT_FALSE(con.uno("SELECT 1 FROM clientes"));
        EXPECT_TRUE(con.uno("SELECT 1 FROM ajustes"));
        con.cerrar();
        for (const char* resto : {"restaurando.anterior", "restaurando.nuevo", "restaurando.listo"})
            EXPECT_FALSE(fs::exists(rutas.datos / resto)) << resto;
    }
    // The data folder as SetUp left it, kept aside and put back between the cases of a table.
    void guardar_copia() { fs::copy(rutas.datos, base_ / "copia", fs::copy_options::recursive); }
    void volver_a_la_copia() {
        fs::remove_all(rutas.datos);
        fs::copy(base_ / "copia", rutas.datos, fs::copy_options::recursive);
    }
    // The steps of a whole swap, in order, from a run on a copy of the data.
    std::vector<std::string> pasos_del_cambio() {
        guardar_copia();
        std::vector<std::string> pasos;
        app::_reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra),
                               [&](std::string_view p) { pasos.emplace_back(p); });
        volver_a_la_copia();
        return pasos;
    }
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
        EXPECT_THROW(app::_reemplazar_datos(*contenido, rutas, llave_nueva,
                                            [&](std::string_view p) {
                                                if (p == *paso)
                                                    throw std::system_error(EIO, std::generic_category());
                                            }),
                     std::system_error);
        auditoria::Auditor auditar;
        if (paso < marca) {
            esperar_lo_viejo();
            EXPECT_EQ(app::_recuperar_restauracion(rutas, auditar), app::Recuperacion::ninguna);
            esperar_lo_viejo();
        } else {
            // After the mark is gone nothing is left to finish.
            const bool ultimo = paso + 1 == pasos.end();
            EXPECT_EQ(app::_recuperar_restauracion(rutas, auditar),
                      ultimo ? app::Recuperacion::ninguna : app::Recuperacion::terminada);
            EXPECT_EQ(auditar.lineas(),
                      ultimo ? std::vector<std::string>{} : std::vector<std::string>{"restaurar terminado"});
            esperar_lo_nuevo();
            volver_a_la_copia();
        }
    }
}

TEST_F(ReemplazoDeDatos, UnFalloDentroDeLaAplicacionDelNucleoDejaTodoLoViejo) {
    contenido->db = bytes("esto no es una base de datos");  // refused once the old files are aside
    EXPECT_ANY_THROW(app::_reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra)));
    esperar_lo_viejo();
}

TEST_F(ReemplazoDeDatos, SinFalloQuedanTodosLosNuevos) {
    app::_reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra));
    esperar_lo_nuevo();
    EXPECT_FALSE(fs::exists(archivos::hermano(rutas.llave, ".restaurando")));
}

TEST_F(ReemplazoDeDatos, UnCambioSinAsentarSeRehusaSinTocarLoQueDejo) {
    // What an unsettled swap leaves, each alone: the set-aside folder holds the only copy of
    // the data it replaced.
    const std::vector<std::string> restos = {"restaurando.anterior/tarvelinco.db",
                                             "restaurando.nuevo/llave.dat", "restaurando.listo",
                                             "llave.restaurando"};
    for (const std::string& resto : restos) {
        SCOPED_TRACE(resto);
        const fs::path ruta = rutas.datos / resto;
        fs::create_directories(ruta.parent_path());
        archivos::escribir_atomico(ruta, bytes("lo único que queda"));
        EXPECT_THROW(app::_reemplazar_datos(*contenido, rutas, protector.proteger(contenido->maestra)),
                     fs::filesystem_error);
        EXPECT_EQ(archivos::leer(ruta), bytes("lo único que queda"));
        fs::remove_all(rutas.datos / fs::path(resto).begin()->string());
        esperar_lo_viejo();
    }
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
    EXPECT_EQ(app::_recuperar_restauracion(rutas, auditar), app::Recuperacion::deshecha);
    EXPECT_EQ(auditar.lineas(), std::vector<std::string>{"restaurar deshecho"});
    esperar_lo_viejo();
}

}  // namespace
}  // namespace tarvelinco::prueba
