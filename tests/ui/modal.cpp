#include "ui/modal.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/base/componentes.h"

namespace tarvelinco::prueba {

namespace {

Guion* activo = nullptr;

// How long a check that found no modal widget ready waits before it looks again: a few
// milliseconds, so the wait lets the event loop sleep instead of spinning on a 0 ms timer, and
// still far below the time a dialog takes to show.
constexpr std::chrono::milliseconds OTRA_MIRADA{5};

QString sin_mnemonico(QString t) {
    t.remove(QLatin1Char('&'));
    return t;
}

}  // namespace

Guion::Guion(std::chrono::milliseconds espera) : _espera(espera), _contexto(new QObject) {
    if (activo) ADD_FAILURE() << "only one Guion at a time";
    activo = this;
}

Guion::~Guion() {
    delete _contexto;  // drops the check still queued
    if (!_pasos.empty())
        ADD_FAILURE() << _pasos.size() << " step(s) of the Guion never ran (next one wants a "
                      << _pasos.front().tipo->className() << ")";
    activo = nullptr;
}

Guion& Guion::encolar(const QMetaObject* tipo, std::function<void(QWidget*)> correr) {
    if (_pasos.empty()) _desde = std::chrono::steady_clock::now();
    _pasos.push_back({tipo, std::move(correr)});
    programar(std::chrono::milliseconds(0));
    return *this;
}

Guion& Guion::pin_caja(std::string_view pin) {
    return luego<componentes::DialogoPin>(
        [pin = std::string(pin)](componentes::DialogoPin* d) { escribir_pin(d, pin); });
}

Guion& Guion::entendido(QString& texto) {
    return entendido([&texto](QMessageBox* m) { texto = m->text(); });
}

Guion& Guion::entendido(std::function<void(QMessageBox*)> leer) {
    return luego<QMessageBox>([leer = std::move(leer)](QMessageBox* m) {
        if (leer) leer(m);
        pulsar(m, "Entendido");
    });
}

void Guion::programar(std::chrono::milliseconds tras) {
    if (_programado) return;
    _programado = true;
    // A single shot of its own each time: a repeating timer does not fire again while its own
    // callback waits in a nested modal run.
    QTimer::singleShot(tras, _contexto, [this] {
        _programado = false;
        revisar();
    });
}

std::chrono::steady_clock::time_point Guion::visible_desde(QWidget* w) {
    if (w != _visto) {
        _visto = w;
        _visto_desde = std::chrono::steady_clock::now();
    }
    return _visto_desde;
}

void Guion::fallar(QWidget* w, const std::string& que) {
    std::string caja = "none";
    if (w) {
        caja = std::string(w->metaObject()->className()) + " \"" + w->windowTitle().toStdString() + "\"";
        if (const QString t = texto_caja(w); !t.isEmpty()) caja += ": \"" + t.toStdString() + "\"";
    }
    ADD_FAILURE() << que << "; the active modal widget is " << caja;
    _pasos.clear();
    if (auto* d = qobject_cast<QDialog*>(w))
        d->done(QDialog::Rejected);  // also a dialog that refuses to be closed
    else if (w)
        w->close();
}

void Guion::revisar() {
    const auto ahora = std::chrono::steady_clock::now();
    QWidget* w = QApplication::activeModalWidget();
    if (w && !w->isVisible()) w = nullptr;
    const auto desde = w ? visible_desde(w) : ahora;
    if (_pasos.empty()) {
        // Nothing is expected any more: a modal widget that stays is an unexpected one.
        if (w && ahora - desde > _espera) {
            fallar(w, "a modal widget opened after the last step");
            return;
        }
        if (w || activo == this) programar(std::chrono::milliseconds(50));
        return;
    }
    // A user types once the window is active; a platform that never activates it gets a second.
    const bool listo = w && (w->isActiveWindow() || ahora - desde > std::chrono::seconds(1));
    if (listo && _pasos.front().tipo->cast(w)) {
        Paso paso = std::move(_pasos.front());
        _pasos.pop_front();
        ++_hechos;
        _desde = ahora;
        // Queued before the step runs: when the step opens a modal run and waits in it, this
        // check turns in there.
        programar(std::chrono::milliseconds(0));
        // A wait's busy cursor never stays over a dialog that waits for the user.
        EXPECT_FALSE(cursor_ocupado())
            << "busy cursor over the modal " << w->metaObject()->className() << " of step " << _hechos;
        paso.correr(w);
        return;
    }
    if (ahora - _desde > _espera) {
        fallar(w, "no modal " + std::string(_pasos.front().tipo->className()) + " appeared for step " +
                      std::to_string(_hechos + 1));
        return;
    }
    programar(OTRA_MIRADA);
}

bool cursor_ocupado() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

QAbstractButton* boton(QWidget* w, const QString& texto) {
    QAbstractButton* hallado = nullptr;
    for (auto* b : w->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || sin_mnemonico(b->text()) != texto) continue;
        if (hallado) {
            ADD_FAILURE() << "two visible buttons \"" << texto.toStdString() << "\"";
            return hallado;
        }
        hallado = b;
    }
    if (!hallado) ADD_FAILURE() << "no visible button \"" << texto.toStdString() << "\"";
    return hallado;
}

