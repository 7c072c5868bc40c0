/*
 * Turns a list of paragraphs, spaces and tables into pages, each a string of PDF drawing
 * operators. Text is decoded from UTF-8 into words of one-byte font codes, broken into lines
 * against the width tables, and only then placed. A single compositor takes the blocks in order
 * and shares one cursor among them, which falls from the top of the page to its floor, since y
 * grows upwards. A block that does not fit opens a new page. Tables are measured whole before any
 * row is drawn, because the page breaks depend on the row heights.
 */
#include "reportes/maqueta.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "reportes/metricas.h"

namespace tarvelinco::maqueta {

namespace {

// Used in two units: thousandths of the font size when breaking lines, points when checking
// heights.
constexpr double HOLGURA = 1e-6;  // rounding slack when checking whether a block fits

// One drawn character: a WinAnsi code of the text font, or a code of the Symbol font.
struct Glifo {
    std::uint8_t codigo;
    bool simbolo;
};

struct LineaTexto {
    std::vector<Glifo> glifos;
    double ancho = 0;  // in thousandths of the font size
};

// What the line breaker and the painter need of a style.
struct Tipo {
    Fuente fuente;
    double tamano;
    double interlineado;
    Alineacion alineacion;
    Color color;
};

// A text wrapped to a width: its lines and how they are drawn.
struct BloqueTexto {
    Tipo tipo;
    std::vector<LineaTexto> lineas;
    // Zero for a text without lines, so an empty paragraph in a cell adds only the cell's padding
    // to the row.
    double alto() const { return static_cast<double>(lineas.size()) * tipo.interlineado; }
};

const std::array<std::uint16_t, 256>& tabla_de(Fuente f) {
    return f == Fuente::helvetica_negrita ? metricas::HELVETICA_NEGRITA : metricas::HELVETICA;
}

// Every Symbol glyph gets the width of the minus, which holds because glifo_de picks that font for
// nothing else.
double ancho_glifo(const Glifo& g, const std::array<std::uint16_t, 256>& anchos) {
    return g.simbolo ? metricas::SIMBOLO_MENOS : anchos[g.codigo];
}

// The no-break space (U+00A0) is not among these, so it does not separate words.
bool es_blanco(char32_t cp) {
    return cp == U' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Decodes UTF-8 leniently: a malformed sequence counts as one unknown character per byte.
// Returns U+FFFD for those, which prints as "?".
char32_t siguiente(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). Every path moves i forward by at least one byte, which is what ends the
    // loop in palabras.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int resto = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes, to reject overlong forms: C0 80 decodes
    // to 0, below 0x80, and so comes out as two unknown characters.
    char32_t minimo = 0;
    if ((b0 & 0xE0) == 0xC0) {
        resto = 1;
        cp = b0 & 0x1F;
        minimo = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        resto = 2;
        cp = b0 & 0x0F;
        minimo = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        resto = 3;
        cp = b0 & 0x07;
        minimo = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // i + resto is the index of the last byte of the sequence. With E2 88 at the end of the text,
    // i = 0 and resto = 2 reach the size of 2, so nothing is read past the end and each byte
    // counts as unknown.
    if (i + static_cast<std::size_t>(resto) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= resto; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 88 92 goes from 0x2 to 0x88 to 0x2212, the
        // minus sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Besides overlong forms, this refuses values above the Unicode range and the UTF-16
    // surrogates, which are not characters.
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(resto) + 1;
    return cp;
}

Glifo glifo_de(char32_t cp) {
    // WinAnsi has no true minus sign, so U+2212 is taken from the Symbol font; the ordinary hyphen
    // follows the path below.
    if (cp == 0x2212) return {metricas::SIMBOLO_MENOS_CODIGO, true};
    const std::uint8_t codigo = metricas::winansi(cp);
    return {codigo != 0 ? codigo : static_cast<std::uint8_t>('?'), false};
}

// The words of a text: runs of white space separate them and print as one blank.
std::vector<std::vector<Glifo>> palabras(std::string_view texto) {
    // No word in the result is empty. Blanks at either end vanish, and a text of blanks alone
    // gives no words, hence no lines in partir.
    std::vector<std::vector<Glifo>> salida;
    std::vector<Glifo> actual;
    std::size_t i = 0;
    while (i < texto.size()) {
        const char32_t cp = siguiente(texto, i);
        if (es_blanco(cp)) {
            if (!actual.empty()) salida.push_back(std::move(actual));
            actual.clear();
        } else {
            actual.push_back(glifo_de(cp));
        }
    }
    if (!actual.empty()) salida.push_back(std::move(actual));
    return salida;
}

// Greedy line breaking at `ancho` points; a word wider than a whole line is cut between
// characters, keeping at least one character on each line.
std::vector<LineaTexto> partir(std::string_view texto, Fuente fuente, double tamano, double ancho) {
    const auto& anchos = tabla_de(fuente);
    // Widths are compared in the unit of the tables, so the sums need no scaling: 100 points at
    // size 10 are 10000 thousandths. The size must not be zero.
    const double limite = ancho * 1000.0 / tamano + HOLGURA;
    const double blanco = anchos[' '];
    std::vector<LineaTexto> lineas;
    LineaTexto linea;
    // The reset after the move matters for the width, a plain number that moving would leave at
    // its old value.
    auto cerrar = [&] {
        lineas.push_back(std::move(linea));
        linea = {};
    };
    for (auto& palabra : palabras(texto)) {
        double largo = 0;
        for (const auto& g : palabra) largo += ancho_glifo(g, anchos);
        // The blank counts only between words: a line of 2000 with a blank of 278 and a word of
        // 1500 would come to 3778. The first word of a line stands alone.
        const double con_blanco = linea.glifos.empty() ? largo : linea.ancho + blanco + largo;
        if (con_blanco <= limite) {
            if (!linea.glifos.empty()) {
                linea.glifos.push_back({' ', false});
                linea.ancho += blanco;
            }
            linea.glifos.insert(linea.glifos.end(), palabra.begin(), palabra.end());
            linea.ancho = con_blanco;
            continue;
        }
        if (!linea.glifos.empty()) cerrar();
        if (largo <= limite) {
            linea.glifos = std::move(palabra);
            linea.ancho = largo;
            continue;
        }
        // The first character goes in even when it is wider than the limit, so the loop advances
        // at any width. The last piece stays open, and the next word may follow it on the same
        // line.
        for (const auto& g : palabra) {
            const double w = ancho_glifo(g, anchos);
            if (!linea.glifos.empty() && linea.ancho + w > limite) cerrar();
            linea.glifos.push_back(g);
            linea.ancho += w;
        }
    }
    if (!linea.glifos.empty()) cerrar();
    return lineas;
}

// Writes at most three decimals, with a point in any locale and never an exponent, which PDF does
// not accept. The sign is decided after rounding, so -0.0004 prints as 0 and not as -0.
void numero(std::string& out, double v) {
    long long milesimas = std::llround(v * 1000.0);
    if (milesimas < 0) {
        out += '-';
        milesimas = -milesimas;
    }
    out += std::to_string(milesimas / 1000);
    long long fraccion = milesimas % 1000;
    if (fraccion == 0) return;
    std::string digitos = std::to_string(fraccion);
    // Restores the zeros lost in the conversion: 0.05 gives a fraction of 50, padded to 050 and
    // then trimmed to 05. The trimming stops because the fraction is not zero here.
    digitos.insert(0, 3 - digitos.size(), '0');
    while (digitos.back() == '0') digitos.pop_back();
    out += '.';
    out += digitos;
}

// PDF takes components from 0 to 1, so 128 becomes 0.502. The operator chooses what is coloured:
// rg for fills and text, RG for strokes.
void color(std::string& out, const Color& c, const char* operador) {
    numero(out, c.r / 255.0);
    out += ' ';
    numero(out, c.g / 255.0);
    out += ' ';
    numero(out, c.b / 255.0);
    out += ' ';
    out += operador;
    out += '\n';
}

// (x, y) is the lower left corner, which is why dibujar_fila passes the bottom of the row.
void rectangulo(std::string& out, const Color& c, double x, double y, double w, double h) {
    color(out, c, "rg");
    numero(out, x);
    out += ' ';
    numero(out, y);
    out += ' ';
    numero(out, w);
    out += ' ';
    numero(out, h);
    out += " re f\n";
}

// The stroke is centred on y, so half of its thickness falls on each side of the edge it marks.
void raya(std::string& out, const Linea& l, double x0, double x1, double y) {
    color(out, l.color, "RG");
    numero(out, l.grosor);
    out += " w ";
    numero(out, x0);
    out += ' ';
    numero(out, y);
    out += " m ";
    numero(out, x1);
    out += ' ';
    numero(out, y);
    out += " l S\n";
}

void fuente_y_tamano(std::string& out, const char* recurso, double tamano) {
    out += recurso;
    out += ' ';
    numero(out, tamano);
    out += " Tf ";
}

// One line of text with its baseline starting at (x, y); the minus signs switch to Symbol.
void texto(std::string& out, const LineaTexto& linea, const Tipo& t, double x, double y) {
    if (linea.glifos.empty()) return;
    const char* recurso =
        t.fuente == Fuente::helvetica_negrita ? RECURSO_HELVETICA_NEGRITA : RECURSO_HELVETICA;
    color(out, t.color, "rg");
    out += "BT ";
    numero(out, x);
    out += ' ';
    numero(out, y);
    out += " Td ";
    std::size_t i = 0;
    while (i < linea.glifos.size()) {
        // Each run of one font gets its own Tf and Tj. Tj leaves the position at the end of what
        // it drew, so the next run continues there without another Td; a minus between two letters
        // makes three runs.
        const bool simbolo = linea.glifos[i].simbolo;
        fuente_y_tamano(out, simbolo ? RECURSO_SIMBOLO : recurso, t.tamano);
        out += '(';
        for (; i < linea.glifos.size() && linea.glifos[i].simbolo == simbolo; ++i) {
            const auto c = static_cast<char>(linea.glifos[i].codigo);
            // Parentheses delimit a PDF string and the backslash escapes, so all three need a
            // backslash before them.
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ") Tj ";
    }
    out += "ET\n";
}

// Draws a wrapped text whose first line box starts at `arriba`, between x0 and x1.
void dibujar(std::string& out, const BloqueTexto& b, double x0, double x1, double arriba,
             std::size_t desde = 0, std::size_t hasta = SIZE_MAX) {
    const double escala = b.tipo.tamano / 1000.0;
    hasta = std::min(hasta, b.lineas.size());
    for (std::size_t i = desde; i < hasta; ++i) {
        const auto& l = b.lineas[i];
        const double w = l.ancho * escala;
        double x = x0;
        if (b.tipo.alineacion == Alineacion::centro) x = x0 + (x1 - x0 - w) / 2;
        if (b.tipo.alineacion == Alineacion::derecha) x = x1 - w;
        // The baseline lies one font size below the top of its line box: from 700, size 10 and
        // leading 12 give 690, then 678. Counting from `desde` makes a paragraph continued on
        // another page start at its top.
        const double base = arriba - b.tipo.tamano - static_cast<double>(i - desde) * b.tipo.interlineado;
        texto(out, l, b.tipo, x, base);
    }
}

Tipo tipo_de(const Estilo& e) { return {e.fuente, e.tamano, e.interlineado, e.alineacion, e.color}; }

// A laid-out table: the wrapped text of every cell and the height of every row.
struct TablaCompuesta {
    // Not owned: the table must outlive this object, since drawing still reads its widths and cell
    // styles.
    const Tabla* tabla;
    std::vector<std::vector<BloqueTexto>> celdas;
    std::vector<double> altos;
};

// Runs before the compositor touches the page, so a row with the wrong number of cells throws with
// nothing of the table drawn.
TablaCompuesta componer_tabla(const Tabla& t) {
    TablaCompuesta r{&t, {}, {}};
    r.celdas.reserve(t.filas.size());
    r.altos.reserve(t.filas.size());
    for (const auto& fila : t.filas) {
        if (fila.size() != t.anchos.size())
            throw std::invalid_argument("maqueta: una fila no tiene una celda por columna");
        std::vector<BloqueTexto> bloques;
        bloques.reserve(fila.size());
        double alto = 0;
        for (std::size_t c = 0; c < fila.size(); ++c) {
            const auto& e = fila[c].estilo;
            const double ancho = t.anchos[c] - e.relleno_izquierda - e.relleno_derecha;
            BloqueTexto b;
            if (const auto* p = std::get_if<Parrafo>(&fila[c].contenido)) {
                b.tipo = tipo_de(p->estilo);
                b.lineas = partir(p->texto, p->estilo.fuente, p->estilo.tamano, ancho);
            } else {
                b.tipo = {e.fuente, e.tamano, e.interlineado, e.alineacion, e.color};
                b.lineas = partir(std::get<std::string>(fila[c].contenido), e.fuente, e.tamano, ancho);
                // A plain cell holds at least one line, even when empty.
                if (b.lineas.empty()) b.lineas.emplace_back();
            }
            // The tallest cell sets the height of the row: two lines of 12 with padding of 3 above
            // and below ask for 30.
            alto = std::max(alto, b.alto() + e.relleno_arriba + e.relleno_abajo);
            bloques.push_back(std::move(b));
        }
        r.celdas.push_back(std::move(bloques));
        r.altos.push_back(alto);
    }
    return r;
}

// The three layers of a table's part on one page: backgrounds under text under lines.
struct Capas {
    std::string fondos, textos, lineas;
};

void dibujar_fila(Capas& capas, const TablaCompuesta& tc, std::size_t f, double x0, double arriba) {
    const Tabla& t = *tc.tabla;
    const double alto = tc.altos[f];
    const double abajo = arriba - alto;
    double x = x0;
    for (std::size_t c = 0; c < t.anchos.size(); ++c) {
        const double w = t.anchos[c];
        const auto& e = t.filas[f][c].estilo;
        const auto& b = tc.celdas[f][c];
        if (e.fondo) rectangulo(capas.fondos, *e.fondo, x, abajo, w, alto);
        double tope = arriba - e.relleno_arriba;
        // `tope` is the top of the text. Centring averages the top and bottom placements: in a row
        // of 40 with padding of 4 and text of 12 it is 26 above the bottom edge, leaving 14 on
        // both sides.
        if (e.vertical == Vertical::abajo) tope = abajo + e.relleno_abajo + b.alto();
        if (e.vertical == Vertical::centro)
            tope = abajo + (e.relleno_abajo + alto - e.relleno_arriba + b.alto()) / 2;
        dibujar(capas.textos, b, x + e.relleno_izquierda, x + w - e.relleno_derecha, tope);
        if (e.linea_arriba) raya(capas.lineas, *e.linea_arriba, x, x + w, arriba);
        if (e.linea_abajo) raya(capas.lineas, *e.linea_abajo, x, x + w, abajo);
        x += w;
    }
}

// Places the blocks on pages, keeping the cursor of the page in course.
class Compositor {
public:
    explicit Compositor(const Pagina& p)
        : _izquierda(p.margen_izquierdo + p.relleno),
          _derecha(p.ancho - p.margen_derecho - p.relleno),
          _techo(p.alto - p.margen_superior - p.relleno),
          _suelo(p.margen_inferior + p.relleno) {
        // The first page exists from the start, so a document without blocks still gives one empty
        // page and _paginas.back() is valid.
        nueva_pagina();
    }

    void poner(const Parrafo& p) {
        if (!_en_cima) _y -= p.estilo.espacio_antes;
        BloqueTexto b{tipo_de(p.estilo),
                      partir(p.texto, p.estilo.fuente, p.estilo.tamano, _derecha - _izquierda)};
        std::size_t hecho = 0;
        while (hecho < b.lineas.size()) {
            // With 50 points left and a leading of 12, four lines fit. The cursor may already be
            // below the floor after a previous block's spacing, and a negative value must not
            // reach the unsigned conversion.
            const auto caben = static_cast<std::size_t>(
                std::max(0.0, std::floor((_y - _suelo + HOLGURA) / p.estilo.interlineado)));
            std::size_t n = std::min(caben, b.lineas.size() - hecho);
            if (n == 0 && _en_cima) n = 1;  // taller than a page: print it anyway
            if (n == 0) {
                nueva_pagina();
                continue;
            }
            dibujar(_paginas.back(), b, _izquierda, _derecha, _y, hecho, hecho + n);
            _y -= static_cast<double>(n) * p.estilo.interlineado;
            hecho += n;
            _en_cima = false;
            if (hecho < b.lineas.size()) nueva_pagina();
        }
        // May take the cursor under the floor; the next block then finds no room and opens a page.
        _y -= p.estilo.espacio_despues;
    }

    void poner(const Espacio& e) {
        // A space at the top of a page is dropped, and one that does not fit turns into a page
        // break, with no remainder carried over.
        if (_en_cima) return;
        if (_y - e.alto < _suelo - HOLGURA) {
            nueva_pagina();
            return;
        }
        _y -= e.alto;
    }

    void poner(const Tabla& t) {
        const TablaCompuesta tc = componer_tabla(t);
        const std::size_t cabeza = std::min(t.filas_encabezado, t.filas.size());
        double alto_cabeza = 0;
        for (std::size_t f = 0; f < cabeza; ++f) alto_cabeza += tc.altos[f];
        double total = 0;
        for (double a : t.anchos) total += a;
        double x0 = _izquierda;
        if (t.posicion == Alineacion::centro) x0 = _izquierda + (_derecha - _izquierda - total) / 2;
        if (t.posicion == Alineacion::derecha) x0 = _derecha - total;

        std::size_t f = cabeza;
        // Makes the loop run once even when the table has nothing but header rows.
        bool primera_parte = true;
        while (primera_parte || f < t.filas.size()) {
            // The header and the next row must fit together, unless the page is fresh.
            const double necesario = alto_cabeza + (f < t.filas.size() ? tc.altos[f] : 0);
            if (!_en_cima && _y - necesario < _suelo - HOLGURA) nueva_pagina();
            Capas capas;
            double y = _y;
            for (std::size_t h = 0; h < cabeza; ++h) {
                dibujar_fila(capas, tc, h, x0, y);
                y -= tc.altos[h];
            }
            // A row taller than a whole fresh page is printed anyway rather than never.
            const bool fresca = _en_cima;
            // On a fresh page the first row is drawn whether it fits or not, so each turn
            // advances; rows after it must fit.
            bool alguna = false;
            while (f < t.filas.size()) {
                const bool cabe = y - tc.altos[f] >= _suelo - HOLGURA;
                if (!cabe && (alguna || !fresca)) break;
                dibujar_fila(capas, tc, f, x0, y);
                y -= tc.altos[f];
                ++f;
                alguna = true;
            }
            auto& pagina = _paginas.back();
            pagina += capas.fondos;
            pagina += capas.textos;
            pagina += capas.lineas;
            _y = y;
            _en_cima = false;
            primera_parte = false;
            // The next turn draws the header rows again at the top of the new page.
            if (f < t.filas.size()) nueva_pagina();
        }
    }

    // Gives the pages away, so it must be the last call on this object.
    std::vector<std::string> terminar() { return std::move(_paginas); }

private:
    void nueva_pagina() {
        _paginas.emplace_back();
        _y = _techo;
        _en_cima = true;
    }

    double _izquierda, _derecha, _techo, _suelo;
    // The top of the next block; it goes down as blocks are placed.
    double _y = 0;
    // True until something is drawn on the current page. It drops leading spaces and allows
    // oversized content, which no further page break would help.
    bool _en_cima = true;
    std::vector<std::string> _paginas;
};

}  // namespace

// Accepts exactly # and six hexadecimal digits in either case: #FF8000 gives 255, 128, 0. Anything
// else throws.
Color Color::hex(std::string_view t) {
    auto digito = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("maqueta: color no válido");
    };
    if (t.size() != 7 || t[0] != '#') throw std::invalid_argument("maqueta: color no válido");
    auto par = [&](std::size_t i) { return static_cast<std::uint8_t>(digito(t[i]) * 16 + digito(t[i + 1])); };
    return {par(1), par(3), par(5)};
}

// Each cell gets its own copy of `base`, so one can be restyled later without touching the rest.
// Row lengths are not checked until the table is composed.
Tabla tabla(std::vector<double> anchos, const std::vector<std::vector<std::string>>& textos,
            const EstiloCelda& base) {
    Tabla t;
    t.anchos = std::move(anchos);
    t.filas.reserve(textos.size());
    for (const auto& fila : textos) {
        std::vector<Celda> celdas;
        celdas.reserve(fila.size());
        for (const auto& s : fila) celdas.push_back({s, base});
        t.filas.push_back(std::move(celdas));
    }
    return t;
}

std::vector<std::string> componer(const Pagina& pagina, const std::vector<Bloque>& bloques) {
    Compositor c(pagina);
    // The type held by each block selects the matching `poner`; the order of the list is the order
    // on the pages.
    for (const auto& b : bloques) std::visit([&](const auto& x) { c.poner(x); }, b);
    return c.terminar();
}

// Measures the text as one unbroken line, with the same words and single blanks as partir, so both
// agree on widths. A total of 2500 at size 12 is 30 points; a blank text measures 0.
double ancho_texto(std::string_view utf8, Fuente fuente, double tamano) {
    const auto& anchos = tabla_de(fuente);
    double total = 0;
    bool primero = true;
    for (const auto& palabra : palabras(utf8)) {
        if (!primero) total += anchos[' '];
        primero = false;
        for (const auto& g : palabra) total += ancho_glifo(g, anchos);
    }
    return total * tamano / 1000.0;
}

}  // namespace tarvelinco::maqueta
