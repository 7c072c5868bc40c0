/*
 * Asks the session bus over a raw unix socket whether the Secret Service is running or can be
 * started. `servicio_secreto` takes the candidate addresses from `direcciones` and opens one
 * `Conexion` per address. It sends a text login and then three binary calls, each built as one
 * string by `llamada`. `respuesta` takes the replies off the connection's buffer, with `Lector`
 * decoding them in the sender's byte order. That buffer, `entrada`, serves both phases, so bytes
 * read past the login line are kept for the first reply. An address that fails is passed over, and
 * the first bus to answer all three calls decides.
 */
#include "plataforma/llavero_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelinco::llavero::bus {

namespace {

constexpr std::string_view NOMBRE_SERVICIO = "org.freedesktop.secrets";

using reloj = std::chrono::steady_clock;

// Owns the descriptor. A copy would close it twice, so it stays inside the one `Conexion` that
// opened it.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// "%2f" and the like of a D-Bus address value.
std::string sin_escapes(std::string_view v) {
    // "%2f" becomes "/": two hex digits must follow the percent sign, otherwise it is kept as an
    // ordinary character.
    std::string r;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
            r += static_cast<char>(std::strtol(std::string(v.substr(i + 1, 2)).c_str(), nullptr, 16));
            i += 2;
        } else {
            r += v[i];
        }
    }
    return r;
}

// The unix sockets the session's bus address names, in its order of preference.
std::vector<sockaddr_un> direcciones() {
    std::vector<sockaddr_un> r;
    const auto agregar = [&](std::string_view ruta, bool abstracta) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // An abstract name starts after a zero byte, which is how the connect step later tells it
        // from a path.
        const std::size_t inicio = abstracta ? 1 : 0;
        // A name that does not fit is dropped, not cut short, since a cut one would name another
        // socket. The `>=` keeps room for a path's ending zero.
        if (ruta.size() + inicio >= sizeof a.sun_path) return;
        std::memcpy(a.sun_path + inicio, ruta.data(), ruta.size());
        r.push_back(a);
    };
    // Once this variable is set it settles the list: even when no entry in it is usable, the
    // runtime folder is not tried.
    if (const char* d = std::getenv("DBUS_SESSION_BUS_ADDRESS"); d && *d) {
        std::string_view resto(d);
        while (!resto.empty()) {
            const std::size_t fin = resto.find(';');
            std::string_view una = resto.substr(0, fin);
            resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
            if (!una.starts_with("unix:")) continue;  // autolaunch: and the rest would start or need more
            una.remove_prefix(5);
            while (!una.empty()) {
                const std::size_t coma = una.find(',');
                const std::string_view par = una.substr(0, coma);
                una = coma == std::string_view::npos ? std::string_view() : una.substr(coma + 1);
                // Unescaped only after the splits at ';' and ',', so an escaped separator stays
                // part of the value.
                if (par.starts_with("path=")) agregar(sin_escapes(par.substr(5)), false);
                if (par.starts_with("abstract=")) agregar(sin_escapes(par.substr(9)), true);
            }
        }
        return r;
    }
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg) return r;
    const std::string socket = std::string(xdg) + "/bus";
    struct stat st {};
    // Without a socket there the list stays empty, and the answer is that there is no bus.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) agregar(socket, false);
    return r;
}

// One connection to the bus, every read and write bounded by the same end.
struct Conexion {
    Descriptor d;
    reloj::time_point fin;
    bool (*cortar)() = nullptr;
    std::string entrada;
    bool sin_tiempo = false;

