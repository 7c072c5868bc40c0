#include "ui/control/arranque.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <chrono>
#include <fstream>
#include <sstream>

#include "constantes.h"
#include "datos/db.h"
#include "datos/fixture_servicio.h"
#include "datos/respaldo.h"
#include "plataforma/archivos.h"
#include "plataforma/qt/instancia.h"
#include "ui/arranque_entorno.h"
#include "ui/control/controlador_prueba.h"
#include "ui/modal.h"

namespace fs = std::filesystem;
namespace ar = tarvelinco::arranque;
namespace pr = tarvelinco::prueba;
using tarvelinco::Bytes;

namespace {

std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The audit lines on disk without their time stamps ("YYYY-MM-DD HH:MM:SS ").
std::vector<std::string> auditoria_en_disco(const fs::path& ruta) {
    std::vector<std::string> lineas;
    std::istringstream s(leer(ruta));
    for (std::string l; std::getline(s, l);) lineas.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
    return lineas;
}

unsigned modo(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// ejecutar over the test's own QApplication, with fake windows, tray, protector and launcher.
class Arranque : public ::testing::Test {
protected:
    int correr(std::vector<std::string> args) {
        args.insert(args.begin(), "tarvelinco");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return ar::ejecutar(static_cast<int>(args.size()), argv.data(), dependencias());
    }

    ar::Dependencias dependencias() {
        ar::Dependencias p;
        p.fabricas.principal = [this](tarvelinco::ventanas::Comandos& m) {
            auto v = std::make_unique<pr::PrincipalFalsa>(m);
            principal = v.get();
            return v;
        };
        p.fabricas.asistente = [this](tarvelinco::servicio::Servicio& s, tarvelinco::ventanas::Restaurar) {
            ++asistentes;
            return std::make_unique<pr::DialogoFalso>([this, &s](QDialog&) { return asistente(s); });
        };
        p.exterior.pared = [] { return tarvelinco::prueba::instalado(); };
        p.exterior.mono = [] { return 1000.0; };
        p.exterior.elegir_respaldo = [this](QWidget*, const fs::path&) {
            ++elecciones;
            return std::optional<fs::path>();
        };
        p.exterior.pedir_contrasena = [](QWidget*) { return std::optional<std::string>(); };
        p.exterior.lanzar = [this](const QString& programa, const QStringList& a) {
            lanzados.push_back({programa, a});
        };
        p.exterior.bandeja = [this](std::function<void()>, std::function<void()>) {
            auto i = std::make_unique<pr::IconoFalso>();
            icono = i.get();
            return i;
        };
        p.protector = [] { return std::make_unique<pr::ProtectorFalso>(); };
        return p;
    }

    pr::Entorno entorno;
    const tarvelinco::app::Rutas rutas = tarvelinco::app::Rutas::en(entorno.datos());
    pr::PrincipalFalsa* principal = nullptr;
    pr::IconoFalso* icono = nullptr;
    int asistentes = 0;
    int elecciones = 0;
    // What the fake first-run wizard does: by default it closes without configuring.
    std::function<int(tarvelinco::servicio::Servicio&)> asistente = [](tarvelinco::servicio::Servicio&) {
        return 0;
    };
    // Ends the event loop with `codigo` once the wizard has run and no dialog is open; it asks
    // again and again, so a request made while a dialog's own loop was ending is not lost.
    void salir_del_bucle(int codigo) {
        QObject::connect(&salida_, &QTimer::timeout, [this, codigo] {
            if (asistentes > 0 && QApplication::activeModalWidget() == nullptr)
                QCoreApplication::exit(codigo);
        });
        salida_.start(10);
    }
    QTimer salida_;
    std::vector<std::pair<QString, QStringList>> lanzados;
};

TEST_F(Arranque, PrimerArranqueCreaLosDatosPrivadosYAnotaInicio) {
    struct Caso {
        std::vector<std::string> args;
        const char* inicio;
    };
    for (const Caso& c : {Caso{{}, "inicio bandeja=0"}, Caso{{"--bandeja", "--otra"}, "inicio bandeja=1"}}) {
        fs::remove_all(entorno.datos());
        asistentes = 0;
        salir_del_bucle(7);
        EXPECT_EQ(correr(c.args), 7) << "the event loop's code";
        EXPECT_EQ(modo(rutas.datos), 0700u);
        EXPECT_EQ(modo(rutas.llave), 0600u);
        EXPECT_EQ(modo(rutas.db), 0600u);
        EXPECT_EQ(auditoria_en_disco(rutas.auditoria), std::vector<std::string>{c.inicio});
        EXPECT_EQ(asistentes, 1);
        EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr) << "the lock was released at the end";
        salida_.stop();
        salida_.disconnect();
    }
}

TEST_F(Arranque, SinLlaveSeOfreceRestaurarYSalirTerminaConUno) {
    struct Caso {
        const char* nombre;
        bool con_base;
        std::optional<std::string> llave;  // the key file's bytes
        const char* respuesta;
        int elecciones;
    };
    const Caso casos[] = {
        {"base sin llave", true, std::nullopt, "Salir", 0},
        {"llave de otro usuario", true, "no es de este usuario", "Salir", 0},
        {"restauración cancelada", true, std::nullopt, "Restaurar respaldo", 1},
        {"llave ajena sin base", false, "no es de este usuario", "Salir", 0},
    };
    for (const auto& c : casos) {
        fs::remove_all(entorno.datos());
        fs::create_directories(entorno.datos());
        if (c.con_base) std::ofstream(rutas.db) << "base de datos guardada";
        if (c.llave) std::ofstream(rutas.llave) << *c.llave;
        const auto antes_base = c.con_base ? fs::last_write_time(rutas.db) : fs::file_time_type{};
        elecciones = 0;

        pr::Guion g;
        QString pregunta;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            pregunta = pr::texto_caja(m);
            pr::pulsar(m, c.respuesta);
        });
        EXPECT_EQ(correr({}), 1) << c.nombre;
        EXPECT_TRUE(g.terminado()) << c.nombre;
        EXPECT_EQ(pregunta.toStdString(), ar::SIN_DATOS) << c.nombre;
        EXPECT_EQ(elecciones, c.elecciones) << c.nombre;
        EXPECT_EQ(auditoria_en_disco(rutas.auditoria),
                  (std::vector<std::string>{"inicio bandeja=0", "llave no disponible"}))
            << c.nombre;
        if (c.con_base) {
            EXPECT_EQ(leer(rutas.db), "base de datos guardada") << c.nombre;
            EXPECT_EQ(fs::last_write_time(rutas.db), antes_base) << c.nombre;
        }
        if (c.llave)
            EXPECT_EQ(leer(rutas.llave), *c.llave) << c.nombre;
        else
            EXPECT_FALSE(fs::exists(rutas.llave)) << c.nombre;
        EXPECT_EQ(asistentes, 0) << c.nombre;
        EXPECT_TRUE(lanzados.empty()) << c.nombre;
        EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr) << c.nombre;
    }
}

