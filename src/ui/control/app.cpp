// The restart, and the seams of the controller with their real defaults.

#include "ui/control/app.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>

#include <cstdlib>
#include <string>

#include "constantes.h"
#include "core/errores.h"
#include "plataforma/monotono.h"
#include "plataforma/qt/senales.h"
#include "ui/base/bandeja.h"
#include "ui/base/componentes.h"
#include "ui/base/dialogos.h"
#include "ui/base/secreto.h"
#include "ui/control/opciones.h"

namespace fs = std::filesystem;

namespace tarvelinco::app {

void lanzar_desligado(const QString& programa, const QStringList& argumentos) {
    QProcess::startDetached(programa, argumentos);
}

void reiniciar_programa(const std::function<void()>& liberar, const Lanzador& lanzar) {
    // The development run and the built program are the same executable here.
    const QString programa = QCoreApplication::applicationFilePath();
    if (liberar) liberar();  // the new instance must be able to take the lock
    // Once the session asked for the end (a logout during the restore), a new instance would
    // outlive it: the restored data open at the next start instead.
    if (lanzar && !senales::fin_pedido())
        lanzar(programa, QStringList{componentes::qtexto(opciones::REINICIO)});
    // exit, not quit: quit is cancelled by any window that refuses to close.
    QCoreApplication::exit(0);
}

namespace {

std::optional<fs::path> elegir_respaldo_qt(QWidget* parent, const fs::path& carpeta) {
    const QString archivo =
        dialogos::elegir_archivo(parent, dialogos::Archivo::abrir, "Restaurar respaldo",
                                 QString::fromStdString(carpeta.string()), "Respaldo (*.tlkr)");
    if (archivo.isEmpty()) return std::nullopt;
    return fs::path(archivo.toStdString());
}

std::optional<std::string> pedir_contrasena_qt(QWidget* parent) {
    bool ok = false;
    QString texto = QInputDialog::getText(parent, "Restaurar respaldo", "Contraseña de recuperación",
                                          QLineEdit::Password, QString(), &ok);
    std::optional<std::string> resultado;
    if (ok) secreto::utf8_en(texto, resultado.emplace());
    texto.fill(QChar(u'\0'));
    return resultado;
}

// The notification-area icon of the toolkit behind the controller's seam.
class IconoBandeja : public Icono {
public:
    IconoBandeja(std::function<void()> abrir, std::function<void()> salir)
        : _bandeja(std::move(abrir), std::move(salir)) {}
    void show() override { _bandeja.show(); }
    void hide() override { _bandeja.hide(); }
    bool isVisible() const override { return _bandeja.isVisible(); }
    void notificar(const std::string& titulo, const std::string& texto,
                   std::function<void()> al_clic) override {
        _bandeja.notificar(componentes::qtexto(titulo), componentes::qtexto(texto), std::move(al_clic));
    }
    void alerta(bool si) override { _bandeja.alerta(si); }

private:
    bandeja::Bandeja _bandeja;
};

// A whole positive number from the environment, or nothing.
std::optional<long long> entero_de_entorno(const char* nombre) {
    const char* valor = std::getenv(nombre);
    if (!valor || !*valor) return std::nullopt;
    char* fin = nullptr;
    const long long n = std::strtoll(valor, &fin, 10);
    if (*fin != '\0' || n <= 0 || n > 1000000000) return std::nullopt;
    return n;
}

}  // namespace

Exterior exterior_del_sistema() {
    Exterior c;
    c.elegir_respaldo = elegir_respaldo_qt;
    c.pedir_contrasena = pedir_contrasena_qt;
    c.bandeja = [](std::function<void()> abrir, std::function<void()> salir) -> std::unique_ptr<Icono> {
        return std::make_unique<IconoBandeja>(std::move(abrir), std::move(salir));
    };
    if constexpr (!constantes::COMPILADO) {
        if (const char* reloj = std::getenv("TARVELINCO_RELOJ"); reloj && *reloj) {
            try {
                const tiempo::Momento inicio = tiempo::parsear_iso(reloj);
                const double mono0 = monotono::segundos();
                c.pared = [inicio, mono0] {
                    const auto pasado = std::chrono::duration<double>(monotono::segundos() - mono0);
                    return inicio + std::chrono::duration_cast<std::chrono::microseconds>(pasado);
                };
            } catch (const ErrorValor&) {
                // Not an ISO time: the real clock stays.
            }
        }
        if (auto ms = entero_de_entorno("TARVELINCO_INTERVALO_MS")) c.intervalo_ms = static_cast<int>(*ms);
        if (auto s = entero_de_entorno("TARVELINCO_INACTIVIDAD_S")) c.inactividad_s = static_cast<int>(*s);
    }
    return c;
}

}  // namespace tarvelinco::app
