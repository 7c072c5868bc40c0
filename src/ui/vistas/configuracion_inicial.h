#pragma once
// The first-run wizard: seven pages that ask the whole configuration, one datum per page, and
// store it at once through the service, or end by restoring a backup from the first page. It
// cannot be closed, escaped or rejected before one of those has happened.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/reglas.h"
#include "probable.h"
#include "ui/control/ventanas.h"

class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace tarvelinco::componentes {
class Boton;
}

namespace tarvelinco::configuracion_inicial {

class AsistenteInicial : public QDialog {
public:
    // Stores through the controller's service. Only with `ofrecer_restaurar` does the first page
    // offer the link "Restaurar respaldo", which runs the controller's `restaurar_sin_pin`.
    // exec() gives Accepted once the settings were saved, ventanas::RESULTADO_RESTAURADO once a
    // backup was restored.
    explicit AsistenteInicial(ventanas::Comandos& ctl, bool ofrecer_restaurar = false);
    ~AsistenteInicial() override;  // wipes the PINs and the password it still holds

    void reject() override;  // refused until the wizard has finished

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    TARVELINCO_PROBABLE(AsistenteInicial);

    QVBoxLayout* _nueva(const QString& titulo);
    void _pagina_dias();
    void _pagina_limite();
    void _pagina_personas();
    void _pagina_tope();
    void _pagina_pin(const QString& titulo, const std::string& clave);
    void _pagina_recuperacion();

    void _ir(int i);
    void _atras();
    void _siguiente();
    void _guardar();
    void _restaurar_respaldo();
    void _agregar_persona();
    void _quitar_persona();
    void _terminar(int resultado);
    void _borrar_secretos();

    // ---- The frame
    QLabel* _paso;  // "1 / 7"
    QStackedWidget* _pila;
    QLabel* _error;
    componentes::Boton* _boton_atras;      // "‹", hidden on the first page
    componentes::Boton* _boton_siguiente;  // "Siguiente", "Guardar" on the last page; the default

    // ---- The pages' widgets
    std::vector<QCheckBox*> _dias;  // _dias[i] is weekday i, Monday first
    QSpinBox* _limite;
    QLineEdit* _nombre;
    QListWidget* _lista;
    QLineEdit* _tope;

    // ---- What each page's check stored when the next button last left it
    std::optional<reglas::Dias> _v_dias;
    std::optional<std::int64_t> _v_limite;
    std::optional<std::vector<std::string>> _v_personas;
    std::optional<std::int64_t> _v_tope;  // whole pesos
    std::string _v_pin_acceso;            // empty until the access-PIN page is passed
    std::string _v_pin_caja;
    std::string _v_recuperacion;

    ventanas::Comandos& _ctl;
    servicio::Servicio& _serv;
    bool _ofrecer_restaurar;
    bool _terminado = false;
    // One pair per page of `pila`, in the same order: the page and its check, which stores
    // the page's value or raises ReglaRota with the text for the error line.
    std::vector<std::pair<QWidget*, std::function<void()>>> _paginas;
    std::vector<QLineEdit*> _secretos;  // the PIN and password fields, cleared once finished
};

}  // namespace tarvelinco::configuracion_inicial