TEST_F(Arranque, UnFalloQueNadaAtiendeMuestraUnAvisoYTerminaConDos) {
    // The data folder's place is taken by a file: it cannot be made private.
    fs::create_directories(entorno.datos().parent_path());
    std::ofstream(entorno.datos()) << "no es una carpeta";
    pr::Guion g;
    QString texto;
    g.entendido(texto);
    EXPECT_EQ(correr({}), 2);
    EXPECT_TRUE(g.terminado());
    EXPECT_TRUE(texto.startsWith("No se pudo iniciar Tarve Linco.\n\n")) << texto.toStdString();
    EXPECT_GT(texto.size(), QString("No se pudo iniciar Tarve Linco.\n\n").size()) << "with the reason";
    EXPECT_EQ(leer(entorno.datos()), "no es una carpeta");
    EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr);
}

// The causes a user can mend are told in Spanish; the rest keep the failure's own text.
TEST(MotivoDelFallo, LasCausasComunesEnEspanol) {
    using tarvelinco::db::ErrorBD;
    const auto sistema = [](int e) { return std::system_error(e, std::generic_category(), "escribir"); };
    const auto archivo = [](int e) {
        return fs::filesystem_error("abrir auditoría", "/x", std::error_code(e, std::generic_category()));
    };
    struct Caso {
        const char* que;
        std::function<void()> lanzar;
        fs::path carpeta;
        const char* motivo;
    };
    // /proc is a file system with no free space at all.
    const fs::path llena = "/proc", con_sitio = fs::temp_directory_path();
    const Caso casos[] = {
        {"disco lleno", [&] { throw sistema(ENOSPC); }, con_sitio, ar::SIN_ESPACIO},
        {"cuota agotada", [&] { throw archivo(EDQUOT); }, con_sitio, ar::SIN_ESPACIO},
        {"SQLite sin sitio", [] { throw ErrorBD(SQLITE_FULL, "database or disk is full"); }, con_sitio,
         ar::SIN_ESPACIO},
        {"E/S de SQLite en un disco lleno", [] { throw ErrorBD(SQLITE_IOERR_SHMSIZE, "disk I/O error"); },
         llena, ar::SIN_ESPACIO},
        {"E/S de SQLite con sitio", [] { throw ErrorBD(SQLITE_IOERR_WRITE, "disk I/O error"); }, con_sitio,
         ar::ERROR_DE_DISCO},
        {"sistema de solo lectura", [&] { throw sistema(EROFS); }, con_sitio, ar::SOLO_LECTURA},
        {"SQLite de solo lectura", [] { throw ErrorBD(SQLITE_READONLY_DIRECTORY, "readonly"); }, con_sitio,
         ar::SOLO_LECTURA},
        {"permiso negado", [&] { throw archivo(EACCES); }, con_sitio, ar::SIN_PERMISO},
        {"carpeta de otro usuario", [&] { throw sistema(EPERM); }, con_sitio, ar::SIN_PERMISO},
        {"SQLite sin permiso", [] { throw ErrorBD(SQLITE_PERM, "access permission denied"); }, con_sitio,
         ar::SIN_PERMISO},
        {"SQLite no abre", [] { throw ErrorBD(SQLITE_CANTOPEN, "unable to open database file"); }, con_sitio,
         ar::NO_SE_ABRE},
        {"base dañada", [] { throw ErrorBD(SQLITE_CORRUPT, "database disk image is malformed"); }, con_sitio,
         ""},
        {"no es una carpeta", [&] { throw sistema(ENOTDIR); }, con_sitio, ""},
        {"otra cosa", [] { throw std::runtime_error("otra cosa"); }, con_sitio, ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        try {
            c.lanzar();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(ar::motivo_del_fallo(e, c.carpeta).toStdString(), c.motivo);
        }
    }
}

TEST_F(Arranque, UnaCarpetaDeOtroUsuarioSeExplicaEnEspanol) {
    fs::create_directories(entorno.datos());
    if (::chown(entorno.datos().c_str(), 54321, 54321) != 0) GTEST_SKIP() << "only root gives a folder away";
    pr::Guion g;
    QString texto;
    g.luego<QMessageBox>([&](QMessageBox* m) {
        texto = pr::texto_caja(m);
        pr::pulsar(m, "Entendido");
    });
    pr::AvisosQt avisos;
    EXPECT_EQ(correr({}), 2);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(
        texto,
        QString("No se pudo iniciar Tarve Linco.\n\nNo hay permiso para escribir en la carpeta de datos."));
    // The technical text goes to the warning output.
    ASSERT_EQ(avisos.lineas().size(), 1u);
    EXPECT_TRUE(avisos.lineas()[0].contains("la carpeta de datos es de otro usuario"))
        << avisos.lineas()[0].toStdString();
}

TEST_F(Arranque, OtraInstanciaEnMarchaTerminaConCeroSinTocarLosDatos) {
    auto dueno = tarvelinco::instancia::tomar_mutex(0);
    ASSERT_NE(dueno, nullptr);
    EXPECT_EQ(correr({}), 0);
    EXPECT_EQ(correr({"--bandeja"}), 0);
    EXPECT_FALSE(fs::exists(entorno.datos()));
    EXPECT_EQ(principal, nullptr);
}

TEST_F(Arranque, UnaInstanciaQueNoRespondeDejaAvisoYLineaDeAuditoria) {
    auto dueno = tarvelinco::instancia::tomar_mutex(0);  // held, but nobody listens on the channel
    ASSERT_NE(dueno, nullptr);
    fs::create_directories(entorno.datos());
    fs::permissions(entorno.datos(), fs::perms::owner_all);
    QStringList avisos;
    static QStringList* destino = nullptr;
    destino = &avisos;
    const auto anterior = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (destino) *destino << m;
    });
    EXPECT_EQ(correr({"--bandeja"}), 0);
    EXPECT_FALSE(fs::exists(rutas.auditoria)) << "with --bandeja nothing is sent, so no answer is due";
    EXPECT_EQ(correr({}), 0);
    qInstallMessageHandler(anterior);
    destino = nullptr;
    EXPECT_EQ(auditoria_en_disco(rutas.auditoria), std::vector<std::string>{"otra instancia no responde"});
    EXPECT_TRUE(avisos.filter("no responde").size() == 1) << avisos.join('\n').toStdString();
    EXPECT_EQ(principal, nullptr);
}

