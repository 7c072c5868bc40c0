// The main window's tabs: clients, loans with the new loan and the correction, receipts with
// their verification.

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <limits>

#include "ui/base/componentes.h"
#include "ui/vistas/dialogo_aviso.h"
#include "ui/vistas/dialogo_prestamo.h"
#include "ventana_principal_fixture.h"
#include "ventana_principal_prueba.h"

namespace tarvelinco::ventana_principal {
namespace {

using componentes::DialogoPin;
using prueba::Guion;
using prueba::PIN_CAJA;
using prueba::pulsar;
using servicio::ServicioPrueba;

// Steps of the modal script.
auto responder(const QString& texto) {
    // Captures the text by value: the script runs this step later, when the question opens, and by
    // then the caller's string may be gone.
    return [texto](QInputDialog* d) {
        d->setTextValue(texto);
        d->accept();
    };
}
auto rechazar() {
    // Closing a visible dialog rejects it, so this stands for the user dismissing it. Taking a
    // QWidget lets the same step serve dialogs of different types.
    return [](QWidget* d) { d->close(); };
}

class Pestanas : public prueba::FixtureVentana {
protected:
    // Counts, and closes, every modal dialog that opens once the script is done.
    struct Sobrantes {
        // The timer's lambda keeps a reference to the script, so a Sobrantes must not outlive its
        // Guion. The tests declare it after the script, which makes it go first.
        explicit Sobrantes(const Guion& g) {
            t.callOnTimeout([&] {
                // While the script still has steps, an open dialog belongs to it and is left
                // alone. After the last step a modal dialog is one the test did not expect, and
                // closing it keeps the click that opened it from blocking for ever.
                if (QWidget* m = QApplication::activeModalWidget(); m && g.terminado()) {
                    ++n;
                    m->close();
                }
            });
            // A zero interval fires whenever the event loop has nothing else to do, including the
            // nested loop of a modal dialog. That is how an unexpected dialog is caught while the
            // test itself is blocked in the click.
            t.start(0);
        }
        QTimer t;
        int n = 0;
    };
};

// ======== Clientes

TEST_F(Pestanas, TarjetaDeCliente) {
    auto& w = v();
    // The card is built directly, outside any list, so the test owns it. The name carries markup
    // to check that user text is not interpreted, and the empty `falta` checks that its line is
    // still there.
    std::unique_ptr<TarjetaClic> t(VentanaPrincipalPrueba::tarjeta_cliente(w, {.id = 7,
                                                                               .nombre = "Ofelia <b>Ruiz</b>",
                                                                               .falta = "",
                                                                               .etapa = 2,
                                                                               .marcado = true,
                                                                               .actualizado = {}}));
    EXPECT_EQ(t->objectName(), "tarjeta");
    EXPECT_EQ(t->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(t->property("marcado").toString(), "true");
    EXPECT_EQ(t->layout()->contentsMargins(), QMargins(18, 14, 18, 14));
    QStringList etiquetas;
    for (auto* l : t->findChildren<QLabel*>()) {
        etiquetas << l->objectName() + ":" + l->text();
        // With Qt's default automatic format the name would be detected as rich text and shown in
        // bold, without its tags.
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    // findChildren gives the labels in creation order, so this fixes their order as well as their
    // texts. Stage 2 reads "Intermedio".
    EXPECT_EQ(etiquetas,
              (QStringList{"subtitulo:Ofelia <b>Ruiz</b>", "chip:Intermedio", "secundario:Falta: "}));
    auto* chip = t->findChild<QLabel*>("chip");
    EXPECT_EQ(chip->property("etapa").toString(), "2");
    EXPECT_TRUE(t->findChild<QLabel*>("secundario")->wordWrap());
}

TEST_F(Pestanas, AbrirUnClienteMarcadoLeQuitaLaMarcaAunqueSeCancele) {
    const auto marcado = s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    // Runs between the two saves, when only the first client exists. The cards below expect the
    // mark on that one and not on the client saved afterwards.
    s().aviso_clientes_mostrado();
    const auto otro = s().guardar_cliente("Pablo Mena", "firma", 2);
    auto& w = abierta(ventanas::Pestana::clientes);
    auto cards = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    ASSERT_EQ(cards.size(), 2u);
    // By stage, then the most recent change first.
    EXPECT_TRUE(textos(cards[0]).contains("Ofelia Ruiz"));
    EXPECT_EQ(cards[0]->property("marcado").toString(), "true");
    EXPECT_EQ(cards[1]->property("marcado").toString(), "false");

    bool marca_en_el_dialogo = true;
    {
        Guion g;
        g.luego<dialogo_aviso::DialogoAviso>([&](dialogo_aviso::DialogoAviso* d) {
            // Read from the service while the dialog is still open, which shows that opening the
            // card cleared the mark, not closing the dialog. The variable starts as true, so a
            // step that never ran would fail the check.
            marca_en_el_dialogo = s().cliente(marcado)->marcado;
            EXPECT_EQ(prueba::hijo<QLineEdit>(*d, "nombre")->text(), "Ofelia Ruiz");
            pulsar(d, "Cancelar");
        });
        QTest::mouseClick(cards[0], Qt::LeftButton);
        // The click may return before the dialog has come up, so the test runs the event loop
        // until the script is through. `g` has to stay alive until then.
        ASSERT_TRUE(hasta([&] { return g.terminado(); }));
    }
    EXPECT_FALSE(marca_en_el_dialogo);
    // The list is read again because a refresh replaces the cards, and the pointers taken before
    // the click no longer stand for what is shown.
    cards = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->property("marcado").toString(), "false");

    // An unmarked client: nothing is written before its dialog.
    int escritos = -1;
    // SQLite counts the rows inserted, updated or deleted since the connection opened. The
    // difference from this value is what the click itself wrote.
    const int antes = sqlite3_total_changes(con().crudo());
    Guion g2;
    g2.luego<dialogo_aviso::DialogoAviso>([&](dialogo_aviso::DialogoAviso* d) {
        // Measured before Cancelar, so that only writes made ahead of the dialog count. The
        // initial -1 tells "step never ran" apart from "nothing written".
        escritos = sqlite3_total_changes(con().crudo()) - antes;
        EXPECT_EQ(prueba::hijo<QLineEdit>(*d, "nombre")->text(), "Pablo Mena");
        pulsar(d, "Cancelar");
    });
    QTest::mouseClick(cards[1], Qt::LeftButton);
    ASSERT_TRUE(hasta([&] { return g2.terminado(); }));
    EXPECT_EQ(escritos, 0);
    EXPECT_EQ(s().cliente(otro)->nombre, "Pablo Mena");
}

TEST_F(Pestanas, NuevoAvisoCanceladoNoGuardaYRefresca) {
    auto& w = abierta(ventanas::Pestana::clientes);
    // Taken after opening the tab, since showing it may already have asked for the banners. Only
    // the difference matters below.
    const int pedidos = ctl.pedidos_banners;
    Guion g;
    g.luego<dialogo_aviso::DialogoAviso>([&](dialogo_aviso::DialogoAviso* d) {
        EXPECT_EQ(d->findChildren<QLabel*>().at(0)->text(), "+ Nuevo aviso");
        pulsar(d, "Cancelar");
    });
    pulsar(&w, "+ Nuevo aviso");
    EXPECT_TRUE(g.terminado());
    EXPECT_TRUE(s().clientes().empty());
    EXPECT_EQ(ctl.pedidos_banners, pedidos + 1);  // refreshed all the same
    EXPECT_EQ(ctl.refrescos, 1);                  // through the controller
}

// The test never refreshes the window itself. The new card can only appear through the
// controller's refrescar, which must run once, not once for the dialog and again for the button.
TEST_F(Pestanas, GuardarUnAvisoRefrescaUnaVezPorElControlador) {
    auto& w = abierta(ventanas::Pestana::clientes);
    Guion g;
    g.luego<dialogo_aviso::DialogoAviso>([](dialogo_aviso::DialogoAviso* d) {
        prueba::hijo<QLineEdit>(*d, "nombre")->setText("Ofelia Ruiz");
        prueba::hijo<QPlainTextEdit>(*d, "falta")->setPlainText("contrato");
        pulsar(d, "Guardar");
    });
    pulsar(&w, "+ Nuevo aviso");
    EXPECT_TRUE(g.terminado());
    ASSERT_EQ(s().clientes().size(), 1u);
    EXPECT_EQ(ctl.refrescos, 1);
    const auto cards = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(textos(cards[0]).contains("Ofelia Ruiz"));
}

// ======== Préstamos

TEST_F(Pestanas, TarjetaDePrestamo) {
    // The loan is made at 09:05 and corrected at 11:00. The card must show 09:05, the time of the
    // loan and not of its last movement, and 1,500 + 250 = 1,750 as the debt beside the original
    // amount.
    hora = tiempo::momento(2025, 3, 4, 9, 5, 0);
    const auto id = s().prestar(persona("Carmela Núñez"), 1500, 2);
    hora = tiempo::momento(2025, 3, 4, 11, 0, 0);
    s().ajustar(id, 250, "interés acordado", PIN_CAJA);
    auto& w = abierta(ventanas::Pestana::prestamos);
    const auto cards = tarjetas(VentanaPrincipalPrueba::lista_prestamos(w));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->objectName(), "tarjeta");
    EXPECT_EQ(textos(cards[0]),
              (QStringList{"Carmela Núñez", "04/03/2025 09:05 · Monto $1,500", "Debes $1,750"}));
    // The third label is the debt, after the name and the line with date and amount.
    auto* debe = cards[0]->findChildren<QLabel*>().at(2);
    EXPECT_EQ(debe->objectName(), "cifra");
    EXPECT_EQ(debe->styleSheet(), "color: #C2513D;");
    EXPECT_EQ(prueba::boton(cards[0], "Corregir")->property("tipo").toString(), "enlace");
    EXPECT_EQ(prueba::boton(cards[0], "Pagar")->property("tipo").toString(), "pagar");

    pulsar(cards[0], "Pagar");
    pulsar(cards[0], "Pagar");
    EXPECT_EQ(ctl.cobros, (std::vector<std::int64_t>{id, id}));
}

TEST_F(Pestanas, NuevoPrestamoConAjustesAlterados) {
    auto& w = abierta(ventanas::Pestana::prestamos);
    // The accessor gives a reference to the service's flag, so the test can raise it after the
    // window is open without touching the stored settings.
    ServicioPrueba::config_alterada(s()) = true;
    {
        Guion g;
        g.luego<DialogoPin>([](DialogoPin* d) {
            EXPECT_EQ(d->windowTitle(), "PIN de caja");
            pulsar(d, "Cancelar");
        });
        Sobrantes resto(g);
        // The click returns only when its dialogs are closed, so the checks can follow at once.
        // Cancelling the PIN must end the action: the flag stays up, no loan dialog follows and
        // nothing is refreshed.
        pulsar(&w, "+ Nuevo préstamo");
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(resto.n, 0);  // no loan dialog
    }
    EXPECT_TRUE(s().config_alterada());
    EXPECT_EQ(ctl.refrescos, 0);

    Guion g;
    // The right PIN clears the flag and the same click goes on to the loan dialog. The refresh
    // then happens once, even though the loan is cancelled.
    g.pin_caja(PIN_CAJA);
    g.luego<dialogo_prestamo::DialogoPrestamo>(
        [](dialogo_prestamo::DialogoPrestamo* d) { pulsar(d, "Cancelar"); });
    pulsar(&w, "+ Nuevo préstamo");
    EXPECT_TRUE(g.terminado());
    EXPECT_FALSE(s().config_alterada());
    EXPECT_EQ(ctl.refrescos, 1);
}

TEST_F(Pestanas, NuevoPrestamoConAjustesYRelojAlterados) {
    auto& w = abierta(ventanas::Pestana::prestamos);
    ServicioPrueba::config_alterada(s()) = true;
    // With both flags raised there are two PIN questions, one after the other, before any loan.
    s().marcar_reloj_alterado("salto");
    bool ajustes_primero = false;
    Guion g;
    g.pin_caja(PIN_CAJA);
    g.luego<DialogoPin>([&](DialogoPin* d) {
        // Evaluated while the second PIN dialog is open: the settings flag is already down and the
        // clock's still up, which fixes the order of the two questions.
        ajustes_primero = !s().config_alterada() && s().reloj_alterado();
        pulsar(d, "Cancelar");
    });
    Sobrantes resto(g);
    pulsar(&w, "+ Nuevo préstamo");
    EXPECT_TRUE(g.terminado());
    EXPECT_TRUE(ajustes_primero);
    EXPECT_EQ(resto.n, 0);
    // Cancelling the second question leaves the clock flag as it was. The action ends there,
    // without the loan dialog and without a refresh, although the first PIN was accepted.
    EXPECT_TRUE(s().reloj_alterado());
    EXPECT_EQ(ctl.refrescos, 0);
}

TEST_F(Pestanas, NuevoPrestamoSinMarcasAbreElDialogoYRefresca) {
    auto& w = abierta(ventanas::Pestana::prestamos);
    Guion g;
    g.luego<dialogo_prestamo::DialogoPrestamo>([](dialogo_prestamo::DialogoPrestamo* d) {
        // The amount is typed with its thousands comma, which the dialog must accept.
        prueba::escribir(d, "", "1,200");
        pulsar(d, "Prestar");
    });
    pulsar(&w, "+ Nuevo préstamo");
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(ctl.refrescos, 1);
    // The cash starts at $100,000 in this fixture, and 100,000 - 1,200 = 98,800. The limit label
    // counts the new loan as the first of three.
    EXPECT_EQ(VentanaPrincipalPrueba::caja(w)->text(), "$98,800");
    EXPECT_EQ(VentanaPrincipalPrueba::limite(w)->text(), "1 de 3");
    ASSERT_EQ(tarjetas(VentanaPrincipalPrueba::lista_prestamos(w)).size(), 1u);
}

// ======== Correction

TEST(LeerCorreccion, Tabla) {
    // An empty `pesos` means that the text must be refused.
    struct Caso {
        const char* texto;
        std::optional<std::int64_t> pesos;
    };
    // Spaces, commas and "$" are skipped and the first sign decides, so "+-100" raises and "--100"
    // still lowers. A point, a tab, an exponent, digits outside ASCII and zero are refused. The
    // largest 64-bit value passes and the next one does not: 18446744073709551716 is 2^64 + 100
    // and must not come out as 100. The literal with U+2212 is split because the hex escape would
    // otherwise swallow the digits after it.
    const Caso casos[] = {
        {"-100", -100},
        {"\xE2\x88\x92"
         "100",
         -100},  // U+2212
        {"- 1,000", -1000},
        {"-$1,000", -1000},
        {"250", 250},
        {"+250", 250},
        {"$ 250", 250},
        {"+-100", 100},
        {"--100", -100},
        {"-+100", -100},
        {"007", 7},
        {"1 000", 1000},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"10.50", std::nullopt},
        {"1.000", std::nullopt},
        {"1e3", std::nullopt},
        {"1\t000", std::nullopt},
        {"\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x90", std::nullopt},  // full-width 100
        {"\xD9\xA1\xD9\xA0\xD9\xA0", std::nullopt},              // Arabic-Indic 100
        {"9223372036854775808", std::nullopt},
        {"18446744073709551716", std::nullopt},  // would wrap to 100
        {"-99999999999999999999", std::nullopt},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.texto);
        EXPECT_EQ(leer_correccion(caso.texto), caso.pesos);
    }
}

