#include "ui/vistas/visor_ticket.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QCloseEvent>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QVBoxLayout>

#include "core/errores.h"
#include "reportes/ticket.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/base/pantalla.h"

namespace tarvelinco::visor_ticket {

QSize ajustar_pagina(const QSizeF& pagina, const QSize& area) {
    if (pagina.width() <= 0 || pagina.height() <= 0) return {0, 0};
    const double escala = std::min(area.width() / pagina.width(), area.height() / pagina.height());
    return {static_cast<int>(pagina.width() * escala), static_cast<int>(pagina.height() * escala)};
}

bool documento_listo(const QPdfDocument& doc) {
    return doc.status() == QPdfDocument::Status::Ready && doc.pageCount() > 0;
}

bool impresora_admitida(const QPrinter& impresora) {
    // Without a print system Qt quietly turns a native printer into a PDF writer: that output
    // would be the receipt in clear on disk.
    return impresora.isValid() && impresora.outputFormat() == QPrinter::NativeFormat &&
           impresora.outputFileName().isEmpty() && !impresora.printerName().isEmpty();
}

Eleccion dialogo_impresion(QPrinter& impresora, QWidget* parent) {
    QPrintDialog dialogo(&impresora, parent);
    dialogo.setOption(QAbstractPrintDialog::PrintToFile, false);
    if (dialogo.exec() != QDialog::Accepted) return Eleccion::cancelada;
    return impresora_admitida(impresora) ? Eleccion::aceptada : Eleccion::rechazada;
}

VisorTicket::VisorTicket(QWidget* parent, ticket::Tickets& tickets, const std::string& folio,
                         Dialogos dialogos)
    : QDialog(parent),
      _tickets(tickets),
      _contenido(tickets.leer(folio)),
      _doc(nullptr),
      _dialogos(std::move(dialogos)),
      _buffer(nullptr),
      _vista(nullptr) {
    setWindowTitle(_nombre());
    // A page's width at a readable size, but never taller than the screen: the buttons sit
    // at the bottom and must stay reachable on a laptop's 768 lines.
    pantalla::encajar(this, {.inicial = {760, 860}});
    auto* caja = new QVBoxLayout(this);
    caja->setContentsMargins(16, 14, 16, 14);

    const Bytes pdf = ticket::pdf_bytes(_contenido);
    _datos = QByteArray(reinterpret_cast<const char*>(pdf.data()), static_cast<qsizetype>(pdf.size()));
    // The document reads its pages from the buffer for as long as it is shown: both live as
    // long as the viewer, and the bytes never leave memory.
    _buffer = new QBuffer(this);
    _buffer->setData(_datos);
    _buffer->open(QIODevice::ReadOnly);
    _doc = new QPdfDocument(this);
    _doc->setObjectName("doc");
    _doc->load(_buffer);
    if (!documento_listo(*_doc)) {
        _liberar();
        throw ErrorValor("pdf");
    }

    _vista = new QPdfView(this);
    _vista->setDocument(_doc);
    _vista->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    _vista->setPageMode(QPdfView::PageMode::MultiPage);
    caja->addWidget(_vista, 1);

    auto* imprimir_b = new componentes::Boton("Imprimir", "principal");
    auto* exportar_b = new componentes::Boton("Exportar PDF");
    auto* cancelar = new componentes::Boton("Cancelar");
    componentes::sin_enter({imprimir_b, exportar_b, cancelar});
    guardia::conectar(imprimir_b, &QPushButton::clicked, this, [this] { imprimir(); });
    guardia::conectar(exportar_b, &QPushButton::clicked, this, [this] { exportar(); });
    connect(cancelar, &QPushButton::clicked, this, &QDialog::accept);
    caja->addLayout(componentes::fila({cancelar, nullptr, exportar_b, imprimir_b}));
}

VisorTicket::~VisorTicket() {
    // Children die in the order they were made (buffer first); the view and the document must
    // let go of what they read before it goes.
    _liberar();
    delete _vista;
    delete _doc;
    delete _buffer;
}

void VisorTicket::_liberar() {
    if (_vista) _vista->setDocument(nullptr);
    if (_doc) _doc->close();
    if (_buffer) _buffer->close();
}

void VisorTicket::done(int resultado) {
    _liberar();
    QDialog::done(resultado);
}

void VisorTicket::closeEvent(QCloseEvent* e) {
    _liberar();
    QDialog::closeEvent(e);
}

std::string VisorTicket::_folio() const { return _contenido.at("folio").get<std::string>(); }

QString VisorTicket::_nombre() const { return "Ticket " + componentes::qtexto(_folio()); }

void VisorTicket::imprimir() {
    if (!documento_listo(*_doc)) {
        componentes::avisar(this, "Ticket no válido");
        return;
    }
    QPrinter impresora(QPrinter::HighResolution);
    impresora.setOutputFormat(QPrinter::NativeFormat);
    // The job's title in the print queue, and the file name a PDF printer gives its output.
    impresora.setDocName(_nombre());
    const Eleccion eleccion = _dialogos.imprimir(impresora, this);
    if (eleccion == Eleccion::cancelada) return;
    if (eleccion == Eleccion::rechazada || !_pintar(impresora)) {
        componentes::avisar(this, "No se pudo imprimir");
        return;
    }
    _tickets.auditar("ticket impreso", {{"folio", _folio()}});
}

bool VisorTicket::_pintar(QPrinter& impresora) {
    // Every page is drawn here before the interface answers again: a long wait on a slow printer.
    const componentes::CursorOcupado ocupado;
    QPainter pintor;
    if (!pintor.begin(&impresora)) return false;
    const QRect area = impresora.pageLayout().paintRectPixels(impresora.resolution());
    bool bien = true;
    // Every page, whatever range the dialog offered; one page image alive at a time.
    for (int i = 0; bien && i < _doc->pageCount(); ++i) {
        if (i > 0 && !impresora.newPage()) {
            bien = false;
            break;
        }
        const QImage imagen = _doc->render(i, ajustar_pagina(_doc->pagePointSize(i), area.size()));
        if (imagen.isNull()) {
            bien = false;
            break;
        }
        pintor.drawImage(QRect(QPoint(0, 0), imagen.size()), imagen);
    }
    return pintor.end() && bien;
}

std::unique_ptr<QDialog> crear(QWidget* parent, ticket::Tickets& tickets, const std::string& folio) {
    return std::make_unique<VisorTicket>(parent, tickets, folio);
}

}  // namespace tarvelinco::visor_ticket
