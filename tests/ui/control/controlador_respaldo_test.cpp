// Backups on request through the controller: named by the service clock, recorded, written
// aside for the day's backup, and finished before the controller ends or closes its store.

#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>

#include "controlador_prueba.h"
#include "datos/prueba_contenido.h"
#include "datos/respaldo.h"
#include "plataforma/archivos.h"
#include "ui/base/segundo_plano.h"
#include "ui/modal.h"

namespace tarvelinco::prueba {
namespace {

namespace fs = std::filesystem;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ControladorRespaldo : public FixtureControladorConfigurado {
protected:
    // The backup folder holding only a month of daily backups from before; their names, ascending.
    std::vector<std::string> un_mes_de_respaldos() {
        fs::remove_all(respaldos());
        fs::create_directories(respaldos());
        std::vector<std::string> antes;
        for (int dia = 1; dia <= respaldo::CONSERVAR; ++dia) {
            antes.push_back("respaldo-202501" + std::string(dia < 10 ? "0" : "") + std::to_string(dia) +
                            "-110000.tlkr");
            archivos::escribir_atomico(respaldos() / antes.back(), bytes("respaldo viejo"));
        }
        return antes;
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

// A disk with no room left: "Respaldar ahora" passes the error on to say so, and the day's
// backup is told nowhere; both leave the same one audit line and the date as it was.
TEST_F(ControladorRespaldo, SinEspacioCadaRespaldoAnotaSuFallo) {
    const std::pair<const char*, std::function<void()>> casos[] = {
        {"Respaldar ahora", [&] { EXPECT_THROW(ctl->respaldar(), std::system_error); }},
        {"el del dia",
         [&] {
             tareas_del_dia();
             while (segundo_plano::tareas_vivas() > 0)
                 QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
         }},
    };
    for (const auto& [nombre, respaldar] : casos) {
        SCOPED_TRACE(nombre);
        escribir_respaldo = [](const respaldo::Paquete&, const fs::path&, tiempo::Momento) -> fs::path {
            throw std::system_error(ENOSPC, std::generic_category(), "escribir");
        };
        de_nuevo();
        s().poner_valor("ultimo_respaldo", "2000-01-01");
        respaldar();
        EXPECT_EQ(eventos("respaldo"), std::vector<std::string>{"respaldo fallo"});
        EXPECT_EQ(s().valor("ultimo_respaldo"), "2000-01-01");
    }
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
        de_nuevo();  // a fresh store for each case
        const std::vector<std::string> antes = un_mes_de_respaldos();
        c.alterar();
        const fs::path nuevo = fs::path(ctl->respaldar()).filename();
        ctl->esperar_respaldo();  // the pruning follows the report of the landed file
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
        {"dos nombres intercambiados", [this] { intercambiar_nombres(1, 2); }, true},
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
        {"respaldar ahora",
         [this] {
             const std::string nuevo = fs::path(ctl->respaldar()).filename().string();
             ctl->esperar_respaldo();  // the pruning follows the report of the landed file
             return nuevo;
         }},
        {"el del día",
         [this] {
             tareas_del_dia();
             ctl->esperar_respaldo();
             return std::string("respaldo-20250303-110000.tlkr");
         }},
    };
    const std::vector<std::string> temporales = {"RESPALDO-20250102-110000.TMP",
                                                 "respaldo-20250103-110000.tmp"};
    for (const auto& [modo, respaldar] : modos) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(modo) + ": " + c.nombre);
            de_nuevo();                 // a fresh store for each case
            tickets->generar_actual();  // one sound register row, read before the edit
            const std::vector<std::string> antes = un_mes_de_respaldos();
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
    tareas_del_dia();
    EXPECT_EQ(s().valor("ultimo_respaldo"), nullptr);
    EXPECT_TRUE(eventos("respaldo").empty());
    while (segundo_plano::tareas_vivas() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
        {"cierre para restaurar", [&] { cerrar_base(); }},
    };
    std::size_t n = 0;
    for (const auto& [nombre, terminar] : finales) {
        SCOPED_TRACE(nombre);
        if (!ctl) construir();
        s().poner_valor("ultimo_respaldo", "2000-01-01");
        tareas_del_dia();
        terminar();
        EXPECT_EQ(eventos("respaldo").size(), ++n);
        EXPECT_EQ(archivos_de(respaldos()), std::vector<std::string>{"respaldo-20250303-110000.tlkr"});
        EXPECT_EQ(abrir_aparte(respaldos() / "respaldo-20250303-110000.tlkr", RECUPERACION).maestra,
                  llaves_prueba().maestra());
    }
}

// "Salir", and the end the session asks for ("Salir" without its PIN), while the day's backup is
// written: a backup that lands within the wait is recorded before "cierre"; one still being
// written then is given up and its temporary removed, so the folder holds the whole file or
// none. Nothing is recorded after "cierre".
TEST_F(ControladorRespaldo, ElFinDeLaSesionEsperaAlRespaldoOQuitaSuTemporal) {
    const std::pair<const char*, bool> finales[] = {{"fin de la sesion", false}, {"Salir", true}};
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
    for (const auto& [final, con_pin] : finales)
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(final) + ": " + c.nombre);
            std::mutex m;
            std::condition_variable cv;
            bool soltar = false;  // the test lets the writer go on
            bool escribiendo = false;
            escribir_respaldo = [&, colgado = c.colgado](const respaldo::Paquete& p, const fs::path& carpeta,
                                                         tiempo::Momento ahora) -> fs::path {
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
                return respaldo::escribir(p, carpeta, ahora);
            };
            espera_respaldo_ms = c.espera_ms;
            ctl.reset();
            construir();
            fs::remove_all(respaldos());
            s().poner_valor("ultimo_respaldo", "2000-01-01");
            const std::size_t antes = lineas().size();
            tareas_del_dia();
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return escribiendo; });
                if (!c.colgado) soltar = true;  // it goes on while the end waits for it
                cv.notify_all();
            }

            if (con_pin) {
                Guion g;
                g.pin_caja(PIN_CAJA);
                ctl->salir();
                EXPECT_TRUE(g.terminado());
            } else {
                Guion g;  // no prompt may open
                g.luego<QWidget>([](QWidget* w) { cerrar(w); });
                ctl->salir_sin_pin();
                EXPECT_EQ(g.hechos(), 0);
                g.descartar();
            }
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
            while (segundo_plano::tareas_vivas() > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            std::vector<std::string> vistas;
            for (std::size_t i = antes; i < lineas().size(); ++i)
                if (lineas()[i].rfind("respaldo", 0) == 0 || lineas()[i] == "cierre")
                    vistas.push_back(lineas()[i]);
            EXPECT_EQ(vistas, c.lineas);
            EXPECT_EQ(lineas().back(), "cierre");
            EXPECT_EQ(archivos_de(respaldos()), c.archivos);
            if (!c.colgado) {
                EXPECT_EQ(abrir_aparte(respaldos() / c.archivos.at(0), RECUPERACION).maestra,
                          llaves_prueba().maestra());
            }
            // An end asked for outside the main loop would end every later loop at once, the
            // next case's PIN prompt included.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
}

