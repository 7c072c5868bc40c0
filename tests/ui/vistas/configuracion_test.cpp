// The settings dialog: what it shows, the checks before the PIN, saving, backups and restore.

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "datos/db.h"
#include "ui/base/componentes.h"
#include "ui/base/letras.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/configuracion.h"
#include "ui/vistas/configuracion_pasos.h"
#include "ui/vistas/personas.h"

namespace tarvelinco::configuracion {
namespace {

using prueba::Guion;
using prueba::pulsar;

using prueba::escribir;
using prueba::hijo;

// Opens the dialog with backup and restore wired to `respaldar` and `restaurar`. The wrappers look
// these members up when a button is clicked, so a test may replace them while the dialog is open;
// `respaldos` and `padres` record the call before its outcome is known, so failed ones count too.
class Configuracion : public prueba::FixtureUi {
protected:
    // A new dialog over the fixture's service, shown so that its buttons can be clicked.
    DialogoConfiguracion& abrir() {
        // The previous dialog is destroyed first, so a reference from an earlier abrir() is dead
        // after this call. If the new constructor throws, `_d` stays empty.
        _d.reset();
        comandos.al_respaldar = [this] {
            ++respaldos;
            return respaldar();
        };
        comandos.al_restaurar_con_pin = [this](QWidget* padre) {
            padres.push_back(padre);
            return restaurar();
        };
        _d = std::make_unique<DialogoConfiguracion>(nullptr, comandos);
        _d->show();
        return *_d;
    }
    // Clicks `boton` and answers the `ventanas` windows expected to open, and up to three more:
    // each is recorded by its class name or, for a message box, its text; the PIN prompt gets
    // the right PIN, a message box its button, anything else is closed.
    std::vector<QString> clic(QWidget* w, const QString& boton, int ventanas) {
        std::vector<QString> vistas;
        Guion g;
        // The three spare steps catch windows too many. With `ventanas` = 2, five steps are queued
        // and the right run uses two, leaving three; a third window leaves two and a missing one
        // leaves four, and either fails the count below.
        for (int i = 0; i < ventanas + 3; ++i) {
            g.luego([&](QWidget* m) {
                if (auto* p = qobject_cast<componentes::DialogoPin*>(m)) {
                    vistas.push_back("PIN");
                    prueba::escribir_pin(p, prueba::PIN_CAJA);
                } else if (auto* caja = qobject_cast<QMessageBox*>(m)) {
                    vistas.push_back(caja->text());
                    pulsar(caja, "Entendido");
                } else {
                    vistas.push_back(m->metaObject()->className());
                    prueba::cerrar(m);
                }
            });
        }
        pulsar(w, boton);
        EXPECT_EQ(g.pendientes(), 3) << "more windows than " << ventanas;
        // The steps hold references to this call's locals, so the unused ones are dropped before
        // it returns.
        g.descartar();
        return vistas;
    }
    // Finds the line by its text. With no such label the result is an empty string, which matches
    // none of the expected lines.
    QString ultimo(DialogoConfiguracion& d) {
        for (auto* l : d.findChildren<QLabel*>())
            if (l->text().startsWith("Último: ")) return l->text();
        return {};
    }

    std::function<std::string()> respaldar = [] { return std::string("/tmp/r.tlkr"); };
    std::function<bool()> restaurar = [] { return false; };
    int respaldos = 0;
    std::vector<QWidget*> padres;
    std::unique_ptr<DialogoConfiguracion> _d;
};

TEST_F(Configuracion, MuestraLoGuardado) {
    // Days 0 to 4 are saved, so the loop below wants the first five boxes ticked and 5 and 6
    // clear.
    s().cambiar_config(prueba::PIN_CAJA, {.dias = std::set<std::int64_t>{0, 1, 2, 3, 4}});
    auto& d = abrir();
    EXPECT_EQ(d.windowTitle(), "Configuración");
    EXPECT_EQ(d.size(), QSize(560, 720));
    auto* area = d.findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->widgetResizable());
    EXPECT_EQ(area->widget()->objectName(), "fondo");

    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DialogoConfiguracionPrueba::dias(d)[i]->text(), letras::LETRAS[i]);
        EXPECT_EQ(DialogoConfiguracionPrueba::dias(d)[i]->toolTip(),
                  QString::fromStdString(reglas::NOMBRES_DIAS[i]));
        EXPECT_EQ(DialogoConfiguracionPrueba::dias(d)[i]->isChecked(), i < 5);
    }
    EXPECT_EQ(DialogoConfiguracionPrueba::dias(d)[0]->toolTip(), "lunes");
    EXPECT_EQ(DialogoConfiguracionPrueba::dias(d)[6]->toolTip(), "domingo");
    EXPECT_EQ(hijo<QSpinBox>(d, "limite")->value(), 3);
    EXPECT_EQ(hijo<QSpinBox>(d, "limite")->minimum(), 1);
    EXPECT_EQ(hijo<QSpinBox>(d, "limite")->maximum(), 20);
    EXPECT_EQ(hijo<QLineEdit>(d, "tope")->text(), "5,000");
    EXPECT_FALSE(hijo<QCheckBox>(d, "ocultar")->isChecked());
    EXPECT_EQ(ultimo(d), "Último: —");
    // With no default button, Enter in a field cannot set off a save or a restore.
    for (auto* b : d.findChildren<QPushButton*>()) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_FALSE(b->isDefault() || b->autoDefault());
    }

    s().poner_valor("ultimo_respaldo", "2025-03-02");
    EXPECT_EQ(ultimo(abrir()), "Último: 2025-03-02");
    // An empty stored date shows the dash, the same as before a date was stored.
    s().poner_valor("ultimo_respaldo", "");
    EXPECT_EQ(ultimo(abrir()), "Último: —");
}