TEST_F(Arranque, UnCerrojoViejoSinDuenoLegibleNoImpideArrancar) {
    for (const char* contenido : {"", "basura\n\xff\x01"}) {
        fs::remove_all(entorno.datos());
        const fs::path cerrojo = tarvelinco::instancia::ruta_cerrojo().toStdString();
        std::ofstream(cerrojo) << contenido;
        fs::last_write_time(cerrojo, fs::file_time_type::clock::now() - std::chrono::hours(1));
        asistentes = 0;
        salir_del_bucle(7);
        EXPECT_EQ(correr({"--bandeja"}), 7) << "it ran its event loop";
        EXPECT_EQ(auditoria_en_disco(rutas.auditoria), std::vector<std::string>{"inicio bandeja=1"});
        salida_.stop();
        salida_.disconnect();
    }
}

TEST_F(Arranque, ElProcesoNoDejaVolcados) {
    auto dueno = tarvelinco::instancia::tomar_mutex(0);  // the shortest start: a second instance
    EXPECT_EQ(correr({"--bandeja"}), 0);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    struct rlimit core {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    EXPECT_EQ(core.rlim_max, 0u);
}

TEST_F(Arranque, LaPrimeraInstanciaAbreSuVentanaCuandoLaSegundaLoPide) {
    asistente = [](tarvelinco::servicio::Servicio& s) {
        s.configuracion_inicial(pr::configuracion_de_prueba());
        return int(QDialog::Accepted);
    };
    // Once this instance runs its loop: a second start with "--bandeja", then one without.
    std::unique_ptr<QProcess> segundo;
    std::vector<int> codigos;
    std::vector<bool> visible_despues;
    bool visible_al_final = false;
    QElapsedTimer desde;
    desde.start();
    QTimer guia;
    QObject::connect(&guia, &QTimer::timeout, [&] {
        if (desde.elapsed() > 60000) QCoreApplication::exit(9);
        if (QApplication::activeModalWidget() != nullptr || principal == nullptr) return;
        if (segundo && segundo->state() != QProcess::NotRunning) return;
        if (segundo) {
            codigos.push_back(segundo->exitStatus() == QProcess::NormalExit ? segundo->exitCode() : -1);
            visible_despues.push_back(principal->w.isVisible());
            segundo.reset();
        }
        if (codigos.size() < 2) {
            segundo = std::make_unique<QProcess>();
            segundo->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            segundo->start(QString(TARVELINCO_PROGRAMA),
                           codigos.empty() ? QStringList{"--bandeja"} : QStringList{});
        } else if (principal->w.isVisible()) {
            visible_al_final = true;
            QCoreApplication::exit(0);
        }
    });
    guia.start(20);

    EXPECT_EQ(correr({"--bandeja"}), 0);
    EXPECT_EQ(codigos, (std::vector<int>{0, 0}));
    ASSERT_EQ(visible_despues.size(), 2u);
    EXPECT_FALSE(visible_despues[0]) << "a second start with --bandeja sends nothing";
    EXPECT_TRUE(visible_al_final) << "the plain second start shows the main window";
    EXPECT_EQ(auditoria_en_disco(rutas.auditoria).front(), "inicio bandeja=1");
}

TEST_F(Arranque, SinLlaveRestaurarUnRespaldoDejaSusDatosYReinicia) {
    // A first start whose wizard configures the store and leaves a backup of it.
    fs::path archivo;
    Bytes maestra;
    asistente = [&](tarvelinco::servicio::Servicio& s) {
        s.configuracion_inicial(pr::configuracion_de_prueba());
        auto [sal, llave] = s.llave_respaldo();
        maestra = s.ll.maestra();
        archivo = tarvelinco::respaldo::crear(s.con, rutas.tickets, maestra, sal, llave,
                                              tarvelinco::constantes::carpeta_respaldos(), s.ahora());
        return int(QDialog::Accepted);
    };
    salir_del_bucle(0);
    ASSERT_EQ(correr({}), 0);
    salida_.stop();
    ASSERT_TRUE(fs::exists(archivo));

    // The key file is lost and the database overwritten: the next start offers the restore.
    fs::remove(rutas.llave);
    for (const char* sufijo : {"-wal", "-shm"}) fs::remove(rutas.db.string() + sufijo);
    std::ofstream(rutas.db, std::ios::trunc) << "base de datos perdida";
    asistentes = 0;
    std::vector<fs::path> carpetas;
    ar::Dependencias p = dependencias();
    p.exterior.elegir_respaldo = [&](QWidget*, const fs::path& carpeta) {
        carpetas.push_back(carpeta);
        return std::optional<fs::path>(archivo);
    };
    p.exterior.pedir_contrasena = [](QWidget*) { return std::optional<std::string>(pr::RECUPERACION); };
    pr::Guion g;
    g.luego<QMessageBox>([](QMessageBox* m) { pr::pulsar(m, "Restaurar respaldo"); });  // no key: restore?
    g.luego<QMessageBox>(
        [](QMessageBox* m) { pr::pulsar(m, "Restaurar respaldo"); });  // replace this PC's data?
    std::string arg0 = "tarvelinco";
    char* argv[] = {arg0.data(), nullptr};
    EXPECT_EQ(ar::ejecutar(1, argv, std::move(p)), 0);
    EXPECT_TRUE(g.terminado());

    EXPECT_EQ(carpetas, std::vector<fs::path>{tarvelinco::constantes::carpeta_respaldos()});
    ASSERT_EQ(lanzados.size(), 1u);
    EXPECT_EQ(lanzados[0].second, QStringList{"--reinicio"});
    EXPECT_EQ(asistentes, 0) << "the restarted instance opens the data, not this one";
    const auto lineas = auditoria_en_disco(rutas.auditoria);
    ASSERT_GE(lineas.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(lineas.end() - 3, lineas.end())),
              (std::vector<std::string>{"inicio bandeja=0", "llave no disponible", "respaldo restaurado"}));
    EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr) << "released for the new instance";

    // The restored key opens the restored store, configured as it was.
    pr::ProtectorFalso protector;
    const Bytes restaurada = tarvelinco::cifrado::cargar_maestra(rutas.llave, protector);
    EXPECT_EQ(restaurada, maestra);
    auto con = tarvelinco::db::Conexion::abrir(rutas.db);
    tarvelinco::auditoria::Auditor auditor;
    tarvelinco::servicio::Servicio s(
        con, tarvelinco::cifrado::Llaves::desde(restaurada), [] { return pr::instalado(); }, auditor);
    EXPECT_TRUE(s.configurado());
    con.cerrar();
}

