// The session's end (logout, shutdown, a closing terminal: SIGTERM, SIGHUP, SIGINT) in each
// phase of a run: the program ends as "Salir" ends once its PIN is given, without asking for
// it, with status 0, "cierre" written, the store closed and the lock let go.

#include <QEventLoop>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "datos/prueba_contenido.h"
#include "plataforma/qt/senales.h"
#include "ui/control/arranque_prueba.h"

using tarvelinco::Bytes;
using namespace prueba_arranque;

namespace {

namespace respaldo = tarvelinco::respaldo;

class FinDeSesion : public Arranque {
protected:
    // The next runs come one day later each, so each has its day's backup to make.
    ar::Dependencias otro_dia() {
        ar::Dependencias p = dependencias();
        const auto dia = pr::instalado() + std::chrono::hours(24 * ++_dias);
        p.exterior.pared = [dia] { return dia; };
        p.exterior.espera_respaldo_ms = 60000;  // the day's backup always lands, however loaded the machine
        return p;
    }
    int correr_con(ar::Dependencias p, std::vector<std::string> args = {}) {
        args.insert(args.begin(), "tarvelinco");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return ar::ejecutar(static_cast<int>(args.size()), argv.data(), std::move(p));
    }
    // Raises `senal` once the main window is open and no dialog is.
    void al_abrirse(int senal) {
        QObject::connect(&_disparo, &QTimer::timeout, [this, senal] {
            if (principal && principal->w.isVisible() && QApplication::activeModalWidget() == nullptr) {
                _disparo.stop();
                ::raise(senal);
            }
        });
        _disparo.start(10);
    }
    std::vector<std::string> lineas() const { return auditoria_en_disco(rutas.auditoria); }
    std::vector<std::string> ultimas(std::size_t n) const {
        const auto l = lineas();
        return std::vector<std::string>(l.end() - static_cast<std::ptrdiff_t>(std::min(n, l.size())),
                                        l.end());
    }
    std::vector<std::string> en_respaldos() const {
        std::vector<std::string> v;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tarvelinco::constantes::carpeta_respaldos(), ec))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    // What every orderly end leaves: the store closed (its write-ahead log folded back and
    // gone), the lock and the channel free for the next start, no temporary among the backups.
    void esperar_cerrado() {
        EXPECT_FALSE(fs::exists(rutas.db.string() + "-wal"));
        EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr);
        EXPECT_FALSE(fs::exists(tarvelinco::instancia::ruta_canal().toStdString()));
        for (const std::string& n : en_respaldos()) EXPECT_EQ(fs::path(n).extension(), ".tlkr") << n;
    }

    QTimer _disparo;
    int _dias = 0;
};

TEST_F(FinDeSesion, EnElAsistenteTerminaSinConfigurar) {
    asistente = [](tarvelinco::servicio::Servicio&) {
        ::raise(SIGTERM);
        QEventLoop espera;  // the wizard stays open until the end closes it
        espera.exec();
        return 0;
    };
    EXPECT_EQ(correr({}), 0);
    EXPECT_EQ(asistentes, 1);
    EXPECT_EQ(lineas(), (std::vector<std::string>{"inicio bandeja=0", "cierre"}));
    esperar_cerrado();
}

TEST_F(FinDeSesion, EnLaPreguntaDeLaLlavePerdidaTerminaSinRespuesta) {
    fs::create_directories(entorno.datos());
    std::ofstream(rutas.db) << "base de datos guardada";
    pr::Guion g;
    QString pregunta;
    g.luego<QMessageBox>([&](QMessageBox* m) {
        pregunta = pr::texto_caja(m);
        ::raise(SIGHUP);  // and no button
    });
    EXPECT_EQ(correr({}), 0);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(pregunta.toStdString(), ar::SIN_DATOS);
    EXPECT_EQ(elecciones, 0) << "no restore was started";
    EXPECT_EQ(lineas(), (std::vector<std::string>{"inicio bandeja=0", "llave no disponible", "cierre"}));
    EXPECT_EQ(leer(rutas.db), "base de datos guardada");
    EXPECT_NE(tarvelinco::instancia::tomar_mutex(0), nullptr);
}

