#pragma once
// Work that would hold the interface thread, run on a thread of its own: its outcome handed
// back to the interface thread, or waited for there for a bounded while.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarvelinco::segundo_plano {

// One task handed to a worker thread: `correr` runs there, `entregar` afterwards on the
// interface thread.
struct Tarea {
    virtual ~Tarea() = default;
    virtual void correr() noexcept = 0;
    virtual void entregar() = 0;
};
// Starts the task on a detached thread of its own; its delivery is queued to the interface
// thread. Nobody waits for the thread, not even the program's exit.
void lanzar_tarea(std::unique_ptr<Tarea> tarea);
// Tasks started whose outcome has not been delivered yet.
std::size_t tareas_vivas();

// Runs `fn` (no arguments) on a thread of its own and returns at once. Later, on the interface
// thread, exactly one of `al_terminar` (with fn's result; without argument when fn returns
// nothing) and `al_fallar` (with the very exception fn threw) runs, once. What `fn` touches is
// the caller's matter: the database and the widgets belong to the interface thread.
template <class F, class T, class E>
requires std::invocable<F&> && std::invocable<E&, std::exception_ptr>
void lanzar(F fn, T al_terminar, E al_fallar) {
    using R = std::invoke_result_t<F&>;
    struct Concreta : Tarea {
        Concreta(F f, T t, E e) : fn(std::move(f)), ok(std::move(t)), mal(std::move(e)) {}
        F fn;
        T ok;
        E mal;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> resultado{};
        std::exception_ptr error;
        void correr() noexcept override {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    resultado = true;
                } else {
                    resultado.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        void entregar() override {
            if (error)
                mal(error);
            else if constexpr (std::is_void_v<R>)
                ok();
            else
                ok(std::move(*resultado));
        }
    };
    lanzar_tarea(std::make_unique<Concreta>(std::move(fn), std::move(al_terminar), std::move(al_fallar)));
}

// Runs `fn` (no arguments) on a detached thread of its own and returns at once the future of its
// result, or of the exception it threw. Nobody waits for the thread: a call it makes that never
// returns (a folder that stopped answering) holds that thread alone, while the program ends.
template <class F>
requires std::invocable<F&> std::shared_future<std::invoke_result_t<F&>> aparte(F fn) {
    std::packaged_task<std::invoke_result_t<F&>()> tarea(std::move(fn));
    auto futuro = tarea.get_future().share();
    std::thread(std::move(tarea)).detach();
    return futuro;
}

// Whether what `futuro` waits for ended within `espera_ms`, its value or its exception set.
template <class T>
bool termino_a_tiempo(const std::shared_future<T>& futuro, int espera_ms) {
    return futuro.wait_for(std::chrono::milliseconds(espera_ms)) == std::future_status::ready;
}

// Runs `tarea` aside (aparte) and waits at most `espera_ms` for it: true when it ended in time,
// whether or not it threw. When not, it runs on, and what it was to find out stays unknown.
bool termino_a_tiempo(std::function<void()> tarea, int espera_ms);

}  // namespace tarvelinco::segundo_plano