TEST_F(Configuracion, EntradasMalasSeRechazanAntesDelPin) {
    struct Caso {
        const char* nombre;
        std::function<void(DialogoConfiguracion&)> poner;
        const char* mensaje;
    };
    // "7,50" is refused for its grouping, as two digits follow the comma and not three. 99 and
    // 100,001 lie one peso outside the accepted range; the next test takes 100 and 100,000
    // themselves.
    const std::vector<Caso> casos = {
        {"no day",
         [](DialogoConfiguracion& d) {
             for (auto* c : DialogoConfiguracionPrueba::dias(d)) c->setChecked(false);
         },
         "Días que abre"},
        {"empty cap", [](DialogoConfiguracion& d) { escribir(hijo<QLineEdit>(d, "tope"), ""); }, "Monto"},
        {"bad grouping", [](DialogoConfiguracion& d) { escribir(hijo<QLineEdit>(d, "tope"), "7,50"); },
         "Monto"},
        {"99", [](DialogoConfiguracion& d) { escribir(hijo<QLineEdit>(d, "tope"), "99"); },
         "Tope por persona"},
        {"100,001", [](DialogoConfiguracion& d) { escribir(hijo<QLineEdit>(d, "tope"), "100,001"); },
         "Tope por persona"},
    };
    const auto antes = s().config();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        auto& d = abrir();
        c.poner(d);
        // Exactly one window is allowed. Had the PIN been asked for first, the list would begin
        // with "PIN" and the comparison would fail.
        EXPECT_EQ(clic(&d, "Guardar", 1), std::vector<QString>{QString::fromUtf8(c.mensaje)});
        EXPECT_TRUE(d.isVisible());
    }
    EXPECT_EQ(s().config(), antes);
    EXPECT_TRUE(eventos("pin correcto").empty());
}

TEST_F(Configuracion, TopesAceptadosSeGuardanEnPesos) {
    // The peso sign, the space after it and the comma are optional, and both ends of the range
    // count as valid.
    const std::vector<std::pair<const char*, std::int64_t>> casos = {
        {"$ 7,500", 7500}, {"100", 100}, {"100000", 100000}, {"$100,000", 100000}};
    for (const auto& [texto, pesos] : casos) {
        SCOPED_TRACE(texto);
        auto& d = abrir();
        escribir(hijo<QLineEdit>(d, "tope"), texto);
        EXPECT_EQ(clic(&d, "Guardar", 2), (std::vector<QString>{"PIN", "Listo"}));
        // The field is in pesos and the store in hundredths: "$ 7,500" is kept as 750000.
        EXPECT_EQ(s().config().tope_persona(), pesos * 100);
    }
}

