/*
 * Reads a PDF held in memory back into page sizes and text runs, so a test can check a string
 * together with its position, size, font and colour. For each page, leer maps the font resource
 * names to their base fonts and feeds the content stream to a Lector, which turns each BT to ET
 * block into one Texto. The searches compare whole runs, so a string split over two blocks is not
 * found.
 */
#include "reportes/pdf_leido.h"

#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace prueba {

namespace {

// WinAnsi bytes back to UTF-8, enough for the receipt's own texts and the tests' names.
std::string utf8_de_winansi(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // Most bytes already equal their code point; of 0x80 to 0x9F only the two dashes are
        // mapped, the rest read as "?".
        char32_t cp = c;
        if (c == 0x97)
            cp = 0x2014;
        else if (c == 0x96)
            cp = 0x2013;
        else if (c >= 0x80 && c < 0xA0)
            cp = '?';
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // 0x2014 gives E2 80 94.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

class Lector : public QPDFObjectHandle::ParserCallbacks {
public:
    Lector(std::map<std::string, std::string> fuentes) : _fuentes(std::move(fuentes)) {}

    void handleObject(QPDFObjectHandle o, size_t, size_t) override {
        // In a content stream the operands come before their operator, so they are kept until it
        // arrives.
        if (!o.isOperator()) {
            _operandos.push_back(o);
            return;
        }
        const std::string op = o.getOperatorValue();
        // The fill colour outlives a text block: it is kept apart and copied in at each BT.
        if (op == "rg" && _operandos.size() == 3) {
            _r = _operandos[0].getNumericValue();
            _g = _operandos[1].getNumericValue();
            _b = _operandos[2].getNumericValue();
        } else if (op == "BT") {
            _actual = Texto{};
            _actual.r = _r, _actual.g = _g, _actual.b = _b;
        } else if (op == "Tf" && _operandos.size() == 2) {
            _fuente = _fuentes[_operandos[0].getName()];
            // A run that changes font reports the first one, but the size of the last Tf.
            if (_actual.fuente.empty()) _actual.fuente = _fuente;
            _actual.tamano = _operandos[1].getNumericValue();
        } else if (op == "Td" && _operandos.size() == 2) {
            _actual.x = _operandos[0].getNumericValue();
            _actual.y = _operandos[1].getNumericValue();
        } else if (op == "Tj" && _operandos.size() == 1) {
            const std::string s = _operandos[0].getStringValue();
            // Decoding follows the current font, so a Symbol minus and the digits after it join in
            // one run.
            if (_fuente == "/Symbol") {
                for (char c : s) _actual.texto += c == '-' ? "\u2212" : "?";
            } else {
                _actual.texto += utf8_de_winansi(s);
            }
        } else if (op == "ET") {
            textos.push_back(_actual);
        }
        // Also for operators not handled here, or their operands would spoil the count checked for
        // the next one.
        _operandos.clear();
    }
    void handleEOF() override {}

    std::vector<Texto> textos;

private:
    std::map<std::string, std::string> _fuentes;
    std::vector<QPDFObjectHandle> _operandos;
    Texto _actual;
    std::string _fuente;
    double _r = 0, _g = 0, _b = 0;
};

}  // namespace

std::vector<Texto> Pagina::buscar(const std::string& s) const {
    std::vector<Texto> r;
    for (const auto& t : textos)
        if (t.texto == s) r.push_back(t);
    return r;
}

std::vector<std::string> Documento::todos() const {
    std::vector<std::string> r;
    for (const auto& p : paginas)
        for (const auto& t : p.textos) r.push_back(t.texto);
    return r;
}

bool Documento::tiene(const std::string& s) const {
    for (const auto& p : paginas)
        if (p.tiene(s)) return true;
    return false;
}

Documento leer(const tarvelinco::Bytes& pdf, const char* contrasena) {
    QPDF q;
    // qpdf reads from this buffer without copying it, so pdf must outlive q.
    q.processMemoryFile("recibo", reinterpret_cast<const char*>(pdf.data()), pdf.size(), contrasena);
    Documento d;
    for (auto& hoja : QPDFPageDocumentHelper(q).getAllPages()) {
        std::map<std::string, std::string> fuentes;
        auto dict = hoja.getObjectHandle().getKey("/Resources").getKey("/Font");
        // qpdf names keep their leading slash, hence the comparison with "/Symbol".
        for (const auto& clave : dict.getKeys())
            fuentes[clave] = dict.getKey(clave).getKey("/BaseFont").getName();
        Lector lector(fuentes);
        hoja.parseContents(&lector);
        auto caja = hoja.getObjectHandle().getKey("/MediaBox").getArrayAsRectangle();
        d.paginas.push_back({caja.urx - caja.llx, caja.ury - caja.lly, lector.textos});
    }
    return d;
}

}  // namespace prueba
