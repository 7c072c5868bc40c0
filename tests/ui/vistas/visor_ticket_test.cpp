/*
 * Exercises the ticket viewer window of a Qt program: opening a sealed ticket, showing its PDF
 * pages, printing them and letting go of the document on close. A test usually seals a ticket,
 * opens a viewer on its folio, queues the answers to the coming modal windows in a Guion, and then
 * calls imprimir or exec, which block until those answers are given. The print dialog is swapped
 * through a Dialogos value, so pages go to a PDF file or to a paint engine that records the
 * cursor. Results are read from the message shown, the widgets' state and the "ticket impreso"
 * audit lines.
 */
#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPaintEngine>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "core/errores.h"
#include "seguridad/cifrado.h"
#include "ui/modal.h"
#include "ui/vistas/visor_ticket.h"
#include "ui/vistas/visor_ticket_prueba.h"

namespace tarvelinco::visor_ticket {
namespace {

using prueba::Guion;
using prueba::hijo;
using prueba::pulsar;

// GoogleTest builds a fresh fixture for each test, so the counter starts at zero every time. The
// seam made by a_archivo captures this fixture's address, so it must not be used after the test
// ends.
class Visor : public prueba::FixtureVisor {
protected:
    // A dialog seam that sends the pages to a PDF file of the test instead of a printer.
    Dialogos a_archivo(const QString& ruta, std::function<void(QPrinter&)> ademas = {}) {
        Dialogos d;
        // The path and the extra step are captured by value because the lambda runs later, from
        // imprimir, when the arguments of a_archivo are gone.
        d.imprimir = [this, ruta, ademas](QPrinter& p, QWidget*) {
            ++dialogos_impresion;
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(ruta);
            p.setResolution(150);  // enough to count pages, and quick
            // Runs last so that a test can override the settings above, as the one-pixel case does
            // with the resolution, or read what the viewer had already set, such as the job name.
            if (ademas) ademas(p);
            return Eleccion::aceptada;
        };
        return d;
    }
    // The file lands beside the ticket folder, not in it, so printed output never mixes with the
    // stored tickets.
    QString salida(const char* nombre) {
        return QString::fromStdString((carpeta_tickets.parent_path() / nombre).string());
    }
    // Counts the audit lines written so far, one per completed print and not per page. The count
    // only grows within a test, so a test that prints in a loop compares it with an earlier
    // reading.
    std::size_t impresos() { return eventos("ticket impreso").size(); }
    int dialogos_impresion = 0;
};

// A printer that draws nothing and notes, at each page drawn, which cursor the program shows:
// put into the printer by the dialog seam, it watches the printing from inside. A Letter page
// at 72 dpi, all of it printable.
class ImpresoraQueMira : public QPrintEngine, public QPaintEngine {
public:
    // With every feature declared, QPainter hands an image straight to drawImage instead of
    // emulating the scaling with a textured fill, which this engine would not record.
    ImpresoraQueMira() : QPaintEngine(QPaintEngine::AllFeatures) {}
    // Whether newPage fails, as a printer that runs out of paper.
    bool sin_papel = false;
    std::vector<Qt::CursorShape> cursores;  // one per page drawn; ArrowCursor when none is set

    // Puts this engine into `p`: QPrinter keeps its setter for its subclasses.
    void instalar(QPrinter& p) {
        // setEngines is protected in QPrinter. The using-declaration makes its name public here,
        // yet the member pointer still has QPrinter's type, so it applies to a plain QPrinter
        // without a cast. QPrinter does not own engines set this way: this object must outlive the
        // painting done through `p`.
        struct Acceso : QPrinter {
            using QPrinter::setEngines;
        };
        (p.*&Acceso::setEngines)(this, this);
    }

    // QPaintEngine
    bool begin(QPaintDevice*) override {
        // From here until end(), printerState reports Active.
        _activa = true;
        return true;
    }
    bool end() override {
        _activa = false;
        return true;
    }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // Pages reach the engine as images, so one call stands for one page and the length of cursores
    // is the number of pages drawn.
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        const QCursor* c = QApplication::overrideCursor();
        cursores.push_back(c ? c->shape() : Qt::ArrowCursor);
    }
    QPaintEngine::Type type() const override { return QPaintEngine::User; }

