#include "ui/base/guardia.h"

#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errores.h"
#include "datos/servicio.h"
#include "ui/modal.h"

namespace tarvelinco::guardia {
namespace {

using prueba::AvisosQt;
using prueba::Guion;

TEST(Guardia, CadaErrorLlegaAlUsuarioConSuTexto) {
    struct Caso {
        const char* nombre;
        std::function<void()> cuerpo;
        QString caja;     // what the message box says
        QString aviso;    // a part of the warning, empty when none is written
    };
    const Caso casos[] = {
        {"business refusal", [] { throw reglas::ReglaRota("cerrado", "Préstamos cerrados · <b>"); },
         "Préstamos cerrados · <b>", ""},
        {"service refusal", [] { throw servicio::RegistroAlterado(); }, "Registro alterado", ""},
        {"lock-out", [] { throw acceso::PinBloqueado(150); },
         "Demasiados intentos. Intenta en 2 min", ""},
        {"value error", [] { throw ErrorValor("json"); }, NO_SE_PUDO, "tarvelinco::ErrorValor: json"},
        {"not a std::exception", [] { throw 7; }, NO_SE_PUDO, "int"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        QWidget ventana;
        QString visto;
        QWidget* padre = nullptr;
        AvisosQt avisos;
        Guion g;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            visto = m->text();
            padre = m->parentWidget();
            prueba::pulsar(m, "Entendido");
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

TEST(Guardia, SinErrorNadaSeMuestra) {
    int corridas = 0;
    Guion g;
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
    ASSERT_EQ(avisos.lineas().size(), 2u);
    EXPECT_TRUE(avisos.lineas()[0].startsWith("respaldo")) << avisos.lineas()[0].toStdString();
    EXPECT_TRUE(avisos.lineas()[0].contains("tarvelinco::servicio::ConfigAlterada"));
    EXPECT_TRUE(avisos.lineas()[1].contains("std::runtime_error: disk I/O error"));
}

}  // namespace
}  // namespace tarvelinco::guardia
