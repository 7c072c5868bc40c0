#pragma once
// The receipt viewer: a stored receipt shown as its PDF from memory, printed page by page, or
// exported as a PDF that asks a password to open. Nothing here writes the receipt in clear.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QByteArray>
#include <QDialog>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <nlohmann/json.hpp>

#include "plataforma/archivos.h"
#include "probable.h"

class QBuffer;
class QLabel;
class QLineEdit;
class QPdfDocument;
class QPdfView;
class QPrinter;

namespace tarvelinco::ticket {
class Tickets;
}

namespace tarvelinco::visor_ticket {

inline constexpr int CONTRASENA_MIN = 6;  // fewest characters of an export password

// Whole-pixel size of a page of `pagina` points fitted into an area of `area` pixels with its
// proportions kept: it fills the width or the height, whichever it reaches first.
QSize ajustar_pagina(const QSizeF& pagina, const QSize& area);

// Whether a document loaded and has at least one page.
bool documento_listo(const QPdfDocument& doc);

// Whether the printer sends pages to a real system printer, not to a file.
bool impresora_admitida(const QPrinter& impresora);

// The name an export is written to: ".pdf" replaces any other extension or is appended
// ("copia.txt" → "copia.pdf"); ".pdf" in any case is kept.
QString con_extension_pdf(const QString& ruta);

enum class Eleccion { cancelada, aceptada, rechazada };

// The print dialog over `impresora`, "print to file" off; a printer that is not a system printer
// is refused.
Eleccion dialogo_impresion(QPrinter& impresora, QWidget* parent);
// The save dialog: the chosen path, empty when cancelled.
QString dialogo_guardar(QWidget* parent, const QString& propuesta);

// The dialogs the viewer opens outside its own window, and the write of an export's file;
// tests replace them.
struct Dialogos {
    std::function<Eleccion(QPrinter&, QWidget*)> imprimir = dialogo_impresion;
    std::function<QString(QWidget*, const QString&)> guardar = dialogo_guardar;
    std::function<void(const std::filesystem::path&, const Bytes&)> escribir = archivos::escribir_exportado;
};

// Asks the export password twice.
class DialogoContrasena : public QDialog {
    Q_OBJECT
public:
    explicit DialogoContrasena(QWidget* parent);

    // Once exec() returned: the password typed, written into `destino` (see secreto::utf8_en)
    // only when the dialog was accepted; both fields are emptied for good either way.
    void sacar_contrasena(std::string& destino);

private:
    void _ok();

    QLineEdit* _c1;
    QLineEdit* _c2;
    QLabel* _error;
};

class VisorTicket : public QDialog {
    Q_OBJECT
public:
    // Reads, decrypts and loads the receipt before anything is shown; raises what the store
    // raises, and ErrorValor("pdf") when the document does not load.
    VisorTicket(QWidget* parent, ticket::Tickets& tickets, const std::string& folio, Dialogos dialogos = {});
    ~VisorTicket() override;

    void imprimir();
    void exportar();

    void done(int resultado) override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    TARVELINCO_PROBABLE(VisorTicket);

    bool _pintar(QPrinter& impresora);
    void _liberar();
    std::string _folio() const;
    // "Ticket " and the folio: the viewer's title, the print job's name and the exported file's.
    QString _nombre() const;

    ticket::Tickets& _tickets;
    const nlohmann::json _contenido;
    QPdfDocument* _doc;  // the receipt's document, read from `_buffer`
    Dialogos _dialogos;
    QByteArray _datos;
    QBuffer* _buffer;
    QPdfView* _vista;
};

// The viewer as the controller's factory builds it.
std::unique_ptr<QDialog> crear(QWidget* parent, ticket::Tickets& tickets, const std::string& folio);

}  // namespace tarvelinco::visor_ticket
