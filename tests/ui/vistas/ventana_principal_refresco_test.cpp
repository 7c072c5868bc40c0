// The main window's refresh, showing and closing.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include "datos/auditoria.h"
#include "ui/base/guardia.h"
#include "ventana_principal_fixture.h"

namespace tarvelinco::ventana_principal {
namespace {

using prueba::PIN_CAJA;
using servicio::ServicioPrueba;

// Drives the main window against a test service and controller and checks what its tabs, figures,
// banners and PIN page show after data, clock, flags or settings change. Most tests write through
// the service or force a flag, open or refresh the window, and read its widgets back through the
// test accessors. The fixture's clock is shared with the service, so it has to be set before the
// write or refresh that depends on it. The partial-refresh tests hold a long-lived window next to
// one built afresh on the same controller: both must show the same, and pointer comparisons tell
// which cards were kept rather than rebuilt.
class Refresco : public prueba::FixtureVentana {
protected:
    // Reads the banners in layout order as pairs of text and "tipo", checking the style name and
    // word wrap of each on the way. The layout must hold labels alone, because each item's widget
    // is cast to QLabel and used at once. A banner with no "tipo" property gives an empty string,
    // the same as one set to empty.
    std::vector<std::pair<QString, QString>> banners_vistos() {
        std::vector<std::pair<QString, QString>> b;
        for (int i = 0; i < VentanaPrincipalPrueba::banners(v())->count(); ++i) {
            auto* l = qobject_cast<QLabel*>(VentanaPrincipalPrueba::banners(v())->itemAt(i)->widget());
            EXPECT_EQ(l->objectName(), "banner");
            EXPECT_TRUE(l->wordWrap());
            b.emplace_back(l->text(), l->property("tipo").toString());
        }
        return b;
    }
};

// The second client is saved while the window is locked, so a refresh that read the store would
// have something new to show. The card pointers taken before the lock must come back unchanged:
// the old cards are neither rebuilt nor cleared behind the PIN page.
TEST_F(Refresco, LaPaginaPinNoLeeNada) {
    s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    auto& w = abierta(ventanas::Pestana::clientes);
    const auto cards = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    ctl.bloquear();
    s().guardar_cliente("Pablo Mena", "firma", 1);
    // Opening the window asks for banners too, so the count is taken after the lock and compared
    // with itself instead of with zero.
    const int pedidos = ctl.pedidos_banners;
    // The counter starts after the client is saved, so the statements of that write are not
    // charged to the refresh.
    prueba::ContadorSql sql(con().crudo());
    w.refrescar();
    EXPECT_EQ(sql.n, 0);
    EXPECT_EQ(ctl.pedidos_banners, pedidos);
    EXPECT_EQ(tarjetas(VentanaPrincipalPrueba::lista_clientes(w)), cards);
}

TEST_F(Refresco, BotonYTextosDelLimite) {
    struct Caso {
        const char* nombre;
        int hora;
        int prestamos;
        std::optional<std::int64_t> limite;   // set before the loans
        std::optional<std::int64_t> despues;  // set after them
        bool cadena_rota;
        bool boton;
        const char* limite_texto;
        const char* cerrado;
    };
    // In "límite bajado" four loans were lent under a limit of 5 that then drops to 3: the counter
    // tells the real "4 de 3", while the closed text shows the limit on both sides, "3 de 3". With
    // both reasons present, the closing hour wins over the limit. A broken chain turns the button
    // off with no closed text, since its banner gives the reason.
    const Caso casos[] = {
        {"abierto", 11, 2, 5, {}, false, true, "2 de 5", ""},
        {"al límite", 11, 5, 5, {}, false, false, "5 de 5", "Límite del día · 5 de 5"},
        {"límite bajado", 11, 4, 5, 3, false, false, "4 de 3", "Límite del día · 3 de 3"},
        {"cerrado y al límite",
         20,
         3,
         3,
         {},
         false,
         false,
         "3 de 3",
         "Préstamos cerrados · Abre mañana a las 09:00"},
        {"cadena rota", 11, 1, 5, {}, true, false, "1 de 5", ""},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // The cash and the number of cards expected below count this case's loans alone, so the
        // window and the set-up are renewed before each case.
        sin_ventana();
        configurar();
        // Loans are lent at 10:00 and the clock moves to the case's hour just before showing; the
        // 20:00 case could not lend its three loans after closing.
        hora = tiempo::momento(2025, 3, 4, 10, 0, 0);
        if (caso.limite) s().cambiar_config(PIN_CAJA, {.limite = *caso.limite});
        const char* quienes[] = {"Bartolo Ybarra", "Carmela Núñez", "Zulema Quintero"};
        for (int i = 0; i < caso.prestamos; ++i) s().prestar(persona(quienes[i % 3]), 100, 2);
        if (caso.despues) s().cambiar_config(PIN_CAJA, {.limite = *caso.despues});
        // The flag is forced after the loans are written, so the data itself stays intact and the
        // window reacts to the flag alone.
        ServicioPrueba::cadena_ok(s()) = !caso.cadena_rota;
        hora = tiempo::momento(2025, 3, 4, caso.hora, 0, 0);
        ctl.abierto = true;
        v().mostrar(ventanas::Pestana::prestamos);
        EXPECT_EQ(VentanaPrincipalPrueba::nuevo_prestamo(v())->isEnabled(), caso.boton);
        EXPECT_EQ(VentanaPrincipalPrueba::limite(v())->text(), caso.limite_texto);
        EXPECT_EQ(VentanaPrincipalPrueba::cerrado(v())->text(), caso.cerrado);
        // Loans are given in pesos and the formatter takes hundredths: with two loans of 100 the
        // cash is (100000 - 200) * 100 = 9980000.
        EXPECT_EQ(VentanaPrincipalPrueba::caja(v())->text(),
                  QString::fromStdString(reglas::formato_pesos((100000 - 100 * caso.prestamos) * 100)));
        EXPECT_EQ(tarjetas(VentanaPrincipalPrueba::lista_prestamos(v())).size(),
                  static_cast<size_t>(caso.prestamos));
        const auto b = banners_vistos();
        // The limit and the closing hour are told by the labels and never as banners, so the other
        // cases expect none.
        if (caso.cadena_rota) {
            EXPECT_EQ(b, (std::vector<std::pair<QString, QString>>{{"Registro alterado", "error"}}));
        } else {
            EXPECT_TRUE(b.empty());
        }
    }
}

TEST_F(Refresco, UnMontoGuardadoComoRealMuestraRegistroAlteradoYElPrestamo) {
    s().prestar(persona("Bartolo Ybarra"), 100, 2);
    con().ejecutar("DROP TRIGGER movimientos_sin_update");
    // The fraction matters: SQLite cannot turn 10000.75 into an integer without loss, so the value
    // stays REAL in a column meant for whole hundredths.
    con().ejecutar("UPDATE movimientos SET monto = 10000.75");  // stored as REAL
    s().verificar_cadena();                                     // as the start-up checks do
    prueba::Guion g;
    QString aviso;
    // No message box is expected. The step is there so that, if one did open, it would be closed
    // instead of blocking the test, and its text would appear in the failure message.
    g.luego<QMessageBox>([&](QMessageBox* m) {
        aviso = prueba::texto_caja(m);
        prueba::pulsar(m, "Entendido");
    });
    auto& w = abierta(ventanas::Pestana::prestamos);
    w.refrescar();
    EXPECT_EQ(g.hechos(), 0) << aviso.toStdString();
    // The step was not meant to run, so it is dropped once the count has been checked.
    g.descartar();
    EXPECT_EQ(banners_vistos(), (std::vector<std::pair<QString, QString>>{{"Registro alterado", "error"}}));
    EXPECT_EQ(tarjetas(VentanaPrincipalPrueba::lista_prestamos(w)).size(), 1u);
}

// The three flags are raised together to fix the order: chain, settings, clock. Fixed banners
// given to the controller then replace all three, which shows that the window draws what the
// controller answers and keeps none of the earlier ones.
TEST_F(Refresco, BannersEnSuOrden) {
    auto& w = abierta(ventanas::Pestana::prestamos);
    EXPECT_TRUE(banners_vistos().empty());
    ServicioPrueba::cadena_ok(s()) = false;
    ServicioPrueba::config_alterada(s()) = true;
    s().marcar_reloj_alterado("salto");
    w.refrescar();
    EXPECT_EQ(banners_vistos(), (std::vector<std::pair<QString, QString>>{
                                    {"Registro alterado", "error"},
                                    {"Configuración alterada · Escribe tu PIN de caja", "error"},
                                    {"Hora de la PC cambiada · Escribe tu PIN de caja", "error"}}));
    ctl.fijos = std::vector<ventanas::Banner>{{"Aviso sin tipo", ""}};
    w.refrescar();
    EXPECT_EQ(banners_vistos(), (std::vector<std::pair<QString, QString>>{{"Aviso sin tipo", ""}}));
    // Checked on the widget itself, because the helper reads a missing property and an empty one
    // alike. An empty type must leave the property unset.
    EXPECT_FALSE(VentanaPrincipalPrueba::banners(w)->itemAt(0)->widget()->property("tipo").isValid());

    // Altered settings or a changed clock leave the button on: the new loan asks the PIN.
    ctl.fijos.reset();
    ServicioPrueba::cadena_ok(s()) = true;
    w.refrescar();
    EXPECT_TRUE(VentanaPrincipalPrueba::nuevo_prestamo(w)->isEnabled());
}

// Opening draws the list once and the explicit refresh is the second pass, so three clients must
// still give three cards.
TEST_F(Refresco, DosRefrescosNoDuplicanTarjetas) {
    for (const char* n : {"Ana Paz", "Beto Gil", "Ciro Luna"}) s().guardar_cliente(n, "firma", 1);
    auto& w = abierta(ventanas::Pestana::clientes);
    w.refrescar();
    const auto cards = tarjetas(VentanaPrincipalPrueba::lista_clientes(w));
    ASSERT_EQ(cards.size(), 3u);
    // Three cards and one spacer. The spacer has to stay last, at index 3, so new cards must go in
    // before it and a refresh must not add another.
    EXPECT_EQ(VentanaPrincipalPrueba::lista_clientes(w)->count(), 4);
    EXPECT_NE(VentanaPrincipalPrueba::lista_clientes(w)->itemAt(3)->spacerItem(), nullptr);
    EXPECT_TRUE(textos(cards[0]).contains(QString::fromStdString(s().clientes().at(0).nombre)));
    // The other tabs keep what they showed.
    EXPECT_TRUE(tarjetas(VentanaPrincipalPrueba::lista_tickets(w)).empty());
}

TEST_F(Refresco, AjustesIlegiblesDejanElProgramaYSuBanner) {
    s().prestar(persona("Bartolo Ybarra"), 400, 2);
    auto& w = abierta(ventanas::Pestana::prestamos);
    // One card must be on show first; otherwise the empty list expected after the failure would
    // prove nothing.
    ASSERT_EQ(tarjetas(VentanaPrincipalPrueba::lista_prestamos(w)).size(), 1u);
    romper_ajustes();
    // Two ticks of the controller, each under its guard.
    EXPECT_FALSE(guardia::guardia_tic("refresco", [&] { w.refrescar(); }));
    // The second failure must end like the first: one banner, not two, and no figures or cards
    // left over from the last good refresh. The banners are drawn even though the rest of the
    // refresh fails.
    EXPECT_FALSE(guardia::guardia_tic("refresco", [&] { w.refrescar(); }));
    EXPECT_EQ(banners_vistos(), (std::vector<std::pair<QString, QString>>{
                                    {"Configuración alterada · Escribe tu PIN de caja", "error"}}));
    EXPECT_TRUE(VentanaPrincipalPrueba::caja(w)->text().isEmpty());
    EXPECT_TRUE(VentanaPrincipalPrueba::limite(w)->text().isEmpty());
    EXPECT_FALSE(VentanaPrincipalPrueba::nuevo_prestamo(w)->isEnabled());
    EXPECT_TRUE(tarjetas(VentanaPrincipalPrueba::lista_prestamos(w)).empty());

    // When the controller cannot answer, the banners already shown stay.
    ctl.falla_banners = true;
    // Here the banners themselves cannot be had, so the one from the previous tick stays instead
    // of being cleared.
    EXPECT_FALSE(guardia::guardia_tic("refresco", [&] { w.refrescar(); }));
    EXPECT_EQ(banners_vistos().size(), 1u);
}

// Adds a text snapshot of a tab, so that a window refreshed many times can be compared with a new
// one in a single check.
class RefrescoParcial : public Refresco {
protected:
    static QStringList lo_que_muestra(VentanaPrincipal& w, ventanas::Pestana pestana);
};

// Everything tab `pestana` of `w` shows: the banners, the loans tab's figures, and each card's
// texts and marks.
QStringList RefrescoParcial::lo_que_muestra(VentanaPrincipal& w, ventanas::Pestana pestana) {
    QStringList r;
    for (int i = 0; i < VentanaPrincipalPrueba::banners(w)->count(); ++i) {
        auto* l = qobject_cast<QLabel*>(VentanaPrincipalPrueba::banners(w)->itemAt(i)->widget());
        r << "banner " + l->text() + " " + l->property("tipo").toString();
    }
    if (pestana == ventanas::Pestana::prestamos)
        r << VentanaPrincipalPrueba::caja(w)->text() << VentanaPrincipalPrueba::limite(w)->text()
          << VentanaPrincipalPrueba::cerrado(w)->text()
          << (VentanaPrincipalPrueba::nuevo_prestamo(w)->isEnabled() ? "botón activo" : "botón apagado");
    QVBoxLayout* lista = pestana == ventanas::Pestana::clientes ? VentanaPrincipalPrueba::lista_clientes(w)
                         : pestana == ventanas::Pestana::prestamos
                             ? VentanaPrincipalPrueba::lista_prestamos(w)
                             : VentanaPrincipalPrueba::lista_tickets(w);
    // A card becomes its texts joined by " | " and its "marcado" property; a card without the
    // property adds only the trailing space. Widget identity is left out, since two windows never
    // share cards.
    for (QWidget* t : tarjetas(lista)) r << textos(t).join(" | ") + " " + t->property("marcado").toString();
    return r;
}

// A refresh redraws only what changed since it was drawn; after each kind of write (own, of
// another connection), of clock move and of flag, every tab shows what a window built afresh
// shows. With nothing changed the cards stay the very same widgets.
TEST_F(RefrescoParcial, LoMostradoIgualaAUnaVentanaNueva) {
    // A limit of 20 leaves room for the loans below, until a case lowers it on purpose.
    s().cambiar_config(PIN_CAJA, {.limite = 20});
    const std::int64_t bartolo = persona("Bartolo Ybarra");
    const std::int64_t prestamo = s().prestar(bartolo, 400, 2);
    const std::int64_t cliente = s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    // A second connection to the same database file, with its own service and auditor but the same
    // clock, read anew at each call. Its writes do not pass through the window's service, so the
    // refresh has to notice them from the database.
    db::Conexion otra = db::Conexion::abrir(ruta_bd());
    auditoria::Auditor auditor_otro;
    servicio::Servicio otro(
        otra, prueba::llaves_prueba(), [this] { return hora; }, auditor_otro);

    struct Caso {
        const char* nombre;
        std::function<void()> cambio;
        // False demands the very same card widgets after the change. True demands nothing about
        // them, because a redraw may keep the cards that did not change.
        bool redibuja;
    };
    // The cases run in order on the same data and each builds on those before. Limit 3, for
    // instance, is set when two loans stand (400 and 250), so the other connection's loan of 300
    // is the third and still fits.
    const std::vector<Caso> casos = {
        {"nada", [] {}, false},
        {"hora registrada por el tic",
         [&] {
             // Recording the time on a tick changes nothing on show, so it must not cost a redraw.
             hora += std::chrono::seconds(30);
             s().registrar_hora();
         },
         false},
        {"préstamo propio", [&] { s().prestar(persona("Carmela Núñez"), 250, 2); }, true},
        {"abono propio", [&] { s().abonar(prestamo, 100, PIN_CAJA); }, true},
        {"cliente propio", [&] { s().guardar_cliente("Pablo Mena", "firma", 2); }, true},
        {"aviso de clientes", [&] { s().aviso_clientes_mostrado(); }, true},
        {"cliente visto", [&] { s().marcar_visto(cliente); }, true},
        {"ajustes propios", [&] { s().cambiar_config(PIN_CAJA, {.limite = 3}); }, true},
        {"persona renombrada", [&] { s().renombrar_persona(PIN_CAJA, bartolo, "Bartolo Ybarra Paz"); }, true},
        {"recibo", [&] { tickets().generar_actual(); }, true},
        {"préstamo de otra conexión", [&] { otro.prestar(persona("Zulema Quintero"), 300, 2); }, true},
        {"cliente de otra conexión", [&] { otro.guardar_cliente("Rita Sol", "pago", 1); }, true},
        {"persona de otra conexión", [&] { otro.renombrar_persona(PIN_CAJA, bartolo, "Bartolo Y."); }, true},
        {"fuera de horario", [&] { hora = tiempo::momento(2025, 3, 4, 20, 0, 0); }, true},
        {"día siguiente", [&] { hora = tiempo::momento(2025, 3, 5, 11, 0, 0); }, true},
        {"cadena rota", [&] { ServicioPrueba::cadena_ok(s()) = false; }, true},
        {"reloj cambiado", [&] { s().marcar_reloj_alterado("salto"); }, true},
    };
    auto& w = abierta(ventanas::Pestana::prestamos);
    using ventanas::Pestana;
    // Without this first round, the "nada" case would find tabs not yet drawn, and their first
    // cards would look like a redraw.
    for (Pestana p : {Pestana::clientes, Pestana::ticket, Pestana::prestamos})
        w.ir_a(p);  // every tab drawn once
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        caso.cambio();
        for (Pestana p : {Pestana::clientes, Pestana::prestamos, Pestana::ticket}) {
            SCOPED_TRACE(p);
            const QVBoxLayout* lista = p == Pestana::clientes    ? VentanaPrincipalPrueba::lista_clientes(w)
                                       : p == Pestana::prestamos ? VentanaPrincipalPrueba::lista_prestamos(w)
                                                                 : VentanaPrincipalPrueba::lista_tickets(w);
            // Taken before switching to the tab, since the switch is what refreshes it.
            const auto antes = tarjetas(const_cast<QVBoxLayout*>(lista));
            w.ir_a(p);
            // No event loop runs between cases, so widgets left to deleteLater are destroyed here,
            // before the two windows are compared.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            VentanaPrincipal nueva(ctl);
            nueva.mostrar(p);
            EXPECT_EQ(lo_que_muestra(w, p), lo_que_muestra(nueva, p));
            if (!caso.redibuja) {
                EXPECT_EQ(tarjetas(const_cast<QVBoxLayout*>(lista)), antes);
            }
        }
    }
    otra.cerrar();
}

// Loan cards are kept by loan: after a payment, a loan settled, one opened again between the
// others and a new one, the tab shows what a window built afresh shows, in its order, and every
// loan that stays pending keeps its very card. A settled loan's card is gone. Each loan is told
// by the amount lent.
TEST_F(RefrescoParcial, LasTarjetasDePrestamoSeQuedanConSuPrestamo) {
    s().cambiar_config(PIN_CAJA, {.limite = 20});
    const std::int64_t zulema = persona("Zulema Quintero"), bartolo = persona("Bartolo Ybarra");
    std::map<int, std::int64_t> ids;
    // 100 and 300 go to Zulema and 200 and 400 to Bartolo, because only the last two divide evenly
    // by 200. The people alternate, so cards grouped by person would break the expected order.
    for (int monto : {100, 200, 300, 400}) ids[monto] = s().prestar(monto % 200 ? zulema : bartolo, monto, 2);
    auto& w = abierta(ventanas::Pestana::prestamos);
    // Takes what follows "Monto $" in the card's second text, so "Monto $400" gives 400. The
    // number must end the text and be plain digits; toInt gives 0 for anything else.
    const auto monto_de = [](QWidget* t) { return textos(t).at(1).section("Monto $", 1).toInt(); };
    const auto por_monto = [&] {
        // QPointer turns null when its widget is destroyed, so a snapshot taken before the change
        // can later tell a deleted card from one that was kept.
        std::map<int, QPointer<QWidget>> r;
        for (QWidget* t : tarjetas(VentanaPrincipalPrueba::lista_prestamos(w))) r[monto_de(t)] = t;
        return r;
    };
    struct Caso {
        const char* nombre;
        std::function<void()> cambio;
        int se_va;  // the loan whose card leaves the list
        int llega;  // the loan that gets a new card
        std::vector<int> orden;
    };
    // The cases build on one another, and 0 stands for no loan. The list runs from newest to
    // oldest: the 200 loan, settled and then charged 30, returns to its place between 300 and 100
    // and not to the top.
    const std::vector<Caso> casos = {
        {"abono parcial", [&] { s().abonar(ids[300], 40, PIN_CAJA); }, 0, 0, {400, 300, 200, 100}},
        {"préstamo saldado", [&] { s().abonar(ids[200], 200, PIN_CAJA); }, 200, 0, {400, 300, 100}},
        {"saldado que vuelve entre otros",
         [&] { s().ajustar(ids[200], 30, "cargo olvidado", PIN_CAJA); },
         0,
         200,
         {400, 300, 200, 100}},
        {"préstamo nuevo",
         [&] { ids[500] = s().prestar(zulema, 500, 2); },
         0,
         500,
         {500, 400, 300, 200, 100}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const auto antes = por_monto();
        caso.cambio();
        w.refrescar();
        // A removed card may only be waiting for deletion; this carries it out, so that the null
        // check below holds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        VentanaPrincipal nueva(ctl);
        nueva.mostrar(ventanas::Pestana::prestamos);
        EXPECT_EQ(lo_que_muestra(w, ventanas::Pestana::prestamos),
                  lo_que_muestra(nueva, ventanas::Pestana::prestamos));
        std::vector<int> orden;
        for (QWidget* t : tarjetas(VentanaPrincipalPrueba::lista_prestamos(w))) orden.push_back(monto_de(t));
        EXPECT_EQ(orden, caso.orden);
        const auto despues = por_monto();
        for (const auto& [monto, tarjeta] : antes) {
            SCOPED_TRACE(monto);
            if (monto == caso.se_va) {
                EXPECT_TRUE(tarjeta.isNull());
            } else {
                // Pointer equality: the same widget must still stand for the same loan, with its
                // texts updated in place. A card missing from the list makes at() throw, which
                // fails the test too.
                EXPECT_EQ(despues.at(monto), tarjeta);
            }
        }
        // The arriving loan had no card before the change. For 200 this confirms that the card
        // from before its settlement was not still in the list.
        EXPECT_EQ(antes.count(caso.llega), 0u);
    }
    // 300 less the payment of 40 leaves 260; the settled 200 owes just the charge of 30.
    EXPECT_EQ(textos(por_monto().at(300)).at(2), "Debes $260");
    EXPECT_EQ(textos(por_monto().at(200)).at(2), "Debes $30");
}

// A list longer than a screen: the refresh makes the first cards and the rest follow from the
// event loop, in the list's order. A refresh on the way (a new loan, a payment on a loan whose
// card is not made yet) keeps the cards made, and the list ends as a window built afresh shows
// it, every card laid out under the one before it. A refresh that fails leaves nothing to come.
TEST_F(RefrescoParcial, UnaListaLargaSeHacePorPartesYTerminaEntera) {
    s().cambiar_config(PIN_CAJA, {.limite = 20});
    const std::vector<std::int64_t> gente = {persona("Zulema Quintero"), persona("Bartolo Ybarra"),
                                             persona("Carmela Núñez")};
    // Enough loans for the first batch, one full turn of the event loop and five more, so the list
    // cannot be finished in a single turn.
    const int n = VentanaPrincipal::TARJETAS_DE_UNA_VEZ + VentanaPrincipal::TARJETAS_POR_TURNO + 5;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
        // Loans 0 to 19 use up the first day's limit of 20, so the clock moves a day before loan
        // 20, and again before 40, 60 and so on.
        if (i > 0 && i % 20 == 0) hora += std::chrono::hours(24);  // the daily limit
        // Amounts rise by one with each loan, so the amount on a card tells its place: the oldest
        // is 100 and the newest 100 + n - 1.
        ids.push_back(s().prestar(gente[i % 3], 100 + i, 2));
    }
    const auto montos = [&](VentanaPrincipal& v) {
        std::vector<int> r;
        for (QWidget* t : tarjetas(VentanaPrincipalPrueba::lista_prestamos(v)))
            r.push_back(textos(t).at(1).section("Monto $", 1).toInt());
        return r;
    };
    const auto entera = [&](VentanaPrincipal& v) {
        // Waiting for the count to reach zero only means the cards exist. The extra round of
        // events lets the layout place them before their geometry is read.
        EXPECT_TRUE(hasta([&] { return v.tarjetas_por_poner() == 0; }));
        QCoreApplication::processEvents();
    };

    auto& w = abierta(ventanas::Pestana::prestamos);
    const std::size_t primeras = VentanaPrincipal::TARJETAS_DE_UNA_VEZ;
    ASSERT_EQ(tarjetas(VentanaPrincipalPrueba::lista_prestamos(w)).size(), primeras);
    EXPECT_EQ(w.tarjetas_por_poner(), n - primeras);
    // Newest first: card 0 shows 100 + n - 1, card 1 one less, and so on.
    for (std::size_t i = 0; i < primeras; ++i) EXPECT_EQ(montos(w)[i], 100 + n - 1 - static_cast<int>(i));
    std::vector<QPointer<QWidget>> hechas;
    for (QWidget* t : tarjetas(VentanaPrincipalPrueba::lista_prestamos(w))) hechas.emplace_back(t);

    // This loan's card is not made yet, so the payment has to appear when its turn comes: 100 - 40
    // gives the "Debes $60" checked on the last card.
    s().abonar(ids.front(), 40, PIN_CAJA);  // the oldest loan, the last card
    const std::int64_t nuevo = s().prestar(gente[0], 999, 2);
    w.refrescar();
    const auto ahora = tarjetas(VentanaPrincipalPrueba::lista_prestamos(w));
    // The refresh makes one batch of new cards on top of those kept: 1 for the new loan, the first
    // batch kept, and one batch less one further down, which adds up to two batches.
    ASSERT_EQ(ahora.size(), 2 * primeras);  // the new card, those made, as many more again
    EXPECT_EQ(montos(w).front(), 999);
    // The new loan takes index 0, so each kept card moves down by one and must still be the same
    // widget.
    for (std::size_t i = 0; i < primeras; ++i) EXPECT_EQ(ahora[i + 1], hechas[i].data());
    entera(w);

    VentanaPrincipal nueva(ctl);
    nueva.mostrar(ventanas::Pestana::prestamos);
    entera(nueva);
    EXPECT_EQ(lo_que_muestra(w, ventanas::Pestana::prestamos),
              lo_que_muestra(nueva, ventanas::Pestana::prestamos));
    ASSERT_EQ(montos(w).size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(textos(tarjetas(VentanaPrincipalPrueba::lista_prestamos(w)).back()).at(2), "Debes $60");
    const auto cartas = tarjetas(VentanaPrincipalPrueba::lista_prestamos(w));
    for (std::size_t i = 1; i < cartas.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(cartas[i]->isVisible());
        // QRect::bottom() is the last row inside the card, hence the + 1. A card at y 0 and 50
        // high has bottom 49; with a spacing of 8 the next one starts at 58.
        EXPECT_EQ(cartas[i]->y(), cartas[i - 1]->geometry().bottom() + 1 +
                                      VentanaPrincipalPrueba::lista_prestamos(w)->spacing());
        EXPECT_EQ(cartas[i]->width(), cartas[0]->width());
    }
    // The widget that holds the list must have grown with the late cards, or the last ones would
    // lie outside it.
    EXPECT_GE(VentanaPrincipalPrueba::lista_prestamos(w)->parentWidget()->height(),
              cartas.back()->geometry().bottom());

    // Settled while most cards are still to come, then the settings unreadable.
    s().abonar(nuevo, 999, PIN_CAJA);
    // The first window has already made all its cards, so a new one is needed to have some still
    // pending when the refresh fails.
    VentanaPrincipal otra(ctl);
    otra.mostrar(ventanas::Pestana::prestamos);
    ASSERT_GT(otra.tarjetas_por_poner(), 0u);
    romper_ajustes();
    EXPECT_FALSE(guardia::guardia_tic("refresco", [&] { otra.refrescar(); }));
    EXPECT_EQ(otra.tarjetas_por_poner(), 0u);
    // Gives a turn that was already queued the chance to run; it must add no cards to the list the
    // failed refresh emptied.
    QCoreApplication::processEvents();
    EXPECT_TRUE(tarjetas(VentanaPrincipalPrueba::lista_prestamos(otra)).empty());
}

TEST_F(Refresco, MostrarYCerrar) {
    s().guardar_cliente("Ofelia Ruiz", "contrato", 1);
    // Locked: the PIN page, focus in its field; the tab chosen stays for later.
    v().mostrar(ventanas::Pestana::clientes);
    EXPECT_TRUE(v().isVisible());
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::PIN);
    // focusWidget() tells which child gets the focus even when the window is not the active one,
    // so the check does not depend on the platform activating it.
    EXPECT_EQ(v().focusWidget(), static_cast<QWidget*>(VentanaPrincipalPrueba::pin(v())));
    EXPECT_EQ(VentanaPrincipalPrueba::grupo(v())->checkedId(), 0);
    EXPECT_TRUE(tarjetas(VentanaPrincipalPrueba::lista_clientes(v())).empty());

    ctl.abierto = true;
    // Shown without naming a tab, the window goes to the one chosen while it was locked, and its
    // client is read only now.
    v().mostrar();
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::CONTENIDO);
    EXPECT_EQ(VentanaPrincipalPrueba::pestanas(v())->currentIndex(), indice(ventanas::Pestana::clientes));
    EXPECT_EQ(tarjetas(VentanaPrincipalPrueba::lista_clientes(v())).size(), 1u);

    // close() returns false because the window refuses the close event: it hides and locks
    // instead, so the same object can be shown again and starts at the PIN page.
    EXPECT_FALSE(v().close());
    EXPECT_FALSE(v().isVisible());
    EXPECT_EQ(ctl.bloqueos, 1);
    EXPECT_FALSE(ctl.abierto);
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::PIN);
    v().mostrar();
    EXPECT_TRUE(v().isVisible());
    EXPECT_EQ(VentanaPrincipalPrueba::pila(v())->currentIndex(), VentanaPrincipal::PIN);
}

}  // namespace
}  // namespace tarvelinco::ventana_principal
