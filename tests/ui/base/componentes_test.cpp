/*
 * Checks the shared building blocks of the windows: buttons, labels, cards, dialog frames, rows,
 * input fields, message boxes, the busy cursor and the application's look. Widgets are built and
 * their properties, ownership and geometry read directly, with a window shown where layout or key
 * presses need one. Message boxes block their caller, so a Guion is given its steps first, then
 * the box is opened, and what the step copied out is checked afterwards. Cursor tests depend on
 * the application's override cursor being unset when they begin.
 */
#include "ui/base/componentes.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "ui/base/guardia.h"
#include "ui/cajas.h"
#include "ui/control/arranque.h"
#include "ui/modal.h"

namespace tarvelinco::componentes {
namespace {

using prueba::Guion;

TEST(Boton, CadaTipoConSuPropiedadAlturaYSombra) {
    struct Caso {
        const char* tipo;
        int altura;
        bool sombra;
    };
    // The shadow goes with the untyped button and the three filled types. An unknown type such as
    // "otra cosa" gets the usual height and no shadow.
    const Caso casos[] = {{"", 44, true},         {"principal", 44, true}, {"pagar", 44, true},
                          {"deuda", 44, true},    {"enlace", 32, false},   {"opcion", 44, false},
                          {"pestana", 44, false}, {"otra cosa", 44, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        Boton b("Texto", c.tipo);
        EXPECT_EQ(b.text(), "Texto");
        // The style sheet selects buttons by this property, so an untyped button leaves it unset
        // instead of holding an empty string.
        if (*c.tipo)
            EXPECT_EQ(b.property("tipo").toString(), c.tipo);
        else
            EXPECT_FALSE(b.property("tipo").isValid());
        EXPECT_EQ(b.minimumHeight(), c.altura);
        EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
        const auto* sombra = b.findChild<QGraphicsDropShadowEffect*>();
        const auto* anim = b.findChild<QPropertyAnimation*>();
        EXPECT_EQ(sombra != nullptr, c.sombra);
        EXPECT_EQ(anim != nullptr, c.sombra);
        EXPECT_EQ(b.graphicsEffect() != nullptr, c.sombra);
        // Flat buttons have neither object, and the checks below would read through null pointers.
        if (!c.sombra) continue;
        EXPECT_EQ(b.graphicsEffect(), sombra);
        // Both objects are children of the button, so they are destroyed with it.
        EXPECT_EQ(sombra->parent(), &b);
        EXPECT_EQ(anim->parent(), &b);
        EXPECT_EQ(sombra->blurRadius(), 12);
        EXPECT_EQ(sombra->offset(), QPointF(0, 2));
        EXPECT_EQ(sombra->color(), QColor(30, 36, 51, 40));
        EXPECT_EQ(anim->targetObject(), sombra);
        EXPECT_EQ(anim->propertyName(), "blurRadius");
        EXPECT_EQ(anim->duration(), 120);
        EXPECT_EQ(anim->easingCurve().type(), QEasingCurve::OutCubic);
    }
}

TEST(Boton, SoltarAMitadDeLaAnimacionVuelveDesdeElRadioAlcanzado) {
    QWidget ventana;
    // The window owns the button and deletes it at the end of the test.
    auto* b = new Boton("Pagar", "pagar", &ventana);
    ventana.show();
    auto* sombra = b->findChild<QGraphicsDropShadowEffect*>();
    auto* anim = b->findChild<QPropertyAnimation*>();
    ASSERT_TRUE(sombra && anim);

    QTest::mousePress(b, Qt::LeftButton);
    EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
    EXPECT_EQ(anim->startValue().toReal(), 12);
    EXPECT_EQ(anim->endValue().toReal(), 4);
    // Jumps to a third of the 120 ms without waiting. OutCubic has then covered 1 - (2/3)^3, about
    // 0.70 of the way from 12 to 4, so the radius is near 6.4.
    anim->setCurrentTime(40);
    const qreal alcanzado = sombra->blurRadius();
    EXPECT_GT(alcanzado, 4);
    EXPECT_LT(alcanzado, 12);

    QTest::mouseRelease(b, Qt::LeftButton);
    EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
    // The way back starts at the radius reached, not at 4, so the shadow does not jump when a
    // click is shorter than the animation.
    EXPECT_EQ(anim->startValue().toReal(), alcanzado);
    EXPECT_EQ(anim->endValue().toReal(), 12);
    // The end of the duration, where the shadow must be back at its resting radius exactly.
    anim->setCurrentTime(120);
    EXPECT_EQ(sombra->blurRadius(), 12);
}

TEST(Etiqueta, TextoPlanoNombreYAjuste) {
    // The label comes without a parent, so the caller has to own it until it is placed in a
    // window.
    std::unique_ptr<QLabel> marcado(etiqueta("<b>Ana</b> & <i>co</i>", "subtitulo", true));
    EXPECT_EQ(marcado->textFormat(), Qt::PlainText);
    EXPECT_EQ(marcado->text(), "<b>Ana</b> & <i>co</i>");
    EXPECT_EQ(marcado->objectName(), "subtitulo");
    EXPECT_TRUE(marcado->wordWrap());
    EXPECT_EQ(marcado->parent(), nullptr);

    // Shown literally: as wide as the plain text with its brackets, not as the bold word.
    std::unique_ptr<QLabel> rico(new QLabel("<b>Ana</b> & <i>co</i>"));
    // A plain QLabel detects markup by itself, so rico drops the tags and needs less width.
    EXPECT_GT(std::unique_ptr<QLabel>(etiqueta("<b>Ana</b> & <i>co</i>"))->sizeHint().width(),
              rico->sizeHint().width());

    std::unique_ptr<QLabel> simple(etiqueta("Hola"));
    EXPECT_TRUE(simple->objectName().isEmpty());
    EXPECT_FALSE(simple->wordWrap());
}

TEST(Tarjeta, MarcoConNombreYCapaConSusMargenes) {
    auto [marco, capa] = tarjeta();
    // The frame has no parent yet, so this pointer deletes it. The layout belongs to the frame and
    // goes with it.
    std::unique_ptr<QFrame> dueno(marco);
    EXPECT_EQ(marco->objectName(), "tarjeta");
    EXPECT_EQ(marco->parent(), nullptr);
    EXPECT_EQ(marco->layout(), capa);
    EXPECT_EQ(capa->contentsMargins(), QMargins(18, 14, 18, 14));
    EXPECT_EQ(capa->spacing(), 8);
}

// The frame every dialog is set up with: its preamble, the contents that scroll and the foot
// that does not.
TEST(MarcoDialogo, PreambuloContenidoQueDesplazaYPieQueNo) {
    QDialog d;
    // With a foot, the margins go on the dialog's own layout, around both the scrolling part and
    // the foot, and the contents get none of their own.
    const Marco m = enmarcar(&d, {.titulo = "Exportar PDF",
                                  .medidas = {.minimo = {380, 0}},
                                  .margenes = {26, 22, 26, 22},
                                  .espacio = 12,
                                  .subtitulo = "Exportar PDF"});
    EXPECT_EQ(d.windowTitle(), "Exportar PDF");
    EXPECT_EQ(d.minimumWidth(), 380);
    EXPECT_EQ(d.layout()->contentsMargins(), QMargins(26, 22, 26, 22));
    EXPECT_EQ(d.layout()->spacing(), 12);
    EXPECT_EQ(m.contenido->contentsMargins(), QMargins());
    EXPECT_EQ(m.contenido->spacing(), 12);
    // The subtitle is the one item enmarcar itself puts in the contents; the caller's widgets come
    // after it.
    ASSERT_EQ(m.contenido->count(), 1);
    auto* subtitulo = qobject_cast<QLabel*>(m.contenido->itemAt(0)->widget());
    ASSERT_TRUE(subtitulo);
    EXPECT_EQ(subtitulo->text(), "Exportar PDF");
    EXPECT_EQ(subtitulo->objectName(), "subtitulo");
    ASSERT_TRUE(m.error && m.pie);
    EXPECT_EQ(m.error->objectName(), "error");
    // The error line exists from the start, empty, ready for intentar to fill.
    EXPECT_EQ(m.error->text(), "");
    EXPECT_FALSE(m.error->wordWrap());
    Boton* guardar = fila_cancelar(&d, m.pie, "Guardar");
    // The contents sit in the scroll area; the error line and the row of buttons below it.
    const auto* area = d.findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->isAncestorOf(subtitulo));
    // The list type is spelled out because a label and a button pointer give no common type to
    // deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{m.error, guardar}) {
        EXPECT_TRUE(d.isAncestorOf(w));
        EXPECT_FALSE(area->isAncestorOf(w));
    }
    d.show();
    // Positions are final once the window is laid out and shown; before that the comparisons below
    // would read default geometry.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // mapTo gives positions in the dialog's coordinates, while geometry() is relative to the
    // area's parent. Comparing them directly relies on the area being a direct child of the
    // dialog.
    EXPECT_LT(area->geometry().bottom(), m.error->mapTo(&d, QPoint(0, 0)).y());
    EXPECT_LT(m.error->mapTo(&d, QPoint(0, m.error->height())).y(), guardar->mapTo(&d, QPoint(0, 0)).y());

