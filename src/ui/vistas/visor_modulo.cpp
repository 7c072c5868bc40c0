#include "ui/vistas/visor_modulo.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLibrary>

#include <stdexcept>
#include <system_error>

namespace tarvelinco::visor_modulo {

namespace fs = std::filesystem;

std::vector<fs::path> lugares(const fs::path& carpeta_programa, const fs::path& modulos) {
    return {carpeta_programa / ARCHIVO, carpeta_programa.parent_path() / modulos / ARCHIVO};
}

namespace {

// The modules opened, never unloaded (a QLibrary let go leaves its library loaded): the viewer's
// classes and their meta-objects live in them for the rest of the run.
std::vector<std::unique_ptr<QLibrary>>& abiertos() {
    static std::vector<std::unique_ptr<QLibrary>> v;
    return v;
}

}  // namespace

Entrada abrir(const std::vector<fs::path>& donde) {
    std::string motivos;
    for (const fs::path& ruta : donde) {
        std::error_code ec;
        if (!fs::is_regular_file(ruta, ec)) continue;
        auto biblioteca = std::make_unique<QLibrary>(QString::fromStdString(ruta.string()));
        // Every symbol resolved as it opens: a module that does not fit this program fails here,
        // not halfway through a print.
        biblioteca->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (const auto entrada = reinterpret_cast<Entrada>(biblioteca->resolve(ENTRADA))) {
            abiertos().push_back(std::move(biblioteca));
            return entrada;
        }
        motivos += "; " + (biblioteca->isLoaded() ? ruta.string() + ": sin " + ENTRADA
                                                  : biblioteca->errorString().toStdString());
    }
    throw std::runtime_error(std::string("visor: no se pudo abrir ") + ARCHIVO + motivos);
}

std::unique_ptr<QDialog> crear(QWidget* parent, ticket::Tickets& tickets, const std::string& folio) {
    static const Entrada entrada =
        abrir(lugares(fs::path(QCoreApplication::applicationDirPath().toStdString()), TARVELINCO_MODULOS));
    return std::unique_ptr<QDialog>(entrada(parent, tickets, folio));
}

}  // namespace tarvelinco::visor_modulo
