#include "plataforma/llavero.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "constantes.h"
#include "plataforma/llavero_bus.h"

namespace tarvelinco::llavero {

namespace {

// libsecret's header gives the types; the functions come from the library once it is loaded,
// so a start without a keyring maps none of it, nor the gio and gobject it brings.
#define TL_FUNCIONES(X)             \
    X(secret_service_get_sync)      \
    X(secret_service_search_sync)   \
    X(secret_service_unlock_sync)   \
    X(secret_service_store_sync)    \
    X(secret_item_get_locked)       \
    X(secret_item_get_secret)       \
    X(secret_item_load_secret_sync) \
    X(secret_value_new)             \
    X(secret_value_get)             \
    X(secret_value_unref)           \
    X(g_object_unref)               \
    X(g_error_free)                 \
    X(g_list_free_full)             \
    X(g_hash_table_new)             \
    X(g_hash_table_insert)          \
    X(g_hash_table_unref)           \
    X(g_str_hash)                   \
    X(g_str_equal)                  \
    X(g_dbus_error_quark)

struct Biblioteca {
#define TL_CAMPO(f) decltype(&::f) f = nullptr;
    TL_FUNCIONES(TL_CAMPO)
#undef TL_CAMPO
};

std::atomic<bool> biblioteca_cargada{false};

// Loaded once, on the keyring's thread; NoFunciona when the library is missing.
const Biblioteca& biblioteca() {
    static const Biblioteca* b = []() -> const Biblioteca* {
        void* h = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h) return nullptr;
        auto* nueva = new Biblioteca;  // kept for the life of the process, as the library is
#define TL_CARGAR(f)                                             \
    nueva->f = reinterpret_cast<decltype(&::f)>(::dlsym(h, #f)); \
    if (!nueva->f) {                                             \
        delete nueva;                                            \
        return nullptr;                                          \
    }
        TL_FUNCIONES(TL_CARGAR)
#undef TL_CARGAR
        biblioteca_cargada = true;
        return nueva;
    }();
    if (!b) throw NoFunciona("llavero: no se pudo cargar libsecret");
    return *b;
}

const SecretSchema* esquema() {
    static const SecretSchema e = [] {
        SecretSchema s{};
        s.name = "com.brevantor.Tarvelinco.LlaveUsuario";
        // A collection loaded locked shows its items under the generic schema with hashed
        // attributes: the search asks for the program's attributes only, never the schema's
        // name, so a locked item is still found and its unlock asked for.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"programa", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"carpeta", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &e;
}

const std::string PROGRAMA(constantes::PRODUCTO);

// ---- the keyring's thread ----------------------------------------------------------------

// Set while the service's unlock prompt is up: the user is answering, not the service stalling.
std::atomic<bool> pidiendo{false};
// The call the keyring's thread runs now, by number: a prompt up in a call its caller gave up on
// is no sign of life for the call waiting behind it.
std::atomic<std::uint64_t> en_curso{0};
std::atomic<std::uint64_t> llamadas{0};
std::atomic<bool (*)()> corte{nullptr};

// One thread runs every call in turn. A call the caller gave up on still runs to its end
// there, so the next waits behind it and two never cross.
struct Hilo {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::packaged_task<void()>> cola;

    Hilo() {
        std::thread([this] {
            for (;;) {
                std::packaged_task<void()> tarea;
                {
                    std::unique_lock l(m);
                    cv.wait(l, [&] { return !cola.empty(); });
                    tarea = std::move(cola.front());
                    cola.pop_front();
                }
                // The task, and the copies of a key it holds, go as soon as it has run.
                tarea();
            }
        }).detach();
    }
};

Hilo& hilo() {
    static Hilo* h = new Hilo;  // never torn down: a call may still hang in it at the exit
    return *h;
}

// Runs `hacer` on the keyring's thread and waits for it: ESPERA_MS from the last sign of life
// (the start, the end of an unlock prompt), as long as a prompt is up, and never past a cut.
void en_el_hilo(std::function<void()> hacer) {
    const std::uint64_t numero = ++llamadas;
    std::packaged_task<void()> tarea([numero, hacer = std::move(hacer)] {
        en_curso = numero;
        hacer();
    });
    auto hecha = tarea.get_future();
    {
        std::lock_guard l(hilo().m);
        hilo().cola.push_back(std::move(tarea));
    }
    hilo().cv.notify_one();
    using reloj = std::chrono::steady_clock;
    // The cut is read between slices: a signal handler cannot wake a waiting thread.
    constexpr auto TAJADA = std::chrono::milliseconds(50);
    auto limite = reloj::now() + std::chrono::milliseconds(ESPERA_MS);
    while (hecha.wait_for(TAJADA) != std::future_status::ready) {
        if (auto c = corte.load(); c && c()) throw NoFunciona("llavero: fin pedido mientras se esperaba");
        if (pidiendo && en_curso == numero) {
            limite = reloj::now() + std::chrono::milliseconds(ESPERA_MS);
            continue;
        }
        if (reloj::now() >= limite) throw NoFunciona("llavero: no respondió a tiempo");
    }
    hecha.get();  // the call's own exception, if it threw
}

// ---- libsecret's calls, on that thread -------------------------------------------------------

struct Error {
    GError* p = nullptr;
    ~Error() {
        if (p) biblioteca().g_error_free(p);
    }
};

// An error of the bus (no service, no reply, a timeout) says the service does not work; any
// other is the service's own refusal.
[[noreturn]] void fallo(const char* que, const GError* e) {
    std::string texto = std::string("llavero: ") + que;
    if (e) texto += std::string(": ") + e->message;
    if (!e || e->domain == biblioteca().g_dbus_error_quark()) throw NoFunciona(texto);
    throw NoDisponible(texto);
}

struct Servicio {
    SecretService* p = nullptr;
    Servicio() {
        Error e;
        p = biblioteca().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.p);
        if (!p)
            throw NoFunciona(std::string("llavero: sin servicio") +
                             (e.p ? std::string(": ") + e.p->message : ""));
    }
    ~Servicio() { biblioteca().g_object_unref(p); }
};

struct Atributos {
    GHashTable* p;
    explicit Atributos(const std::string& carpeta)
        : p(biblioteca().g_hash_table_new(biblioteca().g_str_hash, biblioteca().g_str_equal)) {
        // The table borrows the strings, which outlive it.
        biblioteca().g_hash_table_insert(p, const_cast<char*>("programa"),
                                         const_cast<char*>(PROGRAMA.c_str()));
        biblioteca().g_hash_table_insert(p, const_cast<char*>("carpeta"), const_cast<char*>(carpeta.c_str()));
    }
    ~Atributos() { biblioteca().g_hash_table_unref(p); }
};

struct Lista {
    GList* p = nullptr;
    ~Lista() {
        if (p) biblioteca().g_list_free_full(p, biblioteca().g_object_unref);
    }
};

std::optional<Bytes> secreto(SecretItem* item) {
    const Biblioteca& b = biblioteca();
    if (b.secret_item_get_locked(item)) return std::nullopt;
    SecretValue* valor = b.secret_item_get_secret(item);
    if (!valor) {
        Error e;
        if (!b.secret_item_load_secret_sync(item, nullptr, &e.p)) return std::nullopt;
        valor = b.secret_item_get_secret(item);
        if (!valor) return std::nullopt;
    }
    gsize largo = 0;
    const auto* datos = reinterpret_cast<const std::uint8_t*>(b.secret_value_get(valor, &largo));
    Bytes llave(datos, datos + largo);
    b.secret_value_unref(valor);
    return llave;
}

std::optional<Bytes> buscar_aqui(const std::string& carpeta) {
    const Biblioteca& b = biblioteca();
    const Servicio s;
    const Atributos attrs(carpeta);
    Lista items;
    Error e;
    items.p = b.secret_service_search_sync(
        s.p, esquema(), attrs.p,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &e.p);
    if (e.p) fallo("búsqueda", e.p);
    if (!items.p) return std::nullopt;
    for (GList* l = items.p; l; l = l->next)
        if (auto llave = secreto(static_cast<SecretItem*>(l->data))) return llave;
    // Every item is locked: the service's own prompt asks the user to unlock it.
    pidiendo = true;
    Error eu;
    const gint abiertos = b.secret_service_unlock_sync(s.p, items.p, nullptr, nullptr, &eu.p);
    pidiendo = false;
    if (eu.p) fallo("desbloqueo", eu.p);
    if (abiertos > 0)
        for (GList* l = items.p; l; l = l->next)
            if (auto llave = secreto(static_cast<SecretItem*>(l->data))) return llave;
    // A key the keyring keeps but would not open is not a key that is missing.
    throw NoDisponible("llavero: cerrado");
}

void guardar_aqui(const std::string& carpeta, const Bytes& llave) {
    const Biblioteca& b = biblioteca();
    const Servicio s;
    const Atributos attrs(carpeta);
    const std::string etiqueta = std::string("Tarve Linco: llave de los datos en ") + carpeta;
    SecretValue* valor = b.secret_value_new(reinterpret_cast<const gchar*>(llave.data()),
                                            static_cast<gssize>(llave.size()), "application/octet-stream");
    Error e;
    // A locked default collection brings its unlock prompt; so may a keyring not made yet.
    pidiendo = true;
    const gboolean hecho = b.secret_service_store_sync(s.p, esquema(), attrs.p, SECRET_COLLECTION_DEFAULT,
                                                       etiqueta.c_str(), valor, nullptr, &e.p);
    pidiendo = false;
    b.secret_value_unref(valor);
    if (!hecho) fallo("guardar", e.p);
}

}  // namespace

bool hay_servicio() {
    switch (bus::servicio_secreto(ESPERA_MS, corte.load())) {
        case bus::Respuesta::ninguno: return false;
        case bus::Respuesta::hay: return true;
        case bus::Respuesta::sin_respuesta: break;
    }
    throw NoFunciona("llavero: el bus de la sesión no respondió a tiempo");
}

std::optional<Bytes> buscar(const std::string& carpeta) {
    auto resultado = std::make_shared<std::optional<Bytes>>();
    en_el_hilo([resultado, carpeta] { *resultado = buscar_aqui(carpeta); });
    return std::move(*resultado);
}

void guardar(const std::string& carpeta, const Bytes& llave) {
    // The thread's copy of the key is wiped once it is stored, even after the caller gave up.
    auto copia = std::make_shared<Bytes>(llave);
    en_el_hilo([carpeta, copia] {
        struct Borrar {
            Bytes& b;
            ~Borrar() { OPENSSL_cleanse(b.data(), b.size()); }
        } borrar{*copia};
        guardar_aqui(carpeta, *copia);
    });
}

void al_esperar(bool (*cortar)()) { corte = cortar; }

bool cargado() { return biblioteca_cargada; }

}  // namespace tarvelinco::llavero
