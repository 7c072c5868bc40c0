/*
 * Builds the settings dialog and carries out its actions. The constructor reads the settings
 * through the service and fills three cards with them; from then on each button leads to one
 * private method. Those methods check the input first, then ask the cash PIN through con_pin_caja
 * and hand the change to the service, while backups and restores go to the controller. Each of
 * them starts by asking _terminado, because a restore closes the store behind the service.
 * DialogoNuevoPin collects a new PIN for _cambiar_pin.
 */
#include "ui/vistas/configuracion.h"

#include <exception>
#include <set>
#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtGlobal>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/dialogos.h"
#include "ui/base/guardia.h"
#include "ui/base/secreto.h"
#include "ui/vistas/personas.h"

namespace tarvelinco::configuracion {

namespace {

QString texto_ultimo(const nlohmann::ordered_json& v) {
    // The type is tested before get, which throws on a JSON value that is not a string. Null, a
    // number or an empty string all end in the dash.
    if (v.is_string() && !v.get<std::string>().empty())
        return "Último: " + componentes::qtexto(v.get<std::string>());
    return "Último: —";
}

}  // namespace

// ---- New PIN

DialogoNuevoPin::DialogoNuevoPin(QWidget* parent, const QString& titulo) : QDialog(parent) {
    const componentes::Marco m =
        componentes::enmarcar(this, {.titulo = titulo, .medidas = {.minimo = {340, 0}}, .subtitulo = titulo});
    _p1 = componentes::campo_pin();
    _p2 = componentes::campo_pin();
    _error = m.error;
    m.contenido->addWidget(_p1);
    m.contenido->addWidget(_p2);

    auto* guardar = componentes::fila_cancelar(this, m.pie, "Guardar");
    // The button goes through _ok instead of straight to accept(), so it closes the dialog only
    // with two equal PINs that pass the rule.
    guardia::conectar(guardar, &QPushButton::clicked, this, [this] { _ok(); });
}

// Meant for one call after exec() gave Accepted: the fields are empty afterwards, so a second call
// would have no PIN to hand over.
void DialogoNuevoPin::sacar_pin(std::string& destino) {
    secreto::utf8_en(_p1->text(), destino);
    _p1->clear();
    _p2->clear();
}

void DialogoNuevoPin::_ok() {
    // The two entries are compared first, so checking one of them against the rule is enough.
    // Either refusal leaves the dialog open for another try.
    if (!dialogos::coinciden(_p1, _p2, _error)) return;
    const secreto::Texto pin(_p1);
    if (componentes::intentar(_error, [&pin] { reglas::validar_pin(*pin); })) accept();
}

// ---- Settings

DialogoConfiguracion::DialogoConfiguracion(QWidget* parent, ventanas::Comandos& ctl)
    : QDialog(parent), _ctl(ctl), _serv(ctl.serv()) {
    // Everything is read before a widget exists: a refusal leaves nothing half built.
    const reglas::Config config = _serv.config();
    const bool ocultos = _serv.ocultar_detalles();
    const auto ultimo = _serv.valor("ultimo_respaldo");

    // The whole page scrolls, from edge to edge: its buttons sit in the cards.
    QVBoxLayout* pagina =
        componentes::enmarcar(
            this,
            {.titulo = "Configuración", .medidas = {.inicial = {560, 720}}, .espacio = 14, .pie = false})
            .contenido;
    pagina->parentWidget()->setObjectName("fondo");
    pagina->addWidget(componentes::etiqueta("Configuración", "titulo"));

    // Card 1: schedule, limits, cap and hidden details, saved together.
    {
        auto [marco, v] = componentes::tarjeta();
        v->addWidget(componentes::etiqueta("Días que abre", "subtitulo"));
        // Box i stands for weekday i; _guardar turns the position back into the day number.
        auto [casillas, fila_de_dias] = dialogos::fila_dias(config.dias_abiertos());
        _dias = casillas;
        v->addLayout(fila_de_dias);

        v->addWidget(componentes::etiqueta("Préstamos por día", "subtitulo"));
        _limite = new QSpinBox;
        _limite->setObjectName("limite");
        // The range has to be set before the value: a new spin box stops at 99 and would cut a
        // higher limit. It also bounds what _guardar reads, which has no check of its own for the
        // limit.
        _limite->setRange(static_cast<int>(reglas::LIMITE_DIARIO_MIN),
                          static_cast<int>(reglas::LIMITE_DIARIO_MAX));
        _limite->setValue(static_cast<int>(config.limite_diario()));
        _limite->setFixedWidth(140);
        v->addWidget(_limite);

        v->addWidget(componentes::etiqueta("Tope por persona", "subtitulo"));
        _tope = componentes::campo_monto();
        _tope->setObjectName("tope");
        // Shown in whole pesos, the unit _guardar reads back from this field.
        _tope->setText(dialogos::pesos_enteros(config.tope_persona()));
        v->addWidget(_tope);

        _ocultar = new QCheckBox("Ocultar detalles en notificaciones");
        _ocultar->setObjectName("ocultar");
        _ocultar->setChecked(ocultos);
        v->addWidget(_ocultar);

        auto* guardar = new componentes::Boton("Guardar", "principal");
        // Push buttons in a QDialog are auto-default, so without this Enter in the cap field could
        // press one of them.
        componentes::sin_enter({guardar});
        v->addLayout(componentes::fila({nullptr, guardar}));
        guardia::conectar(guardar, &QPushButton::clicked, this, [this] { _guardar(); });
        pagina->addWidget(marco);
    }

    // Card 2: people and PINs.
    {
        auto [marco, v] = componentes::tarjeta();
        auto* quien = new componentes::Boton("¿Quién puede pedir?");
        v->addWidget(quien);
        auto* acceso = new componentes::Boton("PIN de acceso");
        auto* caja = new componentes::Boton("PIN de caja");
        v->addLayout(componentes::fila({acceso, caja}));
        componentes::sin_enter({quien, acceso, caja});
        guardia::conectar(quien, &QPushButton::clicked, this, [this] { _personas(); });
        guardia::conectar(acceso, &QPushButton::clicked, this, [this] { _cambiar_pin(Pin::acceso); });
        guardia::conectar(caja, &QPushButton::clicked, this, [this] { _cambiar_pin(Pin::caja); });
        pagina->addWidget(marco);
    }

    // Card 3: backups.
    {
        auto [marco, v] = componentes::tarjeta();
        v->addWidget(componentes::etiqueta("Respaldos", "subtitulo"));
        v->addWidget(componentes::etiqueta(texto_ultimo(ultimo), "secundario"));
        auto* ahora = new componentes::Boton("Respaldar ahora");
        auto* restaurar_b = new componentes::Boton("Restaurar respaldo");
        v->addLayout(componentes::fila({ahora, restaurar_b}));
        componentes::sin_enter({ahora, restaurar_b});
        guardia::conectar(ahora, &QPushButton::clicked, this, [this] { _respaldar_ahora(); });
        guardia::conectar(restaurar_b, &QPushButton::clicked, this, [this] { _restaurar_respaldo(); });
        pagina->addWidget(marco);
    }

    // Takes up the spare height, so the cards stay together at the top.
    pagina->addStretch(1);
}

void DialogoConfiguracion::_guardar() {
    if (_terminado()) return;
    // With Monday and Wednesday checked this becomes {0, 2}.
    std::set<std::int64_t> marcados;
    for (int i = 0; i < 7; ++i)
        if (_dias[i]->isChecked()) marcados.insert(i);
    std::int64_t pesos = 0;
    // All checks run before the PIN is asked, so a bad day set or amount is reported without that
    // prompt and nothing is sent to the service.
    try {
        reglas::validar_dias_abiertos(marcados);
        pesos = reglas::parsear_monto(_tope->text().toStdString());
        reglas::validar_tope_pesos(pesos);
    } catch (const reglas::ReglaRota& e) {
        componentes::avisar(this, componentes::qtexto(e.mensaje));
        return;
    }
    // The four values travel together, changed or not, so a single service call under a single PIN
    // stores the card.
    const servicio::CambiosConfig cambios{.dias = marcados,
                                          .limite = _limite->value(),
                                          .tope_pesos = pesos,
                                          .ocultar_detalles = _ocultar->isChecked()};
    // The lambda may hold cambios by reference because it runs before con_pin_caja returns. Its
    // true is what marks success; without it no "Listo" appears.
    const auto hecho = componentes::con_pin_caja(this, [this, &cambios](const std::string& pin) {
        _serv.cambiar_config(pin, cambios);
        return true;
    });
    if (hecho) componentes::avisar(this, "Listo");
}

void DialogoConfiguracion::_respaldar_ahora() {
    if (_terminado()) return;
    std::string ruta;
    try {
        // Lives until the try block ends, so the busy cursor is gone before a message opens.
        const componentes::CursorOcupado ocupado;  // the whole store packed, sealed and written here
        ruta = _ctl.respaldar();
    } catch (const ventanas::CarpetaSinRespuesta& e) {
        // This failure brings a text fit for the user. The handler below shows a fixed sentence
        // and leaves the detail to the log.
        qWarning("No se pudo respaldar: la carpeta de respaldos no responde");
        componentes::avisar(this, e.what());
        return;
    } catch (const std::exception&) {
        // Whatever stopped it (a folder that cannot be written, a backup key that cannot be
        // opened, the database), the user learns that no backup was made.
        qWarning("No se pudo respaldar: %s", qUtf8Printable(guardia::describir_excepcion()));
        componentes::avisar(this, "No se pudo respaldar");
        return;
    }
    componentes::avisar(this, "Listo\n" + QString::fromStdString(ruta));
}

void DialogoConfiguracion::_cambiar_pin(Pin cual) {
    if (_terminado()) return;
    const bool es_acceso = cual == Pin::acceso;
    const QString titulo = es_acceso ? "PIN de acceso" : "PIN de caja";
    // Only the optional of the chosen PIN is filled; the other stays empty, which tells the
    // service what to change.
    servicio::CambiosPines cambios;
    {
        // The inner block destroys this dialog before the cash PIN is asked. Cancelling it returns
        // with nothing changed.
        DialogoNuevoPin d(this, titulo);
        if (d.exec() != QDialog::Accepted) return;
        // Straight into the change set, which wipes it when it dies.
        d.sacar_pin((es_acceso ? cambios.nuevo_acceso : cambios.nuevo_caja).emplace());
    }
    const auto hecho = componentes::con_pin_caja(this, [this, &cambios](const std::string& pin) {
        _serv.cambiar_pines(pin, cambios);
        return true;
    });
    if (hecho) componentes::avisar(this, "Listo");
}

void DialogoConfiguracion::_personas() {
    if (_terminado()) return;
    // The settings dialog shows no names, so nothing here needs refreshing when this one closes.
    personas::DialogoPersonas d(this, _serv);
    d.exec();
}

void DialogoConfiguracion::_restaurar_respaldo() {
    // While restaurar_con_pin returns false the dialog stays open and can be used as before.
    if (_terminado()) return;
    // The store is closed and the program is restarting: the dialog leaves at once.
    if (_ctl.restaurar_con_pin(this)) reject();
}

}  // namespace tarvelinco::configuracion