    // QPrintEngine
    void setProperty(PrintEnginePropertyKey, const QVariant&) override {}
    QVariant property(PrintEnginePropertyKey clave) const override {
        switch (clave) {
            case PPK_QPageLayout: return QVariant::fromValue(pagina());
            case PPK_Resolution: return PUNTOS;
            case PPK_OutputFileName: return QString();
            default: return {};
        }
    }
    // A painter asks for a new page only between pages. The first page is therefore already drawn
    // when this fails, and one cursor has been noted.
    bool newPage() override { return !sin_papel; }
    bool abort() override { return true; }
    int metric(QPaintDevice::PaintDeviceMetric m) const override {
        // With no margins the paint area is the whole sheet: 8.5 x 11 inches at 72 dpi gives 612 x
        // 792 pixels. The millimetre sizes below are the same sheet, rounded.
        const QRect area = pagina().paintRectPixels(PUNTOS);
        switch (m) {
            case QPaintDevice::PdmWidth: return area.width();
            case QPaintDevice::PdmHeight: return area.height();
            case QPaintDevice::PdmWidthMM: return 216;
            case QPaintDevice::PdmHeightMM: return 279;
            case QPaintDevice::PdmDevicePixelRatio: return 1;
            case QPaintDevice::PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
            case QPaintDevice::PdmDepth: return 32;
            case QPaintDevice::PdmNumColors: return INT_MAX;
            default: return PUNTOS;  // the four resolutions
        }
    }
    QPrinter::PrinterState printerState() const override {
        return _activa ? QPrinter::Active : QPrinter::Idle;
    }

private:
    static constexpr int PUNTOS = 72;
    static QPageLayout pagina() {
        return QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    }
    bool _activa = false;
};

// The pages are drawn under the busy cursor, and the program's own cursor is back for the print
// dialog before and for what follows: the next window, or the message of a failed print.
TEST_F(Visor, ImprimirMuestraElCursorDeEsperaMientrasDibuja) {
    // Sixty is enough to make a ticket of three pages, which the page count below confirms before
    // the cursors are compared.
    const std::string folio = sellar(60);
    for (const bool sin_papel : {false, true}) {
        SCOPED_TRACE(sin_papel);
        ImpresoraQueMira impresora;
        impresora.sin_papel = sin_papel;
        const QCursor* en_el_dialogo = nullptr;
        Dialogos d;
        d.imprimir = [&](QPrinter& p, QWidget*) {
            en_el_dialogo = QApplication::overrideCursor();
            impresora.instalar(p);
            return Eleccion::aceptada;
        };
        auto v = abrir(folio, d);
        ASSERT_EQ(hijo<QPdfDocument>(*v, "doc")->pageCount(), 3);
        // Both rounds share one fixture and one audit log, so the second round must not count the
        // print of the first.
        const std::size_t antes = impresos();
        // The answer has to be queued before imprimir, since the message box blocks inside that
        // call. On the good round nothing is queued and the script counts as finished at once.
        Guion g;
        const QCursor* en_el_aviso = nullptr;
        QString visto;
        if (sin_papel)
            g.entendido([&](QMessageBox* m) {
                en_el_aviso = QApplication::overrideCursor();
                visto = prueba::texto_caja(m);
            });
        v->imprimir();
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(en_el_dialogo, nullptr);
        // Parentheses matter: this is a count and a value, so three WaitCursor entries on the good
        // round and one when the paper runs out after the first page.
        const std::vector<Qt::CursorShape> esperados(sin_papel ? 1 : 3, Qt::WaitCursor);
        EXPECT_EQ(impresora.cursores, esperados);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "put back once the pages are drawn";
        EXPECT_EQ(en_el_aviso, nullptr);
        EXPECT_EQ(visto, sin_papel ? "No se pudo imprimir" : "");
        EXPECT_EQ(impresos() - antes, sin_papel ? 0u : 1u);
    }
}

// The smaller of the two scales wins. For 612 x 792 on 4800 x 6000 they are 7.84 and 7.58, so the
// height fills and the width is 612 x 7.58, about 4636. On 4900 x 6400 they are 8.01 and 8.08, so
// the width fills and the height is 6341.
TEST(AjustarPagina, LaPaginaLlenaElAnchoOElAltoSinDeformarse) {
    const struct {
        QSizeF pagina;
        QSize area;
        QSize imagen;
    } casos[] = {
        {{612, 792}, {4800, 6000}, {4636, 6000}},  // the height is reached first
        {{612, 792}, {4900, 6400}, {4900, 6341}},  // the width is reached first
        {{792, 612}, {4800, 6000}, {4800, 3709}},  // a landscape page
        {{612, 792}, {612, 792}, {612, 792}},      // one point per pixel
        {{612, 792}, {0, 0}, {0, 0}},              // nothing to paint on
        {{0, 0}, {4800, 6000}, {0, 0}},            // a page without size
    };
    for (const auto& c : casos) EXPECT_EQ(ajustar_pagina(c.pagina, c.area), c.imagen) << c.pagina.width();
}

TEST_F(Visor, TituloDocumentoListoYBotones) {
    // The clock is set before generating, because the expected folio Q-2025-07 is the one produced
    // for this date.
    hora = tiempo::momento(2025, 4, 3, 12, 0, 0);
    ASSERT_EQ(tickets().generar_actual().at("folio"), "Q-2025-07");
    auto v = abrir("Q-2025-07");
    EXPECT_EQ(v->windowTitle(), "Ticket Q-2025-07");
    // A page's width, on the test program's desktop screen where it fits; never taller than
    // the screen (the small screens are the screen runs', pantalla_ventanas_test.cpp).
    const QSize zona = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_EQ(v->size(), QSize(760, 860));
    EXPECT_LE(v->height(), zona.height()) << "its buttons stay on the screen";
    EXPECT_EQ(v->minimumSize(), QSize(0, 0));
    EXPECT_EQ(v->layout()->contentsMargins(), QMargins(16, 14, 16, 14));
    EXPECT_EQ(VisorTicketPrueba::contenido(*v).at("folio"), "Q-2025-07");
    EXPECT_EQ(hijo<QPdfDocument>(*v, "doc")->status(), QPdfDocument::Status::Ready);
    EXPECT_EQ(hijo<QPdfDocument>(*v, "doc")->pageCount(), 1);
    auto* vista = v->findChild<QPdfView*>();
    ASSERT_NE(vista, nullptr);
    EXPECT_EQ(vista->document(), hijo<QPdfDocument>(*v, "doc"));
    EXPECT_EQ(vista->zoomMode(), QPdfView::ZoomMode::FitToWidth);
    EXPECT_EQ(vista->pageMode(), QPdfView::PageMode::MultiPage);
    // The buttons get their final positions when the layout runs on show; sorting by x before that
    // would not give the visible order.
    v->show();
    auto lista = v->findChildren<QPushButton*>();
    std::sort(lista.begin(), lista.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    QStringList botones;  // left to right; "*" marks a button Enter could press
    for (auto* b : lista)
        botones << b->text() + (b->isDefault() || b->autoDefault() ? "*" : "") + "/" +
                       b->property("tipo").toString();
    // No entry carries "*". Push buttons inside a dialog are auto-default unless told otherwise,
    // so this holds the viewer to switching that off for all three, and a stray Enter does not
    // print.
    EXPECT_EQ(botones, (QStringList{"Cancelar/", "Exportar PDF/", "Imprimir/principal"}));
}

TEST_F(Visor, ReciboDeTresPaginasSeMuestraEntero) {
    auto v = abrir(sellar(60));
    EXPECT_EQ(v->windowTitle(), "Ticket Q-2025-07");
    EXPECT_EQ(hijo<QPdfDocument>(*v, "doc")->status(), QPdfDocument::Status::Ready);
    EXPECT_EQ(hijo<QPdfDocument>(*v, "doc")->pageCount(), 3);
}

TEST_F(Visor, ReciboQueNoSePuedeLeerNoAbreVisor) {
    sellar(3);
    Bytes alterado = archivos::leer(ticket::TicketsPrueba::ruta(tickets(), "Q-2025-07"));
    // Flips a single bit in the middle of the copy in memory; the stored file of Q-2025-07 stays
    // as it was.
    alterado[alterado.size() / 2] ^= 1;
    archivos::escribir_atomico(ticket::TicketsPrueba::ruta(tickets(), "Q-2024-01"),
                               alterado);  // sealed under another folio
    // A constructor that throws must leave no half-built window behind, so the number of top-level
    // widgets is compared before and after the three attempts.
    const auto antes = QApplication::topLevelWidgets().size();
    EXPECT_THROW(VisorTicket(nullptr, tickets(), "Q-2025-08"), std::system_error);  // not stored
    EXPECT_THROW(VisorTicket(nullptr, tickets(), "Q-2024-01"), cifrado::ErrorCifrado);
    // A malformed folio is reported as a bad value, not as the missing file that the first attempt
    // reports.
    EXPECT_THROW(VisorTicket(nullptr, tickets(), "Q-25-7"), ErrorValor);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), antes);
}

