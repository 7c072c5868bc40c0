#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QUtil.hh>

#include "core/errores.h"
#include "reportes/contenido_prueba.h"
#include "reportes/maqueta.h"
#include "reportes/pdf_leido.h"
#include "reportes/ticket.h"

using tarvelinco::Bytes;
using tarvelinco::ticket::pdf_bytes;
using tarvelinco::ticket::pesos;
namespace mq = tarvelinco::maqueta;

namespace {

// The WinAnsi encoding has no U+2212, so the page draws this sign with the Symbol font and the
// reader turns it back into the character expected here.
const std::string MENOS = "\u2212";
const std::vector<std::string> CABECERA = {"Fecha", "¿Quién?", "Movimiento", "Monto"};

// Columns of the movement table on the page: date, name, movement, amount.
constexpr double AREA_IZQUIERDA = 18 * mq::MM + 6;
// The Letter page is 612 points wide. Taking off 18 mm of margin and 6 points of padding on both
// sides leaves about 612 − 102.05 − 12 = 497.95 points.
constexpr double AREA_ANCHO = 612 - 36 * mq::MM - 12;
// The table is 172 mm wide, about 487.56 points, and is centred in the text area, so it starts
// about 5.2 points to the right of the area's edge.
constexpr double TABLA_IZQUIERDA = AREA_IZQUIERDA + (AREA_ANCHO - 172 * mq::MM) / 2;
// The date column takes the first 28 mm of the table.
constexpr double COLUMNA_NOMBRE = TABLA_IZQUIERDA + 28 * mq::MM;
constexpr double COLUMNA_MONTO_FIN = TABLA_IZQUIERDA + 172 * mq::MM;

// Opens a PDF for as long as the object lives. qpdf reads from the caller's buffer without copying
// it, so the bytes must outlive this object. A wrong or missing password makes the constructor
// throw QPDFExc.
struct Abierto {
    QPDF q;
    explicit Abierto(const Bytes& b, const char* contrasena = nullptr) {
        q.processMemoryFile("recibo", reinterpret_cast<const char*>(b.data()), b.size(), contrasena);
    }
};

// Right edge of a text: its start plus the width that the layout's own measure gives. A font other
// than Helvetica-Bold is measured as plain Helvetica, which includes a text whose first run is the
// Symbol minus.
double fin_de(const prueba::Texto& t) {
    const auto fuente = t.fuente == "/Helvetica-Bold" ? mq::Fuente::helvetica_negrita : mq::Fuente::helvetica;
    return t.x + mq::ancho_texto(t.texto, fuente, t.tamano);
}

}  // namespace

TEST(Pesos, TextoDelRecibo) {
    struct Caso {
        std::int64_t c;
        // Asks for a plus sign on amounts from zero up. A negative amount shows its minus whether
        // this is set or not.
        bool signo;
        std::string esperado;
    };
    // Amounts are in centavos, and the decimals are dropped when they are zero: 150050 prints as
    // $1,500.50 but 150000 as $1,500. The last case is the lowest 64-bit value, which has no
    // positive counterpart, so simply changing its sign before formatting would overflow.
    const std::vector<Caso> casos = {
        {-150000, true, MENOS + "$1,500"},
        {150050, true, "+$1,500.50"},
        {0, false, "$0"},
        {0, true, "+$0"},
        {-5, false, MENOS + "$0.05"},
        {123456789, false, "$1,234,567.89"},
        {std::numeric_limits<std::int64_t>::min(), false, MENOS + "$92,233,720,368,547,758.08"},
    };
    for (const auto& k : casos) EXPECT_EQ(pesos(k.c, k.signo), k.esperado) << k.c;
}

