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
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

class Lector : public QPDFObjectHandle::ParserCallbacks {
public:
    Lector(std::map<std::string, std::string> fuentes) : fuentes_(std::move(fuentes)) {}

    void handleObject(QPDFObjectHandle o, size_t, size_t) override {
        if (!o.isOperator()) {
            operandos_.push_back(o);
            return;
        }
        const std::string op = o.getOperatorValue();
        if (op == "rg" && operandos_.size() == 3) {
            r_ = operandos_[0].getNumericValue();
            g_ = operandos_[1].getNumericValue();
            b_ = operandos_[2].getNumericValue();
        } else if (op == "BT") {
            actual_ = Texto{};
            actual_.r = r_, actual_.g = g_, actual_.b = b_;
        } else if (op == "Tf" && operandos_.size() == 2) {
            fuente_ = fuentes_[operandos_[0].getName()];
            if (actual_.fuente.empty()) actual_.fuente = fuente_;
            actual_.tamano = operandos_[1].getNumericValue();
        } else if (op == "Td" && operandos_.size() == 2) {
            actual_.x = operandos_[0].getNumericValue();
            actual_.y = operandos_[1].getNumericValue();
        } else if (op == "Tj" && operandos_.size() == 1) {
            const std::string s = operandos_[0].getStringValue();
            if (fuente_ == "/Symbol") {
                for (char c : s) actual_.texto += c == '-' ? "\u2212" : "?";
            } else {
                actual_.texto += utf8_de_winansi(s);
            }
        } else if (op == "ET") {
            textos.push_back(actual_);
        }
        operandos_.clear();
    }
    void handleEOF() override {}

    std::vector<Texto> textos;

private:
    std::map<std::string, std::string> fuentes_;
    std::vector<QPDFObjectHandle> operandos_;
    Texto actual_;
    std::string fuente_;
    double r_ = 0, g_ = 0, b_ = 0;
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
    q.processMemoryFile("recibo", reinterpret_cast<const char*>(pdf.data()), pdf.size(), contrasena);
    Documento d;
    for (auto& hoja : QPDFPageDocumentHelper(q).getAllPages()) {
        std::map<std::string, std::string> fuentes;
        auto dict = hoja.getObjectHandle().getKey("/Resources").getKey("/Font");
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
