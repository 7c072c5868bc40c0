#pragma once
// The one driver of modal dialogs in the interface tests.
//
// A `Guion` (script) holds steps; each step runs on the modal widget that is active
// (QApplication::activeModalWidget()) when its turn comes. The driver looks for it from the
// event queue, one queued check at a time (a few milliseconds apart while it waits), so it keeps
// turning inside any modal run, also one that a step itself opens and waits for. Queue the steps first, then
// call the code that opens the dialogs:
//
//   Guion g;
//   g.pin_caja("1234");      // types the PIN into the cash-PIN prompt, presses "Entrar"
//   g.entendido(visto);      // keeps the message box's text, presses "Entendido"
//   auto r = con_pin_caja(nullptr, accion);
//   EXPECT_TRUE(g.terminado());
//
// `luego<T>` waits until the active modal widget is a T (QWidget: any), so a step meant for the
// message box that follows a dialog never runs on the closing dialog. A step may open a further
// modal dialog itself, even synchronously: the next step then runs on that one. When the step
// waits longer than `espera`, the test fails naming the modal widget that is open instead (its
// class, title and text) and that widget is closed, so a broken test ends instead of hanging;
// the same holds for a modal widget that stays open once every step has run. A Guion that dies
// with steps left fails the test. One Guion at a time.

#include <QApplication>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QMessageBox;

namespace tarvelinco::prueba {

class Guion {
public:
    explicit Guion(std::chrono::milliseconds espera = std::chrono::seconds(20));
    ~Guion();
    Guion(const Guion&) = delete;
    Guion& operator=(const Guion&) = delete;

    template <class T = QWidget>
    Guion& luego(std::function<void(std::type_identity_t<T>*)> paso) {
        static_assert(std::is_base_of_v<QWidget, T>);
        return encolar(&T::staticMetaObject,
                       [paso = std::move(paso)](QWidget* w) { paso(static_cast<T*>(w)); });
    }

    // The steps every other test needs. Types `pin` into the cash-PIN prompt and presses
    // "Entrar".
    Guion& pin_caja(std::string_view pin);
    // Keeps the message box's text in `texto` (or hands the box to `leer`) and presses
    // "Entendido".
    Guion& entendido(QString& texto);
    Guion& entendido(std::function<void(QMessageBox*)> leer);

    bool terminado() const { return _pasos.empty(); }
    // Drops the steps left, for a test that checks that no dialog opened (hechos() == 0).
    void descartar() { _pasos.clear(); }
    int pendientes() const { return static_cast<int>(_pasos.size()); }
    int hechos() const { return _hechos; }

private:
    struct Paso {
        const QMetaObject* tipo;  // the widget the step is for, or one derived from it
        std::function<void(QWidget*)> correr;
    };
    Guion& encolar(const QMetaObject* tipo, std::function<void(QWidget*)> correr);
    void programar(std::chrono::milliseconds tras);
    void revisar();
    void fallar(QWidget* w, const std::string& que);
    std::chrono::steady_clock::time_point visible_desde(QWidget* w);

    std::deque<Paso> _pasos;
    int _hechos = 0;
    std::chrono::milliseconds _espera;
    std::chrono::steady_clock::time_point _desde;  // since when the first step waits
    QObject* _contexto;                            // the queued checks end with it
    bool _programado = false;
    QWidget* _visto = nullptr;  // the modal widget last seen, and since when
    std::chrono::steady_clock::time_point _visto_desde;
};

// Whether the busy cursor of a wait (componentes::CursorOcupado) shows now. Every step of a
// Guion checks that it does not while the dialog it drives waits for the user.
bool cursor_ocupado();

// Whether Qt's own warnings are platform noise (the offscreen platform's), not a fault.
bool ruido_de_plataforma(const QString& texto);

// ---- What a step does with the widget it is given (each fails the test when it finds nothing)

// The one visible button of `w` whose text is `texto` (mnemonic "&" ignored).
QAbstractButton* boton(QWidget* w, const QString& texto);
// Clicks that button as a user would (nothing happens when it is disabled).
void pulsar(QWidget* w, const QString& texto);
// The line edit of `w` with that object name, or the n-th visible one (0 first, in creation
// order) when `nombre` is empty.
QLineEdit* campo(QWidget* w, const QString& nombre, int n = 0);
// Types `texto` key by key into `campo`, after clearing it and giving it the focus: its
// validator applies to every key.
void escribir(QLineEdit* campo, const QString& texto);
// The same into campo(w, nombre).
void escribir(QWidget* w, const QString& nombre, const QString& texto);
// Types `pin` into the field "pin" of the cash-PIN prompt `w` and presses "Entrar".
void escribir_pin(QWidget* w, std::string_view pin);
// Sends one key to the widget that has the focus in `w` (or to `w`).
void tecla(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier);
// Asks `w` to close, as the title bar's close button does.
void cerrar(QWidget* w);
// The text of a message box (empty for anything else).
QString texto_caja(QWidget* w);

// Whether exactly one widget named `nombre` was found; fails the test otherwise.
bool uno_solo(qsizetype hallados, const QString& nombre);
// The one child of `w` of type T named `nombre`, as a test reaches a window's widgets; none, or
// several (a name that does not say which), fails the test and gives nullptr.
template <class T>
T* hijo(const QObject& w, const QString& nombre) {
    const QList<T*> hallados = w.findChildren<T*>(nombre);
    return uno_solo(hallados.size(), nombre) ? hallados.front() : nullptr;
}

// Keeps the Qt warnings (qWarning, qCritical) written while it lives, instead of printing them.
class AvisosQt {
public:
    AvisosQt();
    ~AvisosQt();
    AvisosQt(const AvisosQt&) = delete;
    AvisosQt& operator=(const AvisosQt&) = delete;
    const std::vector<QString>& lineas() const { return _lineas; }

private:
    std::vector<QString> _lineas;
    QtMessageHandler _anterior;
};

}  // namespace tarvelinco::prueba

// gtest prints QStrings as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
