#include "plataforma/carpetas.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errores.h"
#include "plataforma/archivos.h"

namespace tarvelinco::carpetas {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// The base directory variables count only when they hold an absolute path.
std::optional<fs::path> absoluta(const char* nombre) {
    auto v = variable(nombre);
    if (!v || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// The value of one `XDG_DOCUMENTS_DIR="…"` line, or nothing when the line is another or is
// not in the form that xdg-user-dirs writes ("$HOME/…" or an absolute path, in quotes).
std::optional<fs::path> valor_documentos(std::string_view linea, const fs::path& casa) {
    auto saltar = [&] {
        while (!linea.empty() && (linea.front() == ' ' || linea.front() == '\t')) linea.remove_prefix(1);
    };
    saltar();
    constexpr std::string_view clave = "XDG_DOCUMENTS_DIR";
    if (!linea.starts_with(clave)) return std::nullopt;
    linea.remove_prefix(clave.size());
    saltar();
    if (linea.empty() || linea.front() != '=') return std::nullopt;
    linea.remove_prefix(1);
    saltar();
    if (linea.empty() || linea.front() != '"') return std::nullopt;
    linea.remove_prefix(1);
    std::string valor;
    bool cerrado = false;
    while (!linea.empty()) {
        char c = linea.front();
        linea.remove_prefix(1);
        if (c == '"') {
            cerrado = true;
            break;
        }
        if (c == '\\' && !linea.empty()) {
            c = linea.front();
            linea.remove_prefix(1);
        }
        valor += c;
    }
    if (!cerrado) return std::nullopt;
    constexpr std::string_view home = "$HOME";
    if (valor.starts_with(home) && (valor.size() == home.size() || valor[home.size()] == '/')) {
        // Every slash after $HOME goes: an absolute remainder would replace the home folder.
        const std::size_t inicio = valor.find_first_not_of('/', home.size());
        return inicio == std::string::npos ? casa : casa / valor.substr(inicio);
    }
    if (!valor.empty() && valor.front() == '/') return fs::path(valor);
    return std::nullopt;
}

}  // namespace

fs::path personal() {
    if (auto casa = variable("HOME")) return fs::path(*casa);
    const long sugerido = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(sugerido > 0 ? static_cast<std::size_t>(sugerido) : 16384);
    passwd entrada{};
    passwd* resultado = nullptr;
    if (getpwuid_r(getuid(), &entrada, buf.data(), buf.size(), &resultado) == 0 && resultado != nullptr &&
        resultado->pw_dir != nullptr && *resultado->pw_dir != '\0')
        return fs::path(resultado->pw_dir);
    throw ErrorBusqueda("no se encuentra la carpeta personal (HOME)");
}

fs::path datos_usuario() {
    if (auto v = absoluta("XDG_DATA_HOME")) return *v;
    return personal() / ".local" / "share";
}

fs::path configuracion_usuario() {
    if (auto v = absoluta("XDG_CONFIG_HOME")) return *v;
    return personal() / ".config";
}

fs::path documentos() {
    const fs::path casa = personal();
    std::optional<fs::path> encontrado;
    try {
        // The file is a few lines; a cap keeps a stray huge file from being read whole.
        const Bytes contenido = archivos::leer(configuracion_usuario() / "user-dirs.dirs", 64 * 1024);
        const std::string texto(contenido.begin(), contenido.end());
        std::size_t inicio = 0;
        while (inicio <= texto.size()) {
            std::size_t fin = texto.find('\n', inicio);
            if (fin == std::string::npos) fin = texto.size();
            // The last valid line wins, as in the desktop's own readers.
            if (auto v = valor_documentos(std::string_view(texto).substr(inicio, fin - inicio), casa))
                encontrado = std::move(v);
            inicio = fin + 1;
        }
    } catch (const std::exception&) {
        encontrado.reset();
    }
    return encontrado ? *encontrado : casa / "Documents";
}

fs::path canonica(const fs::path& ruta) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(ruta, ec);
    if (ec) r = ruta.lexically_normal();
    std::string texto = r.string();
    while (texto.size() > 1 && texto.back() == '/') texto.pop_back();
    return fs::path(texto);
}

}  // namespace tarvelinco::carpetas
