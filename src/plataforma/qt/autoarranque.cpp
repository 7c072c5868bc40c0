#include "plataforma/qt/autoarranque.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <system_error>
#include <vector>

#include "constantes.h"
#include "plataforma/archivos.h"
#include "plataforma/carpetas.h"

namespace tarvelinco::autoarranque {

namespace fs = std::filesystem;

fs::path archivo() { return carpetas::configuracion_usuario() / "autostart" / "Tarvelinco.desktop"; }

fs::path programa() { return fs::path(QCoreApplication::applicationFilePath().toStdString()); }

fs::path prefijo() { return fs::weakly_canonical(fs::path(TARVELINCO_PREFIJO)); }

std::optional<std::string> argumento(const fs::path& programa) {
    const std::string crudo = programa.string();
    if (QString::fromUtf8(crudo.data(), static_cast<qsizetype>(crudo.size())).toUtf8().toStdString() != crudo)
        return std::nullopt;
    std::string citado = "\"";
    for (const char c : crudo) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        switch (c) {
            case '"':
            case '`':
            case '$':
                citado += "\\\\";  // the quoting backslash, itself escaped as a string
                citado += c;
                break;
            case '\\': citado += "\\\\\\\\"; break;
            case '%': citado += "%%"; break;
            default: citado += c;
        }
    }
    citado += '"';
    return citado;
}

namespace {

// `programa` as a plain string value (TryExec): backslashes doubled, nothing quoted; only for a
// path that argumento accepts.
std::string ruta_de_cadena(const fs::path& programa) {
    std::string valor;
    for (const char c : programa.string()) {
        if (c == '\\') valor += '\\';
        valor += c;
    }
    return valor;
}

// The whole autostart entry for `programa`, started with `opcion`; nothing where argumento
// gives nothing. TryExec lets the session skip the entry once the program has been removed.
std::optional<std::string> contenido(const fs::path& programa, std::string_view opcion) {
    const auto exec = argumento(programa);
    if (!exec) return std::nullopt;
    std::string texto = "[Desktop Entry]\nType=Application\nName=";
    texto.append(constantes::NOMBRE_VISIBLE).append("\nIcon=").append(constantes::AUMID);
    texto.append("\nTryExec=").append(ruta_de_cadena(programa));
    texto.append("\nExec=").append(*exec).append(" ").append(opcion).append("\n");
    return texto;
}

// True when `prefijo` is one of the folders above `programa` (whole names compared).
bool bajo(const fs::path& programa, const fs::path& prefijo) {
    // Names only: "/usr/local/" and "/usr/local" are one prefix.
    auto nombres = [](const fs::path& p) {
        std::vector<fs::path> v;
        for (const auto& n : p)
            if (!n.empty()) v.push_back(n);
        return v;
    };
    const auto p = nombres(programa), q = nombres(prefijo);
    return p.size() > q.size() && std::equal(q.begin(), q.end(), p.begin());
}

}  // namespace

void asegurar(bool compilado, const fs::path& programa, const fs::path& prefijo, const fs::path& archivo,
              std::string_view opcion) {
    if (!compilado || !bajo(programa, prefijo)) return;
    const auto texto = contenido(programa, opcion);
    if (!texto) return;
    const Bytes nuevo(texto->begin(), texto->end());
    try {
        if (archivos::leer(archivo, nuevo.size() + 1) == nuevo) return;
    } catch (const std::system_error&) {
        // missing or unreadable: written below
    } catch (const ErrorValor&) {
        // larger than the entry: another text, written below
    }
    fs::create_directories(archivo.parent_path());
    archivos::escribir_atomico(archivo, nuevo);
}

void asegurar_arranque_con_windows(std::string_view opcion) {
    asegurar(constantes::COMPILADO, programa(), prefijo(), archivo(), opcion);
}

}  // namespace tarvelinco::autoarranque
