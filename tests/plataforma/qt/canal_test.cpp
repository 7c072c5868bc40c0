#include "plataforma/qt/canal.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ui/arranque_entorno.h"

namespace fs = std::filesystem;
namespace ca = tarvelinco::canal;
using tarvelinco::prueba::Entorno;
using tarvelinco::prueba::esperar_hasta;

namespace {

int sockets_aceptados(const ca::Servidor& s) { return static_cast<int>(s.findChildren<QLocalSocket*>().size()); }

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
