#pragma once
// The local channel between instances: a second start asks the running one to show itself.
// One message per connection, the seven bytes "mostrar".

#include <QObject>
#include <QString>

#include <functional>

#include "plataforma/qt/instancia.h"

class QLocalServer;
class QLocalSocket;

namespace tarvelinco::canal {

inline constexpr char MENSAJE[] = "mostrar";

// The running instance's end. Listens on `ruta` (a stale socket of that name is removed
// first) for the same user only; a connection whose first arrival begins with "mostrar"
// calls `al_mostrar`, every connection is closed after its first arrival and its socket
// deleted once disconnected. A failure to listen is silent (see `escuchando`).
class Servidor : public QObject {
public:
    // `al_mostrar` must not throw: it runs in a slot.
    explicit Servidor(std::function<void()> al_mostrar, const QString& ruta = instancia::ruta_canal());
    ~Servidor() override;
    bool escuchando() const;

private:
    void nueva_conexion();
    void leer(QLocalSocket* socket);

    std::function<void()> al_mostrar_;
    QLocalServer* servidor_;
};

// Sends "mostrar" to the running instance: waits at most 1.5 s for the connection and 1 s for
// the write, and reports nothing when it fails.
void avisar_a_la_otra_instancia(const QString& ruta = instancia::ruta_canal());

}  // namespace tarvelinco::canal