TEST(DocumentoListo, SoloUnDocumentoCargadoConPaginas) {
    QPdfDocument nada;
    EXPECT_FALSE(documento_listo(nada));
    // Starts like a PDF but has no body, so the load has to fail on content and not on the header.
    // QBuffer reads this array in place, which is why the array, the buffer and the document are
    // declared in that order and destroyed in reverse.
    QByteArray basura("%PDF-1.7 no es un pdf");
    QBuffer b(&basura);
    b.open(QIODevice::ReadOnly);
    QPdfDocument roto;
    {
        prueba::FugaDeQt qtpdf;
        roto.load(&b);
    }
    EXPECT_FALSE(documento_listo(roto));
}

TEST_F(Visor, ImprimeCadaPaginaUnaVezPorPasada) {
    const QString ruta = salida("impreso.pdf");
    auto v = abrir(sellar(60), a_archivo(ruta));
    ASSERT_EQ(hijo<QPdfDocument>(*v, "doc")->pageCount(), 3);
    v->imprimir();
    {
        // The block ends this reader before the second print writes to the same path.
        prueba::PdfLeido impreso(ruta);
        EXPECT_EQ(impreso.doc.pageCount(), 3);
    }
    EXPECT_EQ(impresos(), 1u);
    // The same window can print again, and a three-page print adds one audit line, not three.
    v->imprimir();
    EXPECT_EQ(impresos(), 2u);
    EXPECT_EQ(eventos("ticket impreso").back(), "ticket impreso folio=Q-2025-07");
}

