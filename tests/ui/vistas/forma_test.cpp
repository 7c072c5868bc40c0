// The shape of each dialog and window, in one table: its title, its narrowest width, the
// margins and spacing of its layout, its labels and its buttons. What else a window must look
// like (flags, fields, values when it opens) stays with that window's own tests.

#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/base/componentes.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/configuracion.h"
#include "ui/vistas/dialogo_prestamo.h"
#include "ui/vistas/ventana_cobro.h"
#include "ui/vistas/ventana_principal.h"
#include "ui/vistas/visor_ticket.h"

namespace tarvelinco::prueba {
namespace {

// A widget built for one row, and the layout whose margins the row states.
struct Vista {
    std::unique_ptr<QWidget> dueno;
    QLayout* capa;
};

Vista con_su_capa(QWidget* w) { return {std::unique_ptr<QWidget>(w), w->layout()}; }

// Every label as "object name:text", in creation order.
QStringList etiquetas(QWidget* w) {
    QStringList r;
    for (auto* l : w->findChildren<QLabel*>()) r << l->objectName() + ":" + l->text();
    return r;
}

// Every button as its text, "*" when it is the default, "+" when it is an auto-default one (Enter
// may press only a "*"), then "/" and its `tipo`.
QStringList botones(QWidget* w) {
    QStringList r;
    for (auto* b : w->findChildren<QPushButton*>())
        r << b->text() + (b->isDefault() ? "*" : "") + (b->autoDefault() ? "+" : "") + "/" +
                 b->property("tipo").toString();
    return r;
}

class Forma : public FixtureUi {
protected:
    void SetUp() override {
        FixtureUi::SetUp();
        hora = tiempo::momento(2025, 3, 4, 11, 0, 0);  // a Tuesday, open
    }
};

TEST_F(Forma, DeCadaDialogoYVentana) {
    struct Caso {
        const char* que;
        std::function<Vista()> hacer;
        std::optional<QString> titulo;  // absent: not a window of its own
        std::optional<int> ancho;       // the minimum width; absent: the row's size is fixed elsewhere
        QMargins margenes;
        int espacio;
        QStringList etiquetas;
        QStringList botones;
    };
    // The rows run in this order over one store: the loan of the new-loan dialog's row is the
    // only one its cash box counts.
    const std::vector<Caso> casos = {
        {"cash-PIN prompt",
         [] { return con_su_capa(new componentes::DialogoPin(nullptr, "PIN de caja")); },
         "PIN de caja",
         340,
         {24, 22, 24, 22},
         12,
         {"subtitulo:PIN de caja", "secundario:Escribe tu PIN", "error:"},
         {"Cancelar/", "Entrar*/principal"}},
        {"new PIN",
         [] { return con_su_capa(new configuracion::DialogoNuevoPin(nullptr, "PIN de acceso")); },
         "PIN de acceso",
         340,
         {24, 22, 24, 22},
         10,
         {"subtitulo:PIN de acceso", "error:"},
         {"Cancelar/", "Guardar/principal"}},
        {"amount to pay",
         [] { return con_su_capa(new ventana_cobro::DialogoCuanto(nullptr, 150000)); },
         "¿Cuánto paga?",
         340,
         {24, 22, 24, 22},
         12,
         {"subtitulo:¿Cuánto paga?", "error:"},
         {"Cancelar/", "Pagar*/pagar"}},
        {"export password",
         [] { return con_su_capa(new visor_ticket::DialogoContrasena(nullptr)); },
         "Exportar PDF",
         380,
         {24, 22, 24, 22},
         10,
         {"subtitulo:Exportar PDF", "secundario:Contraseña para abrir el PDF", "error:"},
         {"Cancelar/", "Guardar*/principal"}},
        {"new loan",
         [this] {
             s().prestar(persona("Carmela Núñez"), 2500, 2);
             return con_su_capa(new dialogo_prestamo::DialogoPrestamo(nullptr, s()));
         },
         "+ Nuevo préstamo",
         420,
         {26, 22, 26, 22},
         10,
         {"subtitulo:+ Nuevo préstamo", "secundario:Caja disponible $97,500", ":¿Quién?", ":Monto",
          ":Avisos por día", "error:"},
         {"2/opcion", "3/opcion", "4/opcion", "Cancelar/", "Prestar*/principal"}},
        {"collection window",
         [this] {
             const std::int64_t id = s().prestar(persona("Zulema Quintero"), 1500, 2);
             return con_su_capa(new ventana_cobro::VentanaCobro(comandos, id));
         },
         "Tarve Linco",
         std::nullopt,
         {28, 24, 28, 24},
         10,
         {"secundario:Zulema Quintero", "deuda:Debes $1,500"},
         {"Posponer/", "Pagar/pagar"}},
        {"scrolling list of cards",
         [] {
             auto [area, v] = ventana_principal::lista_desplazable();
             return Vista{std::unique_ptr<QWidget>(area), v};
         },
         std::nullopt,
         std::nullopt,
         {0, 0, 6, 0},
         10,
         {},
         {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const Vista v = c.hacer();
        QWidget* w = v.dueno.get();
        if (c.titulo) {
            EXPECT_EQ(w->windowTitle(), *c.titulo);
        }
        if (c.ancho) {
            EXPECT_EQ(w->minimumWidth(), *c.ancho);
        }
        ASSERT_NE(v.capa, nullptr);
        EXPECT_EQ(v.capa->contentsMargins(), c.margenes);
        EXPECT_EQ(v.capa->spacing(), c.espacio);
        EXPECT_EQ(etiquetas(w), c.etiquetas);
        EXPECT_EQ(botones(w), c.botones);
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
