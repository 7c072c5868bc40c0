#pragma once
// The interface toolkit: the look (font and style sheet), the building blocks every window is
// assembled from, the message boxes, the PIN and amount fields, and the cash-PIN prompt.

#include <QDialog>
#include <QPushButton>
#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui/base/pantalla.h"

class QApplication;
class QFrame;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QVBoxLayout;
class QWidget;

namespace tarvelinco::componentes {

// The UTF-8 text of the core as a QString.
QString qtexto(std::string_view s);

// ---- Look

// The style sheet, compiled into the program as a resource.
inline constexpr const char* RUTA_QSS = ":/ui/estilos.qss";

// Sets the application font and then the style sheet. Throws std::runtime_error when the sheet
// cannot be read or is not UTF-8.
void aplicar_estilos(QApplication& app);

// Makes the style sheet evaluate `w` again after one of its dynamic properties changed.
void refrescar_estilo(QWidget* w);

// ---- Building blocks

// A push button of one style kind ("principal", "pagar", "deuda", "enlace", "opcion",
// "pestana"; empty for a plain one). Plain, "principal", "pagar" and "deuda" buttons carry a
// drop shadow that tightens while pressed.
class Boton : public QPushButton {
    Q_OBJECT
public:
    explicit Boton(const QString& texto = {}, const QString& tipo = {}, QWidget* parent = nullptr);

private:
    // Animates the shadow's blur radius from where it is now to `destino`.
    void _animar(qreal destino);

    // Only on the shadowed kinds; null otherwise. Both are children of the button, the shadow
    // its graphics effect.
    QGraphicsDropShadowEffect* _sombra = nullptr;
    QPropertyAnimation* _anim = nullptr;
};

inline constexpr qreal SOMBRA_REPOSO = 12;
inline constexpr qreal SOMBRA_PULSADO = 4;
inline constexpr int ANIMACION_MS = 120;

// A plain-text label (never rich text) without parent; `nombre` becomes its object name.
QLabel* etiqueta(const QString& texto = {}, const QString& nombre = {}, bool ajustar = false);

// A card: a frame named "tarjeta" and its vertical layout (margins 18, 14, 18, 14, spacing 8).
std::pair<QFrame*, QVBoxLayout*> tarjeta();

// One item of a row: a widget, a nested horizontal or vertical layout, or nullptr for a stretch.
class ElementoFila {
public:
    ElementoFila(std::nullptr_t) {}
    ElementoFila(QWidget* w) : _widget(w) {}
    ElementoFila(QHBoxLayout* l);
    ElementoFila(QVBoxLayout* l);
    QWidget* widget() const { return _widget; }
    QLayout* layout() const { return _layout; }

private:
    QWidget* _widget = nullptr;
    QLayout* _layout = nullptr;
};

struct OpcionesFila {
    bool stretch_al_final = false;
    int espacio = 10;
};

// A new horizontal layout holding the items in order, not attached to any widget:
// fila({nullptr, boton, nullptr}) centres the button; fila({a, b}, {.stretch_al_final = true})
// keeps both on the left.
QHBoxLayout* fila(std::initializer_list<ElementoFila> widgets = {}, OpcionesFila opciones = {});

// Enter must never press "Cancelar", "‹" or a link: these buttons neither are the default nor
// become it when they take the focus.
void sin_enter(std::initializer_list<QPushButton*> botones);

// The last row of a dialog: "Cancelar" (it rejects) and then the action button `accion` of kind
// `tipo`, both kept from Enter. With `por_defecto` the action is the dialog's default button,
// so Enter in a field presses it; without, Enter presses nothing. Returns the action button
// for the caller to connect.
Boton* fila_cancelar(QDialog* dialogo, QVBoxLayout* capa, const QString& accion,
                     const QString& tipo = "principal", bool por_defecto = false);

// ---- The frame of a dialog

// What every dialog sets up first: its title and sizes, the margins and spacing of its layout,
// the heading on top of its contents, and whether a foot (the error line and a row of buttons)
// closes it.
struct Preambulo {
    QString titulo;  // the window's title
    pantalla::Medidas medidas = {};
    QMargins margenes = {24, 22, 24, 22};
    int espacio = 10;
    QString subtitulo = {};  // the heading ("subtitulo"); none when empty
    bool pie = true;         // without one, the contents reach the window's edges and hold the margins
    bool linea_de_error = true;
    bool ajustar_error = false;  // the error line wraps its words
};

// A dialog's contents scroll, and they alone, once the screen is smaller than they are; the foot
// below them stays whole in view, and where the screen has room the dialog grows to them (also
// when the error line shows a message).
struct Marco {
    QVBoxLayout* contenido;      // the dialog's own widgets, top to bottom, below the heading
    QLabel* error = nullptr;     // the error line, empty until a refusal; with a foot only
    QVBoxLayout* pie = nullptr;  // takes the row of buttons, under the error line
};
Marco enmarcar(QDialog* dialogo, const Preambulo& preambulo);

// Runs `paso`; when a rule refuses it (ReglaRota), its message, unchanged, goes to the error
// line and the answer is false.
bool intentar(QLabel* error, const std::function<void()>& paso);

// ---- Message boxes and fields

// A modal message box with the plain text `texto` and one button "Entendido".
void avisar(QWidget* parent, const QString& texto, const QString& titulo = "Tarve Linco");

// A modal yes-or-no question; true only when the user activated `si`.
bool confirmar(QWidget* parent, const QString& texto, const QString& si = "Sí",
               const QString& no = "Cancelar");

// "Intenta en N min": the minutes left of a lock-out, rounded half to even, at least 1.
QString minutos(std::int64_t segundos);

// Before the minutes left of a lock-out.
inline constexpr const char* DEMASIADOS_INTENTOS = "Demasiados intentos. ";
// The lock-out's message box: "Demasiados intentos. Intenta en N min".
void avisar_bloqueo(QWidget* parent, std::int64_t segundos);

// A masked field for up to 8 ASCII digits (object name "pin").
QLineEdit* campo_pin(const QString& placeholder = {});

// A field for an amount in whole pesos, read by the callers with reglas::parsear_monto.
QLineEdit* campo_monto();

// ---- Cash-PIN prompt

// `texto` with everything but the ASCII digits removed.
QString solo_digitos(const QString& texto);

// The modal PIN prompt of con_pin_caja.
class DialogoPin : public QDialog {
    Q_OBJECT
public:
    DialogoPin(QWidget* parent, const QString& titulo);