TEST(TicketPdf, DocumentoCartaConFuentesEstandarYDatosFijos) {
    const Bytes b = pdf_bytes(prueba::contenido({{}}));
    Abierto a(b);
    EXPECT_FALSE(a.q.isEncrypted());
    // qpdf repairs some damaged files while it reads them and reports this as a warning, so a file
    // that merely opens is not enough.
    EXPECT_FALSE(a.q.anyWarnings());
    auto hojas = QPDFPageDocumentHelper(a.q).getAllPages();
    ASSERT_EQ(hojas.size(), 1u);
    auto caja = hojas[0].getObjectHandle().getKey("/MediaBox").getArrayAsRectangle();
    EXPECT_EQ(caja.llx, 0);
    EXPECT_EQ(caja.lly, 0);
    // Letter size, 8.5 by 11 inches at 72 points to the inch.
    EXPECT_EQ(caja.urx, 612);
    EXPECT_EQ(caja.ury, 792);

    auto fuentes = hojas[0].getObjectHandle().getKey("/Resources").getKey("/Font");
    std::vector<std::string> nombres;
    for (const auto& clave : fuentes.getKeys()) {
        auto f = fuentes.getKey(clave);
        nombres.push_back(f.getKey("/BaseFont").getName());
        EXPECT_EQ(f.getKey("/Subtype").getName(), "/Type1");
        // Without a descriptor there is no font file inside the document; the reader supplies
        // these standard fonts itself.
        EXPECT_FALSE(f.hasKey("/FontDescriptor")) << "embedded font " << nombres.back();
        // Symbol uses its own built-in encoding, so the WinAnsi check applies to the two Helvetica
        // fonts.
        if (nombres.back() != "/Symbol") {
            EXPECT_EQ(f.getKey("/Encoding").getName(), "/WinAnsiEncoding");
        }
    }
    // Sorted by name because the resource keys come in an order that says nothing about the fonts
    // behind them.
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres, (std::vector<std::string>{"/Helvetica", "/Helvetica-Bold", "/Symbol"}));

    auto info = a.q.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Ticket Q-2024-05");
    EXPECT_EQ(info.getKey("/Author").getUTF8Value(), "Tarve Linco");
    // Both dates are fixed at the start of 2000 instead of taken from the clock; otherwise two
    // builds of the same receipt would differ.
    for (const char* clave : {"/CreationDate", "/ModDate"}) {
        QUtil::QPDFTime t(0, 0, 0, 0, 0, 0, 0);
        ASSERT_TRUE(QUtil::pdf_time_to_qpdf_time(info.getKey(clave).getUTF8Value(), &t));
        EXPECT_EQ(t.year, 2000);
        EXPECT_EQ(t.month, 1);
        EXPECT_EQ(t.day, 1);
        EXPECT_EQ(t.hour + t.minute + t.second + t.tz_delta, 0) << clave;
    }
}

TEST(TicketPdf, SinContrasenaEsReproducible) {
    const auto c = prueba::contenido_con(40);
    const Bytes uno = pdf_bytes(c);
    EXPECT_EQ(uno, pdf_bytes(c));
    EXPECT_EQ(uno, pdf_bytes(c, std::string()));  // an empty password means none
    auto otro = c;
    // Changes one name out of forty movements, which must be enough to change both the bytes and
    // the file identifier.
    otro["movimientos"][3]["quien"] = "Otra persona";
    const Bytes distinto = pdf_bytes(otro);
    EXPECT_NE(uno, distinto);
    // The file identifier follows the content, not the clock.
    EXPECT_NE(Abierto(uno).q.getTrailer().getKey("/ID").unparse(),
              Abierto(distinto).q.getTrailer().getKey("/ID").unparse());
}

