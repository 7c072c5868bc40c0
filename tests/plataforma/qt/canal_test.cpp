#include "plataforma/qt/canal.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "ui/arranque_entorno.h"

namespace fs = std::filesystem;
namespace ca = tarvelinco::canal;
using tarvelinco::prueba::Entorno;
using tarvelinco::prueba::esperar_hasta;

namespace {

int sockets_aceptados(const ca::Servidor& s) {
    return static_cast<int>(s.findChildren<QLocalSocket*>().size());
}

TEST(Canal, SoloUnMensajeQueEmpiezaConMostrarAbre) {
    Entorno e;
    int abiertas = 0;
    ca::Servidor servidor([&] { ++abiertas; });
    ASSERT_TRUE(servidor.escuchando());

    struct Caso {
        QByteArray bytes;
        int abiertas_despues;
    };
    const Caso casos[] = {{"mostra", 0}, {"hola", 0}, {"mostrar", 1}, {"mostrarX", 2}};
    for (const auto& c : casos) {
        QLocalSocket cliente;
        cliente.connectToServer(tarvelinco::instancia::ruta_canal());
        ASSERT_TRUE(esperar_hasta([&] { return cliente.state() == QLocalSocket::ConnectedState; }));
        cliente.write(c.bytes);
        // The running instance closes every connection after its first arrival.
        ASSERT_TRUE(esperar_hasta([&] { return cliente.state() == QLocalSocket::UnconnectedState; }))
            << c.bytes.constData();
        EXPECT_EQ(abiertas, c.abiertas_despues) << c.bytes.constData();
    }
    EXPECT_TRUE(esperar_hasta([&] { return sockets_aceptados(servidor) == 0; }))
        << "every accepted socket is deleted once it disconnects";
}

TEST(Canal, LaSegundaInstanciaAvisaALaPrimera) {
    Entorno e;
    int abiertas = 0;
    ca::Servidor servidor([&] { ++abiertas; });
    ca::avisar_a_la_otra_instancia();
    EXPECT_TRUE(esperar_hasta([&] { return abiertas == 1; }));
    EXPECT_TRUE(esperar_hasta([&] { return sockets_aceptados(servidor) == 0; }));
}

TEST(Canal, ConexionSinMensajeSeBorraAlCerrarse) {
    Entorno e;
    int abiertas = 0;
    ca::Servidor servidor([&] { ++abiertas; });
    {
        QLocalSocket cliente;
        cliente.connectToServer(tarvelinco::instancia::ruta_canal());
        ASSERT_TRUE(esperar_hasta([&] { return sockets_aceptados(servidor) == 1; }));
    }
    EXPECT_TRUE(esperar_hasta([&] { return sockets_aceptados(servidor) == 0; }));
    EXPECT_EQ(abiertas, 0);
}

TEST(Canal, LasConexionesCalladasSeCierranYElCanalSigueRespondiendo) {
    Entorno e;
    int abiertas = 0;
    ca::Servidor servidor([&] { ++abiertas; });
    std::vector<std::unique_ptr<QLocalSocket>> callados;
    for (int i = 0; i < 60; ++i) {
        callados.push_back(std::make_unique<QLocalSocket>());
        callados.back()->connectToServer(tarvelinco::instancia::ruta_canal());
    }
    ASSERT_TRUE(esperar_hasta([&] { return sockets_aceptados(servidor) > 0; }));
    EXPECT_LE(sockets_aceptados(servidor), ca::Servidor::MAX_CONEXIONES)
        << "never more than that many at once";
    // Each is closed by the server after about two seconds of silence.
    EXPECT_TRUE(esperar_hasta(
        [&] {
            return std::ranges::all_of(
                callados, [](const auto& c) { return c->state() == QLocalSocket::UnconnectedState; });
        },
        3 * ca::Servidor::PLAZO_MENSAJE_MS));
    EXPECT_TRUE(esperar_hasta([&] { return sockets_aceptados(servidor) == 0; }));
    EXPECT_TRUE(servidor.escuchando());
    EXPECT_TRUE(ca::avisar_a_la_otra_instancia());
    EXPECT_TRUE(esperar_hasta([&] { return abiertas == 1; }));
}

TEST(Canal, ConElCanalLlenoUnArranqueNuevoCierraLaConexionCalladaMasVieja) {
    Entorno e;
    int abiertas = 0;
    ca::Servidor servidor([&] { ++abiertas; });
    QElapsedTimer desde_la_primera;
    desde_la_primera.start();
    std::vector<std::unique_ptr<QLocalSocket>> callados;
    // One at a time, so that the server accepts them in this order.
    const auto callar = [&] {
        callados.push_back(std::make_unique<QLocalSocket>());
        callados.back()->connectToServer(tarvelinco::instancia::ruta_canal());
        return esperar_hasta([&] {
            return sockets_aceptados(servidor) == ca::Servidor::MAX_CONEXIONES ||
                   sockets_aceptados(servidor) == static_cast<int>(callados.size());
        });
    };
    const auto conectados = [&] {
        std::vector<bool> v;
        for (const auto& c : callados) v.push_back(c->state() == QLocalSocket::ConnectedState);
        return v;
    };
    for (int i = 0; i < ca::Servidor::MAX_CONEXIONES; ++i) ASSERT_TRUE(callar());
    // Each real start takes the place of the connection that has been silent longest; once it
    // has spoken, one more silent connection fills the channel again.
    for (int k = 0; k < 2; ++k) {
        if (k > 0) {
            ASSERT_TRUE(callar());
        }
        EXPECT_TRUE(ca::avisar_a_la_otra_instancia()) << k;
        EXPECT_TRUE(esperar_hasta([&] { return abiertas == k + 1; })) << "start " << k << " was heard";
        std::vector<bool> esperado(callados.size(), true);
        for (int j = 0; j <= k; ++j) esperado[j] = false;
        EXPECT_TRUE(esperar_hasta([&] { return conectados() == esperado; }))
            << "only the oldest closed, " << k;
    }
    EXPECT_EQ(sockets_aceptados(servidor), ca::Servidor::MAX_CONEXIONES - 1);
    // Before any silent connection's own time ran out, or its slot would have been free anyway.
    ASSERT_LT(desde_la_primera.elapsed(), ca::Servidor::PLAZO_MENSAJE_MS) << "too slow to tell";
}

TEST(Canal, UnServidorQueDejaDeEscucharVuelveAEscuchar) {
    Entorno e;
    int abiertas = 0;
    ca::Servidor servidor([&] { ++abiertas; });
    // What Qt does when an accept fails: it closes the server and removes its socket file.
    servidor.findChild<QLocalServer*>()->close();
    ASSERT_FALSE(servidor.escuchando());
    EXPECT_FALSE(ca::avisar_a_la_otra_instancia());
    EXPECT_TRUE(esperar_hasta([&] { return servidor.escuchando(); }, 3 * ca::Servidor::VIGILANCIA_MS));
    EXPECT_TRUE(ca::avisar_a_la_otra_instancia());
    EXPECT_TRUE(esperar_hasta([&] { return abiertas == 1; }));
}

// Its socket file removed under it (a program closing after this one took the lock removes the
// file at the name it shared), or another socket put at its name: the server notices at its next
// check, listens anew and tells it again, so that the next start reaches it.
TEST(Canal, UnServidorSinSuArchivoOConUnoAjenoVuelveAEscucharYLoDice) {
    struct Caso {
        const char* nombre;
        bool ajeno;  // another server listens at the name after the file went
    };
    for (const Caso& c : {Caso{"su archivo se borro", false}, Caso{"otro puso el suyo", true}}) {
        SCOPED_TRACE(c.nombre);
        Entorno e;
        const QString ruta = tarvelinco::instancia::ruta_canal();
        int abiertas = 0;
        std::vector<QString> escuchas;
        ca::Servidor servidor([&] { ++abiertas; }, ruta, [&](const QString& r) { escuchas.push_back(r); });
        ASSERT_EQ(escuchas, std::vector<QString>{ruta});
        ASSERT_TRUE(QLocalServer::removeServer(ruta));
        QLocalServer otro;
        if (c.ajeno) {
            ASSERT_TRUE(otro.listen(ruta));
        }
        EXPECT_TRUE(esperar_hasta([&] { return escuchas.size() == 2; }, 3 * ca::Servidor::VIGILANCIA_MS));
        EXPECT_EQ(escuchas.back(), ruta);
        EXPECT_TRUE(servidor.escuchando());
        EXPECT_TRUE(ca::avisar_a_la_otra_instancia(ruta));
        EXPECT_TRUE(esperar_hasta([&] { return abiertas == 1; }));
        // Its own file now: the checks that follow leave it as it is.
        esperar_hasta([] { return false; }, 2 * ca::Servidor::VIGILANCIA_MS);
        EXPECT_EQ(escuchas.size(), 2u);
    }
}

TEST(Canal, UnaRutaQueNoCabeSeAvisaUnaSolaVez) {
    Entorno e;
    const QString larga = QString::fromStdString((e.run() / std::string(120, 'x')).string());
    static QStringList avisos;
    avisos.clear();
    const auto anterior =
        qInstallMessageHandler([](QtMsgType tipo, const QMessageLogContext&, const QString& m) {
            if (tipo == QtWarningMsg) avisos << m;
        });
    {
        ca::Servidor servidor([] {}, larga);
        EXPECT_FALSE(servidor.escuchando());
        // Two more checks go by without a second warning.
        esperar_hasta([] { return false; }, 2 * ca::Servidor::VIGILANCIA_MS + 500);
    }
    qInstallMessageHandler(anterior);
    EXPECT_EQ(avisos.filter("no cabe").size(), 1) << avisos.join('\n').toStdString();
    EXPECT_FALSE(ca::avisar_a_la_otra_instancia(larga));
}

TEST(Canal, SoloElUsuarioYUnRestoDeOtraInstanciaNoEstorba) {
    Entorno e;
    const fs::path ruta = e.run() / "Tarvelinco_8F2C_ipc";
    std::ofstream(ruta) << "resto de una instancia que murió";
    int abiertas = 0;
    ca::Servidor servidor([&] { ++abiertas; });
    ASSERT_TRUE(servidor.escuchando());
    struct stat st {};
    ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "no access for group or others";
    ca::avisar_a_la_otra_instancia();
    EXPECT_TRUE(esperar_hasta([&] { return abiertas == 1; }));
}

}  // namespace