    // Without a foot the page reaches the window's edges and holds the margins itself.
    QDialog sin_pie;
    // No margins are given, so the default of 24 and 22 applies, and with no subtitle the contents
    // start empty.
    const Marco p = enmarcar(&sin_pie, {.titulo = "Configuración", .espacio = 14, .pie = false});
    EXPECT_EQ(sin_pie.layout()->contentsMargins(), QMargins());
    EXPECT_EQ(p.contenido->contentsMargins(), QMargins(24, 22, 24, 22));
    EXPECT_EQ(p.contenido->spacing(), 14);
    EXPECT_EQ(p.contenido->count(), 0);
    // Both pointers are null in a frame without a foot, so a caller that asked for none must not
    // use them.
    EXPECT_EQ(p.error, nullptr);
    EXPECT_EQ(p.pie, nullptr);
}

TEST(MarcoDialogo, UnaNegativaVaALaLineaDeError) {
    QLabel error("antes");
    EXPECT_TRUE(intentar(&error, [] {}));
    // Success leaves the line as it was: intentar does not clear an earlier message.
    EXPECT_EQ(error.text(), "antes");
    // The second argument of ReglaRota is the text the user reads.
    EXPECT_FALSE(intentar(&error, [] { throw reglas::ReglaRota("monto", "Monto"); }));
    EXPECT_EQ(error.text(), "Monto");
    // Subclasses too; anything else is no refusal and reaches the caller.
    EXPECT_FALSE(intentar(&error, [] { throw servicio::PinIncorrecto(); }));
    EXPECT_EQ(error.text(), "PIN incorrecto");
    EXPECT_THROW(intentar(&error, [] { throw std::runtime_error("disco"); }), std::runtime_error);
    // An exception that passes through leaves the last refusal on display.
    EXPECT_EQ(error.text(), "PIN incorrecto");
}

// Left edge of each fixed-size widget once the row fills a 400 px wide window.
std::vector<int> posiciones(std::function<QHBoxLayout*(const std::vector<QWidget*>&)> hacer, int cuantos) {
    QWidget contenedor;
    std::vector<QWidget*> ws;
    for (int i = 0; i < cuantos; ++i) {
        ws.push_back(new QWidget(&contenedor));
        ws.back()->setFixedSize(50, 20);
    }
    QHBoxLayout* f = hacer(ws);
    // The style's default margins would shift each position and make the expected numbers depend
    // on the style.
    f->setContentsMargins(0, 0, 0, 0);
    contenedor.setLayout(f);
    contenedor.resize(400, 60);
    contenedor.show();
    // Forces the layout to place the widgets now instead of at a later event.
    f->activate();
    std::vector<int> x;
    for (auto* w : ws) x.push_back(w->geometry().x());
    return x;
}

TEST(Fila, HuecosElementosYEspacio) {
    auto* a = new QLabel("a");
    auto* b = new QLabel("b");
    auto* anidada = new QVBoxLayout;
    // A null entry becomes a stretching gap, a widget or a nested layout is added as it is, and
    // the order is kept.
    std::unique_ptr<QHBoxLayout> f(fila({nullptr, a, anidada, b, nullptr}));
    ASSERT_EQ(f->count(), 5);
    EXPECT_NE(f->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(f->itemAt(1)->widget(), a);
    EXPECT_EQ(f->itemAt(2)->layout(), anidada);
    EXPECT_EQ(f->itemAt(3)->widget(), b);
    EXPECT_NE(f->itemAt(4)->spacerItem(), nullptr);
    EXPECT_EQ(f->stretch(0), 1);
    EXPECT_EQ(f->spacing(), 10);
    EXPECT_EQ(f->parent(), nullptr);
    // A layout does not own its widgets, and this row was never set on a parent widget, so both
    // labels are deleted by hand. The nested layout goes with the row.
    delete a;
    delete b;

    std::unique_ptr<QHBoxLayout> vacia(fila());
    EXPECT_EQ(vacia->count(), 0);
    std::unique_ptr<QHBoxLayout> ancha(fila({}, {.espacio = 24}));
    EXPECT_EQ(ancha->spacing(), 24);
}

TEST(Fila, CentraEntreHuecosYDejaALaIzquierdaConStretchAlFinal) {
    using V = std::vector<int>;
    using Ws = const std::vector<QWidget*>&;
    // Two equal gaps share the 350 px left beside a 50 px widget, 175 px on each side.
    EXPECT_EQ(posiciones([](Ws w) { return fila({nullptr, w[0], nullptr}); }, 1), V{175});
    // The second widget starts at 50 + 10, and the final stretch takes the rest. Without it the
    // free width would be spread among the items.
    EXPECT_EQ(posiciones([](Ws w) { return fila({w[0], w[1]}, {.stretch_al_final = true}); }, 2), (V{0, 60}));
    // The gap pushes both to the right edge: the last starts at 400 - 50 = 350 and the one before
    // at 350 - 4 - 50 = 296.
    EXPECT_EQ(posiciones([](Ws w) { return fila({nullptr, w[0], w[1]}, {.espacio = 4}); }, 2), (V{296, 350}));
}

TEST(Minutos, RedondeaAlParYNuncaMenosDeUno) {
    // Exact halves go to the even minute: 90 s is 1.5 and gives 2, 150 s is 2.5 and also gives 2,
    // 210 s is 3.5 and gives 4. One second past a half rounds up, so 151 s gives 3. 30 s would
    // round to 0 and is raised to 1, as are negative times.
    const std::pair<std::int64_t, int> casos[] = {{0, 1},   {29, 1},  {30, 1},  {59, 1},  {89, 1},
                                                  {90, 2},  {150, 2}, {151, 3}, {210, 4}, {270, 4},
                                                  {271, 5}, {300, 5}, {330, 6}, {-1, 1},  {-600, 1}};
    for (const auto& [segundos, min] : casos)
        EXPECT_EQ(minutos(segundos), "Intenta en " + QString::number(min) + " min") << segundos;
}

// Asks the validator directly, without the field's length limit or key handling. validate takes
// the text and the cursor position by reference, so both must be variables it can change.
QValidator::State validar(QLineEdit* c, QString texto) {
    int pos = static_cast<int>(texto.size());
    return c->validator()->validate(texto, pos);
}

TEST(CampoPin, SoloHastaOchoDigitosEnmascarados) {
    std::unique_ptr<QLineEdit> c(campo_pin());
    EXPECT_EQ(c->objectName(), "pin");
    EXPECT_EQ(c->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c->maxLength(), 8);
    EXPECT_TRUE(c->inputMethodHints().testFlag(Qt::ImhDigitsOnly));
    EXPECT_TRUE(c->placeholderText().isEmpty());
    EXPECT_EQ(c->validator()->parent(), c.get());
    // An empty field counts as acceptable, so a missing or short PIN has to be refused elsewhere.
    // Nine digits fail in the validator itself, apart from maxLength, and digits of other scripts
    // fail although Unicode counts them as digits.
    const std::pair<const char*, QValidator::State> casos[] = {
        {"", QValidator::Acceptable},         {"1234", QValidator::Acceptable},
        {"12345678", QValidator::Acceptable}, {"123456789", QValidator::Invalid},
        {"12a4", QValidator::Invalid},        {"12 4", QValidator::Invalid},
        {"١٢٣٤", QValidator::Invalid},        {"+123", QValidator::Invalid}};
    for (const auto& [texto, estado] : casos) EXPECT_EQ(validar(c.get(), texto), estado) << texto;
    EXPECT_EQ(std::unique_ptr<QLineEdit>(campo_pin("PIN"))->placeholderText(), "PIN");
}

TEST(CampoPin, PegarYTeclearPasanPorElValidador) {
    QWidget ventana;
    QLineEdit* c = campo_pin();
    // The window now owns the field, so no smart pointer may hold it here.
    c->setParent(&ventana);
    ventana.show();
    QApplication::clipboard()->setText("1234");
    c->paste();
    EXPECT_EQ(c->text(), "1234");
    QApplication::clipboard()->setText("56x7");
    // A paste is accepted or refused whole: the result would be "123456x7", so not even the
    // leading 56 gets in.
    c->paste();
    EXPECT_EQ(c->text(), "1234");
    // Typed keys are judged one by one: the letter and the space are dropped, 5 to 8 are taken,
    // and 9 would be a ninth digit.
    QTest::keyClicks(c, "5a 6789");
    EXPECT_EQ(c->text(), "12345678");
    EXPECT_NE(c->displayText(), c->text());  // bullets
}

TEST(CampoMonto, FormaDeUnMontoYNadaMas) {
    std::unique_ptr<QLineEdit> c(campo_monto());
    EXPECT_EQ(c->placeholderText(), "$0");
    EXPECT_TRUE(c->objectName().isEmpty());
    EXPECT_TRUE(c->text().isEmpty());
    EXPECT_EQ(c->validator()->parent(), c.get());
    // The accepted form is an optional $, at most one blank after it, then up to nine digits or
    // commas. Commas count towards the nine and may stand anywhere: "$ 123,456,7" has exactly nine
    // characters after the blank, while "1234567890" has ten.
    const std::pair<const char*, QValidator::State> casos[] = {{"$ 1,500", QValidator::Acceptable},
                                                               {"$1500", QValidator::Acceptable},
                                                               {"1500", QValidator::Acceptable},
                                                               {"$", QValidator::Acceptable},
                                                               {"", QValidator::Acceptable},
                                                               {",,,,", QValidator::Acceptable},
                                                               {"$ 123,456,7", QValidator::Acceptable},
                                                               {"$\t12", QValidator::Acceptable},
                                                               {"1.5", QValidator::Invalid},
                                                               {"-5", QValidator::Invalid},
                                                               {"5a", QValidator::Invalid},
                                                               {"$  5", QValidator::Invalid},
                                                               {"5$", QValidator::Invalid},
                                                               {" $5", QValidator::Invalid},
                                                               {"1234567890", QValidator::Invalid},
                                                               {"$ 123,456,78,", QValidator::Invalid}};
    for (const auto& [texto, estado] : casos) EXPECT_EQ(validar(c.get(), texto), estado) << texto;
    // What the field lets through can still be no amount.
    for (const char* texto : {"", "$"})
        EXPECT_THROW(reglas::parsear_monto(texto), reglas::ReglaRota) << texto;
}

TEST(Avisar, TextoLiteralTituloYUnSoloBoton) {
    // Holds copies of what the box showed, since the box itself is gone once avisar returns.
    struct Visto {
        QString titulo, texto;
        Qt::TextFormat formato;
        QMessageBox::Icon icono;
        QStringList botones;
        int alto_texto;
    } visto{};
    Guion g;
    g.entendido([&](QMessageBox* m) {
        visto = {m->windowTitle(), m->text(), m->textFormat(), m->icon(), {}, 0};
        for (auto* b : m->buttons()) visto.botones << b->text();
        // qt_msgbox_label is the name Qt gives the label with the main text. Its height shows
        // whether the line break was kept.
        visto.alto_texto = m->findChild<QLabel*>("qt_msgbox_label")->sizeHint().height();
    });
    avisar(nullptr, "<b>Ana</b> & Beto\nsegunda línea");
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(visto.titulo, "Tarve Linco");
    EXPECT_EQ(visto.texto, "<b>Ana</b> & Beto\nsegunda línea");
    EXPECT_EQ(visto.formato, Qt::PlainText);
    EXPECT_EQ(visto.icono, QMessageBox::NoIcon);
    EXPECT_EQ(visto.botones, QStringList{"Entendido"});
    // Two lines of text need at least twice the line spacing; a break shown as a space would give
    // less.
    EXPECT_GE(visto.alto_texto, 2 * QFontMetrics(QApplication::font()).lineSpacing());

    QString titulo;
    // A second script on the same Guion: Escape must close a box that has just one button.
    g.luego([&](QWidget* m) {
        titulo = m->windowTitle();
        prueba::tecla(m, Qt::Key_Escape);
    });
    avisar(nullptr, "Listo", "Otro título");
    EXPECT_EQ(titulo, "Otro título");
}

TEST(Confirmar, SoloElSiDevuelveVerdadero) {
    struct Caso {
        const char* como;
        std::function<void(QWidget*)> paso;
        bool esperado;
    };
    const Caso casos[] = {
        {"click Sí", [](QWidget* m) { prueba::pulsar(m, "Sí"); }, true},
        {"click Cancelar", [](QWidget* m) { prueba::pulsar(m, "Cancelar"); }, false},
        {"Escape", [](QWidget* m) { prueba::tecla(m, Qt::Key_Escape); }, false},
        {"close", [](QWidget* m) { prueba::cerrar(m); }, false},
        {"Enter alone",
         [](QWidget* m) {
             // Enter without moving the focus must not mean yes. If the box ignores the key,
             // Escape closes it so that the test does not hang; either way the answer is false.
             prueba::tecla(m, Qt::Key_Return);
             if (m->isVisible()) prueba::tecla(m, Qt::Key_Escape);
         },
         false},
        {"space on Sí",
         [](QWidget* m) {
             // Space presses the button that has the focus, so a deliberate move to it does count
             // as yes.
             prueba::boton(m, "Sí")->setFocus();
             prueba::tecla(m, Qt::Key_Space);
         },
         true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.como);
        QString titulo;
        Qt::TextFormat formato{};
        Guion g;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            // Read before the step runs, because the step closes the box.
            titulo = m->windowTitle();
            formato = m->textFormat();
            c.paso(m);
        });
        EXPECT_EQ(confirmar(nullptr, "¿Seguro? <b>&</b>"), c.esperado);
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(titulo, "Tarve Linco");
        EXPECT_EQ(formato, Qt::PlainText);
    }