// The day's backup held in its writing (a backups folder that stopped answering), once before
// its file has its name and once after: every wait of the interface for it ends after its
// bounded while, with the worker still held. Given up before its name, its temporary goes and
// it is "respaldo fallo"; given up after, it landed whole and is recorded as any backup is.
TEST_F(ControladorRespaldo, CadaEsperaDeUnRespaldoRetenidoTieneFin) {
    struct Final {
        const char* nombre;
        std::function<void(bool con_nombre)> esperar;
        bool base_abierta;  // the store can be read afterwards
    };
    const Final finales[] = {
        {"fin de la sesion", [&](bool) { ctl->salir_sin_pin(); }, true},
        {"Salir",
         [&](bool) {
             Guion g;
             g.pin_caja(PIN_CAJA);
             ctl->salir();
             EXPECT_TRUE(g.terminado());
         },
         true},
        {"restaurar", [&](bool) { cerrar_base(); }, false},
        {"Respaldar ahora",
         [&](bool con_nombre) {
             hora += std::chrono::minutes(1);  // its own file gets a name of its own
             // The day's given up before its name: the folder does not answer, and the user is
             // told so at once instead of waiting a second time.
             if (con_nombre)
                 ctl->respaldar();
             else
                 EXPECT_THROW(ctl->respaldar(), app::CarpetaSinRespuesta);
         },
         true},
        {"fin del controlador", [&](bool) { ctl.reset(); }, true},
    };
    const std::string nombre = "respaldo-20250303-110000";
    for (const bool con_nombre : {false, true}) {
        for (const Final& f : finales) {
            SCOPED_TRACE(std::string(f.nombre) + (con_nombre ? ", ya con su nombre" : ", sin nombre aún"));
            std::mutex m;
            std::condition_variable cv;
            bool retenido = false, soltar = false, suelto = false;
            escribir_respaldo = [&](const respaldo::Paquete& p, const fs::path& carpeta,
                                    tiempo::Momento ahora) -> fs::path {
                fs::path ruta;
                if (con_nombre) {
                    ruta = respaldo::escribir(p, carpeta, ahora);
                } else {
                    fs::create_directories(carpeta);
                    archivos::escribir_temporal(respaldo::temporal(carpeta, ahora), bytes("la mitad"));
                }
                std::unique_lock<std::mutex> l(m);
                retenido = true;
                cv.notify_all();
                // Held until the test lets it go, or long after every bounded wait ended.
                cv.wait_for(l, std::chrono::seconds(60), [&] { return soltar; });
                suelto = true;
                if (!con_nombre) throw std::system_error(ENOENT, std::generic_category(), "renombrar");
                return ruta;
            };
            espera_respaldo_ms = 200;
            de_nuevo();
            hora = tiempo::momento(2025, 3, 3, 11, 0, 0);
            fs::remove_all(respaldos());
            s().poner_valor("ultimo_respaldo", "2000-01-01");
            const std::size_t antes = lineas().size();
            tareas_del_dia();
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return retenido; });
            }

            f.esperar(con_nombre);
            {
                const std::lock_guard<std::mutex> l(m);
                EXPECT_FALSE(suelto) << "the wait ended only once the writer was let go";
            }
            const std::vector<std::string> archivos = archivos_de(respaldos());
            for (const std::string& a : archivos) EXPECT_EQ(fs::path(a).extension(), ".tlkr") << a;
            EXPECT_EQ(std::count(archivos.begin(), archivos.end(), nombre + ".tlkr"), con_nombre ? 1 : 0);
            std::vector<std::string> suyas;  // the held backup's own audit line
            for (std::size_t i = antes; i < lineas().size(); ++i)
                if (lineas()[i] == "respaldo fallo" || (lineas()[i] == "respaldo" && suyas.empty()))
                    suyas.push_back(lineas()[i]);
            EXPECT_EQ(suyas, std::vector<std::string>{con_nombre ? "respaldo" : "respaldo fallo"});
            if (f.base_abierta && (con_nombre || std::string(f.nombre) != "Respaldar ahora")) {
                EXPECT_EQ(s().valor("ultimo_respaldo"), con_nombre ? "2025-03-03" : "2000-01-01");
            }
            if (ctl) {
                EXPECT_EQ(ctl->respaldo_a_medias().has_value(), !con_nombre);
            }

            // The given-up writer ends later: its outcome reaches nothing any more.
            const std::size_t despues = lineas().size();
            {
                const std::lock_guard<std::mutex> l(m);
                soltar = true;
                cv.notify_all();
            }
            while (segundo_plano::tareas_vivas() > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            EXPECT_EQ(lineas().size(), despues);
            EXPECT_EQ(archivos_de(respaldos()), archivos);
            // An end asked for outside the main loop would end every later loop at once.
            if (ctl && ctl->fase() != ventanas::Fase::en_marcha) {
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                QCoreApplication::exec();
            }
        }
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
