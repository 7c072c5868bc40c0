/*
 * Exercises the export of a sealed ticket to a PDF with a password, from the forced ".pdf" name
 * and the password rules to the file on disk. An export asks for the cash PIN, then the password
 * twice, then the file name, and at times whether to replace a file; it ends in "Listo" or "No se
 * pudo exportar". The tests queue answers to the prompts in a Guion and replace the save dialog,
 * and once the writer, through the hooks in Dialogos. Most of them close by checking both the
 * target folder and the audit events, since a cancelled or failed export must leave neither a file
 * nor an event.
 */
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "constantes.h"
#include "ui/base/componentes.h"
#include "ui/modal.h"
#include "ui/vistas/visor_ticket.h"
#include "ui/vistas/visor_ticket_prueba.h"

namespace tarvelinco::visor_ticket {
namespace {

namespace fs = std::filesystem;
using componentes::DialogoPin;
using prueba::Guion;
using prueba::hijo;
using prueba::pulsar;

const QString CLAVE = "cielo raso 42";

// Types the password twice and presses Enter, which presses "Guardar".
auto teclear_clave(QString clave = CLAVE) {
    // The password is captured by value because the step runs after this function has returned.
    return [clave](DialogoContrasena* d) {
        prueba::escribir(d, "", clave);
        // Index 1 is the repeated password; the call above filled the first field.
        QLineEdit* segundo = prueba::campo(d, "", 1);
        segundo->setFocus();
        QTest::keyClicks(segundo, clave);
        prueba::tecla(d, Qt::Key_Return);
    };
}

// An extension that is already PDF in either case is kept as typed, another one is replaced, and a
// missing one is added. Just the part after the last dot of the file name counts, so
// "ticket.2025.txt" keeps its "2025".
TEST(ConExtensionPdf, SiempreTerminaEnPdf) {
    const struct {
        const char* elegida;
        const char* escrita;
    } casos[] = {
        {"/d/copia", "/d/copia.pdf"},
        {"/d/copia.txt", "/d/copia.pdf"},
        {"/d/copia.PDF", "/d/copia.PDF"},
        {"/d/recibo.docx", "/d/recibo.pdf"},
        {"/d/recibo.pdf", "/d/recibo.pdf"},
        {"/d.x/copia", "/d.x/copia.pdf"},  // a dot in the folder is no extension
        {"/d/copia.", "/d/copia.pdf"},     // an empty extension is replaced too
        {"/d/.oculto", "/d/.oculto.pdf"},  // a leading dot starts the name
        {"/d/.pdf", "/d/.pdf"},
        {"/d/ticket.2025.txt", "/d/ticket.2025.pdf"},
    };
    for (const auto& c : casos) EXPECT_EQ(con_extension_pdf(c.elegida), c.escrita) << c.elegida;
}

// Its title, layout, labels and buttons ("Guardar" the default) are in the table of
// forma_test.cpp.
TEST(DialogoContrasena, CamposOcultosDeHasta64) {
    DialogoContrasena d(nullptr);
    for (QLineEdit* c : {hijo<QLineEdit>(d, "contrasena"), hijo<QLineEdit>(d, "repetida")}) {
        EXPECT_EQ(c->echoMode(), QLineEdit::Password);
        EXPECT_EQ(c->maxLength(), 64);
        EXPECT_TRUE(c->placeholderText().isEmpty());
        // Without a validator any character can be typed, so the length cap is the field's one
        // restriction and the rest is judged on pressing "Guardar".
        EXPECT_EQ(c->validator(), nullptr);
    }
}

// The length of the first password is judged before the two are compared: "12345" with an empty
// second field gets the minimum message, not "No coinciden". The comparison is exact, including
// case and trailing spaces.
TEST(DialogoContrasena, ReglasDeLaContrasena) {
    // Exactly at the maximum length, so it must still be accepted.
    const QString larga(64, u'x');
    const struct {
        QString c1, c2;
        const char* error;  // nullptr: accepted
    } casos[] = {
        {"12345", "", "Mínimo 6 caracteres"},
        {"12345", "12345", "Mínimo 6 caracteres"},
        {"aaaaaa", "aaaaaa", nullptr},
        {"abcdef", "abcdeg", "No coinciden"},
        {"abcdef", "ABCDEF", "No coinciden"},
        {"abc de", "abc de", nullptr},          // a space counts
        {"abcdef ", "abcdef", "No coinciden"},  // nothing is trimmed
        {"ñandú!", "ñandú!", nullptr},          // characters, not bytes
        {"🦙🦙🦙🦙🦙", "🦙🦙🦙🦙🦙",
         "Mínimo 6 caracteres"},  // 10 UTF-16 units, 5 characters
        {larga, larga, nullptr},
    };
    for (const auto& c : casos) {
        DialogoContrasena d(nullptr);
        Guion g;
        QString error;
        bool abierto = false;
        g.luego<DialogoContrasena>([&](DialogoContrasena* w) {
            hijo<QLineEdit>(*w, "contrasena")->setText(c.c1);
            hijo<QLineEdit>(*w, "repetida")->setText(c.c2);
            prueba::tecla(w, Qt::Key_Return);
            // Read inside the step, because once exec() returns the dialog is closed in either
            // case.
            abierto = w->isVisible();
            error = hijo<QLabel>(*w, "error")->text();
            // A refused password leaves the dialog open, and exec() would keep waiting without
            // this.
            if (abierto) pulsar(w, "Cancelar");
        });
        const int r = d.exec();
        EXPECT_EQ(r == QDialog::Accepted, c.error == nullptr) << c.c1.toStdString();
        EXPECT_EQ(abierto, c.error != nullptr) << c.c1.toStdString();
        EXPECT_EQ(error, c.error ? QString(c.error) : QString()) << c.c1.toStdString();
    }
}

TEST(DialogoContrasena, ElCaracter65NoEntra) {
    DialogoContrasena d(nullptr);
    d.show();
    // Typed key by key, so the field itself has to drop the last character.
    prueba::escribir(&d, "", QString(65, u'k'));
    EXPECT_EQ(hijo<QLineEdit>(d, "contrasena")->text(), QString(64, u'k'));
}

// Provides one sealed ticket and an empty folder for exports. visor() opens the viewer with a save
// dialog that answers at once, and exportar() runs the whole export with the right PIN and
// password, so a test adds just the steps that come after.
class Exportar : public prueba::FixtureVisor {
protected:
    void SetUp() override {
        FixtureVisor::SetUp();
        secreto(CLAVE.toStdString());
        folio = sellar(3);
        // Apart from the tickets' own folder, so that "the folder is empty" means "nothing was
        // exported".
        carpeta = carpeta_tickets.parent_path() / "exportados";
        fs::create_directories(carpeta);
    }
    // The viewer with a save dialog that answers `nombre` inside the test's folder.
    std::unique_ptr<VisorTicket> visor(const std::string& nombre) {
        Dialogos d;
        // The lambda outlives this call, so nombre is copied into it. It also records the proposed
        // path and counts the calls, which lets a test show that the save dialog was not reached.
        d.guardar = [this, nombre](QWidget*, const QString& p) {
            propuesta = p;
            ++guardados;
            return QString::fromStdString((carpeta / nombre).string());
        };
        return abrir(folio, d);
    }
    // Runs the export with the PIN and password typed; returns the texts of the message boxes.
    QStringList exportar(VisorTicket& v, std::function<void(Guion&)> mas = {}) {
        // Steps run in the order queued, which has to be the order of the prompts. The steps in
        // mas come last because the message boxes follow the save dialog.
        Guion g;
        g.pin_caja(prueba::PIN_CAJA);
        g.luego<DialogoContrasena>(teclear_clave());
        if (mas) mas(g);
        v.exportar();
        EXPECT_TRUE(g.terminado());
        // The list grows over calls, so a test that exports more than once clears it in between.
        return cajas_vistas;
    }
    // What a step keeps of a message box it acknowledges.
    std::function<void(QMessageBox*)> leer_caja() {
        return [this](QMessageBox* m) { cajas_vistas << prueba::texto_caja(m); };
    }
    std::size_t exportados() { return eventos("ticket exportado").size(); }