TEST(TicketPdf, ConContrasenaAbreSoloConElla) {
    const auto c = prueba::contenido_con(5);
    const Bytes cifrado = pdf_bytes(c, std::string("clave de exportación"));
    // The braces matter: Abierto(cifrado) as a statement would declare a new variable called
    // cifrado instead of opening the bytes.
    EXPECT_THROW(Abierto{cifrado}, QPDFExc);
    EXPECT_THROW(Abierto(cifrado, "otra clave"), QPDFExc);

    Abierto a(cifrado, "clave de exportación");
    int R = 0, P = 0, V = 0;
    QPDF::encryption_method_e flujos{}, cadenas{}, archivo{};
    ASSERT_TRUE(a.q.isEncrypted(R, P, V, flujos, cadenas, archivo));
    // Revision 6 with version 5 is the AES-256 scheme of PDF 2.0, which the stream and string
    // methods and the 32-byte key below confirm.
    EXPECT_EQ(R, 6);
    EXPECT_EQ(V, 5);
    // The permissions are a signed bit field: −60 is −64 + 4, so the bits from 64 up are set and,
    // below them, just 4, for printing. The bits 8 for changes, 16 for copying and 32 for notes
    // are clear, which the four permission calls below check.
    EXPECT_EQ(P, -60);
    EXPECT_EQ(flujos, QPDF::e_aesv3);
    EXPECT_EQ(cadenas, QPDF::e_aesv3);
    EXPECT_EQ(a.q.getEncryptionKey().size(), 32u);
    EXPECT_TRUE(a.q.allowPrintHighRes());
    EXPECT_FALSE(a.q.allowModifyOther());
    EXPECT_FALSE(a.q.allowExtractAll());
    EXPECT_FALSE(a.q.allowModifyAnnotation());

    // Encryption must not alter what is printed, so the protected and the plain document have to
    // give the same texts.
    EXPECT_EQ(prueba::leer(cifrado, "clave de exportación").todos(), prueba::leer(pdf_bytes(c)).todos());
    EXPECT_EQ(a.q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Ticket Q-2024-05");
    // Salts and file key are fresh for every build.
    EXPECT_NE(cifrado, pdf_bytes(c, std::string("clave de exportación")));
}

TEST(TicketPdf, ContrasenaLargaAbreConLaQueEscribioElUsuario) {
    // Readers cut the typed password to 127 bytes, even inside a character; the document must
    // open with exactly what the user typed.
    const std::vector<std::string> claves = {
        std::string(126, 'a') + "é",  // é straddles byte 127
        std::string(200, 'b'),        // well beyond the limit
        std::string(60, 'x') + "ñandú" + std::string(70, 'y'),
    };
    for (const auto& clave : claves) {
        const Bytes b = pdf_bytes(prueba::contenido(), clave);
        // The full password is handed over as the user typed it, and the cut is left to the
        // reader. The first key is 126 + 2 = 128 bytes, so that cut leaves half of its last
        // letter.
        EXPECT_NO_THROW(Abierto(b, clave.c_str())) << clave.size();
        // The first 100 bytes must not open the document, which shows that it was not protected
        // with a much shorter prefix than the limit allows.
        EXPECT_THROW(Abierto(b, clave.substr(0, 100).c_str()), QPDFExc);
    }
}

// The s suffix keeps the length of each literal, so the bytes after the null are really passed on;
// a string made from a plain char pointer would end at it.
TEST(TicketPdf, ContrasenaConNuloSeRechazaEnVezDeCortarse) {
    using namespace std::string_literals;
    // Cut at U+0000 the first would open with an empty password, the others with a prefix.
    for (const std::string& clave : {"\0clave de exportación"s, "clave\0 de exportación"s, "clave\0"s})
        EXPECT_THROW(pdf_bytes(prueba::contenido(), clave), tarvelinco::ErrorValor) << clave.size();
}

TEST(TicketPdf, ContenidoDeLasPaginasVaComprimido) {
    const auto c = prueba::contenido_con(200);
    const std::string clave = "clave de exportación";
    // Runs the same checks without and with a password. The cast gives both entries of the list
    // one type, which the loop needs.
    for (const char* contrasena : {static_cast<const char*>(nullptr), clave.c_str()}) {
        const Bytes b = contrasena ? pdf_bytes(c, std::string(contrasena)) : pdf_bytes(c);
        Abierto a(b, contrasena);
        auto hojas = QPDFPageDocumentHelper(a.q).getAllPages();
        ASSERT_GT(hojas.size(), 1u);
        for (auto& hoja : hojas) {
            auto flujo = hoja.getObjectHandle().getKey("/Contents");
            ASSERT_TRUE(flujo.isStream());
            EXPECT_EQ(flujo.getDict().getKey("/Filter").unparse(), "/FlateDecode");
            const auto crudo = flujo.getRawStreamData();
            const auto claro = flujo.getStreamData(qpdf_dl_generalized);
            // The filter name alone would also be there on data stored without being reduced, so
            // the compressed stream must be less than a third of the plain one.
            EXPECT_LT(crudo->getSize() * 3, claro->getSize()) << "not deflated";
            const std::string texto(reinterpret_cast<const char*>(claro->getBuffer()), claro->getSize());
            // Tj is the operator that shows text; finding it proves that the decoded stream is
            // page content.
            EXPECT_NE(texto.find(" Tj "), std::string::npos);
        }
        EXPECT_FALSE(a.q.anyWarnings());
    }
}

TEST(TicketPdf, DoscientosMovimientosSiguenEnOtrasPaginasConCabecera) {
    const auto d = prueba::leer(pdf_bytes(prueba::contenido_con(200)));
    ASSERT_GT(d.paginas.size(), 2u);
    std::vector<std::string> nombres;
    for (const auto& pagina : d.paginas) {
        EXPECT_EQ(pagina.ancho, 612);
        EXPECT_EQ(pagina.alto, 792);
        // Heights grow upwards in a PDF, so the topmost row has the largest y. Starting at −1 lets
        // a page that has no rows pass the comparison with the header.
        double tope_cuerpo = -1;
        for (const auto& t : pagina.textos) {
            if (t.texto.rfind("Persona ", 0) == 0) {
                nombres.push_back(t.texto);
                tope_cuerpo = std::max(tope_cuerpo, t.y);
                // The bottom margin of 16 mm plus 6 points is about 51.4 points above the edge of
                // the page.
                EXPECT_GE(t.y, 16 * mq::MM + 6) << "row below the bottom margin";
            }
        }
        for (const auto& cabeza : CABECERA) {
            const auto vistos = pagina.buscar(cabeza);
            // The header must appear exactly once on every page: none would leave a page without
            // titles, and two would mean it was drawn again between rows.
            ASSERT_EQ(vistos.size(), 1u) << cabeza;
            EXPECT_GT(vistos[0].y, tope_cuerpo);
            EXPECT_NEAR(vistos[0].r + vistos[0].g + vistos[0].b, 3, 1e-9) << "white header";
        }
    }
    // Together with the loop below this shows that a page break neither loses, repeats nor
    // reorders a row.
    ASSERT_EQ(nombres.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(nombres[i], "Persona " + std::to_string(i + 1));

    // The totals and the footer come after the last row, on the last page only.
    const auto& ultima = d.paginas.back();
    // Using at(0) makes the test fail when the last row is not on the last page, so the totals
    // cannot stand on a page of their own.
    const double y_ultima_fila = ultima.buscar("Persona 200").at(0).y;
    for (const char* s : {"Tomado", "Regresado", "Pendiente"}) {
        ASSERT_TRUE(ultima.tiene(s)) << s;
        // The last match is taken because a loan's row also prints Tomado as its kind, higher up
        // on the page.
        EXPECT_LT(ultima.buscar(s).back().y, y_ultima_fila);
    }
    EXPECT_FALSE(d.paginas.front().tiene("Pendiente"));
    EXPECT_EQ(d.todos().back().rfind("Generado ", 0), 0u);
}

TEST(TicketPdf, QuincenaSinMovimientos) {
    const auto d = prueba::leer(pdf_bytes(prueba::contenido()));
    const auto textos = d.todos();
    const auto desde = std::find(textos.begin(), textos.end(), "Fecha");
    ASSERT_NE(desde, textos.end());
    // Six texts are expected: the four column titles, then a dash and the message that stand in
    // for the rows.
    const std::vector<std::string> tabla(desde, desde + 6);
    EXPECT_EQ(tabla, (std::vector<std::string>{"Fecha", "¿Quién?", "Movimiento", "Monto", "\u2014",
                                               "Sin movimientos"}));
    EXPECT_EQ(desde[6], "Tomado");  // the two empty cells print nothing
}

TEST(TicketPdf, TextosDelEncabezadoYDelPie) {
    auto c = prueba::contenido({{}});
    auto d = prueba::leer(pdf_bytes(c)).todos();
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0], "Ticket Q-2024-05");
    EXPECT_EQ(d[1], "Periodo: 01/03/2024 al 15/03/2024");
    // The dates are stored as year, month and day but printed day first, and the folio's fortnight
    // is written out with both of its limits.
    EXPECT_EQ(d[d.size() - 2], "Folio Q-2024-05 \u00B7 Código de verificación: ABCD-EFGH-JK");
    EXPECT_EQ(d.back(), "Generado 16/03/2024 08:05");

    // Turns the sample into a partial without a code. Unlike the folio, a missing code is no
    // error: its label is printed with nothing after it.
    c["final"] = false;
    c.erase("codigo");
    d = prueba::leer(pdf_bytes(c)).todos();
    EXPECT_EQ(d[1], "Periodo: 01/03/2024 al 15/03/2024 (parcial)");
    EXPECT_EQ(d[d.size() - 2], "Folio Q-2024-05 \u00B7 Código de verificación:");
}

