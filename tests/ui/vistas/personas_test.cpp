// The people dialog: its list, and each change behind the cash PIN.

#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/base/componentes.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/configuracion_pasos.h"
#include "ui/vistas/personas.h"

namespace tarvelinco::personas {

// The person of the list's current row, as the dialog's buttons take it.
struct DialogoPersonasPrueba {
    // Passes on what `_actual()` gives: an empty optional while the list has no current row.
    static std::optional<modelos::Persona> actual(const DialogoPersonas& d) { return d._actual(); }
};

namespace {

using prueba::Guion;
using prueba::hijo;
using prueba::pulsar;

// Copies the texts out, so a list taken before a click can still be compared after a reload has
// replaced the rows.
QStringList textos(const QListWidget* l) {
    QStringList t;
    for (int i = 0; i < l->count(); ++i) t << l->item(i)->text();
    return t;
}

class Personas : public prueba::FixtureUi {
protected:
    // The dialog over the fixture's service, shown so that its buttons can be clicked.
    DialogoPersonas& abrir() {
        // The fixture owns the dialog, so the returned reference outlives this call. A second
        // `abrir()` in the same test destroys the earlier dialog, and references to it must not be
        // used again.
        _d = std::make_unique<DialogoPersonas>(nullptr, s());
        _d->show();
        return *_d;
    }
    // Matches by prefix because a row's text may go on after the name: "Bartolo" also finds
    // "Bartolo Ybarra   ·   Debe $800". The first match wins. `FAIL()` leaves just this helper, so
    // the calling test goes on with the row it had.
    void elegir(DialogoPersonas& d, const QString& inicio) {
        for (int i = 0; i < hijo<QListWidget>(d, "lista")->count(); ++i)
            if (hijo<QListWidget>(d, "lista")->item(i)->text().startsWith(inicio))
                return hijo<QListWidget>(d, "lista")->setCurrentRow(i);
        FAIL() << "no row " << inicio.toStdString();
    }
    // Clicks `boton` with the right PIN and expects one message box; returns its text.
    QString rechazo(DialogoPersonas& d, const QString& boton) {
        Guion g;
        QString visto;
        // The steps are queued before the click, in the order the windows must appear: first the
        // PIN prompt, then the message box whose text lands in `visto`.
        g.pin_caja(prueba::PIN_CAJA);
        g.entendido(visto);
        pulsar(&d, boton);
        EXPECT_TRUE(g.terminado());
        return visto;
    }
    // Clicks `boton` with the right PIN and expects no message at all.
    void con_pin(DialogoPersonas& d, const QString& boton) {
        Guion g;
        g.pin_caja(prueba::PIN_CAJA);
        prueba::cerrar_resto(g);
        pulsar(&d, boton);
        // The PIN prompt is the one step that may run. A message box after it would be taken by
        // the closing step and raise the count to 2.
        EXPECT_EQ(g.hechos(), 1) << "a further window opened";
        g.descartar();
    }
    // Clicks `boton` and expects no dialog to open.
    void nada(DialogoPersonas& d, const QString& boton) {
        Guion g;
        prueba::cerrar_resto(g);
        pulsar(&d, boton);
        EXPECT_EQ(g.hechos(), 0) << boton.toStdString() << " opened a dialog";
        g.descartar();
    }