    // The PIN typed into the accepted prompt, taken out of the field (which is cleared).
    std::string tomar_pin();
    // "PIN incorrecto" on the error line, and the field empty and focused for the next try.
    void pin_incorrecto();

private:
    // "Entrar": accepts only with 4 or more digits typed.
    void _entrar();

    QLineEdit* _pin;
    QLabel* _error;
};

// The prompt's loop behind con_pin_caja, whatever the action's result: `intentar` runs with
// each PIN entered and keeps its own result. True once it returned; false when the prompt was
// cancelled or the action refused.
bool pedir_pin_caja(QWidget* parent, const QString& titulo,
                    const std::function<void(const std::string&)>& intentar);

// Asks the cash PIN and hands it to `accion`, which checks it through the service, under the busy
// cursor (the check's key derivation takes a while; an action that asks more of the user lifts
// it with CursorLibre). A wrong PIN asks again; a lock-out or any other business refusal is
// shown in a message box. Returns the
// action's result unchanged (false and 0 included), or nothing when the prompt was cancelled or
// the action refused. Errors that are no business refusal reach the caller.
template <class F>
requires std::invocable<F&, const std::string&>
auto con_pin_caja(QWidget* parent, F&& accion, const QString& titulo = "PIN de caja")
    -> std::optional<std::invoke_result_t<F&, const std::string&>> {
    using R = std::invoke_result_t<F&, const std::string&>;
    static_assert(!std::is_void_v<R>, "an action without result returns true on success");
    std::optional<R> resultado;
    if (!pedir_pin_caja(parent, titulo, [&](const std::string& pin) { resultado.emplace(accion(pin)); }))
        return std::nullopt;
    return resultado;
}

// ---- Waits

// The busy cursor over every window of the program for as long as it lives, around work that
// holds the interface thread (the pages of a print, a restore's swap, a backup made on request):
// without it the program looks hung. Instances nest; each puts back what was there before it.
class CursorOcupado {
public:
    CursorOcupado();
    ~CursorOcupado();
    CursorOcupado(const CursorOcupado&) = delete;
    CursorOcupado& operator=(const CursorOcupado&) = delete;
};

// The plain cursor again for as long as it lives, inside a wait that asks the user something (a
// dialog that takes input), and the busy cursor back after it: no busy cursor stands over a
// dialog. Every wait's cursor is a CursorOcupado.
class CursorLibre {
public:
    CursorLibre();
    ~CursorLibre();
    CursorLibre(const CursorLibre&) = delete;
    CursorLibre& operator=(const CursorLibre&) = delete;

private:
    int _esperas = 0;  // the busy cursors taken off, put back on the way out
};

}  // namespace tarvelinco::componentes