TEST(TicketPdf, FilasDeMovimientos) {
    const auto d = prueba::leer(pdf_bytes(prueba::contenido({
        {"2024-03-04T10:15", "Ana", "prestamo", -150000},
        {"2024-03-05T09:05", "Beto", "abono", 150050},
        {"2024-03-06T18:59", "Ciro", "ajuste", -2500},
        {"2024-03-07T23:59", "Dora", "traspaso", 100},
    })));
    const auto t = d.todos();
    const auto desde = std::find(t.begin(), t.end(), "Monto");
    ASSERT_NE(desde, t.end());
    // Monto is the last column title, so the rows begin right after it: four rows of four cells
    // are 16 texts, from desde + 1 up to but not including desde + 17.
    const std::vector<std::string> filas(desde + 1, desde + 17);
    // The stored kinds are translated for the page, so prestamo prints as Tomado. A kind without a
    // translation, such as traspaso, is printed as it stands instead of being refused.
    EXPECT_EQ(filas, (std::vector<std::string>{
                         "04/03 10:15",
                         "Ana",
                         "Tomado",
                         MENOS + "$1,500",
                         "05/03 09:05",
                         "Beto",
                         "Abono / pago",
                         "+$1,500.50",
                         "06/03 18:59",
                         "Ciro",
                         "Ajuste",
                         MENOS + "$25",
                         "07/03 23:59",
                         "Dora",
                         "traspaso",
                         "+$1",
                     }));
    // The amounts, the header's included, share one right edge; names start in their column.
    const auto& pagina = d.paginas[0];
    // The texts have different widths, so equal right edges mean that they are aligned by their
    // end. The 6 points are the padding inside the cell.
    for (const char* s : {"Monto", "+$1,500.50", "+$1"})
        EXPECT_NEAR(fin_de(pagina.buscar(s).at(0)), COLUMNA_MONTO_FIN - 6, 0.01) << s;
    EXPECT_NEAR(fin_de(pagina.buscar(MENOS + "$1,500").at(0)), COLUMNA_MONTO_FIN - 6, 0.01);
    EXPECT_NEAR(pagina.buscar("Ana").at(0).x, COLUMNA_NOMBRE + 6, 0.01);
    EXPECT_EQ(pagina.buscar("Ana").at(0).fuente, "/Helvetica");
    EXPECT_EQ(pagina.buscar("Ana").at(0).tamano, 10);
    EXPECT_EQ(pagina.buscar("Tomado").at(0).tamano, 9.5);
}

