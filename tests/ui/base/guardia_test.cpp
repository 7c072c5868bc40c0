/*
 * Runs bodies that throw through the three guarded ways of calling code and checks what becomes of
 * each failure. A direct call and a signal connection end in a message box, while a periodic task
 * leaves only a Qt warning. The script of answers is set up before the call that opens a box,
 * because text and parent are read while the box is up and compared once the call has returned.
 */
#include "ui/base/guardia.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/errores.h"
#include "datos/servicio.h"
#include "ui/modal.h"

namespace tarvelinco::guardia {
namespace {

using prueba::AvisosQt;
using prueba::Guion;

// Refusals carry a text meant for the user, so the box shows it and no warning is written. Other
// failures show the general NO_SE_PUDO, and their detail goes to a single warning; a thrown int
// has no message, so its type is all that is expected there.
TEST(Guardia, CadaErrorLlegaAlUsuarioConSuTexto) {
    struct Caso {
        const char* nombre;
        std::function<void()> cuerpo;
        QString caja;   // what the message box says
        QString aviso;  // a part of the warning, empty when none is written
    };
    const Caso casos[] = {
        {"business refusal", [] { throw reglas::ReglaRota("cerrado", "Préstamos cerrados · <b>"); },
         "Préstamos cerrados · <b>", ""},
        {"service refusal", [] { throw servicio::RegistroAlterado(); }, "Registro alterado", ""},
        {"lock-out", [] { throw acceso::PinBloqueado(150); }, "Demasiados intentos. Intenta en 2 min", ""},
        {"value error", [] { throw ErrorValor("json"); }, NO_SE_PUDO, "tarvelinco::ErrorValor: json"},
        {"not a std::exception", [] { throw 7; }, NO_SE_PUDO, "int"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        QWidget ventana;
        QString visto;
        QWidget* padre = nullptr;
        // Made anew for each case, so a warning from one cannot be counted in the next.
        AvisosQt avisos;
        Guion g;
        g.entendido([&](QMessageBox* m) {
            visto = m->text();
            padre = m->parentWidget();
        });
        EXPECT_FALSE(guardia(&ventana, c.cuerpo));
        EXPECT_TRUE(g.terminado());
        EXPECT_EQ(visto, c.caja);
        EXPECT_EQ(padre, &ventana);
        if (c.aviso.isEmpty()) {
            EXPECT_TRUE(avisos.lineas().empty());
        } else {
            ASSERT_EQ(avisos.lineas().size(), 1u);
            EXPECT_TRUE(avisos.lineas()[0].contains(c.aviso)) << avisos.lineas()[0].toStdString();
        }
    }
}

// The guarded connection: the body gets the signal's argument or none, its failures are shown
// over the context widget (top-level for a context that is no widget), and it ends with the
// context.
TEST(Conectar, ArgumentosErroresYFinConElContexto) {
    QLineEdit emisor;
    // On the heap because the test deletes it midway to end its connections.
    auto* ventana = new QWidget;
    QObject objeto;
    QStringList recibido;
    conectar(&emisor, &QLineEdit::textChanged, ventana, [&](const QString& t) { recibido << t; });
    conectar(&emisor, &QLineEdit::textChanged, ventana, [&] { recibido << "sin argumento"; });
    emisor.setText("a");
    EXPECT_EQ(recibido, (QStringList{"a", "sin argumento"}));

    // Both slots throw on one signal. The first error has to be caught within its own connection,
    // or the second slot would not run.
    conectar(&emisor, &QLineEdit::returnPressed, ventana,
             [] { throw reglas::ReglaRota("x", "sobre la ventana"); });
    conectar(&emisor, &QLineEdit::returnPressed, &objeto,
             [] { throw reglas::ReglaRota("x", "sin ventana"); });
    struct Visto {
        QString texto;
        QWidget* padre;
    };
    std::vector<Visto> vistos;
    Guion g;
    for (int i = 0; i < 2; ++i)
        g.entendido([&](QMessageBox* m) { vistos.push_back({m->text(), m->parentWidget()}); });
    emit emisor.returnPressed();
    EXPECT_TRUE(g.terminado());
    ASSERT_EQ(vistos.size(), 2u);
    EXPECT_EQ(vistos[0].texto, "sobre la ventana");
    EXPECT_EQ(vistos[0].padre, ventana);
    EXPECT_EQ(vistos[1].texto, "sin ventana");
    EXPECT_EQ(vistos[1].padre, nullptr);

    // Deleting the context drops its connections, so the change to "b" adds nothing to the two
    // entries already received.
    delete ventana;
    emisor.setText("b");
    EXPECT_EQ(recibido, (QStringList{"a", "sin argumento"}));
}

TEST(Guardia, SinErrorNadaSeMuestra) {
    int corridas = 0;
    Guion g;
    // Would close a window if one appeared; a count of zero steps done proves that none did.
    g.luego([](QWidget* w) { w->close(); });
    EXPECT_TRUE(guardia(nullptr, [&] { ++corridas; }));
    EXPECT_EQ(corridas, 1);
    EXPECT_EQ(g.hechos(), 0);
    g.descartar();
}

TEST(GuardiaTic, SoloUnAvisoConLaTareaNuncaUnaCaja) {
    AvisosQt avisos;
    Guion g;
    g.luego([](QWidget* w) { w->close(); });
    EXPECT_FALSE(guardia_tic("respaldo", [] { throw servicio::ConfigAlterada(); }));
    EXPECT_FALSE(guardia_tic("tic", [] { throw std::runtime_error("disk I/O error"); }));
    EXPECT_TRUE(guardia_tic("tic", [] {}));
    EXPECT_EQ(g.hechos(), 0);
    g.descartar();
    // Three calls, two warnings: the body that succeeds writes nothing.
    ASSERT_EQ(avisos.lineas().size(), 2u);
    EXPECT_TRUE(avisos.lineas()[0].startsWith("respaldo")) << avisos.lineas()[0].toStdString();
    EXPECT_TRUE(avisos.lineas()[0].contains("tarvelinco::servicio::ConfigAlterada"));
    EXPECT_TRUE(avisos.lineas()[1].contains("std::runtime_error: disk I/O error"));
}

}  // namespace
}  // namespace tarvelinco::guardia
