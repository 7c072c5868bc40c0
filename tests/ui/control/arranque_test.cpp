#include "ui/control/arranque_prueba.h"

#include <QDate>
#include <QLocale>

using tarvelinco::Bytes;
using namespace prueba_arranque;

namespace {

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
        _salida.stop();
        _salida.disconnect();
    }
}

// Qt's own dialogs write dates and numbers by the default locale: the start makes it Spanish of
// Mexico, whatever the system's, before the first window (the wizard here) opens.
TEST_F(Arranque, ElIdiomaDeLasFechasYCifrasDeQtEsElDelPrograma) {
    const QLocale antes;
    QLocale::setDefault(QLocale::c());
    QLocale durante = QLocale::c();
    asistente = [&](tarvelinco::servicio::Servicio&) {
        durante = QLocale();
        return 0;
    };
    salir_del_bucle(0);
    EXPECT_EQ(correr({}), 0);
    _salida.stop();
    const QLocale despues;
    QLocale::setDefault(antes);
    for (const QLocale& l : {durante, despues}) {
        EXPECT_EQ(l.name(), "es_MX");
        EXPECT_EQ(l.toString(QDate(2025, 12, 16), "d 'de' MMMM"), "16 de diciembre");
        EXPECT_EQ(l.toString(QDate(2025, 12, 16), "d MMM"), "16 dic");
        EXPECT_EQ(l.toString(1234567), "1,234,567");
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
    // The lock is that folder: nothing was held, and nothing can be.
    EXPECT_THROW(tarvelinco::instancia::tomar_mutex(0), std::system_error);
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

// A data folder that is a link, a file or another user's: the start says so in Spanish, with what
// the user can do; the system's own text goes to the warning output only.
TEST_F(Arranque, UnaCarpetaDeDatosQueNoEsPropiaSeExplicaEnEspanol) {
    const fs::path destino = entorno.raiz() / "destino";
    struct Caso {
        const char* nombre;
        std::function<bool()> preparar;  // false when this system cannot make the case
        const char* tecnico;             // in the warning
    };
    const Caso casos[] = {
        {"un enlace",
         [&] {
             fs::create_directory(destino);
             fs::create_directory_symlink(destino, entorno.datos());
             return true;
         },
         "enlace"},
        {"un archivo",
         [&] {
             std::ofstream(entorno.datos()) << "no es una carpeta";
             return true;
         },
         "no es una carpeta"},
        {"de otro usuario",
         [&] {
             fs::create_directories(entorno.datos());
             return ::chown(entorno.datos().c_str(), 54321, 54321) == 0;  // only root gives a folder away
         },
         "la carpeta de datos es de otro usuario"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(entorno.datos());
        fs::remove_all(destino);
        fs::create_directories(entorno.datos().parent_path());
        if (!c.preparar()) continue;
        pr::Guion g;
        QString texto;
        bool con_estilo = false;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            texto = pr::texto_caja(m);
            con_estilo = !qApp->styleSheet().isEmpty();
            pr::pulsar(m, "Entendido");
        });
        pr::AvisosQt avisos;
        // The box comes before the run would give the program its look: it must have it still.
        const QString estilo = qApp->styleSheet();
        qApp->setStyleSheet(QString());
        EXPECT_EQ(correr({}), 2);
        EXPECT_TRUE(g.terminado());
        EXPECT_TRUE(con_estilo) << "the message box showed without the program's style";
        qApp->setStyleSheet(estilo);
        EXPECT_EQ(texto, QString("No se pudo iniciar Tarve Linco.\n\nLa carpeta de datos no es una carpeta "
                                 "propia de tu usuario (es un enlace, un archivo o la carpeta de otro "
                                 "usuario). Muévela a otro lugar o cámbiale el nombre y vuelve a abrir el "
                                 "programa: se crea una nueva. Si guarda tus datos, pide ayuda antes de "
                                 "borrarla."));
        ASSERT_EQ(avisos.lineas().size(), 1u);
        EXPECT_TRUE(avisos.lineas()[0].contains(c.tecnico)) << avisos.lineas()[0].toStdString();
        EXPECT_FALSE(fs::exists(destino / "auditoria.log")) << "nothing written through the link";
    }
}

// A failure no message names (here a database file that is not one): the user is told what to
// try, and the system's text goes into the audit log of the data folder.
TEST_F(Arranque, OtraCausaDiceQueIntentarYAnotaElDetalle) {
    configurar();
    std::ofstream(rutas.db, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    pr::Guion g;
    QString texto;
    g.luego<QMessageBox>([&](QMessageBox* m) {
        texto = pr::texto_caja(m);
        pr::pulsar(m, "Entendido");
    });
    EXPECT_EQ(correr({}), 2);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(texto,
              QString("No se pudo iniciar Tarve Linco.\n\nVuelve a intentarlo; si se repite, reinicia la "
                      "PC. El detalle quedó en el registro de auditoría."));
    const std::vector<std::string> lineas = auditoria_en_disco(rutas.auditoria);
    ASSERT_FALSE(lineas.empty());
    EXPECT_EQ(lineas.back().rfind("arranque fallo error=", 0), 0u) << lineas.back();
    EXPECT_NE(lineas.back().find("not a database"), std::string::npos) << lineas.back();
}

TEST_F(Arranque, OtraInstanciaEnMarchaTerminaConCeroSinTocarLosDatos) {
    auto dueno = tarvelinco::instancia::tomar_mutex(0);
    ASSERT_NE(dueno, nullptr);
    EXPECT_EQ(correr({}), 0);
    EXPECT_EQ(correr({"--bandeja"}), 0);
    // Nothing of the data is opened or made in the holder's folder: no key, no database, no
    // "inicio" (only the trace that nobody answered on the channel).
    EXPECT_FALSE(fs::exists(rutas.llave));
    EXPECT_FALSE(fs::exists(rutas.db));
    EXPECT_EQ(auditoria_en_disco(rutas.auditoria), std::vector<std::string>{"otra instancia no responde"});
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
    for (const char* contenido : {"", "basura\n\xff\x01", "4242\n/no/hay/canal\n"}) {
        fs::remove_all(entorno.datos());
        fs::create_directories(entorno.datos());
        fs::permissions(entorno.datos(), fs::perms::owner_all);
        const fs::path cerrojo = tarvelinco::instancia::ruta_registro().toStdString();
        std::ofstream(cerrojo) << contenido;
        fs::last_write_time(cerrojo, fs::file_time_type::clock::now() - std::chrono::hours(1));
        asistentes = 0;
        salir_del_bucle(7);
        EXPECT_EQ(correr({"--bandeja"}), 7) << "it ran its event loop";
        EXPECT_EQ(auditoria_en_disco(rutas.auditoria), std::vector<std::string>{"inicio bandeja=1"});
        _salida.stop();
        _salida.disconnect();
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

// A second start from the desktop session's environment, or from one without the private
// runtime folder (a shell, cron, ssh): each reaches the running program over the channel it
// recorded and raises its window; with --bandeja it sends nothing.
TEST_F(Arranque, LaPrimeraInstanciaAbreSuVentanaCuandoLaSegundaLoPide) {
    asistente = [](tarvelinco::servicio::Servicio& s) {
        s.configuracion_inicial(pr::configuracion_de_prueba());
        return int(QDialog::Accepted);
    };
    const fs::path suelta = entorno.raiz() / "suelta";
    fs::create_directory(suelta);
    fs::permissions(suelta, fs::perms::all);
    struct Segundo {
        const char* nombre;
        QStringList args;
        std::optional<fs::path> runtime;  // no value: XDG_RUNTIME_DIR unset
    };
    const std::vector<Segundo> segundos = {
        {"con --bandeja", {"--bandeja"}, entorno.run()},         {"del escritorio", {}, entorno.run()},
        {"sin carpeta de ejecución", {}, std::nullopt},          {"con una carpeta suelta", {}, suelta},
        {"con una que falta", {}, entorno.raiz() / "no_existe"},
    };
    // Once this instance runs its loop: each second start in turn, the main window hidden first.
    std::unique_ptr<QProcess> segundo;
    std::vector<int> codigos;
    std::vector<bool> visible_despues;
    QElapsedTimer desde, terminado;
    desde.start();
    QTimer guia;
    QObject::connect(&guia, &QTimer::timeout, [&] {
        if (desde.elapsed() > 90000) QCoreApplication::exit(9);
        if (QApplication::activeModalWidget() != nullptr || principal == nullptr) return;
        if (segundo && segundo->state() != QProcess::NotRunning) return;
        if (segundo) {
            // The message it sent may still be on its way: a while for the window to show.
            if (!terminado.isValid()) terminado.start();
            if (!principal->w.isVisible() && terminado.elapsed() < 3000) return;
            terminado.invalidate();
            codigos.push_back(segundo->exitStatus() == QProcess::NormalExit ? segundo->exitCode() : -1);
            visible_despues.push_back(principal->w.isVisible());
            segundo.reset();
        }
        if (codigos.size() == segundos.size()) {
            QCoreApplication::exit(0);
            return;
        }
        const Segundo& s = segundos[codigos.size()];
        principal->w.hide();
        auto env = QProcessEnvironment::systemEnvironment();
        if (s.runtime)
            env.insert("XDG_RUNTIME_DIR", QString::fromStdString(s.runtime->string()));
        else
            env.remove("XDG_RUNTIME_DIR");
        segundo = std::make_unique<QProcess>();
        segundo->setProcessEnvironment(env);
        segundo->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        segundo->start(QString(TARVELINCO_PROGRAMA), s.args);
    });
    guia.start(20);

    EXPECT_EQ(correr({"--bandeja"}), 0);
    ASSERT_EQ(codigos.size(), segundos.size()) << "a second start did not end";
    for (std::size_t i = 0; i < segundos.size(); ++i) {
        SCOPED_TRACE(segundos[i].nombre);
        EXPECT_EQ(codigos[i], 0);
        EXPECT_EQ(visible_despues[i], !segundos[i].args.contains("--bandeja"));
    }
    EXPECT_EQ(auditoria_en_disco(rutas.auditoria).front(), "inicio bandeja=1");
    EXPECT_FALSE(fs::exists(entorno.raiz() / "no_existe")) << "a second start makes no runtime folder";
}

// A first start whose runtime folder does not exist yet when it takes the lock, and is made
// (private) before its channel listens, as the toolkit makes it: the record beside the lock names
// the channel where it is served, and a start from another environment raises the window.
TEST_F(Arranque, ElRegistroNombraElCanalDondeSeEscucha) {
    configurar();
    const fs::path runtime = entorno.raiz() / "hecha_despues";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);  // the environment's own is put back at the end
    ar::Dependencias p = dependencias();
    // The protector is asked for after the lock is taken and before the channel is opened.
    p.protector = [protector = p.protector, runtime] {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        return protector();
    };
    std::optional<QString> registrado;
    bool escuchado_alli = false;
    std::unique_ptr<QProcess> segundo;
    int codigo = -1;
    bool visible = false;
    QElapsedTimer terminado;
    QTimer guia;
    QObject::connect(&guia, &QTimer::timeout, [&] {
        if (principal == nullptr || QApplication::activeModalWidget() != nullptr) return;
        if (!segundo) {
            registrado = tarvelinco::instancia::canal_del_dueno();
            escuchado_alli = registrado && fs::exists(registrado->toStdString());
            principal->w.hide();
            auto env = QProcessEnvironment::systemEnvironment();
            env.remove("XDG_RUNTIME_DIR");
            segundo = std::make_unique<QProcess>();
            segundo->setProcessEnvironment(env);
            segundo->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            segundo->start(QString(TARVELINCO_PROGRAMA), QStringList{});
            return;
        }
        if (segundo->state() != QProcess::NotRunning) return;
        if (!terminado.isValid()) terminado.start();
        if (!principal->w.isVisible() && terminado.elapsed() < 3000) return;
        codigo = segundo->exitStatus() == QProcess::NormalExit ? segundo->exitCode() : -1;
        visible = principal->w.isVisible();
        QCoreApplication::exit(0);
    });
    guia.start(20);
    std::vector<std::string> args = {"tarvelinco", "--bandeja"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(ar::ejecutar(static_cast<int>(args.size()), argv.data(), std::move(p)), 0);
    EXPECT_EQ(registrado, QString::fromStdString((runtime / "Tarvelinco_8F2C_ipc").string()));
    EXPECT_TRUE(escuchado_alli);
    EXPECT_EQ(codigo, 0);
    EXPECT_TRUE(visible) << "the second start did not reach the running program";
}

}  // namespace