TEST(TicketPdf, FilasDeTotales) {
    struct Caso {
        // An empty value takes the key out of the content altogether. That must print the same as
        // an adjustment of zero, which gets no row of its own.
        std::optional<std::int64_t> ajustes;
        std::vector<std::string> esperado;
    };
    const std::vector<Caso> casos = {
        {std::nullopt, {"Tomado", "$0", "Regresado", "$0", "Pendiente", "$2,500"}},
        {0, {"Tomado", "$0", "Regresado", "$0", "Pendiente", "$2,500"}},
        {2500, {"Tomado", "$0", "Regresado", "$0", "Ajustes", "+$25", "Pendiente", "$2,500"}},
        {-2550, {"Tomado", "$0", "Regresado", "$0", "Ajustes", MENOS + "$25.50", "Pendiente", "$2,500"}},
    };
    for (const auto& k : casos) {
        auto c = prueba::contenido();
        if (k.ajustes)
            c["ajustes"] = *k.ajustes;
        else
            c.erase("ajustes");
        const auto d = prueba::leer(pdf_bytes(c));
        const auto t = d.todos();
        // This content has no movements, so the first Tomado on the page is the label of the total
        // and not the kind of a loan.
        const auto desde = std::find(t.begin(), t.end(), "Tomado");
        ASSERT_NE(desde, t.end());
        // The two texts left off at the end are the footer lines, with the folio and the time of
        // generation.
        EXPECT_EQ(std::vector<std::string>(desde, t.end() - 2), k.esperado);
        const auto monto = d.paginas[0].buscar("$2,500").at(0);
        EXPECT_EQ(monto.fuente, "/Helvetica-Bold");
        // Colours are stored in the PDF as decimals from 0 to 1, so 0xC2 becomes 194 / 255, about
        // 0.761; the tolerance allows for the rounding of those decimals.
        EXPECT_NEAR(monto.r, 0xC2 / 255.0, 0.001);
        EXPECT_NEAR(monto.g, 0x51 / 255.0, 0.001);
        EXPECT_NEAR(monto.b, 0x3D / 255.0, 0.001);
        EXPECT_EQ(d.paginas[0].buscar("Pendiente").at(0).fuente, "/Helvetica-Bold");
        EXPECT_EQ(d.paginas[0].buscar("Tomado").at(0).fuente, "/Helvetica");
        // Right-aligned against the right edge of the text area.
        EXPECT_NEAR(fin_de(monto), AREA_IZQUIERDA + AREA_ANCHO - 6, 0.01);
    }
}