// The print queue and a PDF printer name the job as the exported file is named.
TEST_F(Visor, ElTrabajoDeImpresionLlevaElNombreDelTicket) {
    // Filled from inside the dialog seam, so the test also requires the job name to be set before
    // the dialog opens, where the user could already see it.
    QString nombre;
    auto v = abrir(sellar(3, "Q-2025-09"),
                   a_archivo(salida("impreso.pdf"), [&nombre](QPrinter& p) { nombre = p.docName(); }));
    v->imprimir();
    EXPECT_EQ(nombre, "Ticket Q-2025-09");
    EXPECT_EQ(impresos(), 1u);
}

TEST_F(Visor, DialogoCanceladoNoImprimeNiAudita) {
    const std::string folio = sellar(3);
    Dialogos d;
    d.imprimir = [](QPrinter&, QWidget*) { return Eleccion::cancelada; };
    auto v = abrir(folio, d);
    Guion g;
    // A trap rather than an answer: if a window does appear, the test fails and the window is
    // closed, so that imprimir returns instead of waiting forever.
    g.luego([](QWidget* w) {
        ADD_FAILURE() << "no message expected";
        w->close();
    });
    v->imprimir();
    EXPECT_EQ(g.hechos(), 0);
    // The trap was never sprung, so the pending step is withdrawn before the test ends.
    g.descartar();
    EXPECT_EQ(impresos(), 0u);
}

TEST_F(Visor, ImpresoraRechazadaOPaginaImposibleDicenNoSePudoImprimir) {
    const std::string folio = sellar(3);
    const struct {
        const char* caso;
        Dialogos dialogos;
    } casos[] = {
        {"rechazada", Dialogos{.imprimir = [](QPrinter&, QWidget*) { return Eleccion::rechazada; }}},
        // A page area under one pixel: no page image can be made.
        {"imagen nula", a_archivo(salida("diminuto.pdf"),
                                  [](QPrinter& p) {
                                      // These settings replace the 150 dpi given by a_archivo. Ten
                                      // points at 1 dpi are 10/72, about 0.14 of a pixel, so the
                                      // page area rounds to zero pixels.
                                      p.setResolution(1);
                                      p.setPageSize(QPageSize(QSizeF(10, 10), QPageSize::Point));
                                      p.setPageMargins(QMarginsF(0, 0, 0, 0));
                                  })},
    };
    for (const auto& c : casos) {
        auto v = abrir(folio, c.dialogos);
        Guion g;
        QString visto;
        g.entendido(visto);
        v->imprimir();
        EXPECT_TRUE(g.terminado()) << c.caso;
        EXPECT_EQ(visto, "No se pudo imprimir") << c.caso;
    }
    // Neither failure may leave an audit line, whether the printer was refused or the drawing
    // could not start.
    EXPECT_EQ(impresos(), 0u);
}

