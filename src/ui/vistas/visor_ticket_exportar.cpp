// The password-protected export of the shown receipt: the only way a receipt PDF reaches the disk.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "constantes.h"
#include "datos/servicio.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/dialogos.h"
#include "ui/base/guardia.h"
#include "ui/base/pantalla.h"
#include "ui/base/secreto.h"
#include "ui/vistas/visor_ticket.h"

namespace tarvelinco::visor_ticket {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fallo(const char* paso) { throw std::system_error(errno, std::generic_category(), paso); }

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

void escribir_exportado(const fs::path& ruta, const Bytes& datos) {
    // Never through a link, never waiting on a FIFO or a device, and nothing cut before the
    // entry is known to be a plain file of this user's own.
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) fallo("open");
    struct stat st {};
    const bool leido = ::fstat(fd, &st) == 0;
    if (!leido || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        const int e = leido ? EPERM : errno;
        ::close(fd);
        errno = e;
        fallo("fstat");
    }
    // From here the entry is this user's own file: an incomplete one is removed.
    const auto quitar = [&](const char* paso, int e) {
        ::close(fd);
        ::unlink(ruta.c_str());
        errno = e;
        fallo(paso);
    };
    // A replaced file would keep its old mode.
    if (::fchmod(fd, 0600) != 0) quitar("fchmod", errno);
    if (::ftruncate(fd, 0) != 0) quitar("ftruncate", errno);
    std::size_t hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) quitar("write", n < 0 ? errno : EIO);
        hecho += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(ruta.c_str());
        errno = e;
        fallo("close");
    }
}

QString dialogo_guardar(QWidget* parent, const QString& propuesta) {
    return QFileDialog::getSaveFileName(parent, "Exportar PDF", propuesta, "PDF (*.pdf)");
}

// ======== DialogoContrasena

DialogoContrasena::DialogoContrasena(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Exportar PDF");
    pantalla::encajar(this, {.minimo = {380, 0}});
    auto* caja = new QVBoxLayout(this);
    caja->setContentsMargins(24, 22, 24, 22);
    caja->setSpacing(10);
    caja->addWidget(componentes::etiqueta("Exportar PDF", "subtitulo"));
    caja->addWidget(componentes::etiqueta("Contraseña para abrir el PDF", "secundario"));
    c1 = new QLineEdit;
    c2 = new QLineEdit;
    for (QLineEdit* c : {c1, c2}) {
        c->setEchoMode(QLineEdit::Password);
        c->setMaxLength(64);
        caja->addWidget(c);
    }
    error = componentes::etiqueta(QString(), "error");
    caja->addWidget(error);

    auto* guardar = componentes::fila_cancelar(this, caja, "Guardar", "principal", true);
    guardia::conectar(guardar, &QPushButton::clicked, this, [this] { _ok(); });
}

void DialogoContrasena::_ok() {
    // Code points, not UTF-16 units; nothing is trimmed.
    if (secreto::puntos_de_codigo(c1->text()) < CONTRASENA_MIN) {
        error->setText(QString("Mínimo %1 caracteres").arg(CONTRASENA_MIN));
        return;
    }
    if (!dialogos::coinciden(c1, c2, error)) return;
    accept();
}

// ======== The export

void VisorTicket::exportar() {
    servicio::Servicio& serv = tickets.serv;
    const auto pin = componentes::con_pin_caja(this, [&serv](const std::string& p) {
        serv.verificar_pin_caja(p);
        return true;
    });
    if (!pin) return;

    std::string contrasena;
    cifrado::Borrado borrar_contrasena{contrasena};
    {
        DialogoContrasena dialogo(this);
        const int resultado = dialogo.exec();
        if (resultado == QDialog::Accepted) secreto::utf8_en(dialogo.c1->text(), contrasena);
        vaciar(dialogo.c1);
        vaciar(dialogo.c2);
        if (resultado != QDialog::Accepted) return;
    }

    const std::string folio = _folio();
    const fs::path propuesta = constantes::carpeta_documentos() / ("Ticket " + folio + ".pdf");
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
        escribir_exportado(fs::path(ruta.toStdString()), ticket::pdf_bytes(contenido, contrasena));
    } catch (const std::exception&) {
        componentes::avisar(this, "No se pudo exportar");
        return;
    }
    serv.auditar("ticket exportado", {{"folio", folio}});
    componentes::avisar(this, "Listo");
}

}  // namespace tarvelinco::visor_ticket
