// Start-ups that meet a restore: offered at a lost key or altered settings, or left cut short.

#include "datos/prueba_corte.h"
#include "plataforma/carpetas.h"
#include "plataforma/qt/canal.h"
#include "ui/control/arranque_prueba.h"

using tarvelinco::Bytes;
using namespace prueba_arranque;

namespace {

TEST_F(Arranque, SinLlaveRestaurarUnRespaldoDejaSusDatosYReinicia) {
    // A first start whose wizard configures the store and leaves a backup of it.
    fs::path archivo;
    Bytes maestra;
    asistente = [&](tarvelinco::servicio::Servicio& s) {
        s.configuracion_inicial(pr::configuracion_de_prueba());
        const tarvelinco::respaldo::Paquete paquete = s.preparar_respaldo(rutas.tickets);
        maestra = paquete.maestra;
        archivo =
            tarvelinco::respaldo::escribir(paquete, tarvelinco::constantes::carpeta_respaldos(), s.ahora());
        return int(QDialog::Accepted);
    };
    salir_del_bucle(0);
    ASSERT_EQ(correr({}), 0);
    _salida.stop();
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
    configurar();
    alterar_ajustes();
    pr::Guion g;
    QString pregunta;
    g.luego<QMessageBox>([&](QMessageBox* m) {
        pregunta = pr::texto_caja(m);
        pr::pulsar(m, "Restaurar respaldo");
    });
    EXPECT_EQ(correr({}), 1) << "the file dialog was cancelled";
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(pregunta.toStdString(),
              std::string(ar::AJUSTES_ALTERADOS) + "\n\n" + ar::AJUSTES_ALTERADOS_EXPLICACION);
    EXPECT_EQ(elecciones, 1) << "the backup file was asked for";
    EXPECT_EQ(asistentes, 0);
    EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr);
}

// The two questions a start can ask before any window, at scale 1 and 2: the whole text (under
// "Configuración alterada", what was found and what each answer does) and both buttons whole.
// With TARVELINCO_CAPTURAS naming a folder each box is saved there.
TEST_F(Arranque, LasPreguntasDelInicioSeVenEnteras) {
    ASSERT_EQ(qApp->devicePixelRatio(), pr::escala_de_la_prueba());
    struct Caso {
        const char* nombre;
        std::function<void()> preparar;
        std::string texto;
    };
    const Caso casos[] = {
        {"sin_datos",
         [&] {
             fs::create_directories(entorno.datos());
             std::ofstream(rutas.db) << "base de datos guardada";  // and no key beside it
         },
         ar::SIN_DATOS},
        {"ajustes_alterados",
         [&] {
             configurar();
             alterar_ajustes();
         },
         std::string(ar::AJUSTES_ALTERADOS) + "\n\n" + ar::AJUSTES_ALTERADOS_EXPLICACION},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(entorno.datos());
        c.preparar();
        QString pregunta;
        QStringList botones, cortes;
        pr::Guion g;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            pregunta = pr::texto_caja(m);
            for (auto* b : m->buttons()) botones << b->text();
            cortes = pr::cortados(m);
            pr::guardar_captura(m, c.nombre);
            pr::pulsar(m, "Salir");
        });
        EXPECT_EQ(correr({}), 1);
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(pregunta.toStdString(), c.texto);
        EXPECT_EQ(botones, (QStringList{"Restaurar respaldo", "Salir"}));
        EXPECT_TRUE(cortes.isEmpty()) << cortes.join("; ").toStdString();
    }
    pr::repetir_a_escala(2);
}

