#include "ui/vistas/configuracion.h"

#include <exception>
#include <set>
#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtGlobal>

#include "core/reglas.h"
#include "datos/servicio.h"
#include "seguridad/cifrado.h"
#include "ui/base/componentes.h"
#include "ui/base/guardia.h"
#include "ui/base/letras.h"
#include "ui/base/secreto.h"
#include "ui/vistas/personas.h"

namespace tarvelinco::configuracion {

using namespace componentes;

namespace {

// Whole pesos with "," thousands and no "$": 500000 centavos give "5,000".
QString pesos_sin_signo(std::int64_t centavos) {
    const std::string t = reglas::formato_pesos(centavos / reglas::CENTAVOS * reglas::CENTAVOS);
    return QString::fromStdString(t.substr(1));
}

QString texto_ultimo(const nlohmann::ordered_json& v) {
    if (v.is_string() && !v.get<std::string>().empty())
        return QStringLiteral("Último: ") + QString::fromStdString(v.get<std::string>());
    return QStringLiteral("Último: —");
}

void sin_defecto(std::initializer_list<QPushButton*> botones) {
    for (auto* b : botones) b->setAutoDefault(false);
}

}  // namespace

// ---- New PIN

DialogoNuevoPin::DialogoNuevoPin(QWidget* parent, const QString& titulo) : QDialog(parent) {
    setWindowTitle(titulo);
    setMinimumWidth(340);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 22, 24, 22);
    v->setSpacing(10);
    v->addWidget(etiqueta(titulo, QStringLiteral("subtitulo")));
    p1 = campo_pin();
    p2 = campo_pin();
    error = etiqueta(QString(), QStringLiteral("error"));
    v->addWidget(p1);
    v->addWidget(p2);
    v->addWidget(error);

    auto* cancelar = new Boton(QStringLiteral("Cancelar"));
    auto* guardar = new Boton(QStringLiteral("Guardar"), QStringLiteral("principal"));
    sin_defecto({cancelar, guardar});
    v->addLayout(fila({cancelar, guardar}));
    connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(guardar, &QPushButton::clicked, this, [this] { guardia::guardia(this, [this] { _ok(); }); });
}

void DialogoNuevoPin::_ok() {
    if (p1->text() != p2->text()) {
        error->setText(QStringLiteral("No coinciden"));
        return;
    }
    const secreto::Texto pin(p1);
    try {
        reglas::validar_pin(*pin);
    } catch (const reglas::ReglaRota& e) {
        error->setText(QString::fromStdString(e.mensaje));
        return;
    }
    accept();
}

// ---- Settings

DialogoConfiguracion::DialogoConfiguracion(QWidget* parent, servicio::Servicio& serv_,
                                           ventanas::Respaldar respaldar,
                                           ventanas::Restaurar restaurar)
    : QDialog(parent), serv(serv_), _respaldar(std::move(respaldar)),
      _restaurar(std::move(restaurar)) {
    // Everything is read before a widget exists: a refusal leaves nothing half built.
    const reglas::Config config = serv.config();
    const bool ocultos = serv.ocultar_detalles();
    const auto ultimo = serv.valor("ultimo_respaldo");

    setWindowTitle(QStringLiteral("Configuración"));
    resize(560, 720);

    auto* exterior = new QVBoxLayout(this);
    exterior->setContentsMargins(0, 0, 0, 0);
    auto* desplazable = new QScrollArea;
    desplazable->setWidgetResizable(true);
    exterior->addWidget(desplazable);
    auto* fondo = new QWidget;
    fondo->setObjectName(QStringLiteral("fondo"));
    auto* pagina = new QVBoxLayout(fondo);
    pagina->setContentsMargins(24, 22, 24, 22);
    pagina->setSpacing(14);
    pagina->addWidget(etiqueta(QStringLiteral("Configuración"), QStringLiteral("titulo")));

    // Card 1: schedule, limits, cap and hidden details, saved together.
    {
        auto [marco, v] = tarjeta();
        v->addWidget(etiqueta(QStringLiteral("Días que abre"), QStringLiteral("subtitulo")));
        for (int i = 0; i < 7; ++i) {
            dias[i] = new QCheckBox(QString::fromUtf8(letras::LETRAS[i]));
            dias[i]->setToolTip(QString::fromStdString(reglas::NOMBRES_DIAS[i]));
            dias[i]->setChecked(config.dias_abiertos().contains(i));
        }
        auto* fila_dias = fila({dias[0], dias[1], dias[2], dias[3], dias[4], dias[5], dias[6]},
                               {.stretch_al_final = true, .espacio = 16});
        v->addLayout(fila_dias);

        v->addWidget(etiqueta(QStringLiteral("Préstamos por día"), QStringLiteral("subtitulo")));
        limite = new QSpinBox;
        limite->setRange(static_cast<int>(reglas::LIMITE_DIARIO_MIN),
                         static_cast<int>(reglas::LIMITE_DIARIO_MAX));
        limite->setValue(static_cast<int>(config.limite_diario()));
        limite->setFixedWidth(140);
        v->addWidget(limite);

        v->addWidget(etiqueta(QStringLiteral("Tope por persona"), QStringLiteral("subtitulo")));
        tope = campo_monto();
        tope->setText(pesos_sin_signo(config.tope_persona()));
        v->addWidget(tope);

        ocultar = new QCheckBox(QStringLiteral("Ocultar detalles en notificaciones"));
        ocultar->setChecked(ocultos);
        v->addWidget(ocultar);

        auto* guardar = new Boton(QStringLiteral("Guardar"), QStringLiteral("principal"));
        sin_defecto({guardar});
        v->addLayout(fila({nullptr, guardar}));
        connect(guardar, &QPushButton::clicked, this,
                [this] { guardia::guardia(this, [this] { _guardar(); }); });
        pagina->addWidget(marco);
    }

    // Card 2: people and PINs.
    {
        auto [marco, v] = tarjeta();
        auto* quien = new Boton(QStringLiteral("¿Quién puede pedir?"));
        v->addWidget(quien);
        auto* acceso = new Boton(QStringLiteral("PIN de acceso"));
        auto* caja = new Boton(QStringLiteral("PIN de caja"));
        v->addLayout(fila({acceso, caja}));
        sin_defecto({quien, acceso, caja});
        connect(quien, &QPushButton::clicked, this,
                [this] { guardia::guardia(this, [this] { _personas(); }); });
        connect(acceso, &QPushButton::clicked, this,
                [this] { guardia::guardia(this, [this] { _cambiar_pin(Pin::acceso); }); });
        connect(caja, &QPushButton::clicked, this,
                [this] { guardia::guardia(this, [this] { _cambiar_pin(Pin::caja); }); });
        pagina->addWidget(marco);
    }

    // Card 3: backups.
    {
        auto [marco, v] = tarjeta();
        v->addWidget(etiqueta(QStringLiteral("Respaldos"), QStringLiteral("subtitulo")));
        v->addWidget(etiqueta(texto_ultimo(ultimo), QStringLiteral("secundario")));
        auto* ahora = new Boton(QStringLiteral("Respaldar ahora"));
        auto* restaurar_b = new Boton(QStringLiteral("Restaurar respaldo"));
        v->addLayout(fila({ahora, restaurar_b}));
        sin_defecto({ahora, restaurar_b});
        connect(ahora, &QPushButton::clicked, this,
                [this] { guardia::guardia(this, [this] { _respaldar_ahora(); }); });
        connect(restaurar_b, &QPushButton::clicked, this,
                [this] { guardia::guardia(this, [this] { _restaurar_respaldo(); }); });
        pagina->addWidget(marco);
    }

    pagina->addStretch(1);
    desplazable->setWidget(fondo);
}