TEST_F(Arranque, AmbasCopiasDeLosAjustesAlteradasLlevanARestaurar) {
    asistente = [](tarvelinco::servicio::Servicio& s) {
        s.configuracion_inicial(pr::configuracion_de_prueba());
        return int(QDialog::Accepted);
    };
    salir_del_bucle(0);
    ASSERT_EQ(correr({}), 0);
    salida_.stop();
    salida_.disconnect();
    {
        auto con = tarvelinco::db::Conexion::abrir(rutas.db);
        con.ejecutar("UPDATE ajustes SET hmac = ?", {std::string(64, '0')});  // both copies altered
        con.cerrar();
    }
    asistentes = 0;
    pr::Guion g;
    QString pregunta;
    g.luego<QMessageBox>([&](QMessageBox* m) {
        pregunta = pr::texto_caja(m);
        pr::pulsar(m, "Restaurar respaldo");
    });
    EXPECT_EQ(correr({}), 1) << "the file dialog was cancelled";
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(pregunta.toStdString(), ar::AJUSTES_ALTERADOS);
    EXPECT_EQ(elecciones, 1) << "the backup file was asked for";
    EXPECT_EQ(asistentes, 0);
    EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr);
}

// A restore cut at each step of its swap, as a kill leaves it (a child process ends there with
// nothing undone): the next start opens the old data whole or the new data whole, never the
// first-run wizard and never the lost-key question.
TEST_F(Arranque, UnaRestauracionCortadaEnCadaPasoAbreLoViejoOLoNuevoEntero) {
    using tarvelinco::archivos::escribir_atomico;
    const auto texto_de = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    const auto configurar = [&](const std::string& cliente, const fs::path& recibos_de_respaldo) {
        fs::path archivo;
        asistente = [&](tarvelinco::servicio::Servicio& s) {
            s.configuracion_inicial(pr::configuracion_de_prueba());
            s.guardar_cliente(cliente, "algo", 1);
            if (!recibos_de_respaldo.empty()) {
                auto [sal, llave] = s.llave_respaldo();
                // Kept apart: the daily backups of the start get the same name (the same clock).
                archivo = entorno.raiz() / "respaldo A.tlkr";
                fs::copy_file(
                    tarvelinco::respaldo::crear(s.con, recibos_de_respaldo, s.ll.maestra(), sal, llave,
                                                tarvelinco::constantes::carpeta_respaldos(), s.ahora()),
                    archivo);
            }
            return int(QDialog::Accepted);
        };
        asistentes = 0;
        salir_del_bucle(0);
        EXPECT_EQ(correr({}), 0);
        salida_.stop();
        salida_.disconnect();
        return archivo;
    };
    // The backup: one installation with "Cliente A" and two receipts.
    const fs::path recibos_a = entorno.raiz() / "recibos A";
    fs::create_directories(recibos_a);
    escribir_atomico(recibos_a / "Q-2001-05.tlk", texto_de("recibo A"));
    escribir_atomico(recibos_a / "Q-2001-07.tlk", texto_de("recibo A2"));
    const fs::path archivo = configurar("Cliente A", recibos_a);
    ASSERT_TRUE(fs::exists(archivo));
    // The PC now: another installation (another master key) with "Cliente B" and its receipts.
    fs::remove_all(rutas.datos);
    configurar("Cliente B", {});
    fs::create_directories(rutas.tickets);
    escribir_atomico(rutas.tickets / "Q-2001-05.tlk", texto_de("recibo B"));
    escribir_atomico(rutas.tickets / "Q-2001-06.tlk", texto_de("recibo B2"));
    const fs::path copia = entorno.raiz() / "copia";
    fs::copy(rutas.datos, copia, fs::copy_options::recursive);
    const auto volver_a_la_copia = [&] {
        fs::remove_all(rutas.datos);
        fs::copy(copia, rutas.datos, fs::copy_options::recursive);
    };

    const tarvelinco::respaldo::Contenido contenido = tarvelinco::respaldo::abrir(archivo, pr::RECUPERACION);
    const Bytes llave_nueva = pr::ProtectorFalso().proteger(contenido.maestra);
    std::vector<std::string> pasos;
    tarvelinco::app::_reemplazar_datos(contenido, rutas, llave_nueva,
                                       [&](std::string_view p) { pasos.emplace_back(p); });
    const auto marca = std::find(pasos.begin(), pasos.end(), "marca");
    ASSERT_NE(marca, pasos.end());

    for (auto paso = pasos.begin(); paso != pasos.end(); ++paso) {
        SCOPED_TRACE(*paso);
        volver_a_la_copia();
        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            try {
                tarvelinco::app::_reemplazar_datos(contenido, rutas, llave_nueva, [&](std::string_view p) {
                    if (p == *paso) ::_exit(0);  // killed here: no undo, no destructor runs
                });
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(3);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
        ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;

        // The next start: no dialog of its own, the main window once the data are open.
        asistentes = 0;
        principal = nullptr;
        QTimer abierta;
        QObject::connect(&abierta, &QTimer::timeout, [this] {
            if (principal && principal->w.isVisible() && QApplication::activeModalWidget() == nullptr)
                QCoreApplication::exit(0);
        });
        abierta.start(10);
        pr::Guion g;
        QString pregunta;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            pregunta = pr::texto_caja(m);
            pr::pulsar(m, "Salir");
        });
        EXPECT_EQ(correr({}), 0);
        EXPECT_EQ(g.hechos(), 0) << pregunta.toStdString();
        g.descartar();
        EXPECT_EQ(asistentes, 0);

        const bool nuevo = paso >= marca;
        pr::ProtectorFalso protector;
        const Bytes maestra = tarvelinco::cifrado::cargar_maestra(rutas.llave, protector);
        EXPECT_EQ(maestra == contenido.maestra, nuevo);
        auto con = tarvelinco::db::Conexion::abrir(rutas.db);
        tarvelinco::auditoria::Auditor auditor;
        tarvelinco::servicio::Servicio s(
            con, tarvelinco::cifrado::Llaves::desde(maestra), [] { return pr::instalado(); }, auditor);
        const auto clientes = s.clientes();
        ASSERT_EQ(clientes.size(), 1u);
        EXPECT_EQ(clientes[0].nombre, nuevo ? "Cliente A" : "Cliente B");
        EXPECT_NO_THROW(s.config());
        EXPECT_FALSE(s.config_alterada) << "the settings signed with this key";
        con.cerrar();
        EXPECT_EQ(leer(rutas.tickets / "Q-2001-05.tlk"), nuevo ? "recibo A" : "recibo B");
        EXPECT_EQ(leer(rutas.tickets / "Q-2001-06.tlk"), "recibo B2");  // not in the backup: kept
        EXPECT_EQ(fs::exists(rutas.tickets / "Q-2001-07.tlk"), nuevo);
        for (const char* resto : {"restaurando.anterior", "restaurando.nuevo", "restaurando.listo"})
            EXPECT_FALSE(fs::exists(rutas.datos / resto)) << resto;

        const auto lineas = auditoria_en_disco(rutas.auditoria);
        const std::string asentado = paso + 1 == pasos.end() ? ""
                                     : nuevo                 ? "restaurar terminado"
                                                             : "restaurar deshecho";
        const auto inicio = std::find(lineas.rbegin(), lineas.rend(), "inicio bandeja=0");
        ASSERT_NE(inicio, lineas.rend());
        if (!asentado.empty()) {
            ASSERT_NE(inicio, lineas.rbegin());
            EXPECT_EQ(*(inicio - 1), asentado) << "right after the start's first line";
        }
    }
}

}  // namespace
