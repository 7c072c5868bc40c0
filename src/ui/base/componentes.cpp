#include "ui/base/componentes.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStringDecoder>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "seguridad/acceso.h"
#include "seguridad/cifrado.h"
#include "ui/base/secreto.h"

// The resource's initialiser lives in this static library; naming it keeps the linker from
// dropping it. Q_INIT_RESOURCE must be used outside any namespace.
static void iniciar_recurso_estilos() { Q_INIT_RESOURCE(estilos); }

namespace tarvelinco::componentes {

namespace {

// Families tried after the first one where the Segoe fonts are not installed.
const QStringList RESPALDO_FUENTES = {"Noto Sans", "DejaVu Sans"};

}  // namespace

QString qtexto(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void aplicar_estilos(QApplication& app) {
    QFont fuente("Segoe UI Variable Text");
    if (!fuente.exactMatch()) fuente = QFont("Segoe UI");
    fuente.setFamilies(QStringList{fuente.family()} + RESPALDO_FUENTES);
    fuente.setPointSizeF(10.5);
    app.setFont(fuente);

    iniciar_recurso_estilos();
    QFile archivo(RUTA_QSS);
    if (!archivo.open(QIODevice::ReadOnly)) throw std::runtime_error("no se pudo leer estilos.qss");
    const QByteArray bytes = archivo.readAll();
    auto decodificar = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString hoja = decodificar(bytes);
    if (decodificar.hasError()) throw std::runtime_error("estilos.qss no es UTF-8");
    app.setStyleSheet(hoja);
}

void refrescar_estilo(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
}

// ---- Boton

Boton::Boton(const QString& texto, const QString& tipo, QWidget* parent) : QPushButton(texto, parent) {
    if (!tipo.isEmpty()) setProperty("tipo", tipo);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(tipo == "enlace" ? 32 : 44);
    if (tipo.isEmpty() || tipo == "principal" || tipo == "pagar" || tipo == "deuda") {
        _sombra = new QGraphicsDropShadowEffect(this);
        _sombra->setBlurRadius(SOMBRA_REPOSO);
        _sombra->setOffset(0, 2);
        _sombra->setColor(QColor(30, 36, 51, 40));
        setGraphicsEffect(_sombra);
        _anim = new QPropertyAnimation(_sombra, "blurRadius", this);
        _anim->setDuration(ANIMACION_MS);
        _anim->setEasingCurve(QEasingCurve::OutCubic);
        connect(this, &QPushButton::pressed, this, [this] { _animar(SOMBRA_PULSADO); });
        connect(this, &QPushButton::released, this, [this] { _animar(SOMBRA_REPOSO); });
    }
}

void Boton::_animar(qreal destino) {
    if (!_anim) return;
    _anim->stop();
    _anim->setStartValue(_sombra->blurRadius());
    _anim->setEndValue(destino);
    _anim->start();
}

// ---- Makers

QLabel* etiqueta(const QString& texto, const QString& nombre, bool ajustar) {
    auto* l = new QLabel(texto);
    if (!nombre.isEmpty()) l->setObjectName(nombre);
    l->setWordWrap(ajustar);
    l->setTextFormat(Qt::PlainText);
    return l;
}

std::pair<QFrame*, QVBoxLayout*> tarjeta() {
    auto* marco = new QFrame;
    marco->setObjectName("tarjeta");
    auto* capa = new QVBoxLayout(marco);
    capa->setContentsMargins(18, 14, 18, 14);
    capa->setSpacing(8);
    return {marco, capa};
}

ElementoFila::ElementoFila(QHBoxLayout* l) : _layout(l) {}
ElementoFila::ElementoFila(QVBoxLayout* l) : _layout(l) {}

QHBoxLayout* fila(std::initializer_list<ElementoFila> widgets, OpcionesFila opciones) {
    auto* f = new QHBoxLayout;
    f->setSpacing(opciones.espacio);
    for (const auto& e : widgets) {
        if (e.layout())
            f->addLayout(e.layout());
        else if (e.widget())
            f->addWidget(e.widget());
        else
            f->addStretch(1);
    }
    if (opciones.stretch_al_final) f->addStretch(1);
    return f;
}

void sin_enter(std::initializer_list<QPushButton*> botones) {
    for (QPushButton* b : botones) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

Boton* fila_cancelar(QDialog* dialogo, QVBoxLayout* capa, const QString& accion, const QString& tipo,
                     bool por_defecto) {
    auto* cancelar = new Boton("Cancelar");
    auto* boton = new Boton(accion, tipo);
    sin_enter({cancelar, boton});
    capa->addLayout(fila({cancelar, boton}));
    if (por_defecto) boton->setDefault(true);
    QObject::connect(cancelar, &QPushButton::clicked, dialogo, &QDialog::reject);
    return boton;
}

// ---- The frame of a dialog

Marco enmarcar(QDialog* dialogo, const Preambulo& p) {
    dialogo->setWindowTitle(p.titulo);
    pantalla::encajar(dialogo, p.medidas);
    auto* capa = new QVBoxLayout(dialogo);
    capa->setSpacing(p.espacio);
    Marco m;
    QWidget* pie = nullptr;
    if (p.pie) {
        capa->setContentsMargins(p.margenes);
        pie = new QWidget;
        m.pie = new QVBoxLayout(pie);
        m.pie->setContentsMargins(0, 0, 0, 0);
        m.pie->setSpacing(p.espacio);
        if (p.linea_de_error) {
            m.error = etiqueta("", "error", p.ajustar_error);
            m.pie->addWidget(m.error);
        }
    } else {
        capa->setContentsMargins(0, 0, 0, 0);
    }
    // What the margins and the foot take of the window: the contents scroll in the rest.
    auto resto = [capa, pie] {
        const QMargins b = capa->contentsMargins();
        QSize r(b.left() + b.right(), b.top() + b.bottom());
        if (pie) r.rheight() += capa->spacing() + pie->minimumSizeHint().height();
        return r;
    };
    QScrollArea* area = pantalla::area_desplazable(resto);
    capa->addWidget(area, 1);
    if (pie) capa->addWidget(pie);
    m.contenido = new QVBoxLayout(area->widget());
    m.contenido->setContentsMargins(p.pie ? QMargins() : p.margenes);
    m.contenido->setSpacing(p.espacio);
    if (!p.subtitulo.isEmpty()) m.contenido->addWidget(etiqueta(p.subtitulo, "subtitulo"));
    return m;
}

bool intentar(QLabel* error, const std::function<void()>& paso) {
    try {
        paso();
    } catch (const reglas::ReglaRota& e) {
        error->setText(qtexto(e.mensaje));
        return false;
    }
    return true;
}

// ---- Message boxes

namespace {

constexpr int ANCHO_MINIMO_CAJA = 300;
// The narrowest button of a box ("Salir", "Entendido"); a longer text makes it wider.
constexpr int ANCHO_MINIMO_BOTON = 120;

// A short message ("Listo") still gets a box wide enough for its title bar. A spacer under
// everything sets the floor; the box still grows and wraps long texts its own way.
void con_ancho_minimo(QMessageBox& caja) {
    if (auto* rejilla = qobject_cast<QGridLayout*>(caja.layout()))
        rejilla->addItem(new QSpacerItem(ANCHO_MINIMO_CAJA, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                         rejilla->rowCount(), 0, 1, rejilla->columnCount());
}

// Each button at least as wide as its text with the sheet's padding, whatever the font and the
// scale: the box sizes itself from these minimums when it is shown, so it never squeezes one.
// Polished first, so that the width is that of the style sheet.
void botones_a_su_texto(QMessageBox& caja) {
    caja.ensurePolished();
    for (QAbstractButton* b : caja.buttons())
        b->setMinimumWidth(std::max(b->sizeHint().width(), ANCHO_MINIMO_BOTON));
}

}  // namespace

void avisar(QWidget* parent, const QString& texto, const QString& titulo) {
    QMessageBox caja(parent);
    caja.setWindowTitle(titulo);
    caja.setTextFormat(Qt::PlainText);
    caja.setText(texto);
    caja.setIcon(QMessageBox::NoIcon);
    caja.addButton("Entendido", QMessageBox::AcceptRole);
    botones_a_su_texto(caja);
    con_ancho_minimo(caja);
    caja.exec();
}

namespace {

// A question box without a default button: Qt makes the first accepting button the default
// when the box is shown, so Enter alone would answer "Sí" (or "Restaurar respaldo").
class Pregunta : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        for (QAbstractButton* b : buttons())
            if (auto* pb = qobject_cast<QPushButton*>(b)) pb->setDefault(false);
    }
};

}  // namespace

bool confirmar(QWidget* parent, const QString& texto, const QString& si, const QString& no) {
    Pregunta caja(parent);
    caja.setWindowTitle("Tarve Linco");
    caja.setTextFormat(Qt::PlainText);
    caja.setText(texto);
    QPushButton* boton_si = caja.addButton(si, QMessageBox::AcceptRole);
    QPushButton* boton_no = caja.addButton(no, QMessageBox::RejectRole);
    boton_si->setAutoDefault(false);
    boton_no->setAutoDefault(false);
    botones_a_su_texto(caja);
    con_ancho_minimo(caja);
    caja.exec();
    return caja.clickedButton() == boton_si;
}

QString minutos(std::int64_t segundos) {
    // Whole minutes, halves to the even neighbour, in integers so nothing depends on the
    // floating-point rounding mode.
    std::int64_t m = 1;
    if (segundos > 0) {
        m = segundos / 60;
        const std::int64_t resto = segundos % 60;
        if (resto > 30 || (resto == 30 && m % 2 == 1)) ++m;
        if (m < 1) m = 1;
    }
    return "Intenta en " + QString::number(m) + " min";
}

QLineEdit* campo_pin(const QString& placeholder) {
    auto* c = new QLineEdit;
    c->setObjectName("pin");
    c->setEchoMode(QLineEdit::Password);
    c->setMaxLength(8);
    c->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,8}"), c));
    c->setInputMethodHints(Qt::ImhDigitsOnly);
    c->setPlaceholderText(placeholder);
    return c;
}

QLineEdit* campo_monto() {
    auto* c = new QLineEdit;
    c->setValidator(new QRegularExpressionValidator(QRegularExpression(R"(\$?\s?[0-9,]{0,9})"), c));
    c->setPlaceholderText("$0");
    return c;
}

// ---- Cash-PIN prompt

QString solo_digitos(const QString& texto) {
    QString r;
    for (const QChar c : texto)
        if (c >= u'0' && c <= u'9') r.append(c);
    return r;
}

DialogoPin::DialogoPin(QWidget* parent, const QString& titulo) : QDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const Marco m = enmarcar(
        this, {.titulo = titulo, .medidas = {.minimo = {340, 0}}, .espacio = 12, .subtitulo = titulo});
    _pin = campo_pin();
    _error = m.error;
    m.contenido->addWidget(etiqueta("Escribe tu PIN", "secundario"));
    m.contenido->addWidget(_pin);
    auto* entrar = fila_cancelar(this, m.pie, "Entrar", "principal", true);
    connect(entrar, &QPushButton::clicked, this, &DialogoPin::_entrar);
    _pin->setFocus();
}