// Running, each of the three signals: the day's backup started at the start is waited for and
// recorded, whole, before "cierre".
TEST_F(FinDeSesion, EnMarchaEsperaAlRespaldoDelDia) {
    configurar();
    for (int senal : tarvelinco::senales::FIN) {
        SCOPED_TRACE(::strsignal(senal));
        const std::size_t antes = en_respaldos().size();
        al_abrirse(senal);
        EXPECT_EQ(correr_con(otro_dia()), 0);
        _disparo.disconnect();
        EXPECT_EQ(ultimas(3), (std::vector<std::string>{"inicio bandeja=0", "respaldo", "cierre"}));
        esperar_cerrado();
        const std::vector<std::string> ahora = en_respaldos();
        ASSERT_EQ(ahora.size(), antes + 1);
        EXPECT_EQ(
            pr::abrir_aparte(tarvelinco::constantes::carpeta_respaldos() / ahora.back(), pr::RECUPERACION)
                .maestra.size(),
            32u);
    }
}

TEST_F(FinDeSesion, ConElPinDeSalirPedidoTerminaSinElConUnSoloCierre) {
    configurar();
    QObject::connect(&_disparo, &QTimer::timeout, [this] {
        if (principal && principal->w.isVisible() && QApplication::activeModalWidget() == nullptr) {
            _disparo.stop();
            icono->salir();  // the tray's "Salir": the cash-PIN prompt opens
        }
    });
    _disparo.start(10);
    pr::Guion g;
    g.luego<QDialog>([](QDialog*) { ::raise(SIGINT); });  // instead of the PIN
    EXPECT_EQ(correr_con(otro_dia()), 0);
    EXPECT_TRUE(g.terminado());
    const auto l = lineas();
    EXPECT_EQ(l.back(), "cierre");
    EXPECT_EQ(std::count(l.begin(), l.end(), "cierre"), 1) << "the first run ended without \"Salir\"";
    esperar_cerrado();
}

// The day's backup hangs in its write (a disk that stopped answering): the end waits its while,
// removes the temporary, and ends the process with status 0. In a child, since the writing
// thread never ends.
TEST_F(FinDeSesion, UnRespaldoColgadoNoDejaSuTemporal) {
    configurar();
    const std::vector<std::string> antes = en_respaldos();
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    ar::Dependencias p = otro_dia();
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        ::close(tubo[0]);
        p.exterior.espera_respaldo_ms = 300;
        p.exterior.escribir_respaldo = [fd = tubo[1]](const respaldo::Paquete&, const fs::path& carpeta,
                                                      tarvelinco::tiempo::Momento ahora) -> fs::path {
            // As the real writer does: the set-up's own run may have ended before its first backup.
            fs::create_directories(carpeta);
            tarvelinco::archivos::escribir_temporal(respaldo::temporal(carpeta, ahora), Bytes(4096, 7));
            const char escribiendo = 1;
            if (::write(fd, &escribiendo, 1) != 1) ::_exit(5);
            for (;;) ::pause();
        };
        ::_exit(correr_con(std::move(p), {"--bandeja"}));
    }
    ::close(tubo[1]);
    pollfd listo{tubo[0], POLLIN, 0};
    ASSERT_EQ(::poll(&listo, 1, 60000), 1) << "the backup never started";
    char c = 0;
    ASSERT_EQ(::read(tubo[0], &c, 1), 1);
    ::close(tubo[0]);
    ASSERT_EQ(::kill(hijo, SIGTERM), 0);
    const std::optional<int> estado = pr::fin_del_hijo(hijo, 60000);
    ASSERT_TRUE(estado) << "still running";
    EXPECT_TRUE(WIFEXITED(*estado) && WEXITSTATUS(*estado) == 0) << pr::como_termino(*estado);
    EXPECT_EQ(en_respaldos(), antes) << "neither the temporary nor a file of this day";
    EXPECT_EQ(ultimas(3), (std::vector<std::string>{"inicio bandeja=1", "respaldo fallo", "cierre"}));
    esperar_cerrado();
}

}  // namespace
