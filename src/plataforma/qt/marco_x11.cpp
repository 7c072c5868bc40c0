#include "plataforma/qt/marco_x11.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace tarvelinco::marco_x11 {

namespace {

template <typename T>
using Respuesta = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atomo(xcb_connection_t* c, const char* nombre) {
    const Respuesta<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(nombre)), nombre), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Whether the window manager lists `pedido` among what it supports (_NET_SUPPORTED on the root).
bool ofrece(xcb_connection_t* c, xcb_window_t raiz, xcb_atom_t pedido) {
    const xcb_atom_t soportados = atomo(c, "_NET_SUPPORTED");
    if (soportados == XCB_ATOM_NONE || pedido == XCB_ATOM_NONE) return false;
    const Respuesta<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, raiz, soportados, XCB_ATOM_ATOM, 0, 4096), nullptr),
        &std::free);
    if (!r || r->type != XCB_ATOM_ATOM || r->format != 32) return false;
    const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    for (int i = 0; i < n; ++i)
        if (a[i] == pedido) return true;
    return false;
}

// _NET_FRAME_EXTENTS of `ventana` (left, right, top, bottom) once the manager has set it.
std::optional<std::array<std::uint32_t, 4>> extensiones(xcb_connection_t* c, xcb_window_t ventana,
                                                        xcb_atom_t atomo_extensiones) {
    const Respuesta<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, ventana, atomo_extensiones, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    if (!r || r->type != XCB_ATOM_CARDINAL || r->format != 32 || xcb_get_property_value_length(r.get()) != 16)
        return std::nullopt;
    std::array<std::uint32_t, 4> v{};
    std::memcpy(v.data(), xcb_get_property_value(r.get()), sizeof v);
    return v;
}

xcb_connection_t* conexion() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

void preguntar(xcb_connection_t* c, xcb_window_t raiz, xcb_window_t ventana, xcb_atom_t pedir) {
    xcb_client_message_event_t pregunta{};
    pregunta.response_type = XCB_CLIENT_MESSAGE;
    pregunta.format = 32;
    pregunta.window = ventana;
    pregunta.type = pedir;
    xcb_send_event(c, 0, raiz, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&pregunta));
    xcb_flush(c);
}

// A window of its own, never mapped, whose frame is asked of the window manager; the answer
// comes as a change of its _NET_FRAME_EXTENTS, in order with every other event of the
// connection, which is what tells that the manager got through what came before.
class Sonda : public QObject, public QAbstractNativeEventFilter {
public:
    Sonda(QObject* contexto, std::function<void()> hecho, xcb_connection_t* c, xcb_window_t raiz,
          xcb_atom_t pedir, xcb_atom_t extensiones, int tope_ms)
        : QObject(contexto),
          _hecho(std::move(hecho)),
          _c(c),
          _raiz(raiz),
          _pedir(pedir),
          _extensiones(extensiones),
          _ventana(xcb_generate_id(c)) {
        const std::uint32_t mascara = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, _ventana, raiz, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mascara);
        qGuiApp->installNativeEventFilter(this);
        preguntar(_c, _raiz, _ventana, _pedir);
        // A request that reaches a manager still starting up may go unanswered for good.
        connect(&_otra_vez, &QTimer::timeout, this, [this] { preguntar(_c, _raiz, _ventana, _pedir); });
        _otra_vez.start(500);
        QTimer::singleShot(tope_ms, this, [this] { terminar(); });
    }
    ~Sonda() override { soltar(); }

    bool nativeEventFilter(const QByteArray& tipo, void* mensaje, qintptr*) override {
        if (tipo != "xcb_generic_event_t" || !_c) return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(mensaje);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (p->window == _ventana && p->atom == _extensiones) terminar();
        return false;
    }

private:
    void soltar() {
        if (!_c) return;
        qGuiApp->removeNativeEventFilter(this);
        xcb_destroy_window(_c, _ventana);
        xcb_flush(_c);
        _c = nullptr;
    }

    // The events read with the answer reach the windows in the same turn of the event loop,
    // after this filter: `hecho` comes a turn later, once they have.
    void terminar() {
        if (!_c) return;
        soltar();
        _otra_vez.stop();
        QTimer::singleShot(0, this, [this] {
            QTimer::singleShot(0, this, [this] {
                const auto hecho = std::move(_hecho);
                deleteLater();
                hecho();
            });
        });
    }

    std::function<void()> _hecho;
    xcb_connection_t* _c;
    xcb_window_t _raiz;
    xcb_atom_t _pedir;
    xcb_atom_t _extensiones;
    xcb_window_t _ventana;
    QTimer _otra_vez;
};

}  // namespace

void al_dia(QObject* contexto, std::function<void()> hecho, int tope_ms) {
    xcb_connection_t* c = conexion();
    const xcb_screen_t* pantalla = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    const xcb_atom_t pedir = pantalla ? atomo(c, "_NET_REQUEST_FRAME_EXTENTS") : xcb_atom_t{XCB_ATOM_NONE};
    const xcb_atom_t extensiones = pantalla ? atomo(c, "_NET_FRAME_EXTENTS") : xcb_atom_t{XCB_ATOM_NONE};
    if (extensiones == XCB_ATOM_NONE || !ofrece(c, pantalla->root, pedir)) {
        QTimer::singleShot(0, contexto, std::move(hecho));
        return;
    }
    new Sonda(contexto, std::move(hecho), c, pantalla->root, pedir, extensiones, tope_ms);
}

std::optional<QMargins> anunciado(QWindow* ventana) {
    xcb_connection_t* c = conexion();
    if (!c || !ventana) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(ventana->winId());
    const xcb_screen_t* pantalla = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!pantalla) return std::nullopt;
    const xcb_atom_t pedir = atomo(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t atomo_extensiones = atomo(c, "_NET_FRAME_EXTENTS");
    if (atomo_extensiones == XCB_ATOM_NONE || !ofrece(c, pantalla->root, pedir)) return std::nullopt;

    auto v = extensiones(c, id, atomo_extensiones);
    if (!v) {
        preguntar(c, pantalla->root, id, pedir);
        // A manager at ease answers at once; a bounded wait keeps a slow one, or one that never
        // answers, from holding the first show (the window is checked again once drawn).
        const auto hasta = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (!(v = extensiones(c, id, atomo_extensiones)) && std::chrono::steady_clock::now() < hasta)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!v) return std::nullopt;
    }
    const qreal escala = ventana->devicePixelRatio();
    const auto puntos = [escala](std::uint32_t px) { return static_cast<int>(std::ceil(px / escala)); };
    return QMargins(puntos((*v)[0]), puntos((*v)[2]), puntos((*v)[1]), puntos((*v)[3]));
}

}  // namespace tarvelinco::marco_x11