// Each test starts with one loan of 100 with 20 paid back, shown as the only card of its tab. The
// loan exists before the tab opens, and opening it does not go through the controller, so
// `ctl.refrescos` starts at 0.
class Correccion : public Pestanas {
protected:
    void SetUp() override {
        Pestanas::SetUp();
        id = s().prestar(persona("Bartolo Ybarra"), 100, 2);
        s().abonar(id, 20, PIN_CAJA);  // owes 80
        abierta(ventanas::Pestana::prestamos);
    }
    // Asked of the service again on each call, never cached. The balance is in hundredths while
    // the amounts typed and lent are in pesos: a debt of 80 reads 8000.
    std::int64_t saldo() { return s().prestamo(id)->saldo; }
    // Clicks "Corregir" on the loan's card and runs the script to its end.
    void corregir(Guion& g) {
        QCoreApplication::processEvents();  // cards added by a refresh show from the event loop
        const auto cards = tarjetas(VentanaPrincipalPrueba::lista_prestamos(v()));
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // own checks still run.
        ASSERT_EQ(cards.size(), 1u);
        pulsar(cards[0], "Corregir");
        // The questions may open after the click has returned. Waiting here lets the callers check
        // the balance as soon as this returns.
        ASSERT_TRUE(hasta([&] { return g.terminado(); }));
    }
    std::int64_t id = 0;
};

