// The wizard's frame: step line and buttons, navigation, what cannot end it, Enter, the restore
// link and the final save.

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>

#include "asistente_prueba.h"

namespace tarvelinco::prueba {
namespace {

// Qt warnings written, platform noise left out.
std::vector<QString> avisos_propios(const AvisosQt& a) {
    std::vector<QString> v;
    for (const QString& l : a.lineas())
        if (!ruido_de_plataforma(l)) v.push_back(l);
    return v;
}

using Asistente = FixtureAsistente;

TEST_F(Asistente, PasoYBotonesDelPrimeroAlUltimo) {
    auto w = asistente();
    EXPECT_EQ(w->windowTitle(), "Configuración");
    EXPECT_EQ(hijo<QStackedWidget>(*w, "pila")->count(), 7);
    EXPECT_EQ(AsistenteInicialPrueba::paso(*w)->text(), "1 / 7");
    EXPECT_TRUE(hijo<QPushButton>(*w, "atras")->isHidden());
    EXPECT_EQ(hijo<QPushButton>(*w, "siguiente")->text(), "Siguiente");
    EXPECT_TRUE(hijo<QPushButton>(*w, "siguiente")->isDefault());
    const Qt::WindowFlags f = w->windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint) && f.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowCloseButtonHint));

    hasta(*w, 6);
    EXPECT_EQ(AsistenteInicialPrueba::paso(*w)->text(), "7 / 7");
    EXPECT_FALSE(hijo<QPushButton>(*w, "atras")->isHidden());
    EXPECT_EQ(hijo<QPushButton>(*w, "atras")->text(), "‹");
    EXPECT_EQ(hijo<QPushButton>(*w, "siguiente")->text(), "Guardar");
    hijo<QPushButton>(*w, "atras")->click();
    EXPECT_EQ(AsistenteInicialPrueba::paso(*w)->text(), "6 / 7");
    EXPECT_EQ(hijo<QPushButton>(*w, "siguiente")->text(), "Siguiente");
}

// On every page the next button, "Siguiente" or on the last one "Guardar", is the one default
// button, and no button takes Enter by having the focus.
TEST_F(Asistente, SiguienteEsElBotonPorDefectoEnCadaPagina) {
    auto w = asistente([](QWidget*) { return false; });
    w->show();
    for (int p = 0; p < hijo<QStackedWidget>(*w, "pila")->count(); ++p) {
        SCOPED_TRACE(p);
        hasta(*w, p);
        QStringList por_defecto;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
            if (b->isDefault()) por_defecto << b->text();
        }
        EXPECT_EQ(por_defecto,
                  QStringList{p == hijo<QStackedWidget>(*w, "pila")->count() - 1 ? "Guardar" : "Siguiente"});
    }
}

TEST_F(Asistente, AtrasNoValidaYConservaLoEscrito) {
    auto w = asistente();
    hasta(*w, 3);
    hijo<QLineEdit>(*w, "tope")->setText("5,00");
    hijo<QPushButton>(*w, "siguiente")->click();
    ASSERT_EQ(hijo<QLabel>(*w, "error")->text(), "Monto");
    hijo<QLineEdit>(*w, "tope")->setText("5,0");  // editing keeps the message
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Monto");
    hijo<QPushButton>(*w, "atras")->click();  // a page with bad content can be left backwards
    EXPECT_EQ(pagina(*w), 2);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "");
    EXPECT_EQ(AsistenteInicialPrueba::v_tope(*w), std::nullopt);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 3);
    EXPECT_EQ(hijo<QLineEdit>(*w, "tope")->text(), "5,0");
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Monto");
    hijo<QLineEdit>(*w, "tope")->setText("2,500");
    hijo<QPushButton>(*w, "siguiente")->click();  // the forward page change clears it too
    EXPECT_EQ(pagina(*w), 4);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "");
    EXPECT_EQ(AsistenteInicialPrueba::v_tope(*w), 2500);
}

TEST_F(Asistente, EscCerrarYRechazarNoTerminanNada) {
    auto w = asistente();
    w->show();
    hasta(*w, 2);
    agregar(*w, "Ana");
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(w->close());
    w->reject();
    QCloseEvent cierre;
    QApplication::sendEvent(w.get(), &cierre);
    EXPECT_FALSE(cierre.isAccepted());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(pagina(*w), 2);
    EXPECT_EQ(hijo<QListWidget>(*w, "lista")->count(), 1);
    EXPECT_EQ(w->result(), 0);
    EXPECT_FALSE(s().configurado());
}