    // True when the socket is ready for `evento`. Both the time running out and a cut set
    // `sin_tiempo`; a connection that broke returns false without it, and the caller relies on
    // that difference.
    bool esperar(short evento) {
        for (;;) {
            const auto falta =
                std::chrono::duration_cast<std::chrono::milliseconds>(fin - reloj::now()).count();
            if (falta <= 0) {
                sin_tiempo = true;
                return false;
            }
            if (cortar && cortar()) {
                sin_tiempo = true;
                return false;
            }
            pollfd p{d.fd, evento, 0};
            // In slices, so that the session's end is seen between them.
            const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(falta, 50)));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) continue;  // the loop sees the time run out
            return n > 0 && (p.revents & evento);
        }
    }
    bool escribir(std::string_view datos) {
        while (!datos.empty()) {
            if (!esperar(POLLOUT)) return false;
            // The send may take only part of the data, so the loop goes on with the rest.
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
            // the process.
            const ssize_t n = ::send(d.fd, datos.data(), datos.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            datos.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // At least `n` bytes in `entrada`.
    bool leer(std::size_t n) {
        // Bytes beyond `n` may arrive too and stay in `entrada` for the next read.
        while (entrada.size() < n) {
            if (!esperar(POLLIN)) return false;
            char buf[4096];
            const ssize_t r = ::recv(d.fd, buf, sizeof buf, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) return false;
            entrada.append(buf, static_cast<std::size_t>(r));
        }
        return true;
    }
    std::optional<std::string> linea() {
        for (;;) {
            if (const std::size_t fin_linea = entrada.find("\r\n"); fin_linea != std::string::npos) {
                std::string l = entrada.substr(0, fin_linea);
                entrada.erase(0, fin_linea + 2);
                return l;
            }
            // Asking for one byte more than is held means waiting for new data, however little of
            // it comes.
            if (!leer(entrada.size() + 1)) return std::nullopt;
        }
    }
};

// ---- the wire format, little-endian, as much of it as these three calls need -------------

void alinear(std::string& m, std::size_t a) {
    while (m.size() % a) m += '\0';
}
// Aligns first, then writes the low byte first: 258 goes out as 02 01 00 00.
void u32(std::string& m, std::uint32_t v) {
    alinear(m, 4);
    for (int i = 0; i < 4; ++i) m += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The length written leaves out the closing zero byte: "abc" counts 3 and takes 4 bytes after its
// length.
void texto(std::string& m, std::string_view s) {
    u32(m, static_cast<std::uint32_t>(s.size()));
    m += s;
    m += '\0';
}
// One header field: its code, a one-letter signature with its length and closing zero, then the
// value. A signature value ('g') has a one-byte length and no alignment, unlike the strings.
void campo(std::string& m, char codigo, char tipo, std::string_view valor) {
    alinear(m, 8);
    m += codigo;
    m += '\1';
    m += tipo;
    m += '\0';
    if (tipo == 'g') {
        m += static_cast<char>(valor.size());
        m += valor;
        m += '\0';
    } else {
        texto(m, valor);
    }
}

// A method of the bus itself, with at most one string argument.
std::string llamada(std::uint32_t serie, std::string_view metodo, std::optional<std::string_view> argumento) {
    std::string cuerpo;
    if (argumento) texto(cuerpo, *argumento);
    // Little-endian mark, type 1 (a method call), no flags, protocol version 1.
    std::string m = {'l', '\1', '\0', '\1'};
    u32(m, static_cast<std::uint32_t>(cuerpo.size()));
    u32(m, serie);
    // Built apart, aligned from its own start. That holds because it lands at offset 16 (four
    // bytes and three u32), a multiple of 8; the body too is placed at a multiple of 8.
    std::string campos;
    campo(campos, 1, 'o', "/org/freedesktop/DBus");
    campo(campos, 2, 's', "org.freedesktop.DBus");
    campo(campos, 3, 's', metodo);
    campo(campos, 6, 's', "org.freedesktop.DBus");
    if (argumento) campo(campos, 8, 'g', "s");
    // The length is taken before the padding that follows the fields, which it must not count.
    u32(m, static_cast<std::uint32_t>(campos.size()));
    m += campos;
    alinear(m, 8);
    return m + cuerpo;
}

// A cursor over received bytes. Alignment counts from the start of `b`, so the view must begin
// where the message or its body does. `ok` stays false after a failed read, whose 0 or empty text
// means nothing.
struct Lector {
    std::string_view b;
    bool grande;  // big-endian sender
    std::size_t i = 0;
    bool ok = true;
    std::uint32_t u32() {
        i = (i + 3) / 4 * 4;
        if (i + 4 > b.size()) {
            ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const auto byte = static_cast<std::uint8_t>(b[i + static_cast<std::size_t>(k)]);
            v |= grande ? std::uint32_t{byte} << (8 * (3 - k)) : std::uint32_t{byte} << (8 * k);
        }
        i += 4;
        return v;
    }
    std::string_view texto() {
        const std::uint32_t n = u32();
        if (!ok || i + n + 1 > b.size()) {
            ok = false;
            return {};
        }
        const std::string_view s = b.substr(i, n);
        i += n + 1;
        return s;
    }
};

// The reply to call `serie`: its type (2 a return, 3 an error) and body; others are skipped.
struct Mensaje {
    int tipo = 0;
    std::string cuerpo;
    bool grande = false;
};
// Messages are consumed from the front of `entrada`, and one that does not match is dropped for
// good. Replies must therefore be asked for in the order they arrive.
std::optional<Mensaje> respuesta(Conexion& c, std::uint32_t serie) {
    for (;;) {
        if (!c.leer(16)) return std::nullopt;
        const bool grande = c.entrada[0] == 'B';
        Lector cabecera{std::string_view(c.entrada).substr(0, 16), grande, 4};
        const std::uint32_t largo_cuerpo = cabecera.u32();
        cabecera.u32();
        const std::uint32_t largo_campos = cabecera.u32();
        // Bounds what a peer can make this buffer, and keeps the 32-bit sum below from wrapping.
        if (largo_cuerpo > (1u << 27) || largo_campos > (1u << 26)) return std::nullopt;
        const std::size_t fin_campos = 16 + largo_campos;
        // The body starts at the next multiple of 8: fields ending at 77 put it at 80.
        const std::size_t inicio_cuerpo = (fin_campos + 7) / 8 * 8;
        if (!c.leer(inicio_cuerpo + largo_cuerpo)) return std::nullopt;
        // Taken after the last `leer`, because growing `entrada` can move its bytes and leave an
        // earlier view dangling.
        const std::string_view m(c.entrada.data(), inicio_cuerpo + largo_cuerpo);
        const int tipo = m[1];
        std::optional<std::uint32_t> responde_a;
        Lector campos{m.substr(0, fin_campos), grande, 16};
        while (campos.ok && campos.i < fin_campos) {
            campos.i = (campos.i + 7) / 8 * 8;
            if (campos.i + 3 > fin_campos) break;
            const char codigo = m[campos.i];
            const std::size_t largo_firma = static_cast<std::uint8_t>(m[campos.i + 1]);
            const char firma = m[campos.i + 2];
            // Skips the code, the signature's length, the signature and its zero: a 'u' field at
            // 16 has its value at 20.
            campos.i += 2 + largo_firma + 1;
            if (firma == 'u') {
                const std::uint32_t v = campos.u32();
                if (codigo == 5) responde_a = v;
            } else if (firma == 'g') {
                if (campos.i >= fin_campos) break;
                campos.i += 1 + static_cast<std::uint8_t>(m[campos.i]) + 1;
            } else if (firma == 's' || firma == 'o') {
                campos.texto();
            } else {
                return std::nullopt;  // a header field the protocol does not have
            }
        }
        // The body is copied out before the erase, which invalidates `m`.
        Mensaje r{tipo, std::string(m.substr(inicio_cuerpo)), grande};
        c.entrada.erase(0, m.size());
        if ((tipo == 2 || tipo == 3) && responde_a == serie) return r;
    }
}

}  // namespace

Respuesta servicio_secreto(int espera_ms, bool (*cortar)()) {
    bool alguna_sin_respuesta = false;
    for (const sockaddr_un& a : direcciones()) {
        Conexion c;
        c.fin = reloj::now() + std::chrono::milliseconds(espera_ms);
        c.cortar = cortar;
        c.d.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (c.d.fd < 0) continue;
        // A path goes with the whole zero-filled structure. An abstract name needs its exact
        // length, as trailing zeros would count as part of it: "abc" adds 1 + 3 to the offset.
        const socklen_t largo =
            a.sun_path[0]
                ? static_cast<socklen_t>(sizeof a)
                : static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(a.sun_path + 1));
        if (::connect(c.d.fd, reinterpret_cast<const sockaddr*>(&a), largo) != 0 && errno != EINPROGRESS &&
            errno != EAGAIN)
            continue;  // nothing listens there: no bus
        // The EXTERNAL mechanism names this user by its uid, written in hex of its decimal.
        std::string uid = std::to_string(::geteuid()), hex;
        // uid 1000 is sent as 31303030, each digit's character code in hex.
        for (const char ch : uid) {
            constexpr char DIGITOS[] = "0123456789abcdef";
            hex += DIGITOS[static_cast<unsigned char>(ch) >> 4];
            hex += DIGITOS[static_cast<unsigned char>(ch) & 0xF];
        }
        // Only a wait that ran out or was cut counts as no answer; a bus that refused or closed
        // the connection does not.
        const auto fallo = [&] {
            if (c.sin_tiempo) alguna_sin_respuesta = true;
        };
        if (!c.escribir(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n")) {
            fallo();
            continue;
        }
        const auto ok = c.linea();
        if (!ok || !ok->starts_with("OK ")) {
            fallo();
            continue;
        }
        // BEGIN ends the text phase. The three calls go out without waiting between them, but
        // Hello must come first: the bus takes no other call before it.
        if (!c.escribir("BEGIN\r\n") || !c.escribir(llamada(1, "Hello", std::nullopt)) ||
            !c.escribir(llamada(2, "NameHasOwner", NOMBRE_SERVICIO)) ||
            !c.escribir(llamada(3, "ListActivatableNames", std::nullopt))) {
            fallo();
            continue;
        }
        const auto hola = respuesta(c, 1);
        // A missing reply stops the chain, so `activables` has a value only when all three came.
        const auto dueno = hola ? respuesta(c, 2) : std::nullopt;
        const auto activables = dueno ? respuesta(c, 3) : std::nullopt;
        if (!activables) {
            fallo();
            continue;
        }
        // An error reply leaves this question as a no. The boolean travels as a u32.
        if (dueno->tipo == 2) {
            Lector l{dueno->cuerpo, dueno->grande};
            if (l.u32() != 0 && l.ok) return Respuesta::hay;
        }
        if (activables->tipo == 2) {
            Lector l{activables->cuerpo, activables->grande};
            const std::uint32_t bytes = l.u32();
            // The array's length is in bytes, not entries, and counts from just after itself.
            const std::size_t fin = l.i + bytes;
            while (l.ok && l.i < fin)
                if (l.texto() == NOMBRE_SERVICIO) return Respuesta::hay;
        }
        // This bus answered in full, so later addresses are not tried.
        return Respuesta::ninguno;
    }
    return alguna_sin_respuesta ? Respuesta::sin_respuesta : Respuesta::ninguno;
}

}  // namespace tarvelinco::llavero::bus
