#include "plataforma/qt/canal.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>

namespace tarvelinco::canal {

namespace {

constexpr int ESPERA_CONEXION_MS = 1500;
constexpr int ESPERA_ESCRITURA_MS = 1000;
constexpr qsizetype LARGO = static_cast<qsizetype>(sizeof(MENSAJE) - 1);

}  // namespace

Servidor::Servidor(std::function<void()> al_mostrar, const QString& ruta)
    : al_mostrar_(std::move(al_mostrar)), servidor_(new QLocalServer(this)) {
    // Only the instance holding the lock gets here, so a socket file left at this path
    // belongs to an instance that died.
    QLocalServer::removeServer(ruta);
    servidor_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(servidor_, &QLocalServer::newConnection, this, &Servidor::nueva_conexion);
    servidor_->listen(ruta);
}

Servidor::~Servidor() = default;

bool Servidor::escuchando() const { return servidor_->isListening(); }

void Servidor::nueva_conexion() {
    while (QLocalSocket* socket = servidor_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { leer(socket); },
                Qt::SingleShotConnection);
    }
}

void Servidor::leer(QLocalSocket* socket) {
    const QByteArray datos = socket->readAll();
    const bool mostrar = datos.size() >= LARGO && std::memcmp(datos.constData(), MENSAJE, LARGO) == 0;
    // Closed before the callback runs: it may open a modal dialog, and the connection has
    // carried its one message.
    socket->disconnectFromServer();
    if (mostrar) al_mostrar_();
}

void avisar_a_la_otra_instancia(const QString& ruta) {
    QLocalSocket socket;
    socket.connectToServer(ruta);
    if (!socket.waitForConnected(ESPERA_CONEXION_MS)) return;
    socket.write(MENSAJE, LARGO);
    socket.flush();
    socket.waitForBytesWritten(ESPERA_ESCRITURA_MS);
    socket.disconnectFromServer();
}

}  // namespace tarvelinco::canal
