#include "ui/modal.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarvelinco::prueba {

namespace {

Guion* activo = nullptr;

QString sin_mnemonico(QString t) {
    t.remove(QLatin1Char('&'));
    return t;
}

}  // namespace

Guion::Guion(std::chrono::milliseconds espera) : espera_(espera), timer_(new QTimer) {
    if (activo) ADD_FAILURE() << "only one Guion at a time";
    activo = this;
    timer_->setInterval(0);
    QObject::connect(timer_, &QTimer::timeout, [this] { revisar(); });
}

Guion::~Guion() {
    timer_->stop();
    delete timer_;
    if (!pasos_.empty())
        ADD_FAILURE() << pasos_.size() << " step(s) of the Guion never ran (next one wants a "
                      << pasos_.front().tipo << ")";
    activo = nullptr;
}

void Guion::armar() {
    if (!timer_->isActive()) {
        desde_ = std::chrono::steady_clock::now();
        timer_->start();
    }
}

std::chrono::steady_clock::time_point Guion::visible_desde(QWidget* w) {
    if (w != visto_) {
        visto_ = w;
        visto_desde_ = std::chrono::steady_clock::now();
    }
    return visto_desde_;
}

void Guion::revisar() {
    if (pasos_.empty()) {
        timer_->stop();
        return;
    }
    QWidget* w = QApplication::activeModalWidget();
    // A user types once the window is active; a platform that never activates it gets a second.
    const bool listo = w && w->isVisible() &&
                       (w->isActiveWindow() ||
                        std::chrono::steady_clock::now() - visible_desde(w) > std::chrono::seconds(1));
    if (listo) {
        Paso paso = pasos_.front();
        pasos_.pop_front();
        // The step may open a modal dialog of its own; this timer must turn inside it.
        desde_ = std::chrono::steady_clock::now();
        if (paso.correr(w)) {
            ++hechos_;
            if (pasos_.empty()) timer_->stop();
            return;
        }
        pasos_.push_front(paso);  // not its widget yet
    }
    if (std::chrono::steady_clock::now() - desde_ > espera_) {
        ADD_FAILURE() << "no modal " << pasos_.front().tipo << " appeared for step "
                      << hechos_ + 1 << "; the active modal widget is "
                      << (w ? w->metaObject()->className() : "none");
        pasos_.clear();
        timer_->stop();
        if (w) w->close();
    }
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
    ADD_FAILURE() << "no line edit " << (nombre.isEmpty() ? "number " + std::to_string(n)
                                                         : '"' + nombre.toStdString() + '"');
    return nullptr;
}

void escribir(QWidget* w, const QString& nombre, const QString& texto) {
    QLineEdit* c = campo(w, nombre);
    if (!c) return;
    c->setFocus();
    c->selectAll();
    QTest::keyClick(c, Qt::Key_Delete);
    QTest::keyClicks(c, texto);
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
    return texto.startsWith(QLatin1String("This plugin does not support"));
}

AvisosQt::AvisosQt() {
    avisos_activos = this;
    anterior_ = qInstallMessageHandler(
        [](QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
            if (avisos_activos && tipo != QtDebugMsg && tipo != QtInfoMsg &&
                !ruido_de_plataforma(texto))
                avisos_activos->lineas_.push_back(texto);
        });
}

AvisosQt::~AvisosQt() {
    qInstallMessageHandler(anterior_);
    avisos_activos = nullptr;
}

QString texto_caja(QWidget* w) {
    auto* m = qobject_cast<QMessageBox*>(w);
    return m ? m->text() : QString();
}

}  // namespace tarvelinco::prueba
