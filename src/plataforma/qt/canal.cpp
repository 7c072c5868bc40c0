#include "plataforma/qt/canal.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/un.h>

#include <cstring>
#include <vector>

namespace tarvelinco::canal {

namespace {

constexpr int ESPERA_CONEXION_MS = 1500;
constexpr int ESPERA_ESCRITURA_MS = 1000;
constexpr qsizetype LARGO = static_cast<qsizetype>(sizeof(MENSAJE) - 1);

}  // namespace

Servidor::Servidor(std::function<void()> al_mostrar, const QString& ruta)
    : al_mostrar_(std::move(al_mostrar)),
      ruta_(ruta),
      servidor_(new QLocalServer(this)),
      vigia_(new QTimer(this)) {
    servidor_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(servidor_, &QLocalServer::newConnection, this, &Servidor::nueva_conexion);
    // Qt closes the server when an accept fails (out of descriptors, say) and removes its
    // socket file: from then on no later start could reach this instance.
    connect(vigia_, &QTimer::timeout, this, &Servidor::escuchar);
    vigia_->start(VIGILANCIA_MS);
    escuchar();
}

Servidor::~Servidor() = default;

bool Servidor::escuchando() const { return servidor_->isListening(); }

void Servidor::escuchar() {
    if (servidor_->isListening()) {
        avisado_ = false;
        return;
    }
    // A socket path longer than the system takes would be cut short or refused.
    if (ruta_.toLocal8Bit().size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        if (!avisado_)
            qWarning(
                "canal: la ruta del canal (%d bytes) no cabe en un socket local; otra instancia no podrá "
                "llamar a esta",
                static_cast<int>(ruta_.toLocal8Bit().size()));
        avisado_ = true;
        return;
    }
    // Only the instance holding the lock gets here, so a socket file left at this path
    // belongs to an instance that died, or is this instance's own from before a failure.
    QLocalServer::removeServer(ruta_);
    if (!servidor_->listen(ruta_)) {
        if (!avisado_) qWarning("canal: no se puede escuchar: %s", qUtf8Printable(servidor_->errorString()));
        avisado_ = true;
        return;
    }
    avisado_ = false;
}

void Servidor::nueva_conexion() {
    while (QLocalSocket* socket = servidor_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only a handful at once, so that a client that opens many and sends nothing cannot use
        // up this instance's descriptors; the one silent longest makes room, since a real start
        // speaks at once and must not be turned away by connections that never will.
        if (abiertas_.size() >= static_cast<std::size_t>(MAX_CONEXIONES)) cerrar(abiertas_.front());
        abiertas_.push_back(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { std::erase(abiertas_, socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { std::erase(abiertas_, socket); });
        connect(
            socket, &QLocalSocket::readyRead, this, [this, socket] { leer(socket); },
            Qt::SingleShotConnection);
        // One message is due at once; a connection that stays silent is dropped.
        QTimer::singleShot(PLAZO_MENSAJE_MS, socket, [this, socket] { cerrar(socket); });
    }
}

void Servidor::cerrar(QLocalSocket* socket) {
    std::erase(abiertas_, socket);
    socket->abort();
    socket->deleteLater();
}

void Servidor::leer(QLocalSocket* socket) {
    std::erase(abiertas_, socket);
    const QByteArray datos = socket->readAll();
    const bool mostrar = datos.size() >= LARGO && std::memcmp(datos.constData(), MENSAJE, LARGO) == 0;
    // Closed before the callback runs: it may open a modal dialog, and the connection has
    // carried its one message.
    socket->disconnectFromServer();
    if (mostrar) al_mostrar_();
}

bool avisar_a_la_otra_instancia(const QString& ruta) {
    QLocalSocket socket;
    socket.connectToServer(ruta);
    if (!socket.waitForConnected(ESPERA_CONEXION_MS)) return false;
    socket.write(MENSAJE, LARGO);
    socket.flush();
    const bool escrito = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(ESPERA_ESCRITURA_MS);
    socket.disconnectFromServer();
    return escrito;
}

}  // namespace tarvelinco::canal