    std::unique_ptr<DialogoPersonas> _d;
};

TEST(TextoPersona, DeudaYBajaEnSuOrden) {
    struct Caso {
        modelos::Persona p;
        const char* texto;
    };
    // The debt is in cents: 150000 reads "$1,500" and 150050 reads "$1,500.50", so the decimals
    // show just when there are some. A debt of 0 adds nothing, and the debt comes before "(baja)".
    const std::vector<Caso> casos = {
        {{1, "Ana", true, 0}, "Ana"},
        {{1, "Ana", true, 150000}, "Ana   ·   Debe $1,500"},
        {{1, "Ana", false, 0}, "Ana   ·   (baja)"},
        {{1, "Ana", false, 150050}, "Ana   ·   Debe $1,500.50   ·   (baja)"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_persona(c.p), QString::fromUtf8(c.texto));
}

TEST_F(Personas, ListaDeTodasConSuRegistroYSinFilaActual) {
    // One person who owes, one dropped and one untouched give the list a row of each kind. The
    // loan is stated in whole pesos, unlike the cents of `Persona`.
    s().prestar(persona("Bartolo Ybarra"), 1500, 2);
    s().baja_persona(prueba::PIN_CAJA, persona("Carmela Núñez"));
    auto& d = abrir();

    EXPECT_EQ(d.windowTitle(), "¿Quién puede pedir?");
    EXPECT_EQ(d.minimumSize(), QSize(480, 520));
    EXPECT_EQ(d.layout()->contentsMargins(), QMargins(24, 22, 24, 22));
    EXPECT_EQ(d.layout()->spacing(), 10);
    EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->maxLength(), 60);
    QStringList botones;
    // Qt makes push buttons inside a QDialog auto-default unless told otherwise. The expected
    // texts carry no "*", so Enter in the name field presses none of them.
    for (auto* b : d.findChildren<QPushButton*>())
        botones << b->text() + (b->isDefault() || b->autoDefault() ? "*" : "");
    EXPECT_EQ(botones, (QStringList{"Agregar", "Renombrar", "Dar de baja", "Listo"}));

    EXPECT_EQ(
        textos(hijo<QListWidget>(d, "lista")),
        (QStringList{"Bartolo Ybarra   ·   Debe $1,500", "Carmela Núñez   ·   (baja)", "Zulema Quintero"}));
    // With `true` the service includes the dropped people, as the list does. The sizes are
    // asserted first because the loop indexes `guardadas` by row; each item must carry the whole
    // record, in the same order.
    const auto guardadas = s().personas(true);
    ASSERT_EQ(hijo<QListWidget>(d, "lista")->count(), static_cast<int>(guardadas.size()));
    for (int i = 0; i < hijo<QListWidget>(d, "lista")->count(); ++i)
        EXPECT_EQ(hijo<QListWidget>(d, "lista")->item(i)->data(ROL_PERSONA).value<modelos::Persona>(),
                  guardadas[i]);
    EXPECT_EQ(hijo<QListWidget>(d, "lista")->currentRow(), -1);
    EXPECT_FALSE(DialogoPersonasPrueba::actual(d));
}

TEST_F(Personas, AgregarEnBlancoPideElPinYLuegoDiceNombre) {
    for (const char* blanco : {"", "   "}) {
        SCOPED_TRACE(std::string("'") + blanco + "'");
        auto& d = abrir();
        const auto antes = textos(hijo<QListWidget>(d, "lista"));
        // A reload leaves no current row, so finding row 1 still chosen after the refusal shows
        // that the list was not reloaded.
        hijo<QListWidget>(d, "lista")->setCurrentRow(1);
        hijo<QLineEdit>(d, "nombre")->setText(blanco);
        EXPECT_EQ(rechazo(d, "Agregar"), "Nombre");
        EXPECT_EQ(textos(hijo<QListWidget>(d, "lista")), antes);
        EXPECT_EQ(hijo<QListWidget>(d, "lista")->currentRow(), 1);
        EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->text(), blanco);
    }
    EXPECT_TRUE(eventos("alta persona").empty());
}

TEST_F(Personas, AgregarLimpiaLosBlancosYVaciaElCampo) {
    auto& d = abrir();
    hijo<QListWidget>(d, "lista")->setCurrentRow(0);
    // Blanks at the ends go and inner runs shrink to one, giving "Ana María", which sorts to the
    // top. Row 0 was chosen beforehand so that the -1 below shows the reload cleared it.
    hijo<QLineEdit>(d, "nombre")->setText("  Ana   María ");
    con_pin(d, "Agregar");
    EXPECT_EQ(textos(hijo<QListWidget>(d, "lista")),
              (QStringList{"Ana María", "Bartolo Ybarra", "Carmela Núñez", "Zulema Quintero"}));
    EXPECT_TRUE(hijo<QLineEdit>(d, "nombre")->text().isEmpty());
    EXPECT_EQ(hijo<QListWidget>(d, "lista")->currentRow(), -1);
    EXPECT_EQ(eventos("alta persona").size(), 1u);
}

TEST_F(Personas, ElNombreDeUnaPersonaDeBajaNoVuelveAEntrar) {
    s().baja_persona(prueba::PIN_CAJA, persona("Carmela Núñez"));
    auto& d = abrir();
    const auto antes = textos(hijo<QListWidget>(d, "lista"));
    // The name matches "Carmela Núñez" despite the case and the missing accents, and a dropped
    // person still holds their name. The typed text stays in the field for correction.
    hijo<QLineEdit>(d, "nombre")->setText("CARMELA nunez");
    EXPECT_EQ(rechazo(d, "Agregar"), "¿Quién puede pedir?");
    EXPECT_EQ(textos(hijo<QListWidget>(d, "lista")), antes);
    EXPECT_EQ(hijo<QLineEdit>(d, "nombre")->text(), "CARMELA nunez");
}

TEST_F(Personas, DarDeBajaRechazadoDejaLaFilaElegida) {
    struct Caso {
        const char* nombre;
        // A function rather than a finished step, so that it runs inside its own pass, after
        // `configurar()`, and not while the table is built.
        std::function<void()> antes;
        const char* fila;
        const char* mensaje;
    };
    const std::vector<Caso> casos = {
        {"owes", [&] { s().prestar(persona("Bartolo Ybarra"), 800, 2); }, "Bartolo",
         "No se puede dar de baja: debe"},
        {"only active one",
         [&] {
             s().baja_persona(prueba::PIN_CAJA, persona("Bartolo Ybarra"));
             s().baja_persona(prueba::PIN_CAJA, persona("Carmela Núñez"));
         },
         "Zulema", "¿Quién puede pedir?"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each pass must start over: the first case leaves Bartolo owing $800, and the second
        // could not drop him while he owes.
        configurar();
        c.antes();
        auto& d = abrir();
        elegir(d, c.fila);
        const int fila = hijo<QListWidget>(d, "lista")->currentRow();
        const auto antes = textos(hijo<QListWidget>(d, "lista"));
        // Counted after the preparation, which in the second case drops two people itself; the
        // refusal must add nothing to that number.
        const auto bajas = eventos("baja persona").size();
        EXPECT_EQ(rechazo(d, "Dar de baja"), QString::fromUtf8(c.mensaje));
        EXPECT_EQ(textos(hijo<QListWidget>(d, "lista")), antes);
        EXPECT_EQ(hijo<QListWidget>(d, "lista")->currentRow(), fila);
        EXPECT_EQ(eventos("baja persona").size(), bajas);
    }
}

TEST_F(Personas, DarDeBajaYReactivarConElMismoBoton) {
    auto& d = abrir();
    elegir(d, "Carmela");
    con_pin(d, "Dar de baja");
    EXPECT_EQ(textos(hijo<QListWidget>(d, "lista")),
              (QStringList{"Bartolo Ybarra", "Carmela Núñez   ·   (baja)", "Zulema Quintero"}));
    EXPECT_EQ(hijo<QListWidget>(d, "lista")->currentRow(), -1);
    nada(d, "Dar de baja");  // no row chosen since the reload

    // The reload cleared the choice, so the row is picked again. On a dropped person the same
    // button reactivates, which is recorded as "alta persona".
    elegir(d, "Carmela");
    con_pin(d, "Dar de baja");
    EXPECT_EQ(textos(hijo<QListWidget>(d, "lista")),
              (QStringList{"Bartolo Ybarra", "Carmela Núñez", "Zulema Quintero"}));
    EXPECT_EQ(s().personas().size(), 3u);
    EXPECT_EQ(eventos("baja persona").size(), 1u);
    EXPECT_EQ(eventos("alta persona").size(), 1u);
}

TEST_F(Personas, RenombrarTomaElTextoDelDialogoYPideElPin) {
    auto& d = abrir();
    nada(d, "Renombrar");  // no row chosen
    elegir(d, "Zulema");

    // Cancelled input: no PIN is asked.
    {
        Guion g;
        // Cancelling counts as the single step; a PIN prompt after it would make two.
        g.luego<QInputDialog>([](QInputDialog* i) { i->reject(); });
        prueba::cerrar_resto(g);
        pulsar(&d, "Renombrar");
        EXPECT_EQ(g.hechos(), 1);
        g.descartar();
    }

    // Taking another person's name in another case is refused.
    {
        Guion g;
        QString visto;
        g.luego<QInputDialog>([](QInputDialog* i) {
            i->setTextValue("bartolo YBARRA");
            i->accept();
        });
        g.pin_caja(prueba::PIN_CAJA);
        g.entendido(visto);
        pulsar(&d, "Renombrar");
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(visto, "¿Quién puede pedir?");
        // The refusal leaves Zulema's row current, and the rename below relies on that: it clicks
        // without choosing a row again.
        EXPECT_EQ(hijo<QListWidget>(d, "lista")->currentItem()->text(), "Zulema Quintero");
    }

    Guion g;
    QString titulo, etiqueta, inicial;
    // The dialog's texts are copied while it is open, for checking after the click. It must start
    // from the stored name, and the double blank typed here must come out as one.
    g.luego<QInputDialog>([&](QInputDialog* i) {
        titulo = i->windowTitle();
        etiqueta = i->labelText();
        inicial = i->textValue();
        i->setTextValue("Zulema  Quintana");
        i->accept();
    });
    g.pin_caja(prueba::PIN_CAJA);
    pulsar(&d, "Renombrar");
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(titulo, "Renombrar");
    EXPECT_EQ(etiqueta, "Nombre");
    EXPECT_EQ(inicial, "Zulema Quintero");
    EXPECT_EQ(textos(hijo<QListWidget>(d, "lista")),
              (QStringList{"Bartolo Ybarra", "Carmela Núñez", "Zulema Quintana"}));
    EXPECT_EQ(hijo<QListWidget>(d, "lista")->currentRow(), -1);
    // The cancelled and the refused attempts left no record, so the count is 1 after three tries.
    EXPECT_EQ(eventos("renombrar persona").size(), 1u);
}

}  // namespace
}  // namespace tarvelinco::personas