TEST_F(Configuracion, GuardarConPinDiceListoYSigueAbierto) {
    auto& d = abrir();
    DialogoConfiguracionPrueba::dias(d)[0]->setChecked(false);
    DialogoConfiguracionPrueba::dias(d)[6]->setChecked(true);
    hijo<QSpinBox>(d, "limite")->setValue(7);
    escribir(hijo<QLineEdit>(d, "tope"), "2,500");
    hijo<QCheckBox>(d, "ocultar")->setChecked(true);
    EXPECT_EQ(clic(&d, "Guardar", 2), (std::vector<QString>{"PIN", "Listo"}));
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(hijo<QLineEdit>(d, "tope")->text(), "2,500");
    // Box i stands for day i. Clearing 0 and ticking 6 leaves 1 to 6, so days 1 to 5 were open
    // beforehand.
    EXPECT_EQ(s().config().dias_abiertos(), (reglas::Dias{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s().config().limite_diario(), 7);
    EXPECT_EQ(s().config().tope_persona(), 250000);
    EXPECT_TRUE(s().ocultar_detalles());
    // One event for each setting that changed: days, limit, cap and hidden details.
    EXPECT_EQ(eventos("cambio configuracion").size(), 4u);

    // A new dialog reads the values back from the store. `d` is gone from here on, so the rest
    // uses `otra`.
    auto& otra = abrir();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(DialogoConfiguracionPrueba::dias(otra)[i]->isChecked(), i != 0) << i;
    EXPECT_EQ(hijo<QSpinBox>(otra, "limite")->value(), 7);
    EXPECT_EQ(hijo<QLineEdit>(otra, "tope")->text(), "2,500");
    EXPECT_TRUE(hijo<QCheckBox>(otra, "ocultar")->isChecked());

    hijo<QCheckBox>(otra, "ocultar")->setChecked(false);
    EXPECT_EQ(clic(&otra, "Guardar", 2), (std::vector<QString>{"PIN", "Listo"}));
    EXPECT_FALSE(s().ocultar_detalles());
}

TEST_F(Configuracion, SinCambiosAunPideElPinYNoRegistraCambio) {
    auto& d = abrir();
    EXPECT_EQ(clic(&d, "Guardar", 2), (std::vector<QString>{"PIN", "Listo"}));
    // The PIN is checked even when nothing differs; it is the change event that depends on a
    // difference.
    EXPECT_EQ(eventos("pin correcto").size(), 1u);
    EXPECT_TRUE(eventos("cambio configuracion").empty());

    // A cancelled prompt stores nothing and says nothing.
    hijo<QSpinBox>(d, "limite")->setValue(9);
    Guion g;
    g.luego<componentes::DialogoPin>([](componentes::DialogoPin* p) { pulsar(p, "Cancelar"); });
    prueba::cerrar_resto(g);
    pulsar(&d, "Guardar");
    // One step done means the prompt was the only window: no "Listo" came after the cancel.
    EXPECT_EQ(g.hechos(), 1);
    g.descartar();
    EXPECT_EQ(s().config().limite_diario(), prueba::LIMITE);
    EXPECT_EQ(hijo<QSpinBox>(d, "limite")->value(), 9);
}

TEST_F(Configuracion, UnaCopiaAlteradaSeReparaAlGuardar) {
    // Adds a space to the data of row 2 and leaves its hmac as it was, so the two no longer match.
    // The dialog still opens, as a valid copy remains.
    con().ejecutar("UPDATE ajustes SET datos = datos || ' ' WHERE id = 2");
    auto& d = abrir();
    EXPECT_TRUE(s().config_alterada());
    EXPECT_EQ(clic(&d, "Guardar", 2), (std::vector<QString>{"PIN", "Listo"}));
    EXPECT_FALSE(s().config_alterada());
    // A fresh service has no flag left over in memory: the settings are read again from the
    // database, which shows that saving repaired the stored row.
    nuevo_servicio();
    s().config();
    EXPECT_FALSE(s().config_alterada());
}

TEST_F(Configuracion, SinCopiaValidaNoHayDialogo) {
    // There is no WHERE here: the hmac of every row is replaced, unlike the test above, which
    // spoils one copy.
    con().ejecutar("UPDATE ajustes SET hmac = ?", {std::string(64, '0')});
    EXPECT_THROW(abrir(), servicio::ConfigAlterada);
    for (auto* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<DialogoConfiguracion*>(w));
}

TEST_F(Configuracion, RespaldarAhoraDiceListoYLaRutaOQueNoSePudo) {
    auto& d = abrir();
    EXPECT_EQ(clic(&d, "Respaldar ahora", 1), std::vector<QString>{"Listo\n/tmp/r.tlkr"});
    EXPECT_EQ(ultimo(d), "Último: —");  // read once, when the dialog was built

    // Whatever the exception type in these cases, the user gets the same short message; the detail
    // goes to one log line, counted below.
    const std::vector<std::pair<const char*, std::function<std::string()>>> fallos = {
        {"folder",
         []() -> std::string {
             throw std::filesystem::filesystem_error("crear",
                                                     std::make_error_code(std::errc::permission_denied));
         }},
        {"backup key", []() -> std::string { throw cifrado::ErrorCifrado("tag"); }},
        {"settings", []() -> std::string { throw servicio::ConfigAlterada(); }},
        {"anything", []() -> std::string { throw std::runtime_error("x"); }},
    };
    for (const auto& [nombre, f] : fallos) {
        SCOPED_TRACE(nombre);
        respaldar = f;
        prueba::AvisosQt avisos;
        EXPECT_EQ(clic(&d, "Respaldar ahora", 1), std::vector<QString>{"No se pudo respaldar"});
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(std::count_if(avisos.lineas().begin(), avisos.lineas().end(),
                                [](const QString& l) { return l.startsWith("No se pudo respaldar: "); }),
                  1);
    }
    // One success and four failures: the counter goes up before `respaldar` runs, so a throw does
    // not hide a call.
    EXPECT_EQ(respaldos, 5);
}

// A backups folder that stopped answering is named, so the user knows what to look at.
TEST_F(Configuracion, RespaldarAhoraConLaCarpetaSinRespuestaLoDice) {
    auto& d = abrir();
    respaldar = []() -> std::string { throw ventanas::CarpetaSinRespuesta(); };
    // at(0) throws when no window opened, so the test fails there instead of reading past the end.
    const QString texto = clic(&d, "Respaldar ahora", 1).at(0);
    EXPECT_TRUE(texto.startsWith("La carpeta de respaldos no responde: no se hizo el respaldo."))
        << texto.toStdString();
    EXPECT_TRUE(d.isVisible());
}

// The backup is waited for under the busy cursor; its message, done or failed, comes with the
// cursor put back.
TEST_F(Configuracion, RespaldarAhoraConElCursorDeEspera) {
    auto& d = abrir();
    for (const bool falla : {false, true}) {
        SCOPED_TRACE(falla);
        std::vector<Qt::CursorShape> durante;
        // Set again on each pass, because the lambda refers to the `durante` and `falla` of that
        // pass.
        respaldar = [&]() -> std::string {
            const QCursor* c = QApplication::overrideCursor();
            durante.push_back(c ? c->shape() : Qt::ArrowCursor);
            if (falla) throw std::runtime_error("x");
            return "/tmp/r.tlkr";
        };
        std::vector<bool> con_cursor_en_la_caja;
        Guion g;
        g.entendido([&](QMessageBox*) {
            con_cursor_en_la_caja.push_back(QApplication::overrideCursor() != nullptr);
        });
        prueba::AvisosQt avisos;
        pulsar(&d, "Respaldar ahora");
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(durante, std::vector<Qt::CursorShape>{Qt::WaitCursor});
        EXPECT_EQ(con_cursor_en_la_caja, std::vector<bool>{false});
        // Override cursors are kept on a stack, so null here means that each one set was also
        // taken off, after a throw too.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(Configuracion, RestaurarConElDialogoComoPadre) {
    auto& d = abrir();
    EXPECT_TRUE(clic(&d, "Restaurar respaldo", 0).empty());
    EXPECT_EQ(padres, std::vector<QWidget*>{&d});
    EXPECT_TRUE(d.isVisible());

    // After a restore the store is closed: the dialog leaves and touches nothing more.
    restaurar = [this] {
        comandos.fase_actual = ventanas::Fase::restaurando;  // as the controller's restore does
        return true;
    };
    EXPECT_TRUE(clic(&d, "Restaurar respaldo", 0).empty());
    EXPECT_FALSE(d.isVisible());
    // A dialog's result starts out equal to Rejected, so the hidden window above is what proves
    // that it closed; this line rules out Accepted.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    Guion g;
    prueba::cerrar_resto(g);
    // Called straight on the object: each must return early in this phase, with no PIN prompt, no
    // backup and no message.
    DialogoConfiguracionPrueba::guardar(d);
    DialogoConfiguracionPrueba::respaldar_ahora(d);
    DialogoConfiguracionPrueba::cambiar_pin(d, DialogoConfiguracion::Pin::caja);
    EXPECT_EQ(g.hechos(), 0);
    g.descartar();
    EXPECT_EQ(respaldos, 0);
    EXPECT_EQ(padres.size(), 2u);
}

TEST_F(Configuracion, QuienPuedePedirAbreLasPersonas) {
    auto& d = abrir();
    Guion g;
    QWidget* padre = nullptr;
    g.luego<personas::DialogoPersonas>([&](personas::DialogoPersonas* p) {
        // The parent is read while the window is open, since the window may be gone once the click
        // returns.
        padre = p->parentWidget();
        pulsar(p, "Listo");
    });
    pulsar(&d, "¿Quién puede pedir?");
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(padre, &d);
    EXPECT_TRUE(d.isVisible());
}

TEST_F(Configuracion, CabeEnLaFabricaDelControlador) {
    ventanas::Fabricas f;
    // That this assignment compiles shows that the dialog's constructor fits the factory's
    // signature; the cast below then checks the type it made.
    f.configuracion = [](QWidget* padre, ventanas::Comandos& ctl) -> std::unique_ptr<QDialog> {
        return std::make_unique<DialogoConfiguracion>(padre, ctl);
    };
    const auto d = f.configuracion(nullptr, comandos);
    EXPECT_TRUE(qobject_cast<DialogoConfiguracion*>(d.get()));
}

}  // namespace
}  // namespace tarvelinco::configuracion
