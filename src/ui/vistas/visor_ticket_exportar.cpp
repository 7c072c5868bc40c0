// The password-protected export of the shown receipt: the only way a receipt PDF reaches the disk.

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "constantes.h"
#include "plataforma/archivos.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/dialogos.h"
#include "ui/base/guardia.h"
#include "ui/base/secreto.h"
#include "ui/vistas/visor_ticket.h"

namespace tarvelinco::visor_ticket {

namespace fs = std::filesystem;

namespace {

// Empties a password field for good: setText also drops the field's undo history, which
// clear() would keep.
void vaciar(QLineEdit* campo) { campo->setText(QString()); }

// Whether anything bears the name, a dangling link included.
bool hay_entrada(const QString& ruta) {
    struct stat st {};
    return ::lstat(QFile::encodeName(ruta).constData(), &st) == 0;
}

}  // namespace

QString con_extension_pdf(const QString& ruta) {
    const QFileInfo info(ruta);
    const QString nombre = info.fileName();
    if (nombre.endsWith(".pdf", Qt::CaseInsensitive)) return ruta;
    // A leading dot starts a hidden name, not an extension.
    const qsizetype punto = nombre.lastIndexOf(u'.');
    const QString base = punto > 0 ? nombre.left(punto) : nombre;
    const QString carpeta = ruta.left(ruta.size() - nombre.size());
    return carpeta + base + ".pdf";
}

QString dialogo_guardar(QWidget* parent, const QString& propuesta) {
    return dialogos::elegir_archivo(parent, dialogos::Archivo::guardar, "Exportar PDF", propuesta,
                                    "PDF (*.pdf)");
}

// ======== DialogoContrasena

DialogoContrasena::DialogoContrasena(QWidget* parent) : QDialog(parent) {
    const componentes::Marco m = componentes::enmarcar(
        this, {.titulo = "Exportar PDF", .medidas = {.minimo = {380, 0}}, .subtitulo = "Exportar PDF"});
    QVBoxLayout* caja = m.contenido;
    caja->addWidget(componentes::etiqueta("Contraseña para abrir el PDF", "secundario"));
    _c1 = new QLineEdit;
    _c1->setObjectName("contrasena");
    _c2 = new QLineEdit;
    _c2->setObjectName("repetida");
    for (QLineEdit* c : {_c1, _c2}) {
        c->setEchoMode(QLineEdit::Password);
        c->setMaxLength(64);
        caja->addWidget(c);
    }
    _error = m.error;

    auto* guardar = componentes::fila_cancelar(this, m.pie, "Guardar", "principal", true);
    guardia::conectar(guardar, &QPushButton::clicked, this, [this] { _ok(); });
}

void DialogoContrasena::_ok() {
    // Code points, not UTF-16 units; nothing is trimmed.
    if (secreto::puntos_de_codigo(_c1->text()) < CONTRASENA_MIN) {
        _error->setText(QString("Mínimo %1 caracteres").arg(CONTRASENA_MIN));
        return;
    }
    if (!dialogos::coinciden(_c1, _c2, _error)) return;
    accept();
}

void DialogoContrasena::sacar_contrasena(std::string& destino) {
    if (result() == QDialog::Accepted) secreto::utf8_en(_c1->text(), destino);
    vaciar(_c1);
    vaciar(_c2);
}

// ======== The export

void VisorTicket::exportar() {
    const auto pin = componentes::con_pin_caja(this, [this](const std::string& p) {
        _tickets.verificar_pin_caja(p);
        return true;
    });
    if (!pin) return;

    std::string contrasena;
    cifrado::Borrado borrar_contrasena{contrasena};
    {
        DialogoContrasena dialogo(this);
        const int resultado = dialogo.exec();
        dialogo.sacar_contrasena(contrasena);
        if (resultado != QDialog::Accepted) return;
    }

    const std::string folio = _folio();
    const fs::path propuesta = constantes::carpeta_documentos() / (_nombre() + ".pdf").toStdString();
    const QString elegida =
        _dialogos.guardar(this, QDir::toNativeSeparators(QString::fromStdString(propuesta.string())));
    if (elegida.isEmpty()) return;
    const QString ruta = con_extension_pdf(elegida);
    // The save dialog asked about the name it showed, not about the one the suffix made.
    if (ruta != elegida && hay_entrada(ruta) &&
        !componentes::confirmar(this, "Ya existe " + QFileInfo(ruta).fileName() + ". ¿Reemplazarlo?",
                                "Reemplazar", "Cancelar"))
        return;

    try {
        // The whole document drawn, sealed under the password and written here: the interface
        // waits for it.
        const componentes::CursorOcupado ocupado;
        _dialogos.escribir(fs::path(ruta.toStdString()), ticket::pdf_bytes(_contenido, contrasena));
    } catch (const std::exception&) {
        componentes::avisar(this, "No se pudo exportar");
        return;
    }
    _tickets.auditar("ticket exportado", {{"folio", folio}});
    componentes::avisar(this, "Listo");
}

}  // namespace tarvelinco::visor_ticket
