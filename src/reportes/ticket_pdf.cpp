// The receipt drawn as a PDF document: layout with maqueta, objects and encryption with qpdf.

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/reglas.h"
#include "core/tiempo.h"
#include "reportes/maqueta.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::ticket {

namespace {

namespace mq = maqueta;
using json = nlohmann::json;

const std::string MENOS = "\u2212";

// The document dates are fixed so that equal receipts give equal bytes.
constexpr const char* FECHA_FIJA = "D:20000101000000Z";
constexpr const char* AUTOR = "Tarve Linco";
// The AES-256 handler uses the first 127 bytes of the UTF-8 password, and readers cut what the
// user types at exactly that byte, even inside a character; cutting earlier, at a character
// boundary, would make the typed password fail to open the file.
constexpr std::size_t CONTRASENA_MAX_BYTES = 127;

const mq::Color TINTA = mq::Color::hex("#1E2433");
const mq::Color GRIS = mq::Color::hex("#5A6275");
const mq::Color AZUL = mq::Color::hex("#4F5BD5");
const mq::Color CEBRA = mq::Color::hex("#F6F7FB");
const mq::Color RAYA = mq::Color::hex("#E7EAF1");
const mq::Color DEUDA = mq::Color::hex("#C2513D");

struct Estilos {
    mq::Estilo titulo, normal, gris, centro;
};

Estilos estilos() {
    Estilos e;
    e.titulo = {mq::Fuente::helvetica_negrita, 18, 22, mq::Alineacion::centro, 0, 6, TINTA};
    e.normal = {mq::Fuente::helvetica, 10, 12, mq::Alineacion::izquierda, 0, 0, TINTA};
    e.gris = e.normal;
    e.gris.color = GRIS;
    e.centro = e.gris;
    e.centro.alineacion = mq::Alineacion::centro;
    return e;
}

std::string dos(unsigned n) {
    char b[4];
    std::snprintf(b, sizeof b, "%02u", n % 100);
    return b;
}

// "dd/mm/YYYY" of an ISO calendar date.
std::string dia_mes_anio(const tiempo::Fecha& f) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u/%02u/%04d", static_cast<unsigned>(f.day()),
                  static_cast<unsigned>(f.month()), static_cast<int>(f.year()));
    return b;
}

std::string hora_minuto(tiempo::Momento m) {
    const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(tiempo::hora_del_dia(m)).count();
    return dos(static_cast<unsigned>(minutos / 60)) + ":" + dos(static_cast<unsigned>(minutos % 60));
}

// A movement's time is stored to the minute ("YYYY-MM-DDTHH:MM").
tiempo::Momento momento_al_minuto(const std::string& texto) {
    if (texto.size() != 16) throw ErrorValor("fecha de movimiento no válida");
    return tiempo::parsear_iso(texto + ":00");
}

std::string texto(const json& contenido, const char* clave) { return contenido.at(clave).get<std::string>(); }

std::int64_t entero(const json& contenido, const char* clave) {
    return contenido.at(clave).get<std::int64_t>();
}

std::string movimiento(const std::string& tipo) {
    if (tipo == "prestamo") return "Tomado";
    if (tipo == "abono") return "Abono / pago";
    if (tipo == "ajuste") return "Ajuste";
    return tipo;
}