void DialogoPin::_entrar() {
    // Characters, not UTF-16 units (the field only takes ASCII digits, but setText skips it).
    if (secreto::puntos_de_codigo(_pin->text()) >= 4) accept();
}

std::string DialogoPin::tomar_pin() {
    std::string pin;
    secreto::utf8_en(_pin->text(), pin);
    _pin->setText(QString());
    return pin;
}

void DialogoPin::pin_incorrecto() {
    _error->setText("PIN incorrecto");
    _pin->setText(QString());
    _pin->setFocus();
}

void avisar_bloqueo(QWidget* parent, std::int64_t segundos) {
    avisar(parent, DEMASIADOS_INTENTOS + minutos(segundos));
}

bool pedir_pin_caja(QWidget* parent, const QString& titulo,
                    const std::function<void(const std::string&)>& intentar) {
    DialogoPin d(parent, titulo);
    while (true) {
        if (d.exec() != QDialog::Accepted) return false;
        std::string pin = d.tomar_pin();
        cifrado::Borrado borrado{pin};
        try {
            // Gone again before any answer below shows.
            const CursorOcupado ocupado;
            intentar(std::as_const(pin));
            return true;
        } catch (const servicio::PinIncorrecto&) {
            d.pin_incorrecto();
        } catch (const acceso::PinBloqueado& e) {
            avisar_bloqueo(parent, e.segundos);
            return false;
        } catch (const reglas::ReglaRota& e) {
            avisar(parent, qtexto(e.mensaje));
            return false;
        }
    }
}

// ---- Waits

CursorOcupado::CursorOcupado() { QApplication::setOverrideCursor(Qt::WaitCursor); }

CursorOcupado::~CursorOcupado() { QApplication::restoreOverrideCursor(); }

CursorLibre::CursorLibre() {
    for (; QApplication::overrideCursor(); ++_esperas) QApplication::restoreOverrideCursor();
}

CursorLibre::~CursorLibre() {
    for (int i = 0; i < _esperas; ++i) QApplication::setOverrideCursor(Qt::WaitCursor);
}

}  // namespace tarvelinco::componentes
