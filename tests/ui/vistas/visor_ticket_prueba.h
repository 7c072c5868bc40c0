#pragma once
// Receipts for the viewer tests: any content sealed into the fixture's receipt folder, as the
// store would have written it, and PDF documents read back from bytes or files.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QPdfDocument>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "plataforma/archivos.h"
#include "reportes/contenido_prueba.h"
#include "reportes/ticket.h"
#include "reportes/tickets_prueba.h"
#include "seguridad/cifrado.h"
#include "ui/fixture_ui.h"
#include "ui/vistas/visor_ticket.h"

namespace tarvelinco::visor_ticket {

// The receipt's content as the viewer read it from the store.
struct VisorTicketPrueba {
    static const nlohmann::json& contenido(const VisorTicket& v) { return v._contenido; }
};

}  // namespace tarvelinco::visor_ticket

namespace tarvelinco::prueba {

// Allocations made while this lives are not reported as leaks. For two leaks of Qt 6.4 itself:
// QtPdf keeps its loader when a document fails to load (a wrong password, bytes that are no PDF),
// and every PDF view registers a gesture recogniser that nothing ever frees. Without the leak
// checker it does nothing, but it still has its constructor and destructor, so a build without
// sanitizers sees a scope guard, not an unused variable.
class FugaDeQt {
public:
    FugaDeQt() {
#ifdef __SANITIZE_ADDRESS__
        __lsan_disable();
#endif
    }
    ~FugaDeQt() {
#ifdef __SANITIZE_ADDRESS__
        __lsan_enable();
#endif
    }
    FugaDeQt(const FugaDeQt&) = delete;
    FugaDeQt& operator=(const FugaDeQt&) = delete;
};

class FixtureVisor : public FixtureUi {
protected:
    std::unique_ptr<visor_ticket::VisorTicket> abrir(const std::string& folio,
                                                     visor_ticket::Dialogos dialogos = {}) {
        FugaDeQt vista_pdf;
        return std::make_unique<visor_ticket::VisorTicket>(nullptr, tickets(), folio, std::move(dialogos));
    }
    // Seals `contenido` under its folio; returns the folio.
    std::string sellar(const nlohmann::json& contenido) {
        const std::string folio = contenido.at("folio").get<std::string>();
        std::filesystem::create_directories(carpeta_tickets);
        archivos::escribir_atomico(
            ticket::TicketsPrueba::ruta(tickets(), folio),
            cifrado::cifrar(ServicioPrueba::ll(s()).tickets(), ticket::canonico(contenido),
                            Bytes(folio.begin(), folio.end())));
        return folio;
    }
    // A receipt of `movimientos` movements under `folio`.
    std::string sellar(int movimientos, const std::string& folio = "Q-2025-07") {
        nlohmann::json c = ::prueba::contenido_con(movimientos);
        c["folio"] = folio;
        return sellar(c);
    }
};

// A PDF document loaded from a file, with an optional password; keeps its source alive.
struct PdfLeido {
    explicit PdfLeido(const QString& ruta, const QString& contrasena = {}) {
        QFile f(ruta);
        if (f.open(QIODevice::ReadOnly)) datos = f.readAll();
        buffer.setData(datos);
        buffer.open(QIODevice::ReadOnly);
        if (!contrasena.isEmpty()) doc.setPassword(contrasena);
        FugaDeQt qtpdf;
        doc.load(&buffer);
    }
    ~PdfLeido() { doc.close(); }
    QByteArray datos;
    QBuffer buffer;
    QPdfDocument doc;
};

}  // namespace tarvelinco::prueba