TEST_F(Correccion, BajarMasQueElSaldoSeNiegaYBajarTodoQuitaLaTarjeta) {
    QString visto;
    {
        Guion g;
        // Lowering 100 from a debt of 80 would leave -20. The window does not stop it early:
        // reason and PIN are asked first, and then the refusal arrives as the message "Monto" with
        // the balance untouched.
        g.luego<QInputDialog>([](QInputDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Corregir");
            EXPECT_EQ(d->labelText(), "Monto (+ sube / \u2212 baja), por ejemplo -100");
            EXPECT_TRUE(d->textValue().isEmpty());
            d->setTextValue("-100");
            d->accept();
        });
        g.luego<QInputDialog>(responder("error de captura"));
        g.pin_caja(PIN_CAJA);
        g.entendido(visto);
        corregir(g);
    }
    EXPECT_EQ(visto, "Monto");
    EXPECT_EQ(saldo(), 8000);
    EXPECT_EQ(ctl.refrescos, 0);

    Guion g2;
    // 80 - 80 = 0, the lowest balance allowed. A loan with nothing owed leaves the list, so the
    // tab ends up without cards.
    g2.luego<QInputDialog>(responder("-80"));
    g2.luego<QInputDialog>(responder("pagó en efectivo"));
    g2.pin_caja(PIN_CAJA);
    corregir(g2);
    EXPECT_EQ(saldo(), 0);
    EXPECT_EQ(ctl.refrescos, 1);
    EXPECT_TRUE(tarjetas(VentanaPrincipalPrueba::lista_prestamos(v())).empty());
}