// A restore cut at each step of its swap, as a kill leaves it (a child process ends there with
// nothing undone): the next start opens the old data whole or the new data whole, never the
// first-run wizard and never the lost-key question.
TEST_F(Arranque, UnaRestauracionCortadaEnCadaPasoAbreLoViejoOLoNuevoEntero) {
    using tarvelinco::archivos::escribir_atomico;
    const auto texto_de = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    const auto instalar = [&](const std::string& cliente, const fs::path& recibos_de_respaldo) {
        fs::path archivo;
        asistente = [&](tarvelinco::servicio::Servicio& s) {
            s.configuracion_inicial(pr::configuracion_de_prueba());
            s.guardar_cliente(cliente, "algo", 1);
            if (!recibos_de_respaldo.empty()) {
                // Kept apart: the daily backups of the start get the same name (the same clock).
                archivo = entorno.raiz() / "respaldo A.tlkr";
                fs::copy_file(
                    tarvelinco::respaldo::escribir(s.preparar_respaldo(recibos_de_respaldo),
                                                   tarvelinco::constantes::carpeta_respaldos(), s.ahora()),
                    archivo);
            }
            return int(QDialog::Accepted);
        };
        asistentes = 0;
        salir_del_bucle(0);
        EXPECT_EQ(correr({}), 0);
        _salida.stop();
        _salida.disconnect();
        return archivo;
    };
    // The backup: one installation with "Cliente A" and two receipts.
    const fs::path recibos_a = entorno.raiz() / "recibos A";
    fs::create_directories(recibos_a);
    escribir_atomico(recibos_a / "Q-2001-05.tlk", texto_de("recibo A"));
    escribir_atomico(recibos_a / "Q-2001-07.tlk", texto_de("recibo A2"));
    const fs::path archivo = instalar("Cliente A", recibos_a);
    ASSERT_TRUE(fs::exists(archivo));
    // The PC now: another installation (another master key) with "Cliente B" and its receipts.
    fs::remove_all(rutas.datos);
    instalar("Cliente B", {});
    fs::create_directories(rutas.tickets);
    escribir_atomico(rutas.tickets / "Q-2001-05.tlk", texto_de("recibo B"));
    escribir_atomico(rutas.tickets / "Q-2001-06.tlk", texto_de("recibo B2"));
    // Opened into the data folder as a restore opens it; the copy keeps it beside the old data.
    tarvelinco::respaldo::Contenido contenido =
        tarvelinco::restauracion::abrir(archivo, pr::RECUPERACION, rutas);
    const fs::path copia = entorno.raiz() / "copia";
    fs::copy(rutas.datos, copia, fs::copy_options::recursive);
    const auto volver_a_la_copia = [&] {
        fs::remove_all(rutas.datos);
        fs::copy(copia, rutas.datos, fs::copy_options::recursive);
    };

    const Bytes llave_nueva = pr::ProtectorFalso().proteger(contenido.maestra);
    pr::cortar_en_cada_paso(contenido, rutas, llave_nueva, volver_a_la_copia, [&](const pr::Corte& corte) {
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
        pr::comprobar_entero(rutas, pr::ProtectorFalso(), contenido.maestra, corte.nuevo);

        const auto lineas = auditoria_en_disco(rutas.auditoria);
        const std::string asentado = corte.ultimo  ? ""
                                     : corte.nuevo ? "restaurar terminado"
                                                   : "restaurar deshecho";
        const auto inicio = std::find(lineas.rbegin(), lineas.rend(), "inicio bandeja=0");
        ASSERT_NE(inicio, lineas.rend());
        if (!asentado.empty()) {
            ASSERT_NE(inicio, lineas.rbegin());
            EXPECT_EQ(*(inicio - 1), asentado) << "right after the start's first line";
        }
    });
}

// The chooser of a restore opens in the backups folder when there is one; in a home where none
// was made yet, in the documents folder, where it would be; and without either, in the home
// folder, never in whatever folder the program was started from.
TEST_F(Arranque, ElElectorDelRespaldoAbreEnLosRespaldosOEnDocumentosOEnLaCasa) {
    const fs::path casa = tarvelinco::carpetas::personal();
    const fs::path documentos = tarvelinco::constantes::carpeta_documentos();
    const fs::path respaldos = tarvelinco::constantes::carpeta_respaldos();
    struct Caso {
        const char* nombre;
        std::vector<fs::path> hay;  // the folders made before
        fs::path abre;
    };
    const Caso casos[] = {
        {"sin documentos", {}, casa},
        {"casa nueva", {documentos}, documentos},
        {"con respaldos", {respaldos}, respaldos},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(documentos);
        for (const fs::path& f : c.hay) fs::create_directories(f);
        // Data without their key: the start offers the restore.
        fs::remove_all(entorno.datos());
        fs::create_directories(entorno.datos());
        std::ofstream(rutas.db) << "base de datos guardada";
        std::vector<fs::path> carpetas;
        ar::Dependencias p = dependencias();
        p.exterior.elegir_respaldo = [&](QWidget*, const fs::path& carpeta) {
            carpetas.push_back(carpeta);
            return std::optional<fs::path>();
        };
        pr::Guion g;
        g.luego<QMessageBox>([](QMessageBox* m) { pr::pulsar(m, "Restaurar respaldo"); });
        std::string arg0 = "tarvelinco";
        char* argv[] = {arg0.data(), nullptr};
        EXPECT_EQ(ar::ejecutar(1, argv, std::move(p)), 1) << "the chooser was cancelled";
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(carpetas, std::vector<fs::path>{c.abre});
    }
}