TEST_F(Asistente, SinRestaurarNoHayEnlace) {
    auto sin = asistente();
    EXPECT_TRUE(botones(*sin, "Restaurar respaldo").empty());
    auto con_enlace = asistente([](QWidget*) { return false; });
    ASSERT_EQ(botones(*con_enlace, "Restaurar respaldo").size(), 1u);
    QPushButton* enlace = botones(*con_enlace, "Restaurar respaldo")[0];
    EXPECT_EQ(enlace->property("tipo").toString(), "enlace");
    EXPECT_EQ(enlace->parentWidget(), hijo<QStackedWidget>(*con_enlace, "pila")->widget(0));
}

TEST_F(Asistente, RestaurarQueNoRestauraDejaTodoIgual) {
    QWidget* padre = nullptr;
    auto w = asistente([&padre](QWidget* p) {
        padre = p;
        return false;
    });
    w->show();
    for (QCheckBox* c : AsistenteInicialPrueba::dias(*w)) c->setChecked(false);
    hijo<QPushButton>(*w, "siguiente")->click();
    botones(*w, "Restaurar respaldo").at(0)->click();
    EXPECT_EQ(padre, w.get());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(pagina(*w), 0);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Días que abre");
    EXPECT_FALSE(w->close());
}

TEST_F(Asistente, RestaurarTerminaConDosSinGuardar) {
    auto w = asistente([](QWidget*) { return true; });
    w->show();
    hasta(*w, 1);
    hijo<QPushButton>(*w, "atras")->click();  // the link is on the first page
    botones(*w, "Restaurar respaldo").at(0)->click();
    EXPECT_EQ(w->result(), ventanas::RESULTADO_RESTAURADO);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(s().configurado());
    EXPECT_TRUE(w->close());
}

