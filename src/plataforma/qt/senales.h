#pragma once
// The end the session asks for. Logging out, shutting down and a terminal that closes send
// SIGTERM, SIGHUP or SIGINT; by default each ends the process on the spot, in the middle of
// whatever it was writing. Caught here, they reach the interface thread as an ordinary call.

#include <csignal>
#include <functional>
#include <memory>

namespace tarvelinco::senales {

// The signals with which the system asks the program to end.
inline constexpr int FIN[] = {SIGTERM, SIGHUP, SIGINT};

// While it lives, the signals of FIN no longer end the process at once. Their handler does
// nothing but write the signal's number into a pipe; a notifier on the thread that built this
// object reads it from any event loop there (the nested loops of modal dialogs included) and
// then, once: gives each of those signals its default action back, so that a second one ends
// the process as it would have without this; and calls `al_pedir_fin` with the first signal's
// number. The handler itself arms the watchdog, which ends the process with SIGALRM
// `vigilancia_s` seconds after the first signal should a step of the end hang, or should the
// interface thread never come to read the pipe. A signal that was ignored when this was built
// (a start under nohup) stays ignored. One at a time in a process (std::logic_error for a second);
// std::system_error when the pipe cannot be made. Destroying it disarms the watchdog and puts
// back the dispositions it found.
// True from the first of those signals caught by a living FinPedido until it is destroyed,
// even before the interface thread has read it: what would start anew (a restart after a
// restore) does not, once the session asked for the end.
bool fin_pedido();

class FinPedido {
public:
    // `al_pedir_fin` must not throw: it runs in a slot.
    FinPedido(std::function<void(int senal)> al_pedir_fin, unsigned vigilancia_s);
    ~FinPedido();
    FinPedido(const FinPedido&) = delete;
    FinPedido& operator=(const FinPedido&) = delete;

private:
    struct Estado;
    std::unique_ptr<Estado> _e;
};

}  // namespace tarvelinco::senales
