// Windows that fit their screen under a real window manager, which tells a window's frame only
// once it has mapped the window. Run by the pantalla_x11_* tests, each on an X desktop of its own:
// the frame lies inside the work area once the manager got through what the program asked, also
// when the manager was held still while the window was shown. (Before that, a manager under load
// may first report a window at the size it was made with, before the program's own.)

#include "ui/base/pantalla.h"

#include <QDialog>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/qt/marco_x11.h"

namespace tarvelinco::pantalla {
namespace {

xcb_connection_t* conexion() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

template <typename T>
std::unique_ptr<T, decltype(&std::free)> respuesta(T* r) {
    return {r, &std::free};
}

// `n` 32-bit values of a property, as the X server holds it.
std::optional<std::vector<std::uint32_t>> propiedad(xcb_window_t w, const char* nombre, int n) {
    xcb_connection_t* c = conexion();
    const auto a = respuesta(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(nombre)), nombre), nullptr));
    if (!a) return std::nullopt;
    const auto r = respuesta(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, a->atom, XCB_ATOM_CARDINAL, 0, n), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4 * n) return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<std::uint32_t>(v, v + n);
}

xcb_window_t raiz() { return xcb_setup_roots_iterator(xcb_get_setup(conexion())).data->root; }

// The work area the window manager announces, in the screen's pixels.
std::optional<QRect> area_del_gestor() {
    const auto v = propiedad(raiz(), "_NET_WORKAREA", 4);
    if (!v) return std::nullopt;
    return QRect(static_cast<int>((*v)[0]), static_cast<int>((*v)[1]), static_cast<int>((*v)[2]),
                 static_cast<int>((*v)[3]));
}

// Where the frame stands as the X server has it, in the screen's pixels: the window's place on
// the root and size, and the frame the manager says it drew around it.
std::optional<QRect> en_el_servidor(const QWidget* w) {
    xcb_connection_t* c = conexion();
    const auto id = static_cast<xcb_window_t>(w->winId());
    const auto donde = respuesta(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, raiz(), 0, 0), nullptr));
    const auto tamano = respuesta(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    const auto m = propiedad(id, "_NET_FRAME_EXTENTS", 4);  // left, right, top, bottom
    if (!donde || !tamano || !m) return std::nullopt;
    const int izq = static_cast<int>((*m)[0]), der = static_cast<int>((*m)[1]);
    const int arr = static_cast<int>((*m)[2]), aba = static_cast<int>((*m)[3]);
    return QRect(donde->dst_x - izq, donde->dst_y - arr, tamano->width + izq + der,
                 tamano->height + arr + aba);
}

// The frame once the manager and the program are both done with the window: the same on the
// server after two rounds through the manager in a row, each round letting the program answer
// what the manager did before it.
std::optional<QRect> asentado(QWidget* w) {
    std::optional<QRect> antes;
    for (int vuelta = 0; vuelta < 20; ++vuelta) {
        bool al_dia = false;
        marco_x11::al_dia(
            w, [&] { al_dia = true; }, 10000);
        if (!QTest::qWaitFor([&] { return al_dia; }, 15000)) return std::nullopt;
        const std::optional<QRect> ahora = en_el_servidor(w);
        if (ahora && ahora == antes) return ahora;
        antes = ahora;
    }
    return std::nullopt;
}

// The window manager held still from here to the end of the scope: it then meets every request
// made meanwhile at once, late, the frame's request long unanswered, as on a loaded machine or in
// a session's first second.
class GestorParado {
public:
    explicit GestorParado(pid_t gestor) : _gestor(gestor) { EXPECT_EQ(::kill(_gestor, SIGSTOP), 0); }
    ~GestorParado() { ::kill(_gestor, SIGCONT); }
    GestorParado(const GestorParado&) = delete;
    GestorParado& operator=(const GestorParado&) = delete;

private:
    pid_t _gestor;
};

std::string texto(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

TEST(EnX11, ElMarcoQuedaDentroDelArea) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs X11 and a window manager (the pantalla_x11_* tests)";
    const char* gestor = std::getenv("TARVELINCO_PRUEBA_GESTOR");
    ASSERT_TRUE(gestor) << "run by tests/escritorio/en_x11.py";
    const std::optional<QRect> area_x = area_del_gestor();
    ASSERT_TRUE(area_x);
    // Each window the only one shown (no other window tells the frame), larger than every
    // screen or one that fits: dialogs that Qt centres itself, which ask the manager for their
    // frame before they are mapped, sized by the program or, as the first-run wizard, by their
    // contents with a minimum (Qt then sizes the window once more after making it); and windows
    // the manager places, as the main window, which only see their frame once drawn.
    struct Caso {
        bool dialogo;
        bool por_contenido;
        QSize pedido;
    };
    // Each shown to a manager that answers at once, then each to one held still meanwhile.
    for (const bool parado : {false, true})
        for (const Caso caso :
             {Caso{true, true, {520, 460}}, Caso{true, false, {9000, 9000}}, Caso{true, false, {400, 300}},
              Caso{false, false, {9000, 9000}}, Caso{false, false, {400, 300}}}) {
            SCOPED_TRACE((caso.dialogo ? "dialog " : "window ") + std::to_string(caso.pedido.width()) +
                         (caso.por_contenido ? " by its contents" : "") +
                         (parado ? ", manager held still" : ""));
            std::unique_ptr<QWidget> w;
            if (caso.dialogo)
                w = std::make_unique<QDialog>(nullptr,
                                              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            else
                w = std::make_unique<QWidget>();
            if (caso.por_contenido) {
                auto* contenido = new QWidget;
                contenido->setMinimumSize(caso.pedido);
                (new QVBoxLayout(w.get()))->addWidget(contenido);
                encajar(w.get(), {.minimo = caso.pedido});
            } else {
                encajar(w.get(), {.inicial = caso.pedido});
            }
            if (parado) {
                // No answer comes to the frame's request: the show goes on once its wait is over.
                const GestorParado quieto(static_cast<pid_t>(std::atoi(gestor)));
                w->show();
                QCoreApplication::processEvents();
            } else {
                w->show();
            }
            const std::optional<QRect> final = asentado(w.get());
            ASSERT_TRUE(final) << "the window manager did not settle the window";
            EXPECT_TRUE(area_x->contains(*final))
                << "work area " << texto(*area_x) << ", frame " << texto(*final);
        }
}

}  // namespace
}  // namespace tarvelinco::pantalla