TEST_F(Asistente, UnFalloAlRestaurarSeMuestraYElAsistenteSigue) {
    auto w = asistente([](QWidget*) -> bool { throw std::runtime_error("disco"); });
    w->show();
    QString visto;
    Guion g;
    g.entendido(visto);
    AvisosQt avisos;
    botones(*w, "Restaurar respaldo").at(0)->click();
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(visto, "No se pudo completar la operación.");
    ASSERT_EQ(avisos_propios(avisos).size(), 1u);
    EXPECT_TRUE(avisos_propios(avisos)[0].contains("disco"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(pagina(*w), 0);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 1);
}

TEST_F(Asistente, EnterPulsaSiguienteYEnElNombreSoloAgrega) {
    auto w = asistente([](QWidget*) -> bool {
        ADD_FAILURE() << "Enter pressed the restore link";
        return false;
    });
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

    botones(*w, "Restaurar respaldo").at(0)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(pagina(*w), 1);

    hijo<QSpinBox>(*w, "limite")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    ASSERT_EQ(pagina(*w), 2);

    hijo<QLineEdit>(*w, "nombre")->setFocus();
    QTest::keyClicks(hijo<QLineEdit>(*w, "nombre"), "Ana");
    QTest::keyClick(hijo<QLineEdit>(*w, "nombre"), Qt::Key_Return);
    EXPECT_EQ(pagina(*w), 2);
    ASSERT_EQ(hijo<QListWidget>(*w, "lista")->count(), 1);
    EXPECT_EQ(hijo<QListWidget>(*w, "lista")->item(0)->text(), "Ana");
    EXPECT_EQ(hijo<QLineEdit>(*w, "nombre")->text(), "");

    // Neither "Agregar" nor "‹" takes Enter from the focus: the default button does.
    botones(*w, "Agregar").at(0)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(pagina(*w), 3);
    hijo<QPushButton>(*w, "atras")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(pagina(*w), 4);
    EXPECT_EQ(hijo<QListWidget>(*w, "lista")->count(), 1);
}

// The save refused by a store that is not empty: configured meanwhile it ends accepted; with
// some other record but no settings it stays open with the refusal.
TEST_F(Asistente, GuardadoRechazadoConLaInstalacionYaConfigurada) {
    auto w = asistente();
    w->show();
    hasta(*w, 6);
    llenar(*w, 6, CLAVE, CLAVE);

    con().ejecutar("INSERT INTO estado (clave, valor, hmac) VALUES ('x', '1', 'x')");
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Configuración");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(pagina(*w), 6);
    EXPECT_FALSE(w->close());
    EXPECT_EQ(AsistenteInicialPrueba::v_recuperacion(*w), CLAVE.toStdString());

    con().ejecutar("INSERT INTO ajustes (id, datos, hmac) VALUES (1, '{}', 'x')");
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(AsistenteInicialPrueba::v_recuperacion(*w), "");
    EXPECT_EQ(AsistenteInicialPrueba::v_pin_caja(*w), "");
}

// One whole run through exec(): a save that fails in the store shows the guard's message and
// keeps the wizard as it was; once the store works again the save goes through.
TEST_F(Asistente, RecorridoCompletoGuardaYBorraLosSecretos) {
    auto w = asistente([](QWidget*) { return false; });
    QString visto;
    AvisosQt avisos;
    Guion g;
    g.luego<QDialog>([&](QDialog* d) {
        ASSERT_EQ(d, w.get());
        AsistenteInicialPrueba::dias(*w)[0]->setChecked(false);
        AsistenteInicialPrueba::dias(*w)[6]->setChecked(true);
        hijo<QPushButton>(*w, "siguiente")->click();
        hijo<QSpinBox>(*w, "limite")->setValue(5);
        hijo<QPushButton>(*w, "siguiente")->click();
        agregar(*w, "Ana");
        agregar(*w, "Luis");
        hijo<QPushButton>(*w, "siguiente")->click();
        hijo<QLineEdit>(*w, "tope")->setText("$2,500");
        hasta(*w, 6);
        llenar(*w, 6, CLAVE, CLAVE);

        con().ejecutar("ALTER TABLE tickets RENAME TO tickets_fuera");
        hijo<QPushButton>(*w, "siguiente")->click();  // the next step answers the message box in here
        EXPECT_EQ(visto, "No se pudo completar la operación.");
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(AsistenteInicialPrueba::paso(*w)->text(), "7 / 7");
        EXPECT_EQ(campos(*w, 6)[0]->text(), CLAVE);
        EXPECT_EQ(AsistenteInicialPrueba::v_recuperacion(*w), CLAVE.toStdString());
        EXPECT_FALSE(s().configurado());

        con().ejecutar("ALTER TABLE tickets_fuera RENAME TO tickets");
        hijo<QPushButton>(*w, "siguiente")->click();
    });
    g.entendido(visto);
    EXPECT_EQ(w->exec(), QDialog::Accepted);
    EXPECT_TRUE(g.terminado());
    ASSERT_EQ(avisos_propios(avisos).size(), 1u);
    EXPECT_TRUE(avisos_propios(avisos)[0].contains("ErrorBD"));
    ASSERT_TRUE(s().configurado());
    const reglas::Config cfg = s().config();
    EXPECT_EQ(cfg.dias_abiertos(), (reglas::Dias{1, 2, 3, 4, 6}));
    EXPECT_EQ(cfg.limite_diario(), 5);
    EXPECT_EQ(cfg.tope_persona(), 2500 * reglas::CENTAVOS);
    std::vector<std::string> personas;
    for (const auto& p : s().personas()) personas.push_back(p.nombre);
    EXPECT_EQ(personas, (std::vector<std::string>{"Ana", "Luis"}));
    EXPECT_NO_THROW(s().verificar_pin_acceso(ACCESO.toStdString()));
    EXPECT_NO_THROW(s().verificar_pin_caja(CAJA.toStdString()));
    // Nothing of the secrets stays in the wizard once they are stored.
    EXPECT_EQ(AsistenteInicialPrueba::v_pin_acceso(*w), "");
    EXPECT_EQ(AsistenteInicialPrueba::v_pin_caja(*w), "");
    EXPECT_EQ(AsistenteInicialPrueba::v_recuperacion(*w), "");
    for (int p : {4, 5, 6})
        for (QLineEdit* c : campos(*w, p)) EXPECT_EQ(c->text(), "") << p;
    EXPECT_TRUE(w->close());
}

}  // namespace
}  // namespace tarvelinco::prueba