// Qt's X11 theme asks for stock icons on the buttons of Qt's own dialogs; the offscreen
// platform does not, so the test asks for them through a style of its own while it lives.
class EstiloConIconos : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint h, const QStyleOption* o, const QWidget* w, QStyleHintReturn* r) const override {
        // Only the icon hint is forced; the other hints go to the wrapped style, so the dialogs
        // otherwise behave as usual.
        return h == SH_DialogButtonBox_ButtonsHaveIcons ? 1 : QProxyStyle::styleHint(h, o, w, r);
    }
};

TEST_F(Correccion, LasPreguntasNoLlevanIconosEnSusBotones) {
    const QString antes = QApplication::style()->name();
    // QApplication takes ownership of the new style and deletes the previous one, so its name was
    // saved first and a fresh instance is created to wrap.
    QApplication::setStyle(new EstiloConIconos(QStyleFactory::create(antes)));
    QStringList botones;
    {
        Guion g;
        g.luego<QInputDialog>([&](QInputDialog* d) {
            for (auto* b : d->findChildren<QPushButton*>())
                botones << b->text() + (b->icon().isNull() ? "" : " con icono");
            d->reject();
        });
        corregir(g);
    }
    // The style belongs to the whole application. It is put back before the check so that later
    // tests do not run with the icons on.
    QApplication::setStyle(antes);
    EXPECT_EQ(botones, (QStringList{"OK", "Cancel"}));
}