TEST(ImpresoraAdmitida, SoloUnaImpresoraDelSistemaQueNoEscribeArchivo) {
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName("/tmp/no-se-escribe.pdf");
    EXPECT_FALSE(impresora_admitida(pdf));
    QPrinter a_archivo(QPrinter::HighResolution);
    a_archivo.setOutputFormat(QPrinter::NativeFormat);
    // The name avoids the .pdf suffix, which would make QPrinter switch to PDF output by itself
    // and repeat the case above. Nothing is painted, so neither file is created.
    a_archivo.setOutputFileName("/tmp/no-se-escribe.prn");
    EXPECT_FALSE(impresora_admitida(a_archivo));
}

TEST_F(Visor, SinSistemaDeImpresionLaImpresoraNativaSeRechaza) {
    {
        QPrinter p(QPrinter::HighResolution);
        p.setOutputFormat(QPrinter::NativeFormat);
        // With a real printer present, accepting the dialog below would send a page to it, so the
        // test steps aside.
        if (impresora_admitida(p)) GTEST_SKIP() << "a real printer is installed here";
    }
    const std::string folio = sellar(3);
    auto v = abrir(folio);  // the real print dialog
    Guion g;
    // Starts as true so that the later check fails if the dialog step never ran.
    bool a_archivo = true;
    QString visto;
    // Steps are queued in the order the windows appear: first the print dialog, which is accepted,
    // then the message that the refused printer brings up.
    g.luego<QPrintDialog>([&](QPrintDialog* d) {
        a_archivo = d->testOption(QAbstractPrintDialog::PrintToFile);
        d->accept();
    });
    g.entendido(visto);
    v->imprimir();
    EXPECT_TRUE(g.terminado());
    EXPECT_FALSE(a_archivo);
    EXPECT_EQ(visto, "No se pudo imprimir");
    EXPECT_EQ(impresos(), 0u);
}

TEST_F(Visor, SueltaVistaDocumentoYBufferEnEseOrdenAlSalir) {
    const std::string folio = sellar(3);
    const struct {
        const char* salida;
        std::function<void(QWidget*)> paso;
    } casos[] = {
        {"Cancelar", [](QWidget* w) { pulsar(w, "Cancelar"); }},
        {"Esc", [](QWidget* w) { prueba::tecla(w, Qt::Key_Escape); }},
        {"cerrar", [](QWidget* w) { prueba::cerrar(w); }},
    };
    for (const auto& c : casos) {
        auto v = abrir(folio);
        auto* vista = v->findChild<QPdfView*>();
        auto* buffer = v->findChild<QBuffer*>();
        // Both start false and are set only by the signal below, so a document that never unloads
        // also fails the test.
        bool vista_suelta = false, buffer_abierto = false;
        // Unloading is the one moment at which the order can be seen. By then the view must have
        // dropped the document, and the buffer must still be open because the document reads from
        // it.
        QObject::connect(hijo<QPdfDocument>(*v, "doc"), &QPdfDocument::statusChanged,
                         [&](QPdfDocument::Status s) {
                             if (s != QPdfDocument::Status::Unloading) return;
                             vista_suelta = vista->document() == nullptr;
                             buffer_abierto = buffer->isOpen();
                         });
        Guion g;
        g.luego<VisorTicket>(c.paso);
        // Blocks until the queued step closes the window. Afterwards the document is back to Null
        // and the buffer is closed, though the viewer object still exists, so the release happens
        // on closing and not in the destructor.
        v->exec();
        EXPECT_TRUE(g.terminado()) << c.salida;
        EXPECT_TRUE(vista_suelta) << c.salida;
        EXPECT_TRUE(buffer_abierto) << c.salida;
        EXPECT_EQ(hijo<QPdfDocument>(*v, "doc")->status(), QPdfDocument::Status::Null) << c.salida;
        EXPECT_FALSE(buffer->isOpen()) << c.salida;
    }
}

}  // namespace
}  // namespace tarvelinco::visor_ticket
