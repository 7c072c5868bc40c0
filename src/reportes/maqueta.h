#pragma once
// A small page-layout layer for documents drawn with the standard PDF fonts: paragraphs,
// tables and spacers flowed onto pages, each page given back as its content stream.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelinco::maqueta {

// Points per millimetre.
inline constexpr double MM = 72.0 / 25.4;

// The fonts a page may use, with the resource names the content streams refer to.
enum class Fuente { helvetica, helvetica_negrita };
inline constexpr const char* RECURSO_HELVETICA = "/F1";
inline constexpr const char* RECURSO_HELVETICA_NEGRITA = "/F2";
inline constexpr const char* RECURSO_SIMBOLO = "/F3";  // only for the minus sign U+2212

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
    // "#RRGGBB"; anything else raises std::invalid_argument.
    static Color hex(std::string_view texto);
    bool operator==(const Color&) const = default;
};
inline constexpr Color NEGRO{0, 0, 0};
inline constexpr Color BLANCO{255, 255, 255};

enum class Alineacion { izquierda, centro, derecha };
enum class Vertical { arriba, centro, abajo };

struct Estilo {
    Fuente fuente = Fuente::helvetica;
    double tamano = 10;
    double interlineado = 12;
    Alineacion alineacion = Alineacion::izquierda;
    double espacio_antes = 0;
    double espacio_despues = 0;
    Color color = NEGRO;
};

// Text shown literally; runs of white space print as one blank and long words break to fit.
struct Parrafo {
    std::string texto;
    Estilo estilo;
};

struct Espacio {
    double alto = 0;
};

struct Linea {
    double grosor = 0;
    Color color = NEGRO;
};

// How one table cell is drawn. Font, size, leading, alignment and colour apply to plain text;
// a paragraph cell keeps its own paragraph style.
struct EstiloCelda {
    Fuente fuente = Fuente::helvetica;
    double tamano = 10;
    double interlineado = 12;
    Alineacion alineacion = Alineacion::izquierda;
    Vertical vertical = Vertical::abajo;
    Color color = NEGRO;
    std::optional<Color> fondo;
    std::optional<Linea> linea_arriba;
    std::optional<Linea> linea_abajo;
    double relleno_izquierda = 6, relleno_derecha = 6, relleno_arriba = 3, relleno_abajo = 3;
};

struct Celda {
    std::variant<std::string, Parrafo> contenido;
    EstiloCelda estilo;
};

struct Tabla {
    std::vector<double> anchos;                // column widths in points
    std::vector<std::vector<Celda>> filas;     // every row has one cell per column
    std::size_t filas_encabezado = 0;          // leading rows repeated at the top of each page
    Alineacion posicion = Alineacion::centro;  // placement across the text area
};

// Builds a table of plain-text cells with the given default cell style.
Tabla tabla(std::vector<double> anchos, const std::vector<std::vector<std::string>>& textos,
            const EstiloCelda& base = {});

// Applies `cambio` to the cells of columns c0..c1 and rows f0..f1, both included; a negative
// index counts from the end (-1 is the last column or row).
template <class F>
void estilo(Tabla& t, int c0, int f0, int c1, int f1, F cambio);

using Bloque = std::variant<Parrafo, Espacio, Tabla>;

struct Pagina {
    double ancho = 612, alto = 792;  // US Letter
    double margen_izquierdo = 0, margen_derecho = 0, margen_superior = 0, margen_inferior = 0;
    double relleno = 6;  // inner padding of the text frame on every side
};

// Lays the blocks out from the top of the first page down and returns one content stream per
// page (always at least one page).
std::vector<std::string> componer(const Pagina& pagina, const std::vector<Bloque>& bloques);

// Width in points of a text line in the given font and size.
double ancho_texto(std::string_view utf8, Fuente fuente, double tamano);

// ---------------------------------------------------------------------------------------------

template <class F>
void estilo(Tabla& t, int c0, int f0, int c1, int f1, F cambio) {
    const int columnas = static_cast<int>(t.anchos.size());
    const int filas = static_cast<int>(t.filas.size());
    auto resolver = [](int i, int n) { return i < 0 ? n + i : i; };
    c0 = resolver(c0, columnas);
    c1 = resolver(c1, columnas);
    f0 = resolver(f0, filas);
    f1 = resolver(f1, filas);
    for (int f = std::max(f0, 0); f <= f1 && f < filas; ++f)
        for (int c = std::max(c0, 0); c <= c1 && c < columnas; ++c)
            cambio(t.filas[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)].estilo);
}

}  // namespace tarvelinco::maqueta
