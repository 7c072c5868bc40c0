#pragma once
// The local channel between instances: a second start asks the running one to show itself.
// One message per connection, the seven bytes "mostrar".

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "plataforma/qt/instancia.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace tarvelinco::canal {

inline constexpr char MENSAJE[] = "mostrar";

// The running instance's end. Listens on `ruta` (a stale socket of that name is removed
// first) for the same user only; a connection whose first arrival begins with "mostrar"
// calls `al_mostrar`, every connection is closed after its first arrival, or unread after
// PLAZO_MENSAJE_MS, and its socket deleted once disconnected. At most MAX_CONEXIONES wait for
// their message at once: one more closes, unread, the one that has waited longest. A server
// that stopped listening, or whose socket file is gone from `ruta` or is not its own any more
// (another process removed it, or put its own there), listens again at the next check (every
// VIGILANCIA_MS), and `al_escuchar` runs again with the path; a failure to listen, a path too
// long for a local socket included, is written once as a warning (see `escuchando`).
class Servidor : public QObject {
public:
    static constexpr int PLAZO_MENSAJE_MS = 2000;
    static constexpr int MAX_CONEXIONES = 8;
    static constexpr int VIGILANCIA_MS = 1000;

    // `al_mostrar` must not throw: it runs in a slot.
    // `al_escuchar`, when set, runs each time it begins to listen, the first time included.
    explicit Servidor(std::function<void()> al_mostrar, const QString& ruta = instancia::ruta_canal(),
                      std::function<void(const QString& ruta)> al_escuchar = {});
    ~Servidor() override;
    bool escuchando() const;
    // The full path it listens on, for the record beside the lock.
    const QString& ruta() const { return _ruta; }

private:
    void _escuchar();
    void _nueva_conexion();
    void _leer(QLocalSocket* socket);
    void _cerrar(QLocalSocket* socket);  // unread, at once

    // Whether the socket file at `_ruta` is still the one this server made.
    bool _archivo_propio() const;

    std::function<void()> _al_mostrar;
    std::function<void(const QString&)> _al_escuchar;
    QString _ruta;
    // The socket file's identity when this server made it.
    unsigned long long _dispositivo = 0, _nodo = 0;
    QLocalServer* _servidor;
    QTimer* _vigia;
    std::vector<QLocalSocket*> _abiertas;  // waiting for their message, oldest first
    bool _avisado = false;
};

// Sends "mostrar" to the running instance: waits at most 1.5 s for the connection and 1 s for
// the write, and shows nothing when it fails. False when the instance did not answer: no
// connection, or the message not taken within the wait.
bool avisar_a_la_otra_instancia(const QString& ruta = instancia::ruta_canal());

}  // namespace tarvelinco::canal
