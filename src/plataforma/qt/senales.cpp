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

extern "C" void al_llegar(int senal) {
    const int guardado = errno;
    const unsigned char numero = static_cast<unsigned char>(senal);
    // Full pipe or none: the first byte is all that counts, and the handler never blocks.
    [[maybe_unused]] const ssize_t n = ::write(escritura.load(std::memory_order_relaxed), &numero, 1);
    errno = guardado;
}

}  // namespace

struct FinPedido::Estado {
    std::function<void(int)> al_pedir_fin;
    unsigned vigilancia_s = 0;
    int tubo[2] = {-1, -1};
    // The signals caught here, with the action each had before.
    struct Atrapada {
        int senal;
        struct sigaction antes;
    };
    Atrapada atrapadas[std::size(FIN)] = {};
    std::size_t n = 0;
    bool pedido = false;
    bool vigilando = false;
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
        ::sigaction(SIGALRM, &por_defecto, nullptr);  // an ignored SIGALRM is inherited through exec
        ::alarm(vigilancia_s);
        vigilando = true;
        al_pedir_fin(primera);
    }
};

FinPedido::FinPedido(std::function<void(int senal)> al_pedir_fin, unsigned vigilancia_s)
    : e_(std::make_unique<Estado>()) {
    if (en_uso.exchange(true)) throw std::logic_error("senales: ya hay quien atiende el fin");
    e_->al_pedir_fin = std::move(al_pedir_fin);
    e_->vigilancia_s = vigilancia_s;
    if (::pipe2(e_->tubo, O_CLOEXEC | O_NONBLOCK) != 0) {
        en_uso = false;
        throw std::system_error(errno, std::generic_category(), "senales: tubo");
    }
    escritura.store(e_->tubo[1]);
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
        e_->atrapadas[e_->n++] = {s, antes};
    }
    e_->notificador = std::make_unique<QSocketNotifier>(e_->tubo[0], QSocketNotifier::Read);
    Estado* estado = e_.get();
    QObject::connect(e_->notificador.get(), &QSocketNotifier::activated, e_->notificador.get(),
                     [estado] { estado->atender(); });
}

FinPedido::~FinPedido() {
    e_->notificador.reset();
    if (e_->vigilando) ::alarm(0);
    for (std::size_t i = 0; i < e_->n; ++i)
        ::sigaction(e_->atrapadas[i].senal, &e_->atrapadas[i].antes, nullptr);
    escritura.store(-1);
    ::close(e_->tubo[0]);
    ::close(e_->tubo[1]);
    en_uso = false;
}

}  // namespace tarvelinco::senales
