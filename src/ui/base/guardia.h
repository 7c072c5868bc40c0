#pragma once
// The one guard of every slot, timer callback and event handler that can throw: an exception
// that escaped into Qt's event loop would end the program.
//
//   guardia::conectar(boton, &QPushButton::clicked, this, [this] { _guardar(); });
//   connect(&tic, &QTimer::timeout, this, [this] { guardia_tic("respaldo", [&] { _respaldar(); }); });

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>

class QWidget;

namespace tarvelinco::guardia {

// What the user sees when an action of theirs failed for a reason no window handles.
inline constexpr const char* NO_SE_PUDO = "No se pudo completar la operación.";

// For work the user started (a click, a key): a business refusal shows its message, a lock-out
// "Demasiados intentos. Intenta en N min", anything else NO_SE_PUDO plus a qWarning with the
// exception's type and reason. Message boxes are parented to `parent`. True when `cuerpo` ran
// to its end.
bool guardia(QWidget* parent, const std::function<void()>& cuerpo);

// For timer work: any exception becomes a qWarning naming `tarea`; nothing is shown.
bool guardia_tic(const char* tarea, const std::function<void()>& cuerpo);

// Connects `senal` of `emisor` to `cuerpo`, which runs under guardia: the message boxes are
// parented to `contexto` when it is a widget (top-level otherwise), and the connection ends with
// `contexto`. `cuerpo` takes the signal's arguments or none.
template <class Emisor, class Senal, class Cuerpo>
QMetaObject::Connection conectar(Emisor* emisor, Senal senal, QObject* contexto, Cuerpo cuerpo) {
    return QObject::connect(emisor, senal, contexto,
                            [contexto, cuerpo = std::move(cuerpo)](const auto&... args) {
                                guardia(qobject_cast<QWidget*>(contexto), [&] {
                                    if constexpr (std::is_invocable_v<const Cuerpo&, decltype(args)...>)
                                        cuerpo(args...);
                                    else
                                        cuerpo();
                                });
                            });
}

// "<type>: <what()>" of the exception being handled; for the warnings, never personal data.
QString describir_excepcion();

}  // namespace tarvelinco::guardia