template <class Parrafo>
mq::Tabla tabla_movimientos(const json& movimientos, Parrafo p) {
    mq::Tabla t;
    t.anchos = {28 * mq::MM, 70 * mq::MM, 40 * mq::MM, 34 * mq::MM};
    t.filas_encabezado = 1;
    t.posicion = mq::Alineacion::centro;
    auto fila_texto = [](std::vector<mq::Celda>& fila, std::string s) { fila.push_back({std::move(s), {}}); };
    std::vector<mq::Celda> cabeza;
    for (const char* s : {"Fecha", "¿Quién?", "Movimiento", "Monto"}) fila_texto(cabeza, s);
    t.filas.push_back(std::move(cabeza));
    if (movimientos.empty()) {
        std::vector<mq::Celda> fila;
        fila_texto(fila, "\u2014");
        fila_texto(fila, "Sin movimientos");
        fila_texto(fila, "");
        fila_texto(fila, "");
        t.filas.push_back(std::move(fila));
    }
    for (const auto& m : movimientos) {
        const auto cuando = momento_al_minuto(texto(m, "fecha"));
        const auto dia = tiempo::fecha_de(cuando);
        std::vector<mq::Celda> fila;
        fila_texto(fila, dos(static_cast<unsigned>(dia.day())) + "/" +
                             dos(static_cast<unsigned>(dia.month())) + " " + hora_minuto(cuando));
        fila.push_back({p(texto(m, "quien")), {}});
        fila_texto(fila, movimiento(texto(m, "tipo")));
        fila_texto(fila, pesos(entero(m, "caja"), true));
        t.filas.push_back(std::move(fila));
    }

    using E = mq::EstiloCelda;
    mq::estilo(t, 0, 0, -1, 0, [](E& c) { c.fondo = AZUL; });
    mq::estilo(t, 0, 0, -1, 0, [](E& c) { c.color = mq::BLANCO; });
    mq::estilo(t, 0, 0, -1, -1, [](E& c) { c.tamano = 9.5; });
    mq::estilo(t, 3, 0, 3, -1, [](E& c) { c.alineacion = mq::Alineacion::derecha; });
    mq::estilo(t, 0, 0, -1, -1, [](E& c) { c.vertical = mq::Vertical::centro; });
    for (std::size_t f = 1; f < t.filas.size(); ++f) {
        const auto color = f % 2 == 1 ? mq::BLANCO : CEBRA;
        const int i = static_cast<int>(f);
        mq::estilo(t, 0, i, -1, i, [&](E& c) { c.fondo = color; });
    }
    mq::estilo(t, 0, 0, -1, -1, [](E& c) { c.linea_abajo = mq::Linea{0.4, RAYA}; });
    mq::estilo(t, 0, 0, -1, -1, [](E& c) { c.relleno_arriba = 5; });
    mq::estilo(t, 0, 0, -1, -1, [](E& c) { c.relleno_abajo = 5; });
    return t;
}

mq::Tabla tabla_totales(const json& contenido) {
    std::vector<std::vector<std::string>> filas = {
        {"Tomado", pesos(entero(contenido, "tomado"))},
        {"Regresado", pesos(entero(contenido, "regresado"))},
    };
    const auto ajustes = contenido.find("ajustes");
    if (ajustes != contenido.end() && !ajustes->is_null()) {
        const auto valor = ajustes->get<std::int64_t>();
        if (valor != 0) filas.push_back({"Ajustes", pesos(valor, true)});
    }
    filas.push_back({"Pendiente", pesos(entero(contenido, "pendiente"))});

    mq::Tabla t = mq::tabla({40 * mq::MM, 40 * mq::MM}, filas);
    t.posicion = mq::Alineacion::derecha;
    using E = mq::EstiloCelda;
    mq::estilo(t, 0, 0, -1, -1, [](E& c) { c.tamano = 11; });
    mq::estilo(t, 1, 0, 1, -1, [](E& c) { c.alineacion = mq::Alineacion::derecha; });
    mq::estilo(t, 0, -1, -1, -1, [](E& c) { c.fuente = mq::Fuente::helvetica_negrita; });
    mq::estilo(t, 1, -1, 1, -1, [](E& c) { c.color = DEUDA; });
    mq::estilo(t, 0, -1, -1, -1, [](E& c) { c.linea_arriba = mq::Linea{0.8, TINTA}; });
    return t;
}

