#include "ui/base/segundo_plano.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <set>
#include <thread>

namespace tarvelinco::segundo_plano {

namespace {

// The interface thread's end of one task: an object of that thread, so that the queued call
// runs there. Kept in `_vivos` from the start until the outcome is delivered.
std::set<QObject*> _vivos;

}  // namespace

void lanzar_tarea(std::unique_ptr<Tarea> tarea) {
    auto* puente = new QObject;
    if (auto* app = QCoreApplication::instance()) puente->moveToThread(app->thread());
    _vivos.insert(puente);
    std::thread([puente, tarea = std::move(tarea)]() mutable {
        tarea->correr();
        // The task moves into the queued call, so its callables are destroyed on the interface
        // thread, never here.
        QMetaObject::invokeMethod(
            puente,
            [puente, tarea = std::move(tarea)]() mutable {
                _vivos.erase(puente);
                puente->deleteLater();
                const std::unique_ptr<Tarea> t = std::move(tarea);
                t->entregar();
            },
            Qt::QueuedConnection);
    }).detach();
}

std::size_t tareas_vivas() { return _vivos.size(); }

bool termino_a_tiempo(std::function<void()> tarea, int espera_ms) {
    return termino_a_tiempo(aparte(std::move(tarea)), espera_ms);
}

}  // namespace tarvelinco::segundo_plano