TEST_F(Correccion, SubirConMasMenosYElMotivoVacio) {
    {
        Guion g;
        // The first sign wins, so this raises the debt: 80 + 100 = 180, or 18000 in hundredths.
        g.luego<QInputDialog>(responder("+-100"));
        g.luego<QInputDialog>(responder("interés"));
        g.pin_caja(PIN_CAJA);
        corregir(g);
    }
    EXPECT_EQ(saldo(), 18000);
    EXPECT_EQ(textos(tarjetas(VentanaPrincipalPrueba::lista_prestamos(v())).at(0)).at(2), "Debes $180");

    // An empty reason is the service's to refuse, after the PIN.
    QString visto;
    Guion g2;
    // 180 - 100 = 80 would be a valid correction, so the empty reason is the only cause for the
    // refusal. It also shows that the typographic minus is read as a minus.
    g2.luego<QInputDialog>(
        responder("\u2212"
                  "100"));
    g2.luego<QInputDialog>(responder(""));
    g2.pin_caja(PIN_CAJA);
    g2.entendido(visto);
    corregir(g2);
    EXPECT_EQ(visto, "Motivo");
    EXPECT_EQ(saldo(), 18000);
    // The one refresh is from the first correction; the refused one adds none.
    EXPECT_EQ(ctl.refrescos, 1);
}

