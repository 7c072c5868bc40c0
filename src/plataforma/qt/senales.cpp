#include "plataforma/qt/senales.h"

#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarvelinco::senales {

namespace {

// The pipe's write end, read by the handler on whichever thread the signal lands.
std::atomic<int> escritura{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
std::atomic<bool> en_uso{false};
// The watchdog's seconds, and whether a signal asked for the end (and armed it).
std::atomic<unsigned> vigilancia{0};
std::atomic<bool> fin_en_curso{false};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void al_llegar(int senal) {
    const int guardado = errno;
    // Armed here, not when the interface thread reads the pipe: that thread may be stuck (a
    // backups folder that stopped answering) and never read it. alarm is async-signal-safe.
    if (!fin_en_curso.exchange(true, std::memory_order_relaxed))
        ::alarm(vigilancia.load(std::memory_order_relaxed));
    const unsigned char numero = static_cast<unsigned char>(senal);
    // Full pipe or none: the first byte is all that counts, and the handler never blocks.
    [[maybe_unused]] const ssize_t n = ::write(escritura.load(std::memory_order_relaxed), &numero, 1);
    errno = guardado;
}

}  // namespace

bool fin_pedido() { return fin_en_curso.load(); }

struct FinPedido::Estado {
    std::function<void(int)> al_pedir_fin;
    int tubo[2] = {-1, -1};
    // The signals caught here, with the action each had before.
    struct Atrapada {
        int senal;
        struct sigaction antes;
    };
    Atrapada atrapadas[std::size(FIN)] = {};
    std::size_t n = 0;
    bool pedido = false;
    struct sigaction alarma_antes {};
    std::unique_ptr<QSocketNotifier> notificador;

    void atender() {
        unsigned char leido[64];
        int primera = 0;
        for (;;) {
            const ssize_t n_leidos = ::read(tubo[0], leido, sizeof leido);
            if (n_leidos > 0) {
                if (primera == 0) primera = leido[0];
                continue;
            }
            if (n_leidos < 0 && errno == EINTR) continue;
            break;  // empty (EAGAIN) or closed
        }
        if (primera == 0 || pedido) return;
        pedido = true;
        // Only the first signal is caught; the kernel already gave it back its default action.
        struct sigaction por_defecto {};
        por_defecto.sa_handler = SIG_DFL;
        sigemptyset(&por_defecto.sa_mask);
        for (std::size_t i = 0; i < n; ++i) ::sigaction(atrapadas[i].senal, &por_defecto, nullptr);
        al_pedir_fin(primera);
    }
};

FinPedido::FinPedido(std::function<void(int senal)> al_pedir_fin, unsigned vigilancia_s)
    : _e(std::make_unique<Estado>()) {
    if (en_uso.exchange(true)) throw std::logic_error("senales: ya hay quien atiende el fin");
    _e->al_pedir_fin = std::move(al_pedir_fin);
    if (::pipe2(_e->tubo, O_CLOEXEC | O_NONBLOCK) != 0) {
        en_uso = false;
        throw std::system_error(errno, std::generic_category(), "senales: tubo");
    }
    escritura.store(_e->tubo[1]);
    vigilancia.store(vigilancia_s);
    fin_en_curso.store(false);
    // The watchdog must end the process: an ignored SIGALRM is inherited through exec.
    struct sigaction por_defecto {};
    por_defecto.sa_handler = SIG_DFL;
    sigemptyset(&por_defecto.sa_mask);
    ::sigaction(SIGALRM, &por_defecto, &_e->alarma_antes);
    struct sigaction accion {};
    accion.sa_handler = al_llegar;
    sigemptyset(&accion.sa_mask);
    for (int s : FIN) sigaddset(&accion.sa_mask, s);  // none of them interrupts the handler
    // The kernel resets a caught signal to its default as it delivers it, so a second one of
    // the same kind ends the process even when the interface thread is stuck and never reads.
    accion.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int s : FIN) {
        struct sigaction antes {};
        ::sigaction(s, nullptr, &antes);
        if (!(antes.sa_flags & SA_SIGINFO) && antes.sa_handler == SIG_IGN) continue;
        if (::sigaction(s, &accion, nullptr) != 0) continue;
        _e->atrapadas[_e->n++] = {s, antes};
    }
    _e->notificador = std::make_unique<QSocketNotifier>(_e->tubo[0], QSocketNotifier::Read);
    Estado* estado = _e.get();
    QObject::connect(_e->notificador.get(), &QSocketNotifier::activated, _e->notificador.get(),
                     [estado] { estado->atender(); });
}

FinPedido::~FinPedido() {
    _e->notificador.reset();
    for (std::size_t i = 0; i < _e->n; ++i)
        ::sigaction(_e->atrapadas[i].senal, &_e->atrapadas[i].antes, nullptr);
    if (fin_en_curso.exchange(false)) ::alarm(0);
    ::sigaction(SIGALRM, &_e->alarma_antes, nullptr);
    escritura.store(-1);
    ::close(_e->tubo[0]);
    ::close(_e->tubo[1]);
    en_uso = false;
}

}  // namespace tarvelinco::senales