std::vector<mq::Bloque> recibo(const json& contenido) {
    const Estilos e = estilos();
    // Every paragraph is made here; its text is shown literally, never read as markup.
    auto p = [&](std::string t, const mq::Estilo* estilo = nullptr) {
        return mq::Parrafo{std::move(t), estilo ? *estilo : e.normal};
    };
    const std::string folio = texto(contenido, "folio");
    std::string periodo = "Periodo: " + dia_mes_anio(tiempo::parsear_iso_fecha(texto(contenido, "inicio"))) +
                          " al " + dia_mes_anio(tiempo::parsear_iso_fecha(texto(contenido, "fin")));
    if (!contenido.at("final").get<bool>()) periodo += " (parcial)";
    std::string codigo;
    const auto c = contenido.find("codigo");
    if (c != contenido.end() && !c->is_null()) codigo = c->get<std::string>();
    const auto generado = tiempo::parsear_iso(texto(contenido, "generado"));

    // Each block is built in its place (emplace_back): a temporary variant moved into the vector
    // makes GCC 12 see the variant's other alternatives as read uninitialized in the optimised
    // build, a false positive of -Wmaybe-uninitialized.
    std::vector<mq::Bloque> bloques;
    bloques.emplace_back(p("Ticket " + folio, &e.titulo));
    bloques.emplace_back(p(periodo, &e.gris));
    bloques.emplace_back(mq::Espacio{6 * mq::MM});
    bloques.emplace_back(tabla_movimientos(contenido.at("movimientos"), p));
    bloques.emplace_back(mq::Espacio{6 * mq::MM});
    bloques.emplace_back(tabla_totales(contenido));
    bloques.emplace_back(mq::Espacio{10 * mq::MM});
    bloques.emplace_back(p("Folio " + folio + " \u00B7 Código de verificación: " + codigo, &e.centro));
    bloques.emplace_back(
        p("Generado " + dia_mes_anio(tiempo::fecha_de(generado)) + " " + hora_minuto(generado), &e.centro));
    return bloques;
}

QPDFObjectHandle fuente(QPDF& pdf, const char* nombre, bool winansi) {
    auto d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    d.replaceKey("/BaseFont", QPDFObjectHandle::newName(nombre));
    if (winansi) d.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    return pdf.makeIndirectObject(d);
}

// The first `maximo` bytes, or all of them.
std::string recortar(const std::string& s, std::size_t maximo) {
    return s.substr(0, std::min(s.size(), maximo));
}