TEST(TicketPdf, NombresSeImprimenLiteralmente) {
    struct Caso {
        std::string nombre, impreso;
    };
    // Markup and PDF delimiters in a name are plain text: a tag is not applied, &amp; is not
    // decoded, and parentheses and backslashes must not end the string inside the file. A
    // character that the font's encoding lacks prints as a question mark.
    const std::vector<Caso> casos = {
        {"&<>()\\\"", "&<>()\\\""},
        {"<b>Ana</b> &amp;", "<b>Ana</b> &amp;"},
        {"José  Núñez\tÁvila", "José Núñez Ávila"},  // runs of blanks print as one
        {"Li 李", "Li ?"},                           // outside WinAnsi
    };
    for (const auto& k : casos) {
        // Sets the name alone and leaves the other fields of the movement at their defaults.
        const auto d = prueba::leer(pdf_bytes(prueba::contenido({{.quien = k.nombre}})));
        EXPECT_TRUE(d.tiene(k.impreso)) << k.nombre;
    }
}

TEST(TicketPdf, NombreLargoSeParteDentroDeSuColumna) {
    const std::string con_blancos = "María Fernanda de los Ángeles Rodríguez Villanueva y Montenegro Salazar";
    // A name without blanks can be split only inside the word. A Helvetica W at size 10 is 9.44
    // points wide and the cell has about 198.4 − 12 = 186.4 points, so a line holds at most 19 and
    // the 60 letters need at least four lines.
    const std::string sin_blancos(60, 'W');
    for (const auto& nombre : {con_blancos, sin_blancos}) {
        const auto d = prueba::leer(pdf_bytes(prueba::contenido({{.quien = nombre}})));
        const auto& pagina = d.paginas[0];
        std::vector<prueba::Texto> lineas;
        std::string junto;
        // The name's lines are picked out by place, so this height marks where the table ends and
        // the totals and footer begin.
        const double totales = pagina.buscar("Regresado").at(0).y;
        for (const auto& t : pagina.textos) {
            // Keeps what starts in the 70 mm name column, above the totals and at the size of the
            // names; the size is what leaves out the column's title.
            if (t.x >= COLUMNA_NOMBRE && t.x < COLUMNA_NOMBRE + 70 * mq::MM && t.tamano == 10 &&
                t.y > totales) {
                lineas.push_back(t);
                // A line broken at a blank loses that blank, so it is put back here. The name made
                // of W has none, and its pieces are joined directly.
                junto += (junto.empty() || nombre == sin_blancos ? "" : " ") + t.texto;
            }
        }
        ASSERT_GE(lineas.size(), 2u) << nombre;
        EXPECT_EQ(junto, nombre);
        // The right padding of 6 points must stay free too, with 0.01 allowed for rounding.
        for (const auto& l : lineas) EXPECT_LE(fin_de(l), COLUMNA_NOMBRE + 70 * mq::MM - 6 + 0.01);
        // The other cells stay vertically centred on the taller row.
        const double medio = (lineas.front().y + lineas.back().y) / 2;
        // The middle between the first and last name lines is the centre of the row; a single-line
        // cell may be up to one point away from it.
        EXPECT_NEAR(pagina.buscar("04/03 10:15").at(0).y, medio, 1.0);
        EXPECT_NEAR(pagina.buscar(MENOS + "$1,500").at(0).y, medio, 1.0);
    }
}

TEST(TicketPdf, ErroresDelContenidoLleganAlLlamador) {
    auto sin_folio = prueba::contenido();
    sin_folio.erase("folio");
    // The library's own exception reaches the caller, and no half-filled receipt is returned.
    EXPECT_THROW(pdf_bytes(sin_folio), nlohmann::json::exception);
    auto sin_tomado = prueba::contenido();
    sin_tomado.erase("tomado");
    EXPECT_THROW(pdf_bytes(sin_tomado), nlohmann::json::exception);

    auto mala = prueba::contenido();
    // The month has one digit. Dates must have their full width, so this is refused instead of
    // being read as 1 March.
    mala["inicio"] = "2024-3-01";
    EXPECT_THROW(pdf_bytes(mala), tarvelinco::ErrorValor);
    // A movement's date ends at the minutes, so one with seconds is refused as well, even though
    // its beginning could be read.
    EXPECT_THROW(pdf_bytes(prueba::contenido({{.fecha = "2024-03-04T10:15:00"}})), tarvelinco::ErrorValor);
}
