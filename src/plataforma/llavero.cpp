#include "plataforma/llavero.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "constantes.h"

namespace tarvelinco::llavero {

namespace {

// The service's well-known name on the session bus.
constexpr const char* NOMBRE_SERVICIO = "org.freedesktop.secrets";
// The most a question to the bus itself may take; the service's own calls (an unlock prompt
// waits for the user) have no limit of ours.
constexpr int ESPERA_BUS_MS = 5000;

const SecretSchema* esquema() {
    static const SecretSchema e = [] {
        SecretSchema s{};
        s.name = "com.brevantor.Tarvelinco.LlaveUsuario";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"programa", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"carpeta", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &e;
}

// Owns one GLib reference of any kind, given its release function.
template <class T, void (*liberar)(T*)>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* q) : p(q) {}
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) liberar(p);
    }
};

void soltar_objeto(void* o) { g_object_unref(o); }
void soltar_error(GError* e) { g_error_free(e); }
void soltar_variante(GVariant* v) { g_variant_unref(v); }
void soltar_tabla(GHashTable* t) { g_hash_table_unref(t); }
void soltar_valor(SecretValue* v) { secret_value_unref(v); }
void soltar_lista(GList* l) { g_list_free_full(l, soltar_objeto); }
void soltar_conexion(GDBusConnection* c) { g_object_unref(c); }
void soltar_servicio(SecretService* s) { g_object_unref(s); }
void soltar_texto(gchar* t) { g_free(t); }
void soltar_nombres(const gchar** n) { g_free(n); }

using Error = Ref<GError, soltar_error>;

[[noreturn]] void no_disponible(const char* que, const GError* e) {
    std::string texto = std::string("llavero: ") + que;
    if (e) texto += std::string(": ") + e->message;
    throw NoDisponible(texto);
}

// The session bus's address as GLib would find it, except that an address GLib would have to
// launch a bus for counts as none.
std::string direccion_del_bus() {
    if (const char* d = std::getenv("DBUS_SESSION_BUS_ADDRESS"); d && *d) {
        const std::string_view v(d);
        return v.find("autolaunch:") == std::string_view::npos ? std::string(v) : std::string();
    }
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg) return {};
    const std::string socket = std::string(xdg) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    Ref<gchar, soltar_texto> escapada(g_dbus_address_escape_value(socket.c_str()));
    return std::string("unix:path=") + escapada.p;
}

// One method of the bus itself, on `conexion`; nothing when it fails.
Ref<GVariant, soltar_variante> al_bus(GDBusConnection* conexion, const char* metodo, GVariant* argumentos,
                                      const char* tipo) {
    return Ref<GVariant, soltar_variante>(g_dbus_connection_call_sync(
        conexion, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", metodo, argumentos,
        G_VARIANT_TYPE(tipo), G_DBUS_CALL_FLAGS_NO_AUTO_START, ESPERA_BUS_MS, nullptr, nullptr));
}

const std::string PROGRAMA(constantes::PRODUCTO);

Ref<GHashTable, soltar_tabla> atributos(const std::string& carpeta) {
    return Ref<GHashTable, soltar_tabla>(secret_attributes_build(esquema(), "programa", PROGRAMA.c_str(),
                                                                 "carpeta", carpeta.c_str(), nullptr));
}

Ref<SecretService, soltar_servicio> servicio() {
    Error e;
    Ref<SecretService, soltar_servicio> s(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.p));
    if (!s.p) no_disponible("sin servicio", e.p);
    return s;
}

}  // namespace

bool hay_servicio() {
    const std::string direccion = direccion_del_bus();
    if (direccion.empty()) return false;
    Ref<GDBusConnection, soltar_conexion> conexion(g_dbus_connection_new_for_address_sync(
        direccion.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (!conexion.p) return false;
    bool hay = false;
    if (auto r = al_bus(conexion.p, "NameHasOwner", g_variant_new("(s)", NOMBRE_SERVICIO), "(b)"); r.p) {
        gboolean tiene = FALSE;
        g_variant_get(r.p, "(b)", &tiene);
        hay = tiene;
    }
    // A service the bus starts on demand, as GNOME Keyring is installed.
    if (!hay) {
        if (auto r = al_bus(conexion.p, "ListActivatableNames", nullptr, "(as)"); r.p) {
            Ref<GVariant, soltar_variante> nombres(g_variant_get_child_value(r.p, 0));
            gsize n = 0;
            Ref<const gchar*, soltar_nombres> lista(g_variant_get_strv(nombres.p, &n));
            for (gsize i = 0; i < n && !hay; ++i) hay = std::strcmp(lista.p[i], NOMBRE_SERVICIO) == 0;
        }
    }
    g_dbus_connection_close_sync(conexion.p, nullptr, nullptr);
    return hay;
}

std::optional<Bytes> buscar(const std::string& carpeta) {
    const auto s = servicio();
    const auto attrs = atributos(carpeta);
    Error e;
    // SECRET_SEARCH_UNLOCK: a locked item is unlocked first, through the service's own prompt.
    Ref<GList, soltar_lista> items(secret_service_search_sync(
        s.p, esquema(), attrs.p,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &e.p));
    if (e.p) no_disponible("búsqueda", e.p);
    bool cerrado = false;
    for (GList* l = items.p; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
            cerrado = true;
            continue;
        }
        Ref<SecretValue, soltar_valor> valor(secret_item_get_secret(item));
        if (!valor.p) {
            cerrado = true;
            continue;
        }
        gsize largo = 0;
        const auto* datos = reinterpret_cast<const std::uint8_t*>(secret_value_get(valor.p, &largo));
        return Bytes(datos, datos + largo);
    }
    // A key the keyring keeps but would not open is not a key that is missing.
    if (cerrado) no_disponible("cerrado", nullptr);
    return std::nullopt;
}

void guardar(const std::string& carpeta, const Bytes& llave) {
    const auto s = servicio();
    const auto attrs = atributos(carpeta);
    const std::string etiqueta = std::string("Tarve Linco: llave de los datos en ") + carpeta;
    Ref<SecretValue, soltar_valor> valor(secret_value_new(reinterpret_cast<const gchar*>(llave.data()),
                                                          static_cast<gssize>(llave.size()),
                                                          "application/octet-stream"));
    Error e;
    if (!secret_service_store_sync(s.p, esquema(), attrs.p, SECRET_COLLECTION_DEFAULT, etiqueta.c_str(),
                                   valor.p, nullptr, &e.p))
        no_disponible("guardar", e.p);
}

}  // namespace tarvelinco::llavero
