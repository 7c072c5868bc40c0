// The built program run as a separate process, with the user folders of the test.

#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "plataforma/qt/instancia.h"
#include "ui/arranque_entorno.h"

namespace fs = std::filesystem;
namespace in = tarvelinco::instancia;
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

// The audit log's first line without its time stamp ("YYYY-MM-DD HH:MM:SS "), or its whole
// text when it has no first line.
std::string primera_linea(const std::string& log) {
    const auto fin = log.find('\n');
    const std::string l = log.substr(0, fin);
    return l.substr(l.find(' ', l.find(' ') + 1) + 1) + (fin == std::string::npos ? "" : "\n") +
           (fin == std::string::npos || fin + 1 == log.size() ? "" : "...");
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
        p_.setProcessEnvironment(entorno);
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QString(TARVELINCO_PROGRAMA), args);
        // Until its start is confirmed the process is neither running nor ended.
        p_.waitForStarted(PLAZO_MS);
    }
    ~Programa() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(PLAZO_MS);
        }
    }
    QProcess& p() { return p_; }
    bool corriendo() const { return p_.state() == QProcess::Running; }
    // Turns the event loop until the process ended.
    bool termina(int ms = PLAZO_MS) {
        return esperar_hasta([&] { return p_.state() == QProcess::NotRunning; }, ms);
    }

private:
    QProcess p_;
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
        const char* inicio;
    };
    for (const Caso& c : {Caso{{}, "inicio bandeja=0"}, Caso{{"--bandeja"}, "inicio bandeja=1"}}) {
        fs::remove_all(e.datos());
        Programa uno(c.args);
        ASSERT_TRUE(en_marcha()) << c.inicio;
        EXPECT_EQ(modo(e.datos()), 0700u);
        EXPECT_EQ(modo(e.datos() / "llave.dat"), 0600u);
        EXPECT_EQ(modo(e.datos() / "tarvelinco.db"), 0600u);
        EXPECT_EQ(primera_linea(leer(auditoria())), std::string(c.inicio) + "\n") << "its only line";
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
    EXPECT_EQ(primera_linea(leer(auditoria())), "inicio bandeja=0\n") << "its only line";
}

}  // namespace