// "Restaurar respaldo" while running: the restart's new instance takes the lock and listens
// on the channel before this one has finished closing. The old one's channel went before the
// lock did, so the new one stays reachable: a later start raises its window.
TEST_F(Arranque, TrasRestaurarLaNuevaInstanciaSigueAlcanzableMientrasLaViejaCierra) {
    configurar();
    const std::vector<std::string> hechos = [] {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(tarvelinco::constantes::carpeta_respaldos()))
            v.push_back(e.path().string());
        return v;
    }();
    ASSERT_EQ(hechos.size(), 1u) << "the first run's backup";
    ar::Dependencias p = dependencias();
    p.exterior.elegir_respaldo = [&](QWidget*, const fs::path&) {
        return std::optional<fs::path>(hechos[0]);
    };
    p.exterior.pedir_contrasena = [](QWidget*) { return std::optional<std::string>(pr::RECUPERACION); };
    p.fabricas.configuracion = [](QWidget*, tarvelinco::ventanas::Comandos& m) -> std::unique_ptr<QDialog> {
        return std::make_unique<pr::DialogoFalso>([&m](QDialog& d) {
            m.restaurar_con_pin(&d);
            return 0;
        });
    };
    // The new instance, as the restart starts it: it takes the lock, and listens where this one did.
    std::unique_ptr<tarvelinco::instancia::Cerrojo> cerrojo_nuevo;
    std::unique_ptr<tarvelinco::canal::Servidor> canal_nuevo;
    int mostrada = 0;
    p.exterior.lanzar = [&](const QString&, const QStringList& args) {
        lanzados.push_back({QString(), args});
        cerrojo_nuevo = tarvelinco::instancia::tomar_mutex(0);
        canal_nuevo = std::make_unique<tarvelinco::canal::Servidor>([&] { ++mostrada; });
    };
    QTimer abrir;
    QObject::connect(&abrir, &QTimer::timeout, [&] {
        if (principal && principal->w.isVisible() && QApplication::activeModalWidget() == nullptr) {
            abrir.stop();
            principal->ctl.abrir_configuracion();
        }
    });
    abrir.start(10);
    pr::Guion g;
    g.pin_caja(pr::PIN_CAJA);
    g.luego<QMessageBox>([](QMessageBox* m) { pr::pulsar(m, "Restaurar respaldo"); });
    std::string arg0 = "tarvelinco";
    char* argv[] = {arg0.data(), nullptr};
    EXPECT_EQ(ar::ejecutar(1, argv, std::move(p)), 0);
    EXPECT_TRUE(g.terminado());
    ASSERT_NE(cerrojo_nuevo, nullptr) << "the lock was given up before the new instance started";
    ASSERT_TRUE(canal_nuevo && canal_nuevo->escuchando());
    // Right after the old one is gone, before the new one's own check could mend anything.
    EXPECT_TRUE(fs::exists(canal_nuevo->ruta().toStdString()))
        << "the old instance removed the new one's socket";
    EXPECT_TRUE(tarvelinco::canal::avisar_a_la_otra_instancia(canal_nuevo->ruta()));
    EXPECT_TRUE(pr::esperar_hasta([&] { return mostrada == 1; }));
}

}  // namespace
