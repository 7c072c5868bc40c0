#pragma once
// The first-run wizard over the interface fixture's empty, unconfigured database, and small
// helpers that fill its pages as a user would.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/base/componentes.h"
#include "ui/fixture_ui.h"
#include "ui/modal.h"
#include "ui/vistas/configuracion_inicial.h"

namespace tarvelinco::configuracion_inicial {

// What the wizard keeps that no object name reaches: the step label (its name is the style's),
// the day boxes in weekday order, and the values each page's check stored.
struct AsistenteInicialPrueba {
    static QLabel* paso(AsistenteInicial& w) { return w._paso; }
    static const std::vector<QCheckBox*>& dias(AsistenteInicial& w) { return w._dias; }
    static const std::optional<reglas::Dias>& v_dias(AsistenteInicial& w) { return w._v_dias; }
    static const std::optional<std::int64_t>& v_limite(AsistenteInicial& w) { return w._v_limite; }
    static const std::optional<std::vector<std::string>>& v_personas(AsistenteInicial& w) {
        return w._v_personas;
    }
    static const std::optional<std::int64_t>& v_tope(AsistenteInicial& w) { return w._v_tope; }
    static const std::string& v_pin_acceso(AsistenteInicial& w) { return w._v_pin_acceso; }
    static const std::string& v_pin_caja(AsistenteInicial& w) { return w._v_pin_caja; }
    static std::string& v_recuperacion(AsistenteInicial& w) { return w._v_recuperacion; }
};

}  // namespace tarvelinco::configuracion_inicial

namespace tarvelinco::prueba {

using configuracion_inicial::AsistenteInicial;
using configuracion_inicial::AsistenteInicialPrueba;

// The PINs and the password the helpers type (none of them may reach the audit trail).
inline const QString ACCESO = "2468";
inline const QString CAJA = "13579";
inline const QString CLAVE = "tortuga de mar 42";

class FixtureAsistente : public FixtureUiVacia {
protected:
    void SetUp() override;
    // With `restaurar` the wizard offers its restore link, and the fake controller's
    // restaurar_sin_pin runs it.
    std::unique_ptr<AsistenteInicial> asistente(std::function<bool(QWidget*)> restaurar = {}) {
        const bool ofrecer = static_cast<bool>(restaurar);
        comandos.al_restaurar_sin_pin = std::move(restaurar);
        return std::make_unique<AsistenteInicial>(comandos, ofrecer);
    }
};

inline int pagina(AsistenteInicial& w) { return hijo<QStackedWidget>(w, "pila")->currentIndex(); }
// The line edits of stack page `pagina`, top to bottom.
std::vector<QLineEdit*> campos(AsistenteInicial& w, int pagina);
// Sets the two entry fields of a PIN or password page.
void llenar(AsistenteInicial& w, int pagina, const QString& uno, const QString& dos);
// The push buttons of `w` with this caption, shown or not.
std::vector<QPushButton*> botones(QWidget& w, const QString& texto);
// Types the name and clicks "Agregar".
void agregar(AsistenteInicial& w, const QString& nombre);
// Passes every page before `destino` with valid content (defaults where a page has them).
void hasta(AsistenteInicial& w, int destino);

}  // namespace tarvelinco::prueba