TEST_F(Correccion, UnMontoIlegibleOUnaCancelacionNoGuardanNada) {
    // Counts the stored movements afresh on each call, so that a correction written and then
    // undone by another movement would still show, which the balance alone would hide.
    const auto movimientos = [&] { return con().uno("SELECT COUNT(*) AS n FROM movimientos")->entero("n"); };
    const auto antes = movimientos();
    {
        QString visto;
        Guion g;
        g.luego<QInputDialog>(responder("10.50"));
        g.entendido(visto);
        Sobrantes resto(g);
        corregir(g);
        EXPECT_EQ(visto, "Monto");
        // Gives the zero timer of `resto` a turn, so that a dialog opened late is still counted
        // before the check.
        QCoreApplication::processEvents();
        EXPECT_EQ(resto.n, 0);  // neither the reason nor the PIN is asked
    }
    // Each round cancels one question later than the round before: 0 at the amount, 1 at the
    // reason, 2 at the PIN. The answers ahead of that point are valid, so the cancellation alone
    // must prevent the save.
    for (int paso = 0; paso < 3; ++paso) {
        SCOPED_TRACE(paso);
        Guion g;
        if (paso == 0) g.luego<QInputDialog>(rechazar());
        if (paso >= 1) g.luego<QInputDialog>(responder("-10"));
        if (paso == 1) g.luego<QInputDialog>(rechazar());
        if (paso == 2) {
            g.luego<QInputDialog>(responder("motivo"));
            g.luego<DialogoPin>([](DialogoPin* d) { pulsar(d, "Cancelar"); });
        }
        Sobrantes resto(g);
        corregir(g);
        QCoreApplication::processEvents();
        EXPECT_EQ(resto.n, 0);
    }
    EXPECT_EQ(movimientos(), antes);
    EXPECT_EQ(saldo(), 8000);
    EXPECT_EQ(ctl.refrescos, 0);
}

// ======== Ticket