// Deflates the page contents with one zlib state for the whole document, reset between pages:
// a fresh state for every page cost more than the layout itself. The state is kept small (4 KB
// window): zlib's default 256 KB grows and shrinks the heap on every document, which cost as
// much as laying out a one-page receipt, while a page's rows repeat within a few hundred bytes,
// so a larger window gains almost nothing.
class Compresor {
public:
    Compresor() {
        if (deflateInit2(&_z, NIVEL, Z_DEFLATED, VENTANA, MEMORIA, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("zlib: deflateInit");
    }
    ~Compresor() { deflateEnd(&_z); }
    Compresor(const Compresor&) = delete;
    Compresor& operator=(const Compresor&) = delete;

    std::string comprimir(const std::string& datos) {
        if (deflateReset(&_z) != Z_OK) throw std::runtime_error("zlib: deflateReset");
        std::string salida(deflateBound(&_z, static_cast<uLong>(datos.size())), '\0');
        _z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
        _z.avail_in = static_cast<uInt>(datos.size());
        _z.next_out = reinterpret_cast<Bytef*>(salida.data());
        _z.avail_out = static_cast<uInt>(salida.size());
        // The bound guarantees that one call with Z_FINISH ends the stream.
        if (deflate(&_z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib: deflate");
        salida.resize(_z.total_out);
        return salida;
    }

private:
    static constexpr int NIVEL = Z_BEST_SPEED;
    static constexpr int VENTANA = 12;  // log2 of the window size
    static constexpr int MEMORIA = 5;   // zlib's memLevel: a 4 K-entry hash table
    z_stream _z{};
};

}  // namespace

std::string pesos(std::int64_t c, bool signo) {
    if (c >= 0) {
        // Appended, not `"+" + …`: GCC 12 at -O2 warns a false -Wrestrict on that operator+.
        std::string s = signo ? "+" : "";
        return s.append(reglas::formato_pesos(c));
    }
    if (c != std::numeric_limits<std::int64_t>::min()) return MENOS + reglas::formato_pesos(-c);
    // The one magnitude that has no positive int64: drop the hyphen of "$-…" instead.
    std::string s = reglas::formato_pesos(c);
    return MENOS + "$" + s.substr(s.find_first_of("0123456789"));
}

Bytes pdf_bytes(const json& contenido, const std::optional<std::string>& contrasena) {
    // The handler takes the password as C text: one holding U+0000 would be cut there, down to
    // an empty password when it starts with one. It is refused instead.
    if (contrasena && contrasena->find('\0') != std::string::npos) throw ErrorValor("contrasena");
    const auto bloques = recibo(contenido);
    mq::Pagina pagina;
    pagina.margen_izquierdo = pagina.margen_derecho = 18 * mq::MM;
    pagina.margen_superior = pagina.margen_inferior = 16 * mq::MM;
    pagina.relleno = 6;
    const auto flujos = mq::componer(pagina, bloques);

    QPDF pdf;
    pdf.emptyPDF();
    auto fuentes = QPDFObjectHandle::newDictionary();
    fuentes.replaceKey(mq::RECURSO_HELVETICA, fuente(pdf, "/Helvetica", true));
    fuentes.replaceKey(mq::RECURSO_HELVETICA_NEGRITA, fuente(pdf, "/Helvetica-Bold", true));
    fuentes.replaceKey(mq::RECURSO_SIMBOLO, fuente(pdf, "/Symbol", false));
    auto recursos = QPDFObjectHandle::newDictionary();
    recursos.replaceKey("/Font", fuentes);
    recursos.replaceKey("/ProcSet", QPDFObjectHandle::parse("[/PDF /Text]"));
    recursos = pdf.makeIndirectObject(recursos);

    QPDFPageDocumentHelper paginas(pdf);
    Compresor compresor;
    const auto flate = QPDFObjectHandle::newName("/FlateDecode");
    for (const auto& flujo : flujos) {
        auto hoja = QPDFObjectHandle::newDictionary();
        hoja.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        hoja.replaceKey("/MediaBox", QPDFObjectHandle::newArray(
                                         QPDFObjectHandle::Rectangle(0, 0, pagina.ancho, pagina.alto)));
        hoja.replaceKey("/Resources", recursos);
        auto contenido_pagina = QPDFObjectHandle::newStream(&pdf);
        contenido_pagina.replaceStreamData(compresor.comprimir(flujo), flate, QPDFObjectHandle::newNull());
        hoja.replaceKey("/Contents", contenido_pagina);
        paginas.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(hoja)), false);
    }

    auto info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Ticket " + texto(contenido, "folio")));
    info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(AUTOR));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(FECHA_FIJA));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(FECHA_FIJA));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

    QPDFWriter escritor(pdf);
    escritor.setOutputMemory();
    // The page streams arrive deflated already; the writer copies them as they are instead of
    // decoding and compressing them again.
    escritor.setCompressStreams(false);
    escritor.setDecodeLevel(qpdf_dl_none);
    if (contrasena && !contrasena->empty()) {
        // AES-256 (revision 6). Printing allowed; modifying, copying and annotating denied;
        // the remaining permission bits stay set (P = -60). The owner password is the same.
        std::string clave = recortar(*contrasena, CONTRASENA_MAX_BYTES);
        cifrado::Borrado borrar_clave{clave};
        escritor.setR6EncryptionParameters(clave.c_str(), clave.c_str(),
                                           /*allow_accessibility=*/true,
                                           /*allow_extract=*/false,
                                           /*allow_assemble=*/true,
                                           /*allow_annotate_and_form=*/false,
                                           /*allow_form_filling=*/true,
                                           /*allow_modify_other=*/false, qpdf_r3p_full,
                                           /*encrypt_metadata_aes=*/true);
    } else {
        // The file identifier is a digest of the document, so no clock reaches the bytes.
        escritor.setDeterministicID(true);
    }
    escritor.write();
    const auto buffer = escritor.getBufferSharedPointer();
    const auto* datos = buffer->getBuffer();
    return Bytes(datos, datos + buffer->getSize());
}

}  // namespace tarvelinco::ticket