void DialogoConfiguracion::_guardar() {
    if (_restaurado) return;
    std::set<std::int64_t> marcados;
    for (int i = 0; i < 7; ++i)
        if (dias[i]->isChecked()) marcados.insert(i);
    std::int64_t pesos = 0;
    try {
        reglas::validar_dias_abiertos(marcados);
        pesos = reglas::parsear_monto(tope->text().toStdString());
        reglas::validar_tope_pesos(pesos);
    } catch (const reglas::ReglaRota& e) {
        avisar(this, QString::fromStdString(e.mensaje));
        return;
    }
    const servicio::CambiosConfig cambios{.dias = marcados,
                                          .limite = limite->value(),
                                          .tope_pesos = pesos,
                                          .ocultar_detalles = ocultar->isChecked()};
    const auto hecho = con_pin_caja(this, [this, &cambios](const std::string& pin) {
        serv.cambiar_config(pin, cambios);
        return true;
    });
    if (hecho) avisar(this, QStringLiteral("Listo"));
}

void DialogoConfiguracion::_respaldar_ahora() {
    if (_restaurado) return;
    std::string ruta;
    try {
        ruta = _respaldar();
    } catch (const std::exception&) {
        // Whatever stopped it (a folder that cannot be written, a backup key that cannot be
        // opened, the database), the user learns that no backup was made.
        qWarning("No se pudo respaldar: %s", qUtf8Printable(guardia::describir_excepcion()));
        avisar(this, QStringLiteral("No se pudo respaldar"));
        return;
    }
    avisar(this, QStringLiteral("Listo\n") + QString::fromStdString(ruta));
}

void DialogoConfiguracion::_cambiar_pin(Pin cual) {
    if (_restaurado) return;
    const bool es_acceso = cual == Pin::acceso;
    const QString titulo = es_acceso ? QStringLiteral("PIN de acceso") : QStringLiteral("PIN de caja");
    servicio::CambiosPines cambios;
    {
        DialogoNuevoPin d(this, titulo);
        if (d.exec() != QDialog::Accepted) return;
        // Straight into the change set, which wipes it when it dies.
        secreto::utf8_en(d.p1->text(), (es_acceso ? cambios.nuevo_acceso : cambios.nuevo_caja).emplace());
        d.p1->clear();
        d.p2->clear();
    }
    const auto hecho = con_pin_caja(this, [this, &cambios](const std::string& pin) {
        serv.cambiar_pines(pin, cambios);
        return true;
    });
    if (hecho) avisar(this, QStringLiteral("Listo"));
}

void DialogoConfiguracion::_personas() {
    if (_restaurado) return;
    personas::DialogoPersonas d(this, serv);
    d.exec();
}

void DialogoConfiguracion::_restaurar_respaldo() {
    if (_restaurado) return;
    if (_restaurar(this)) {
        // The store is closed and the program is restarting: nothing here may reach the
        // service again, so the dialog leaves at once.
        _restaurado = true;
        reject();
    }
}

}  // namespace tarvelinco::configuracion
