#include "plataforma/qt/canal.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <vector>

namespace tarvelinco::canal {

namespace {

constexpr int ESPERA_CONEXION_MS = 1500;
constexpr int ESPERA_ESCRITURA_MS = 1000;
constexpr qsizetype LARGO = static_cast<qsizetype>(sizeof(MENSAJE) - 1);

}  // namespace

Servidor::Servidor(std::function<void()> al_mostrar, const QString& ruta,
                   std::function<void(const QString&)> al_escuchar)
    : _al_mostrar(std::move(al_mostrar)),
      _al_escuchar(std::move(al_escuchar)),
      _ruta(ruta),
      _servidor(new QLocalServer(this)),
      _vigia(new QTimer(this)) {
    _servidor->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_servidor, &QLocalServer::newConnection, this, &Servidor::_nueva_conexion);
    // Qt closes the server when an accept fails (out of descriptors, say) and removes its
    // socket file: from then on no later start could reach this instance.
    connect(_vigia, &QTimer::timeout, this, &Servidor::_escuchar);
    _vigia->start(VIGILANCIA_MS);
    _escuchar();
}

Servidor::~Servidor() = default;

bool Servidor::escuchando() const { return _servidor->isListening(); }

bool Servidor::_archivo_propio() const {
    struct stat st {};
    return ::lstat(_ruta.toLocal8Bit().constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
           st.st_dev == _dispositivo && st.st_ino == _nodo;
}

void Servidor::_escuchar() {
    if (_servidor->isListening()) {
        if (_archivo_propio()) {
            _avisado = false;
            return;
        }
        // Listening still, on a socket no start can reach any more: a program that closed after
        // this one took the lock removed the file with its own channel's, or something else
        // stands at the name. Closed here, it listens anew below.
        _servidor->close();
    }
    // A socket path longer than the system takes would be cut short or refused.
    if (_ruta.toLocal8Bit().size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        if (!_avisado)
            qWarning(
                "canal: la ruta del canal (%d bytes) no cabe en un socket local; otra instancia no podrá "
                "llamar a esta",
                static_cast<int>(_ruta.toLocal8Bit().size()));
        _avisado = true;
        return;
    }
    // Only the instance holding the lock gets here, so a socket file left at this path
    // belongs to an instance that died, or is this instance's own from before a failure.
    QLocalServer::removeServer(_ruta);
    if (!_servidor->listen(_ruta)) {
        if (!_avisado) qWarning("canal: no se puede escuchar: %s", qUtf8Printable(_servidor->errorString()));
        _avisado = true;
        return;
    }
    struct stat st {};
    if (::lstat(_ruta.toLocal8Bit().constData(), &st) == 0) {
        _dispositivo = st.st_dev;
        _nodo = st.st_ino;
    }
    _avisado = false;
    if (_al_escuchar) _al_escuchar(_ruta);
}

void Servidor::_nueva_conexion() {
    while (QLocalSocket* socket = _servidor->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only a handful at once, so that a client that opens many and sends nothing cannot use
        // up this instance's descriptors; the one silent longest makes room, since a real start
        // speaks at once and must not be turned away by connections that never will.
        if (_abiertas.size() >= static_cast<std::size_t>(MAX_CONEXIONES)) _cerrar(_abiertas.front());
        _abiertas.push_back(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { std::erase(_abiertas, socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { std::erase(_abiertas, socket); });
        connect(
            socket, &QLocalSocket::readyRead, this, [this, socket] { _leer(socket); },
            Qt::SingleShotConnection);
        // One message is due at once; a connection that stays silent is dropped.
        QTimer::singleShot(PLAZO_MENSAJE_MS, socket, [this, socket] { _cerrar(socket); });
    }
}

void Servidor::_cerrar(QLocalSocket* socket) {
    std::erase(_abiertas, socket);
    socket->abort();
    socket->deleteLater();
}

void Servidor::_leer(QLocalSocket* socket) {
    std::erase(_abiertas, socket);
    const QByteArray datos = socket->readAll();
    const bool mostrar = datos.size() >= LARGO && std::memcmp(datos.constData(), MENSAJE, LARGO) == 0;
    // Closed before the callback runs: it may open a modal dialog, and the connection has
    // carried its one message.
    socket->disconnectFromServer();
    if (mostrar) _al_mostrar();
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
