// The new-loan dialog over the configured service.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "datos/fixture_servicio.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/dialogo_prestamo.h"

namespace tarvelinco::dialogo_prestamo {
namespace {

using prueba::hijo;
using prueba::pulsar;

// Sets the clock inside opening hours, so that a refusal comes from what the test did and not from
// the time of day. Tests that need another moment assign hora themselves.
class Prestamo : public prueba::FixtureUi {
protected:
    void SetUp() override {
        FixtureUi::SetUp();
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);  // Tuesday, open
    }
    // Types the amount and presses "Prestar" on an open dialog.
    static void prestar(DialogoPrestamo& d, const QString& monto) {
        // A refused loan leaves its amount in the field, so a second attempt would otherwise be
        // typed after the first.
        hijo<QLineEdit>(d, "monto")->clear();
        // Real key events pass through the field's own input handling, which setText would skip.
        QTest::keyClicks(hijo<QLineEdit>(d, "monto"), monto);
        pulsar(&d, "Prestar");
    }
    std::vector<modelos::Prestamo> prestamos() { return s().prestamos(); }
};

// Its title, layout, labels (the cash box left) and buttons are in the table of forma_test.cpp.
TEST_F(Prestamo, PersonasMontoYAvisosAlAbrir) {
    s().prestar(persona("Carmela Núñez"), 2500, 2);
    DialogoPrestamo d(nullptr, s());
    // The people in the service's order (name key), each with its id.
    ASSERT_EQ(hijo<QComboBox>(d, "quien")->count(), 3);
    EXPECT_EQ(hijo<QComboBox>(d, "quien")->itemText(0), "Bartolo Ybarra");
    EXPECT_EQ(hijo<QComboBox>(d, "quien")->itemText(1), "Carmela Núñez");
    // The id travels as item data, so the loan is tied to the person's id and not to the text
    // shown.
    EXPECT_EQ(hijo<QComboBox>(d, "quien")->itemData(1).toLongLong(), persona("Carmela Núñez"));
    EXPECT_FALSE(hijo<QComboBox>(d, "quien")->isEditable());
    EXPECT_EQ(hijo<QLineEdit>(d, "monto")->placeholderText(), "$0");
    // Button ids are the number of reminders per day, with 2 chosen at the start.
    EXPECT_EQ(hijo<QButtonGroup>(d, "grupo")->checkedId(), 2);
}

TEST_F(Prestamo, ImportesLeidosYAvisosPorDefecto) {
    // Both spellings are read as 1500 pesos and stored as 150000 centavos.
    for (const char* texto : {"$1,500", "1500"}) {
        SCOPED_TRACE(texto);
        DialogoPrestamo d(nullptr, s());
        d.show();
        hijo<QComboBox>(d, "quien")->setCurrentIndex(0);
        hijo<QLineEdit>(d, "monto")->setFocus();
        QTest::keyClicks(hijo<QLineEdit>(d, "monto"), texto);
        QTest::keyClick(hijo<QLineEdit>(d, "monto"), Qt::Key_Return);  // Enter lends
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // The newest loan comes first in the list, so front() is the one just made, also on the
        // second pass.
        const auto p = prestamos().front();
        EXPECT_EQ(p.monto, 150000);
        EXPECT_EQ(p.avisos_por_dia, 2);
        EXPECT_EQ(p.persona, "Bartolo Ybarra");
    }
    DialogoPrestamo d(nullptr, s());
    d.show();
    hijo<QButtonGroup>(d, "grupo")->button(4)->click();
    // Index 2 is the last of the three people in name order.
    hijo<QComboBox>(d, "quien")->setCurrentIndex(2);
    prestar(d, "200");
    EXPECT_EQ(prestamos().front().avisos_por_dia, 4);
    EXPECT_EQ(prestamos().front().persona, "Zulema Quintero");
}

TEST_F(Prestamo, LecturasPropias) {
    DialogoPrestamo d(nullptr, s());
    d.show();
    // The first three cannot be read as an amount. "0" can, but ends in the same message.
    for (const char* texto : {"", "$", "1,50", "0"}) {
        SCOPED_TRACE(texto);
        prestar(d, texto);
        EXPECT_EQ(hijo<QLabel>(d, "error")->text(), "Monto");  // "0" reaches the service, which refuses it
        EXPECT_TRUE(d.isVisible());
    }
    EXPECT_TRUE(prestamos().empty());

    // With nobody to choose: an unreadable amount is told first, then the missing person.
    con().ejecutar("UPDATE personas SET hmac = 'roto'");
    // Opened after the update, so its list is filled from rows whose hmac no longer matches. Those
    // people are left out, which leaves nobody to choose.
    DialogoPrestamo nadie(nullptr, s());
    nadie.show();
    EXPECT_EQ(hijo<QComboBox>(nadie, "quien")->count(), 0);
    prestar(nadie, "");
    EXPECT_EQ(hijo<QLabel>(nadie, "error")->text(), "Monto");
    prestar(nadie, "500");
    EXPECT_EQ(hijo<QLabel>(nadie, "error")->text(), "¿Quién?");
    EXPECT_TRUE(prestamos().empty());
    EXPECT_TRUE(nadie.isVisible());
}

// Each case makes the service refuse one loan, checks that the dialog keeps the amount and stores
// nothing, then removes the cause and presses again in the same dialog. The second press
// succeeding shows that the service is asked afresh each time and that the dialog holds no stale
// refusal.
TEST_F(Prestamo, CadaNegativaDelServicioYUnReintentoCorregido) {
    // Read once, before the loop. configurar() runs again for each case and must give Zulema the
    // same id, or findData returns -1 and nobody is selected.
    const std::int64_t zulema = persona("Zulema Quintero");
    struct Caso {
        const char* nombre;
        std::function<void()> preparar;
        const char* malo;
        const char* mensaje;
        std::function<void()> arreglar;
        const char* bueno;
    };
    // The limits are tried at their edges: 19:01 is closed and 09:00 sharp is open, while a cap of
    // 5000 refuses 5001 and accepts 5000 itself.
    const std::vector<Caso> casos = {
        {"cerrado", [&] { hora = tiempo::momento(2025, 3, 4, 19, 1, 0); }, "500",
         "Préstamos cerrados · Abre mañana a las 09:00", [&] { hora = tiempo::momento(2025, 3, 5, 9, 0, 0); },
         "500"},
        {"límite",
         [&] {
             // Three small loans use up the day's limit of 3. Raising it to 4 then leaves room for
             // exactly one more.
             for (int i = 0; i < 3; ++i) s().prestar(persona("Bartolo Ybarra"), 100, 2);
         },
         "500", "Límite del día · 3 de 3", [&] { s().cambiar_config(prueba::PIN_CAJA, {.limite = 4}); },
         "500"},
        {"caja",
         [&] {
             // The cap per person is raised so that Carmela can take 99000 and the cash box
             // becomes the tighter bound. What is left covers 1,000 but not 2,000.
             s().cambiar_config(prueba::PIN_CAJA, {.tope_pesos = 100000});
             s().prestar(persona("Carmela Núñez"), 99000, 2);
         },
         "2,000", "Caja disponible", [] {}, "1,000"},
        {"tope", [] {}, "5001", "Tope de la persona", [] {}, "5000"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        configurar();
        // The "cerrado" case moves the clock to the next day, so each case has to set it back.
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);
        caso.preparar();
        DialogoPrestamo d(nullptr, s());
        d.show();
        hijo<QComboBox>(d, "quien")
            ->setCurrentIndex(hijo<QComboBox>(d, "quien")->findData(QVariant::fromValue<qlonglong>(zulema)));
        // Some cases make loans while preparing, so the checks compare with this count and not
        // with zero.
        const auto antes = prestamos().size();
        prestar(d, caso.malo);
        EXPECT_EQ(hijo<QLabel>(d, "error")->text(), caso.mensaje);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(hijo<QLineEdit>(d, "monto")->text(), caso.malo);
        EXPECT_EQ(prestamos().size(), antes);
        caso.arreglar();
        prestar(d, caso.bueno);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(prestamos().size(), antes + 1);
        EXPECT_EQ(prestamos().front().persona, "Zulema Quintero");
    }
}

// Opened with a click, the list of people shows every row whole up to ten, then scrolls, and
// marks the chosen row with the style's selection colour.
TEST_F(Prestamo, LaListaDeQuienSeAbreEntera) {
    for (int gente : {2, 3, 12}) {
        SCOPED_TRACE(gente);
        configurar();
        // The configured service starts with three people. Removing one gives 2, and the loop
        // below adds i = 3 to 11, nine more, to reach 12.
        if (gente == 2) s().baja_persona(prueba::PIN_CAJA, persona("Zulema Quintero"));
        for (int i = 3; i < gente; ++i) s().agregar_persona(prueba::PIN_CAJA, "Persona " + std::to_string(i));
        DialogoPrestamo d(nullptr, s());
        d.show();
        // The popup is placed and sized from a window really on screen, so the click waits for
        // that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        ASSERT_EQ(hijo<QComboBox>(d, "quien")->count(), gente);
        QTest::mouseClick(hijo<QComboBox>(d, "quien"), Qt::LeftButton);
        QAbstractItemView* lista = hijo<QComboBox>(d, "quien")->view();
        ASSERT_TRUE(lista->isVisible());
        const QRect vista = lista->viewport()->rect();
        int enteras = 0;
        // contains() needs the full rectangle inside the viewport, so a row cut at the edge does
        // not count. With 12 people exactly 10 are whole.
        for (int i = 0; i < gente; ++i)
            if (vista.contains(lista->visualRect(lista->model()->index(i, 0)))) ++enteras;
        EXPECT_EQ(enteras, std::min(gente, 10));
        EXPECT_EQ(lista->verticalScrollBar()->maximum() > 0, gente > 10);
        const QRect elegida =
            lista->visualRect(lista->model()->index(hijo<QComboBox>(d, "quien")->currentIndex(), 0));
        // The colour is read 8 pixels in from the right edge at mid height, to land on the row's
        // background and not on the name.
        const QImage imagen = lista->viewport()->grab().toImage();
        // The grabbed image is in device pixels and the row's rectangle in logical ones. At a
        // ratio of 2, x = 192 is pixel 384.
        const qreal escala = imagen.devicePixelRatio();
        EXPECT_EQ(
            imagen.pixelColor(int((elegida.right() - 8) * escala), int(elegida.center().y() * escala)).name(),
            "#e9ebfb");
        hijo<QComboBox>(d, "quien")->hidePopup();
    }
}

// Both ways out are tried with a valid amount typed, so a loan would have been possible. The
// single check at the end covers both dialogs.
TEST_F(Prestamo, EscapeYCancelarNoPrestan) {
    {
        DialogoPrestamo d(nullptr, s());
        d.show();
        QTest::keyClicks(hijo<QLineEdit>(d, "monto"), "500");
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(d.isVisible());
    }
    DialogoPrestamo d(nullptr, s());
    d.show();
    QTest::keyClicks(hijo<QLineEdit>(d, "monto"), "500");
    pulsar(&d, "Cancelar");
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(prestamos().empty());
}

}  // namespace
}  // namespace tarvelinco::dialogo_prestamo
