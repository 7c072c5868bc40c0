// The built program run as a separate process, with the user folders of the test.

#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "constantes.h"
#include "datos/auditoria.h"
#include "datos/db.h"
#include "datos/fixture_servicio.h"
#include "datos/prueba_contenido.h"
#include "datos/respaldo.h"
#include "datos/servicio.h"
#include "plataforma/archivos.h"
#include "plataforma/protector_local.h"
#include "plataforma/qt/instancia.h"
#include "plataforma/qt/senales.h"
#include "seguridad/cifrado.h"
#include "ui/arranque_entorno.h"
#include "ui/control/app.h"

namespace fs = std::filesystem;
namespace in = tarvelinco::instancia;
namespace tl = tarvelinco;
using tarvelinco::prueba::Entorno;
using tarvelinco::prueba::esperar_hasta;

namespace {

// Under the sanitizers a start takes a few seconds.
constexpr int PLAZO_MS = 30000;

std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The audit log's lines without their time stamps ("YYYY-MM-DD HH:MM:SS ").
std::vector<std::string> lineas_sin_hora(const std::string& log) {
    std::vector<std::string> lineas;
    std::istringstream s(log);
    for (std::string l; std::getline(s, l);) lineas.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
    return lineas;
}

int veces(const std::string& texto, const std::string& que) {
    int n = 0;
    for (auto i = texto.find(que); i != std::string::npos; i = texto.find(que, i + 1)) ++n;
    return n;
}

unsigned modo(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// One run of the program, killed when the test ends.
class Programa {
public:
    explicit Programa(const QStringList& args) {
        auto entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert("QT_QPA_PLATFORM", "offscreen");
        _p.setProcessEnvironment(entorno);
        _p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _p.start(QString(TARVELINCO_PROGRAMA), args);
        // Until its start is confirmed the process is neither running nor ended.
        _p.waitForStarted(PLAZO_MS);
    }
    ~Programa() {
        if (_p.state() != QProcess::NotRunning) {
            _p.kill();
            _p.waitForFinished(PLAZO_MS);
        }
    }
    QProcess& p() { return _p; }
    bool corriendo() const { return _p.state() == QProcess::Running; }
    // Turns the event loop until the process ended.
    bool termina(int ms = PLAZO_MS) {
        return esperar_hasta([&] { return _p.state() == QProcess::NotRunning; }, ms);
    }

private:
    QProcess _p;
};

class Proceso : public ::testing::Test {
protected:
    fs::path auditoria() const { return e.datos() / "auditoria.log"; }
    // The instance has opened its data and listens on the channel.
    bool en_marcha() {
        return esperar_hasta(
            [&] {
                return fs::exists(e.run() / "Tarvelinco_8F2C_ipc") && fs::exists(e.datos() / "tarvelinco.db");
            },
            PLAZO_MS);
    }
    Entorno e;
};

TEST_F(Proceso, PrimerArranqueCreaCarpetaLlaveYBasePrivadas) {
    struct Caso {
        QStringList args;
        std::vector<std::string> auditoria;
    };
    // Without a keyring on the bus (none in the tests), the user key is made in its file, which
    // the start records; the second start finds it there, which changes nothing.
    for (const Caso& c :
         {Caso{{}, {"inicio bandeja=0", "llave en archivo"}}, Caso{{"--bandeja"}, {"inicio bandeja=1"}}}) {
        const char* inicio = c.auditoria[0].c_str();
        fs::remove_all(e.datos());
        Programa uno(c.args);
        ASSERT_TRUE(en_marcha()) << inicio;
        EXPECT_EQ(modo(e.datos()), 0700u);
        EXPECT_EQ(modo(e.datos() / "llave.dat"), 0600u);
        EXPECT_EQ(modo(e.datos() / "tarvelinco.db"), 0600u);
        EXPECT_EQ(lineas_sin_hora(leer(auditoria())), c.auditoria);
        EXPECT_TRUE(uno.corriendo()) << "it waits in the first-run window";
        // No core dump can carry what it holds.
        const std::string limites = leer("/proc/" + std::to_string(uno.p().processId()) + "/limits");
        EXPECT_NE(limites.find("Max core file size        0                    0"), std::string::npos)
            << limites;
    }
}

TEST_F(Proceso, SegundoArranqueTerminaConCeroSinTocarLosDatos) {
    Programa primero({});
    ASSERT_TRUE(en_marcha());
    for (const QStringList& args : {QStringList{}, QStringList{"--bandeja"}}) {
        Programa segundo(args);
        // It ends on its own, at once: it never waits for the lock, nor for the first instance.
        ASSERT_TRUE(segundo.termina()) << args.join(' ').toStdString();
        EXPECT_EQ(segundo.p().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(segundo.p().exitCode(), 0);
    }
    EXPECT_TRUE(primero.corriendo());
    EXPECT_EQ(veces(leer(auditoria()), "inicio"), 1) << "the second starts never touch the data";
}

TEST_F(Proceso, DosArranquesALaVezDejanUnaSolaInstancia) {
    Programa a({}), b({});
    ASSERT_TRUE(a.corriendo() && b.corriendo());
    ASSERT_TRUE(esperar_hasta([&] { return !a.corriendo() || !b.corriendo(); }, PLAZO_MS));
    Programa& termino = a.corriendo() ? b : a;
    Programa& sigue = a.corriendo() ? a : b;
    ASSERT_TRUE(termino.termina());
    EXPECT_EQ(termino.p().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(termino.p().exitCode(), 0);
    ASSERT_TRUE(en_marcha());
    EXPECT_TRUE(sigue.corriendo());
    EXPECT_EQ(veces(leer(auditoria()), "inicio"), 1);
}

TEST_F(Proceso, ReinicioEsperaAQueLaInstanciaAnteriorSuelteElCerrojo) {
    auto anterior = in::tomar_mutex(0);
    ASSERT_NE(anterior, nullptr);
    Programa nuevo({"--reinicio"});
    // The previous instance lets go of the lock a second later, well inside the wait.
    bool habia_auditoria = true;
    QTimer soltar;
    soltar.setSingleShot(true);
    QObject::connect(&soltar, &QTimer::timeout, [&] {
        habia_auditoria = fs::exists(auditoria());
        anterior->liberar();
    });
    soltar.start(1000);
    ASSERT_TRUE(en_marcha());
    EXPECT_FALSE(habia_auditoria) << "nothing started while the lock was held";
    EXPECT_TRUE(nuevo.corriendo());
    EXPECT_EQ(lineas_sin_hora(leer(auditoria())),
              (std::vector<std::string>{"inicio bandeja=0", "llave en archivo"}));
}

// The system ends the session (each of the three signals) while the day's backup is being
// written: the program ends with status 0, the backup whole, no temporary beside it, the store
// closed and the lock free. The signal goes the moment the backup starts reading the receipts,
// which are large enough that packing and sealing them takes a while.
TEST_F(Proceso, ElFinDeLaSesionDuranteElRespaldoLoDejaEnteroYTerminaConCero) {
    // A configured data folder as this user's program leaves it, with its master key wrapped
    // by the program's own protector under the test's home.
    const tl::app::Rutas rutas = tl::app::Rutas::en(e.datos());
    fs::create_directories(rutas.tickets);
    fs::permissions(rutas.datos, fs::perms::owner_all);
    tl::Bytes maestra = tl::cifrado::nueva_maestra();
    const auto respaldo_pendiente = [&] {
        auto con = tl::db::Conexion::abrir(rutas.db);
        tl::auditoria::Auditor auditor;
        tl::servicio::Servicio s(con, tl::cifrado::Llaves::desde(maestra), tl::tiempo::ahora_sistema,
                                 auditor);
        if (!s.configurado()) s.configuracion_inicial(tl::prueba::configuracion_de_prueba());
        s.poner_valor("ultimo_respaldo", "2000-01-01");
        con.cerrar();
    };
    tl::cifrado::guardar_maestra(rutas.llave, maestra, tl::protector_local::ProtectorLocal());
    std::mt19937_64 azar(7);
    std::map<std::string, tl::Bytes> recibos;
    for (const char* nombre : {"Q-2099-01.tlk", "Q-2099-02.tlk", "Q-2099-03.tlk"}) {
        tl::Bytes b(2 << 20);
        for (auto& x : b) x = static_cast<std::uint8_t>(azar());
        tl::archivos::escribir_atomico(rutas.tickets / nombre, b);
        recibos[nombre] = std::move(b);
    }
    const fs::path respaldos = tl::constantes::carpeta_respaldos();

    for (int senal : tl::senales::FIN) {
        SCOPED_TRACE(::strsignal(senal));
        respaldo_pendiente();
        fs::remove_all(respaldos);
        const int vigia = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(vigia, 0);
        ASSERT_GE(::inotify_add_watch(vigia, rutas.tickets.c_str(), IN_OPEN), 0);

        const std::size_t desde = fs::exists(auditoria()) ? leer(auditoria()).size() : 0;
        Programa uno({"--bandeja"});
        // The first receipt opened: the day's backup has begun.
        bool empezado = false;
        while (!empezado) {
            pollfd p{vigia, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, PLAZO_MS), 1) << "no receipt was read";
            alignas(inotify_event) char bufer[4096];
            const ssize_t n = ::read(vigia, bufer, sizeof bufer);
            ASSERT_GT(n, 0);
            for (ssize_t i = 0; i < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(bufer + i);
                if (ev->len > 0 && std::string(ev->name).rfind("Q-", 0) == 0) empezado = true;
                i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        ::close(vigia);
        ASSERT_EQ(::kill(static_cast<pid_t>(uno.p().processId()), senal), 0);
        ASSERT_TRUE(uno.termina());
        EXPECT_EQ(uno.p().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(uno.p().exitCode(), 0);

        EXPECT_FALSE(fs::exists(rutas.db.string() + "-wal")) << "the store was closed";
        auto cerrojo = in::tomar_mutex(0);
        EXPECT_NE(cerrojo, nullptr) << "the lock was let go";
        cerrojo.reset();
        EXPECT_FALSE(fs::exists(e.run() / "Tarvelinco_8F2C_ipc")) << "and the channel";
        // This run's audit lines without their time stamps.
        std::vector<std::string> lineas;
        std::istringstream log(leer(auditoria()).substr(desde));
        for (std::string l; std::getline(log, l);)
            lineas.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));

        // The whole backup, or none when it took longer than the end waits (a loaded machine),
        // and nothing else: no temporary.
        std::vector<std::string> archivos;
        std::error_code sin_carpeta;
        for (const auto& f : fs::directory_iterator(respaldos, sin_carpeta))
            archivos.push_back(f.path().filename().string());
        ASSERT_LE(archivos.size(), 1u);
        if (archivos.empty()) {
            EXPECT_EQ(lineas, (std::vector<std::string>{"inicio bandeja=1", "respaldo fallo", "cierre"}));
            continue;
        }
        EXPECT_EQ(fs::path(archivos[0]).extension(), ".tlkr");
        const tl::respaldo::Contenido c =
            tl::prueba::abrir_aparte(respaldos / archivos[0], tl::prueba::RECUPERACION);
        EXPECT_EQ(c.maestra, maestra);
        std::map<std::string, tl::Bytes> leidos;
        for (const auto& [nombre, archivo] : c.tickets) leidos[nombre] = tl::archivos::leer(archivo);
        EXPECT_EQ(leidos, recibos);
        EXPECT_EQ(lineas, (std::vector<std::string>{"inicio bandeja=1", "respaldo", "cierre"}));
    }
}

}  // namespace