TEST_F(Pestanas, TarjetasDeTicketParcialYFinal) {
    // Folios number the half-months of the year: January to May take 1 to 10, so the first half of
    // June is 11. On the 10th that period is still running and its ticket is partial.
    hora = tiempo::momento(2025, 6, 10, 12, 0, 0);
    s().prestar(persona("Zulema Quintero"), 300, 2);
    tickets().generar_actual();
    auto& w = abierta(ventanas::Pestana::ticket);
    auto cards = tarjetas(VentanaPrincipalPrueba::lista_tickets(w));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->objectName(), "tarjeta");
    EXPECT_EQ(cards[0]->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(textos(cards[0]), (QStringList{"Q-2025-11", "01/06/2025 \u2013 15/06/2025 (parcial)"}));

    QTest::mouseClick(cards[0], Qt::LeftButton);
    ASSERT_TRUE(hasta([&] { return !ctl.folios.empty(); }));
    EXPECT_EQ(ctl.folios, (std::vector<std::string>{"Q-2025-11"}));

    // On the 16th the first half of June is over. Its final ticket keeps the folio Q-2025-11, and
    // the card loses "(parcial)" instead of a second card appearing for the same period.
    hora = tiempo::momento(2025, 6, 16, 9, 0, 0);
    tickets().generar_pendientes();
    // The tickets were generated directly, without the window knowing, so it has to be refreshed
    // by hand.
    w.refrescar();
    cards = tarjetas(VentanaPrincipalPrueba::lista_tickets(w));
    // Earlier periods may also get their tickets, so the exact number is left open and only the
    // two newest are checked.
    ASSERT_GE(cards.size(), 2u);
    EXPECT_EQ(textos(cards[0]), (QStringList{"Q-2025-11", "01/06/2025 \u2013 15/06/2025"}));  // newest first
    EXPECT_EQ(textos(cards[1]).at(0), "Q-2025-10");

    // The search is limited to the tab's own page because the tab button at the top has the same
    // text, "Ticket".
    pulsar(VentanaPrincipalPrueba::pestanas(w)->widget(indice(ventanas::Pestana::ticket)), "Ticket");
    EXPECT_EQ(ctl.tickets_actuales, 1);
}

TEST_F(Pestanas, VerificarTicket) {
    hora = tiempo::momento(2025, 3, 10, 12, 0, 0);
    s().prestar(persona("Zulema Quintero"), 300, 2);
    const auto contenido = tickets().generar_actual();
    const QString folio = QString::fromStdString(contenido.at("folio").get<std::string>());
    const QString codigo = QString::fromStdString(contenido.at("codigo").get<std::string>());
    // Lower case with two spaces after the fourth character, as someone copying from paper might
    // type it. It must still verify.
    QString espaciado = codigo.toLower();
    espaciado.insert(4, "  ");
    auto& w = abierta(ventanas::Pestana::ticket);

    struct Caso {
        QString folio, codigo;
        const char* respuesta;
    };
    // Case and surrounding spaces are forgiven in both answers, a different code is not. An empty
    // folio is not treated as a cancellation: the second question still comes, and then the
    // negative answer.
    const Caso casos[] = {
        {folio, codigo, "Ticket válido"},
        {"  " + folio.toLower() + " ", espaciado, "Ticket válido"},
        {folio, "AAAAAAAAAAAA", "Ticket no válido"},
        {"", codigo, "Ticket no válido"},  // the code is still asked
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.folio.toStdString());
        QString visto;
        Guion g;
        g.luego<QInputDialog>([&](QInputDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Verificar ticket");
            EXPECT_EQ(d->labelText(), "Folio (Q-AAAA-NN)");
            d->setTextValue(caso.folio);
            d->accept();
        });
        g.luego<QInputDialog>([&](QInputDialog* d) {
            EXPECT_EQ(d->labelText(), "Código de verificación");
            d->setTextValue(caso.codigo);
            d->accept();
        });
        g.entendido(visto);
        pulsar(&w, "Verificar ticket");
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(visto, caso.respuesta);
    }

    // Cancelling the folio asks nothing more.
    Guion g;
    // Dismissing the question differs from accepting it empty, as the last case above does: here
    // neither the code question nor a message may follow.
    g.luego<QInputDialog>(rechazar());
    Sobrantes resto(g);
    pulsar(&w, "Verificar ticket");
    QCoreApplication::processEvents();
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(resto.n, 0);
}

}  // namespace
}  // namespace tarvelinco::ventana_principal