    std::string folio;
    fs::path carpeta;
    QString propuesta;
    int guardados = 0;
    // Texts of the message boxes in the order they were acknowledged, filled by leer_caja().
    QStringList cajas_vistas;
};

TEST_F(Exportar, PdfConContrasenaAes256Escrito0600) {
    // Chosen without an extension, so the file has to appear as "copia.pdf" and not under the name
    // as given.
    auto v = visor("copia");
    exportar(*v, [&](Guion& g) { g.entendido(leer_caja()); });
    EXPECT_EQ(cajas_vistas, QStringList{"Listo"});
    EXPECT_EQ(propuesta, QDir::toNativeSeparators(QString::fromStdString(
                             (constantes::carpeta_documentos() / "Ticket Q-2025-07.pdf").string())));
    const fs::path escrito = carpeta / "copia.pdf";
    ASSERT_TRUE(fs::exists(escrito));
    EXPECT_FALSE(fs::exists(carpeta / "copia"));
    struct stat st {};
    ASSERT_EQ(stat(escrito.c_str(), &st), 0);
    // Reading and writing for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QString ruta = QString::fromStdString(escrito.string());
    {
        // The same file is opened twice: without the password it must fail for exactly that
        // reason, and with it the pages must match the document in the viewer.
        prueba::PdfLeido sin(ruta);
        EXPECT_NE(sin.doc.status(), QPdfDocument::Status::Ready);
        EXPECT_EQ(sin.doc.error(), QPdfDocument::Error::IncorrectPassword);
        prueba::PdfLeido con(ruta, CLAVE);
        EXPECT_EQ(con.doc.status(), QPdfDocument::Status::Ready);
        EXPECT_EQ(con.doc.pageCount(), hijo<QPdfDocument>(*v, "doc")->pageCount());
    }
    // An independent reader of the encryption settings. The qpdf program has to be installed, as
    // the test fails at the wait below if it cannot be started.
    QProcess qpdf;
    qpdf.start("qpdf", {"--show-encryption", "--password=" + CLAVE, ruta});
    ASSERT_TRUE(qpdf.waitForFinished(30000));
    const QString informe = QString::fromUtf8(qpdf.readAllStandardOutput());
    // Revision 6 with AESv3 is the AES-256 scheme of PDF. Printing stays allowed, while changing
    // the document and extracting its contents do not.
    for (const char* linea : {"R = 6", "file encryption method: AESv3", "print high resolution: allowed",
                              "modify anything: not allowed", "modify annotations: not allowed",
                              "extract for any purpose: not allowed"})
        EXPECT_TRUE(informe.contains(linea)) << linea << "\n" << informe.toStdString();

    ASSERT_EQ(exportados(), 1u);
    // The event carries the folio alone, with neither the password nor the path.
    EXPECT_EQ(eventos("ticket exportado")[0], "ticket exportado folio=Q-2025-07");
}

TEST_F(Exportar, LaContrasenaSeBorraDeLosCamposAlLeerla) {
    auto v = visor("copia.pdf");
    // The dash is a value no change produces here, so an empty string at the end proves that the
    // field was cleared and not that the signal stayed silent.
    QString ultimo1 = "-", ultimo2 = "-";
    Guion g;
    g.pin_caja(prueba::PIN_CAJA);
    g.luego<DialogoContrasena>([&](DialogoContrasena* d) {
        // Connected before typing, so each key overwrites the variable and the last value kept is
        // the one left by the clearing.
        QObject::connect(hijo<QLineEdit>(*d, "contrasena"), &QLineEdit::textChanged,
                         [&](const QString& t) { ultimo1 = t; });
        QObject::connect(hijo<QLineEdit>(*d, "repetida"), &QLineEdit::textChanged,
                         [&](const QString& t) { ultimo2 = t; });
        teclear_clave()(d);
    });
    g.entendido(leer_caja());
    v->exportar();
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(ultimo1, "");
    EXPECT_EQ(ultimo2, "");
    EXPECT_EQ(cajas_vistas, QStringList{"Listo"});
}

// The password is asked for before the file name, so cancelling it means the save dialog does not
// open, even with the PIN accepted.
TEST_F(Exportar, PinYLuegoCancelarNoEscribeNada) {
    auto v = visor("copia.pdf");
    Guion g;
    g.pin_caja(prueba::PIN_CAJA);
    g.luego<DialogoContrasena>([](DialogoContrasena* d) {
        prueba::escribir(d, "", CLAVE);
        pulsar(d, "Cancelar");
    });
    v->exportar();
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(guardados, 0);
    EXPECT_TRUE(fs::is_empty(carpeta));
    EXPECT_EQ(exportados(), 0u);
}

TEST_F(Exportar, CancelarElPinOElArchivoNoEscribeNada) {
    {
        auto v = visor("copia.pdf");
        Guion g;
        // The script holds this one step, as a cancelled PIN must end the export before the
        // password is asked for.
        g.luego<DialogoPin>([](DialogoPin* d) { pulsar(d, "Cancelar"); });
        v->exportar();
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(guardados, 0);
    }
    {
        Dialogos d;
        // An empty name is how a cancelled save dialog answers.
        d.guardar = [](QWidget*, const QString&) { return QString(); };
        // The temporary viewer lives until the end of this statement, so it outlasts the export.
        // No further step is queued because a cancelled save shows no message.
        exportar(*abrir(folio, d));
    }
    EXPECT_TRUE(fs::is_empty(carpeta));
    EXPECT_EQ(exportados(), 0u);
}

// Both failures end the same way for the user, though they happen at different points: the first
// before a file exists, the second with part of the document perhaps already written.
TEST_F(Exportar, FalloAlEscribirNoDejaArchivoNiListoNiAuditoria) {
    // A folder that does not exist fails at the open; a file size limit fails at the write, as a
    // full disk would.
    const struct {
        const char* nombre;
        rlim_t limite;
    } casos[] = {{"no-existe/copia.pdf", RLIM_INFINITY}, {"lleno.pdf", 512}};
    struct rlimit antes {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &antes), 0);
    // Passing the size limit raises SIGXFSZ, whose default action ends the process. Ignored, it
    // lets the write fail with an error that the export can report.
    const auto senal = std::signal(SIGXFSZ, SIG_IGN);
    for (const auto& c : casos) {
        cajas_vistas.clear();
        // The viewer is opened before the limit is set, so that opening the ticket is not affected
        // by it.
        auto v = visor(c.nombre);
        // The soft limit may not exceed the hard one, so the "infinite" case is cut down to the
        // hard limit where there is one.
        const struct rlimit limite = {std::min(c.limite, antes.rlim_max), antes.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
        exportar(*v, [&](Guion& g) { g.entendido(leer_caja()); });
        // The limit holds for the whole process, so it is lifted before anything else needs to
        // write a file.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &antes), 0);
        EXPECT_EQ(cajas_vistas, QStringList{"No se pudo exportar"}) << c.nombre;
    }
    std::signal(SIGXFSZ, senal);
    // Also covers the second case: a file cut off at 512 bytes must not stay behind.
    EXPECT_TRUE(fs::is_empty(carpeta));
    EXPECT_EQ(exportados(), 0u);
}

// The busy cursor shows while the document is built, sealed and written, and over no prompt: not
// over the save dialog, nor over "Listo" or the refusal.
TEST_F(Exportar, ElCursorOcupadoSoloMientrasSeEscribe) {
    for (const bool falla : {false, true}) {
        SCOPED_TRACE(falla);
        cajas_vistas.clear();
        // One entry per hook reached, with whether the cursor was busy at that moment. The order
        // of the entries is checked too.
        std::vector<std::pair<std::string, bool>> ocupado;
        Dialogos d;
        d.guardar = [&](QWidget*, const QString&) {
            ocupado.emplace_back("guardar", prueba::cursor_ocupado());
            return QString::fromStdString((carpeta / "copia.pdf").string());
        };
        d.escribir = [&](const fs::path& ruta, const Bytes& datos) {
            ocupado.emplace_back("escribir", prueba::cursor_ocupado());
            // Stands for a full disk; the export has to turn the exception into its own message.
            if (falla) throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
            // The real write, so that the successful pass leaves a file. The failing pass then
            // chooses an existing name, but one already ending in ".pdf", so no question comes up.
            archivos::escribir_exportado(ruta, datos);
        };
        auto v = abrir(folio, d);
        exportar(*v, [&](Guion& g) { g.entendido(leer_caja()); });
        EXPECT_EQ(cajas_vistas, QStringList{falla ? "No se pudo exportar" : "Listo"});
        EXPECT_EQ(ocupado,
                  (std::vector<std::pair<std::string, bool>>{{"guardar", false}, {"escribir", true}}));
        // The cursor must be restored on both paths, including the one left by an exception.
        EXPECT_FALSE(prueba::cursor_ocupado());
    }
    // Of the two passes, the one that failed leaves no event.
    EXPECT_EQ(exportados(), 1u);
}

// What the export says when the chosen name is no file of the user's own (the write itself and
// its refusals are the platform layer's): a dangling link is an entry too, so the name the suffix
// made asks first; no link is followed.
TEST_F(Exportar, SoloEscribeUnArchivoPropioYNuncaAtraviesaUnEnlace) {
    const fs::path otro = carpeta / "otro.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // export runs.
    std::ofstream(otro) << "intacto";
    // The target does not exist. Writing through the link would create it, which the check at the
    // end would see.
    fs::create_symlink(carpeta / "creado-por-el-enlace", carpeta / "colgante.pdf");
    fs::create_symlink(otro, carpeta / "enlace.pdf");

    // "colgante.txt" becomes "colgante.pdf", a name the user did not choose, so it has to be
    // confirmed. "enlace.pdf" is used as chosen, so it goes straight to the write. Both are
    // refused there, even after "Reemplazar".
    const struct {
        const char* elegido;
        const char* pregunta;  // the replace question the forced suffix asks, or nullptr
    } casos[] = {
        {"colgante.txt", "Ya existe colgante.pdf. ¿Reemplazarlo?"},  // a dangling link is there too
        {"enlace.pdf", nullptr},
    };
    for (const auto& c : casos) {
        cajas_vistas.clear();
        auto v = visor(c.elegido);
        exportar(*v, [&](Guion& g) {
            if (c.pregunta)
                g.luego<QMessageBox>([&](QMessageBox* m) {
                    cajas_vistas << prueba::texto_caja(m);
                    pulsar(m, "Reemplazar");
                });
            g.entendido(leer_caja());
        });
        const QStringList esperadas =
            c.pregunta ? QStringList{c.pregunta, "No se pudo exportar"} : QStringList{"No se pudo exportar"};
        EXPECT_EQ(cajas_vistas, esperadas) << c.elegido;
    }
    // symlink_status looks at the entry itself, so this shows that nothing at all was created
    // under the link's target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(carpeta / "creado-por-el-enlace")));
    // The link is still a link: the refusal did not swap it for a regular file.
    EXPECT_TRUE(fs::is_symlink(carpeta / "colgante.pdf"));
    std::ifstream f(otro);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "intacto");
    EXPECT_EQ(exportados(), 0u);
}

// The save dialog confirmed "copia.txt", but the file written is "copia.pdf", which the user was
// not asked about. The export therefore asks itself, and "Cancelar" must leave the old file as it
// was.
TEST_F(Exportar, ElSufijoQueNombraOtroArchivoExistentePideConfirmar) {
    const fs::path existente = carpeta / "copia.pdf";
    const struct {
        const char* boton;
        bool reemplaza;
    } casos[] = {{"Cancelar", false}, {"Reemplazar", true}};
    for (const auto& c : casos) {
        // Written again on each pass, so both start from the same old contents.
        std::ofstream(existente) << "anterior";
        cajas_vistas.clear();
        auto v = visor("copia.txt");
        QString pregunta;
        QStringList botones;
        exportar(*v, [&](Guion& g) {
            g.luego<QMessageBox>([&](QMessageBox* m) {
                pregunta = prueba::texto_caja(m);
                for (auto* b : m->buttons()) botones << b->text();
                pulsar(m, c.boton);
            });
            // After "Cancelar" no outcome is shown, so a step waiting for one would stay pending
            // and fail the check in exportar().
            if (c.reemplaza) g.entendido(leer_caja());
        });
        EXPECT_EQ(pregunta, "Ya existe copia.pdf. ¿Reemplazarlo?");
        EXPECT_TRUE(botones.contains("Reemplazar") && botones.contains("Cancelar"));
        std::ifstream f(existente);
        const std::string primero((std::istreambuf_iterator<char>(f)), {});
        // The contents change exactly when the replacement was confirmed.
        EXPECT_EQ(primero == "anterior", !c.reemplaza) << c.boton;
        EXPECT_EQ(cajas_vistas, c.reemplaza ? QStringList{"Listo"} : QStringList{}) << c.boton;
    }
    EXPECT_EQ(exportados(), 1u);

    // The name the save dialog showed and confirmed itself is replaced without asking again.
    cajas_vistas.clear();
    // The file left by the replacement above is still there, so this export does overwrite
    // something. A question here would find no step that presses "Reemplazar".
    auto v = visor("copia.pdf");
    exportar(*v, [&](Guion& g) { g.entendido(leer_caja()); });
    EXPECT_EQ(cajas_vistas, QStringList{"Listo"});
    EXPECT_EQ(exportados(), 2u);
}

}  // namespace
}  // namespace tarvelinco::visor_ticket
