// Where the program looks for the viewer's module, and how it opens it: the first place that
// holds a module with the entry wins; missing files and files that are no module are passed
// over, and with none left the reasons are told.

#include "ui/vistas/visor_modulo.h"

#include <QDialog>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "datos/prueba_carpeta.h"
#include "ui/vistas/visor_ticket_prueba.h"

namespace tarvelinco::visor_modulo {
namespace {

namespace fs = std::filesystem;

TEST(VisorModulo, SeBuscaJuntoAlProgramaYLuegoEnSuCarpetaDeBibliotecas) {
    struct Caso {
        fs::path programa, modulos;
        std::vector<fs::path> esperados;
    };
    const Caso casos[] = {
        {"/usr/bin",
         "lib/x86_64-linux-gnu/tarvelinco",
         {"/usr/bin/libtarvelinco_visor.so", "/usr/lib/x86_64-linux-gnu/tarvelinco/libtarvelinco_visor.so"}},
        // A package laid out under another prefix than the build's: found from where it lies.
        {"/opt/tl/bin",
         "lib/tarvelinco",
         {"/opt/tl/bin/libtarvelinco_visor.so", "/opt/tl/lib/tarvelinco/libtarvelinco_visor.so"}},
        {"/home/u/tl/build",
         "/srv/modulos",
         {"/home/u/tl/build/libtarvelinco_visor.so", "/srv/modulos/libtarvelinco_visor.so"}},
    };
    for (const Caso& c : casos) EXPECT_EQ(lugares(c.programa, c.modulos), c.esperados) << c.programa;
}

class VisorModuloAbrir : public prueba::FixtureVisor {};

TEST_F(VisorModuloAbrir, AbreElPrimerLugarQueTieneUnModuloConSuEntrada) {
    const prueba::Carpeta tmp;
    const fs::path falta = tmp / "falta.so";
    const fs::path texto = tmp / "texto.so";
    std::ofstream(texto) << "no es una biblioteca";
    const fs::path sin_entrada = TARVELINCO_SIN_ENTRADA;  // a module without the entry
    const fs::path falso = TARVELINCO_VISOR_FALSO;

    const Entrada entrada = visor_modulo::abrir({falta, texto, sin_entrada, falso});
    ASSERT_NE(entrada, nullptr);
    const std::unique_ptr<QDialog> d(entrada(nullptr, tickets(), "T-7"));
    EXPECT_EQ(d->objectName(), "falso T-7");

    try {
        visor_modulo::abrir({falta, texto, sin_entrada});
        ADD_FAILURE() << "opened without a module";
    } catch (const std::runtime_error& e) {
        const std::string motivo = e.what();
        EXPECT_NE(motivo.find("libtarvelinco_visor.so"), std::string::npos) << motivo;
        EXPECT_NE(motivo.find("texto.so"), std::string::npos) << motivo;
        EXPECT_NE(motivo.find(ENTRADA), std::string::npos) << motivo;  // the module without it
        EXPECT_EQ(motivo.find("falta.so"), std::string::npos) << motivo;
    }
}

}  // namespace
}  // namespace tarvelinco::visor_modulo
