/*
 * Exercises the tray icon through its signals, its menu and its stored notification action, mostly
 * without a real notification area. Callbacks passed to the constructor raise counters, and tests
 * emit the signals the desktop would send, then look at which callback ran. Icons are compared by
 * their drawn pixels. The last test needs a real X11 tray, where it finds Qt's balloon among the
 * top-level windows and reads its labels.
 */
#include "ui/base/bandeja.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/base/guardia.h"
#include "ui/base/icono.h"
#include "ui/modal.h"

namespace tarvelinco::bandeja {

// The menu the icon owns (Qt's tray icon only borrows it).
struct BandejaPrueba {
    static QMenu* menu(Bandeja& b) { return b._menu.get(); }
};

namespace {

QImage imagen(const QIcon& i, int tam) { return i.pixmap(QSize(tam, tam)).toImage(); }

// QIcon has no equality operator, so the icons are drawn at each size they list and compared by
// pixels. The size lists are compared first, which lets the loop use the sizes of one for both.
// Square pictures are assumed: the width serves as height too.
bool mismo_icono(const QIcon& a, const QIcon& b) {
    if (a.availableSizes() != b.availableSizes()) return false;
    for (const QSize& t : a.availableSizes())
        if (imagen(a, t.width()) != imagen(b, t.width())) return false;
    return true;
}

struct Llamadas {
    int abrir = 0, salir = 0;
};

TEST(Bandeja, IconoTooltipYMenu) {
    Llamadas n;
    Bandeja b([&] { ++n.abrir; }, [&] { ++n.salir; });
    EXPECT_FALSE(b.isVisible());
    EXPECT_EQ(b.toolTip(), "Tarve Linco");
    EXPECT_TRUE(mismo_icono(b.icon(), icono::icono(false)));
    ASSERT_EQ(b.contextMenu(), BandejaPrueba::menu(b));
    // A parent would delete the menu as well, a second owner beside Bandeja.
    EXPECT_EQ(BandejaPrueba::menu(b)->parent(), nullptr);
    const auto acciones = BandejaPrueba::menu(b)->actions();
    ASSERT_EQ(acciones.size(), 3);
    EXPECT_EQ(acciones[0]->text(), "Abrir");
    EXPECT_TRUE(acciones[1]->isSeparator());
    EXPECT_EQ(acciones[2]->text(), "Salir");
    // Both counters are checked after each trigger, so swapped callbacks would show up.
    acciones[0]->trigger();
    EXPECT_EQ(n.abrir, 1);
    EXPECT_EQ(n.salir, 0);
    acciones[2]->trigger();
    EXPECT_EQ(n.salir, 1);
    EXPECT_EQ(n.abrir, 1);
}

TEST(Bandeja, ClicYDobleClicAbrenLoDemasNada) {
    const std::pair<QSystemTrayIcon::ActivationReason, int> casos[] = {{QSystemTrayIcon::Trigger, 1},
                                                                       {QSystemTrayIcon::DoubleClick, 1},
                                                                       {QSystemTrayIcon::Context, 0},
                                                                       {QSystemTrayIcon::MiddleClick, 0},
                                                                       {QSystemTrayIcon::Unknown, 0}};
    for (const auto& [razon, abre] : casos) {
        // New counters and a new icon for each reason, so each count starts from zero.
        Llamadas n;
        Bandeja b([&] { ++n.abrir; }, [&] { ++n.salir; });
        emit b.activated(razon);
        EXPECT_EQ(n.abrir, abre) << razon;
        EXPECT_EQ(n.salir, 0) << razon;
    }
}

TEST(Bandeja, SoloLaAccionDeLaUltimaNotificacionYSeQueda) {
    Bandeja b([] {}, [] {});
    std::vector<std::string> corridas;
    emit b.messageClicked();  // nothing posted yet
    EXPECT_TRUE(corridas.empty());

    // The second notification carries no action and must also drop the first one's; otherwise a
    // click on Beto's message would run Ana's action.
    b.notificar("Cobro", "Ana", [&] { corridas.push_back("A"); });
    b.notificar("Cobro", "Beto");
    emit b.messageClicked();
    EXPECT_TRUE(corridas.empty());

    b.notificar("Cobro", "Ana", [&] { corridas.push_back("A"); });
    b.notificar("Cobro", "Beto", [&] { corridas.push_back("B"); });
    // The action stays after it runs: two clicks give B twice, and the replaced A is not run.
    emit b.messageClicked();
    emit b.messageClicked();
    EXPECT_EQ(corridas, (std::vector<std::string>{"B", "B"}));
}

TEST(Bandeja, AlertaCambiaSoloElIconoDeLaBandeja) {
    Bandeja b([] {}, [] {});
    const QIcon inicial = b.icon();
    b.alerta(true);
    b.alerta(true);
    EXPECT_TRUE(mismo_icono(b.icon(), icono::icono(true)));
    // Without this, the check above would also pass if both states had the same picture.
    EXPECT_FALSE(mismo_icono(b.icon(), inicial));
    b.alerta(false);
    EXPECT_TRUE(mismo_icono(b.icon(), inicial));
}

TEST(Bandeja, UnFalloDeLaAccionSeMuestraYNoTerminaElPrograma) {
    prueba::AvisosQt avisos;
    Bandeja b([] { throw std::runtime_error("abrir"); }, [] {});
    QString visto;
    prueba::Guion g;
    // The answer is prepared before the signal, because the message box is opened and closed while
    // emit is still running.
    g.entendido(visto);
    emit b.activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(visto, guardia::NO_SE_PUDO);
    ASSERT_EQ(avisos.lineas().size(), 1u);
    // The exception's type and text go to the log, while the user sees just the general message.
    EXPECT_TRUE(avisos.lineas()[0].contains("std::runtime_error: abrir"));
}

TEST(TextoLiteral, NingunaMarcaSeLeeComoTal) {
    const QString casos[] = {"<b>Ana</b>", "Ana & Beto", "&lt;i&gt;", "a < b\n<i>c</i>", "Nada raro"};
    for (const QString& t : casos) {
        const QString l = texto_literal(t);
        EXPECT_FALSE(Qt::mightBeRichText(l)) << t.toStdString();
        // U+2060 is the invisible word joiner. Taking it out must give back the original, so it is
        // the one character the function may add.
        EXPECT_EQ(QString(l).remove(QChar(0x2060)), t);
    }
    // Text that could not be read as markup comes back without any joiner.
    EXPECT_EQ(texto_literal("Nada raro"), "Nada raro");
}

// Qt's own balloon, which a notification area without a notification service gets (X11 with
// a system tray and no session bus): a desktop check, skipped offscreen. Run it under Xvfb
// with trayer and QT_QPA_PLATFORM=xcb, without DBUS_SESSION_BUS_ADDRESS.
TEST(BandejaEscritorio, ElGloboMuestraTextoLiteralYElIconoNormal) {
    // The platform is tested first, so other platforms skip at once and do not wait the 3 s for a
    // tray.
    if (QApplication::platformName() != "xcb" ||
        !QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000))
        GTEST_SKIP() << "no X11 notification area";
    Bandeja b([] {}, [] {});
    b.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.geometry().isValid(); }, 5000));
    // The alert is on while notifying, which lets the picture check below tell the normal icon
    // from the one now in the tray.
    b.alerta(true);
    const QString titulo = "<b>Título</b>", texto = "Ana & <i>Beto</i>\nsegunda";
    b.notificar(titulo, texto);
    QWidget* globo = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // QBalloonTip is a private class of Qt, so it can be recognised just by its class
            // name.
            for (auto* w : QApplication::topLevelWidgets())
                if (w->isVisible() && QString(w->metaObject()->className()) == "QBalloonTip") globo = w;
            return globo != nullptr;
        },
        5000));
    QStringList textos;
    std::optional<QPixmap> dibujo;
    for (auto* l : globo->findChildren<QLabel*>()) {
        // The label holding the picture has no text, so the picture is taken before empty labels
        // are skipped.
        if (!l->pixmap().isNull()) dibujo = l->pixmap();
        if (l->text().isEmpty()) continue;
        EXPECT_FALSE(Qt::mightBeRichText(l->text())) << l->text().toStdString();
        textos << QString(l->text()).remove(QChar(0x2060));
    }
    EXPECT_EQ(textos, (QStringList{titulo, texto}));
    ASSERT_TRUE(dibujo.has_value());
    const QSize t = dibujo->size();
    EXPECT_EQ(dibujo->toImage(), icono::icono(false).pixmap(t).toImage());
    // Shows that the two icons differ at this size; if they did not, the equality above would
    // prove nothing.
    EXPECT_NE(dibujo->toImage(), icono::icono(true).pixmap(t).toImage());
    globo->close();
}

}  // namespace
}  // namespace tarvelinco::bandeja