    Guion g;
    QStringList botones;
    g.luego<QMessageBox>([&](QMessageBox* m) {
        for (auto* b : m->buttons()) botones << b->text();
        prueba::pulsar(m, "Restaurar respaldo");
    });
    EXPECT_TRUE(confirmar(nullptr, "Se reemplazan los datos de esta PC por los del respaldo.",
                          "Restaurar respaldo", "Salir"));
    // Checked by content and not by position, so the order in which the box lists its buttons does
    // not matter.
    EXPECT_EQ(botones.size(), 2);
    EXPECT_TRUE(botones.contains("Restaurar respaldo"));
    EXPECT_TRUE(botones.contains("Salir"));
}

// Every box the program shows, with the texts and buttons its callers give it (the start's own
// questions are checked on the start itself), at scale 1 and 2: each wide enough for its title,
// no text and no button cut. The box sizes itself once, when shown, so a button whose minimum
// width came from the style sheet instead of its text ("Restaurar respaldo" beside "Salir") was
// squeezed into a box too narrow for it.
TEST(CajasDeMensaje, AnchasParaSuTituloYSinCortarTextoNiBotones) {
    // Makes sure the run really draws at the scale it claims; otherwise the repeat at scale 2
    // would measure the same as the first.
    ASSERT_EQ(qApp->devicePixelRatio(), prueba::escala_de_la_prueba());
    const QString ruta = "/home/usuario/Documentos/Tarvelinco/Respaldos/respaldo-20261214-170524.tlkr";
    const auto aviso = [](QString texto) { return [texto] { avisar(nullptr, texto); }; };
    const auto pregunta = [](QString texto, QString si, QString no) {
        // The texts are captured by copy, because the returned function runs long after this call
        // has ended.
        return [=] { confirmar(nullptr, texto, si, no); };
    };
    struct Caso {
        QString nombre;
        // Opening is put off until the loop, since the box blocks and its script must be ready
        // before it appears.
        std::function<void()> abrir;
    };
    // The start's failure text and a blank line, to which each case below adds a cause.
    const QString inicio = QString(arranque::NO_SE_PUDO_INICIAR) + "\n\n";
    const Caso casos[] = {
        {"corto", aviso("Listo")},
        {"ruta larga", aviso("Listo\n" + ruta)},
        {"ticket no válido", aviso("Ticket no válido")},
        {"ticket válido", aviso("Ticket válido")},
        {"monto", aviso("Monto")},
        {"sin imprimir", aviso("No se pudo imprimir")},
        {"sin exportar", aviso("No se pudo exportar")},
        {"sin respaldar", aviso("No se pudo respaldar")},
        {"contraseña", aviso("Contraseña incorrecta")},
        {"respaldo dañado", aviso("Contraseña incorrecta o respaldo dañado")},
        {"respaldo alterado", aviso("Registro alterado")},
        {"sin restaurar", aviso("No se pudo restaurar el respaldo.")},
        {"sin restaurar y cierra", aviso("No se pudo restaurar el respaldo. El programa se cierra.")},
        {"bloqueo de la recuperación", aviso(minutos(300))},
        {"bloqueo", [] { avisar_bloqueo(nullptr, 300); }},
        {"fallo sin atender", aviso(guardia::NO_SE_PUDO)},
        {"ajustes alterados", aviso(qtexto(servicio::ConfigAlterada().mensaje))},
        {"reloj alterado", aviso(qtexto(servicio::RelojAlterado().mensaje))},
        {"registro alterado", aviso(qtexto(servicio::RegistroAlterado().mensaje))},
        {"inicio sin espacio", aviso(inicio + arranque::SIN_ESPACIO)},
        {"inicio sin permiso", aviso(inicio + arranque::SIN_PERMISO)},
        {"inicio con otra causa",
         aviso(inicio + "filesystem error: cannot create directories: Not a directory")},
        {"reemplazar los datos", pregunta("Se reemplazan los datos de esta PC por los del respaldo.",
                                          "Restaurar respaldo", "Cancelar")},
        {"reemplazar el archivo",
         pregunta("Ya existe Ticket Q-2025-07.pdf. ¿Reemplazarlo?", "Reemplazar", "Cancelar")},
        {"pregunta por omisión", pregunta("¿Seguro?", "Sí", "Cancelar")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre.toStdString());
        // Starts at 0 so that a box that was never examined fails the width check; the empty list
        // of cuts alone would pass.
        int ancho = 0;
        QStringList cortes;
        Guion g;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            ancho = m->width();
            // Measured while the box is still shown, before Escape closes it.
            cortes = prueba::cortados(m);
            // Escape answers notices and questions alike, so one script serves the whole table.
            prueba::tecla(m, Qt::Key_Escape);
        });
        c.abrir();
        EXPECT_TRUE(g.terminado());
        EXPECT_GE(ancho, 300);
        EXPECT_TRUE(cortes.isEmpty()) << cortes.join("; ").toStdString();
    }
    prueba::repetir_a_escala(2);
}