void pulsar(QWidget* w, const QString& texto) {
    if (auto* b = boton(w, texto)) QTest::mouseClick(b, Qt::LeftButton);
}

QLineEdit* campo(QWidget* w, const QString& nombre, int n) {
    int i = 0;
    for (auto* c : w->findChildren<QLineEdit*>()) {
        if (!nombre.isEmpty()) {
            if (c->objectName() == nombre) return c;
        } else if (c->isVisible() && i++ == n) {
            return c;
        }
    }
    ADD_FAILURE() << "no line edit "
                  << (nombre.isEmpty() ? "number " + std::to_string(n) : '"' + nombre.toStdString() + '"');
    return nullptr;
}

bool uno_solo(qsizetype hallados, const QString& nombre) {
    if (hallados == 1) return true;
    ADD_FAILURE() << hallados << " widgets named \"" << nombre.toStdString() << '"';
    return false;
}

void escribir(QLineEdit* c, const QString& texto) {
    c->setFocus();
    c->selectAll();
    QTest::keyClick(c, Qt::Key_Delete);
    QTest::keyClicks(c, texto);
}

void escribir(QWidget* w, const QString& nombre, const QString& texto) {
    if (QLineEdit* c = campo(w, nombre)) escribir(c, texto);
}

void escribir_pin(QWidget* w, std::string_view pin) {
    escribir(w, "pin", QString::fromUtf8(pin.data(), static_cast<qsizetype>(pin.size())));
    pulsar(w, "Entrar");
}

void tecla(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m) {
    QWidget* destino = w->focusWidget() ? w->focusWidget() : w;
    QTest::keyClick(destino, k, m);
}

void cerrar(QWidget* w) { w->close(); }

namespace {
AvisosQt* avisos_activos = nullptr;
}

bool ruido_de_plataforma(const QString& texto) {
    // The offscreen platform cannot resize native windows to their hints; nothing is wrong.
    return texto.startsWith("This plugin does not support");
}

AvisosQt::AvisosQt() {
    avisos_activos = this;
    _anterior = qInstallMessageHandler([](QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
        if (avisos_activos && tipo != QtDebugMsg && tipo != QtInfoMsg && !ruido_de_plataforma(texto))
            avisos_activos->_lineas.push_back(texto);
    });
}

AvisosQt::~AvisosQt() {
    qInstallMessageHandler(_anterior);
    avisos_activos = nullptr;
}

QString texto_caja(QWidget* w) {
    auto* m = qobject_cast<QMessageBox*>(w);
    return m ? m->text() : QString();
}

}  // namespace tarvelinco::prueba
