#pragma once
// Test helper: a PDF read back through qpdf into the text runs of its pages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errores.h"

namespace prueba {

// One BT…ET run of text: what it prints and where.
struct Texto {
    std::string texto;  // UTF-8, the Symbol minus shown as U+2212
    double x = 0, y = 0;
    std::string fuente;  // the BaseFont of the first run, e.g. "/Helvetica"
    double tamano = 0;
    double r = 0, g = 0, b = 0;  // fill colour
};

struct Pagina {
    double ancho = 0, alto = 0;
    std::vector<Texto> textos;
    // The texts equal to `s`.
    std::vector<Texto> buscar(const std::string& s) const;
    bool tiene(const std::string& s) const { return !buscar(s).empty(); }
};

struct Documento {
    std::vector<Pagina> paginas;
    std::vector<std::string> todos() const;  // every text, page after page
    bool tiene(const std::string& s) const;
};

// Opens the bytes with qpdf (password optional) and reads every page's text runs.
Documento leer(const tarvelinco::Bytes& pdf, const char* contrasena = nullptr);

}  // namespace prueba