// The busy cursor lasts exactly as long as its helper, also when the work inside throws, and a
// wait inside another puts back the outer one's cursor, not the arrow.
TEST(CursorOcupado, MientrasViveYNadaDespues) {
    // Qt returns a null pointer when no override cursor is set; that is read as the arrow here.
    const auto forma = [] {
        const QCursor* c = QApplication::overrideCursor();
        return c ? c->shape() : Qt::ArrowCursor;
    };
    // Override cursors form a stack shared by the whole application, so one left behind by another
    // test would falsify the checks below.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        const CursorOcupado fuera;
        EXPECT_EQ(forma(), Qt::WaitCursor);
        {
            // Each helper pushes one cursor and pops one, so ending the inner wait uncovers the
            // outer one's cursor.
            const CursorOcupado dentro;
            EXPECT_EQ(forma(), Qt::WaitCursor);
        }
        EXPECT_EQ(forma(), Qt::WaitCursor) << "the outer wait goes on";
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The exception leaves the inner block, and unwinding runs the helper's destructor before the
    // check below.
    EXPECT_THROW(
        {
            const CursorOcupado ocupado;
            throw std::runtime_error("la impresora se fue");
        },
        std::runtime_error);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Inside waits, the plain cursor while the user is asked, and every wait's busy cursor back after.
TEST(CursorLibre, QuitaLasEsperasYLasDevuelve) {
    {
        // Two waits, so that removing just the top cursor would not be enough: overrideCursor is
        // null once the whole stack is empty.
        const CursorOcupado fuera;
        const CursorOcupado dentro;
        {
            const CursorLibre libre;
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        }
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    // Both waits have popped their cursor by now, so anything left means more cursors were put
    // back than taken off.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "each wait took off its own again";
    {
        // With no wait under way there is nothing to take off, and nothing may be added when it
        // ends.
        const CursorLibre sin_espera;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(AplicarEstilos, FuenteDeRespaldoYHojaDelRecurso) {
    // The list checked below is the one for machines without this font, so where it is installed
    // the test has nothing to compare.
    if (QFont("Segoe UI Variable Text").exactMatch()) GTEST_SKIP() << "Segoe UI Variable here";
    // The test program's main applied the look.
    const QFont f = QApplication::font();
    EXPECT_EQ(f.family(), "Segoe UI");
    // The order is the order of preference: the later names serve where Segoe UI is not installed.
    EXPECT_EQ(f.families(), (QStringList{"Segoe UI", "Noto Sans", "DejaVu Sans"}));
    EXPECT_EQ(f.pointSizeF(), 10.5);
    QFile hoja(RUTA_QSS);
    ASSERT_TRUE(hoja.open(QIODevice::ReadOnly));
    const QString texto = QString::fromUtf8(hoja.readAll());
    // Proves the file holds real rules, since two empty texts would also pass the comparison
    // below.
    EXPECT_TRUE(texto.contains("QPushButton[tipo=\"principal\"]"));
    EXPECT_EQ(qApp->styleSheet(), texto);
}

}  // namespace
}  // namespace tarvelinco::componentes
