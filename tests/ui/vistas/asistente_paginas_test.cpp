// The wizard's seven pages: defaults, what each page's check accepts and the exact refusals.

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>

#include "asistente_prueba.h"

namespace tarvelinco::prueba {
namespace {

using AsistentePaginas = FixtureAsistente;

TEST_F(AsistentePaginas, DiasPorDefectoDeLunesAViernesConSuNombre) {
    auto w = asistente();
    const QStringList letras{"L", "M", "M", "J", "V", "S", "D"};
    const QStringList nombres{"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"};
    ASSERT_EQ(AsistenteInicialPrueba::dias(*w).size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(AsistenteInicialPrueba::dias(*w)[i]->text(), letras[i]);
        EXPECT_EQ(AsistenteInicialPrueba::dias(*w)[i]->toolTip(), nombres[i]);
        EXPECT_EQ(AsistenteInicialPrueba::dias(*w)[i]->isChecked(), i < 5) << i;
    }
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 1);
    EXPECT_EQ(AsistenteInicialPrueba::v_dias(*w), (reglas::Dias{0, 1, 2, 3, 4}));
}

TEST_F(AsistentePaginas, SinDiaSeRechazaYDomingoSoloVale) {
    auto w = asistente();
    for (QCheckBox* c : AsistenteInicialPrueba::dias(*w)) c->setChecked(false);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 0);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Días que abre");
    EXPECT_FALSE(AsistenteInicialPrueba::v_dias(*w).has_value());

    AsistenteInicialPrueba::dias(*w)[6]->setChecked(true);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 1);
    EXPECT_EQ(AsistenteInicialPrueba::v_dias(*w), (reglas::Dias{6}));
}

TEST_F(AsistentePaginas, PrestamosPorDiaDeUnoAVeinteEmpiezaEnTres) {
    auto w = asistente();
    EXPECT_EQ(hijo<QSpinBox>(*w, "limite")->value(), 3);
    hijo<QSpinBox>(*w, "limite")->setValue(0);
    EXPECT_EQ(hijo<QSpinBox>(*w, "limite")->value(), 1);
    hijo<QSpinBox>(*w, "limite")->setValue(21);
    EXPECT_EQ(hijo<QSpinBox>(*w, "limite")->value(), 20);
    hasta(*w, 2);
    EXPECT_EQ(AsistenteInicialPrueba::v_limite(*w), 20);
}

// One name typed into the field next to a list that holds "Ana María".
struct CasoNombre {
    QString escrito;
    QStringList lista;  // the list afterwards
    QString error;      // the error line afterwards
    QString queda;      // what the name field keeps
};

TEST_F(AsistentePaginas, TablaDeNombres) {
    const QStringList base{"Ana María"};
    const std::vector<CasoNombre> casos = {
        {"ana maría", base, "Ya está en la lista", "ana maría"},
        {"Ana Maria", base, "Ya está en la lista", "Ana Maria"},
        {" Ana   María ", base, "Ya está en la lista", " Ana   María "},
        {"  Luis  ", {"Ana María", "Luis"}, "", ""},
        {"Luis   Gómez", {"Ana María", "Luis Gómez"}, "", ""},
        {"", base, "", ""},
        {"   ", base, "", "   "},
    };
    for (const auto& c : casos) {
        auto w = asistente();
        hasta(*w, 2);
        agregar(*w, "Ana María");
        hijo<QLabel>(*w, "error")->setText("Ya está en la lista");  // a blank name also clears an old message
        agregar(*w, c.escrito);
        QStringList lista;
        for (int i = 0; i < hijo<QListWidget>(*w, "lista")->count(); ++i)
            lista << hijo<QListWidget>(*w, "lista")->item(i)->text();
        EXPECT_EQ(lista, c.lista) << c.escrito.toStdString();
        EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), c.error) << c.escrito.toStdString();
        EXPECT_EQ(hijo<QLineEdit>(*w, "nombre")->text(), c.queda) << c.escrito.toStdString();
    }
}

TEST_F(AsistentePaginas, ConCincuentaNombresElRepetidoSeDiceAntesQueElMaximo) {
    auto w = asistente();
    hasta(*w, 2);
    for (int i = 1; i <= 50; ++i) agregar(*w, QString("Persona %1").arg(i));
    ASSERT_EQ(hijo<QListWidget>(*w, "lista")->count(), 50);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "");
    agregar(*w, "Otra");
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Máximo 50");
    agregar(*w, "persona  7");
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Ya está en la lista");
    EXPECT_EQ(hijo<QListWidget>(*w, "lista")->count(), 50);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 3);
    EXPECT_EQ(AsistenteInicialPrueba::v_personas(*w)->size(), 50u);
}

TEST_F(AsistentePaginas, QuitarYNombresSinAgregar) {
    auto w = asistente();
    hasta(*w, 2);
    ASSERT_EQ(botones(*w, "Quitar").size(), 1u);
    QPushButton* quitar = botones(*w, "Quitar")[0];
    hijo<QLineEdit>(*w, "nombre")->setText("Luis");  // typed, never added: it does not count
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 2);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "¿Quién puede pedir?");

    agregar(*w, "Ana");
    agregar(*w, "Luis");
    hijo<QListWidget>(*w, "lista")->setCurrentRow(-1);
    quitar->click();  // nothing chosen: nothing removed
    EXPECT_EQ(hijo<QListWidget>(*w, "lista")->count(), 2);
    hijo<QListWidget>(*w, "lista")->setCurrentRow(0);
    quitar->click();
    ASSERT_EQ(hijo<QListWidget>(*w, "lista")->count(), 1);
    EXPECT_EQ(hijo<QListWidget>(*w, "lista")->item(0)->text(), "Luis");
    agregar(*w, "ana");
    EXPECT_EQ(hijo<QListWidget>(*w, "lista")->count(), 2);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(AsistenteInicialPrueba::v_personas(*w), (std::vector<std::string>{"Luis", "ana"}));
}

TEST_F(AsistentePaginas, TablaDelTope) {
    struct Caso {
        QString texto;
        std::optional<std::int64_t> pesos;  // absent: refused with `error`
        QString error;
    };
    const std::vector<Caso> casos = {
        {"5,000", 5000, ""},
        {"5000", 5000, ""},
        {"$5,000", 5000, ""},
        {"100", 100, ""},
        {"100,000", 100000, ""},
        {"", std::nullopt, "Monto"},
        {"5,00", std::nullopt, "Monto"},
        {"99", std::nullopt, "Tope por persona"},
        {"100,001", std::nullopt, "Tope por persona"},
    };
    auto w = asistente();
    hasta(*w, 3);
    EXPECT_EQ(hijo<QLineEdit>(*w, "tope")->text(), "5,000");
    for (const auto& c : casos) {
        hijo<QLineEdit>(*w, "tope")->setText(c.texto);
        hijo<QPushButton>(*w, "siguiente")->click();
        if (c.pesos) {
            EXPECT_EQ(pagina(*w), 4) << c.texto.toStdString();
            EXPECT_EQ(AsistenteInicialPrueba::v_tope(*w), c.pesos) << c.texto.toStdString();
            hijo<QPushButton>(*w, "atras")->click();
        } else {
            EXPECT_EQ(pagina(*w), 3) << c.texto.toStdString();
            EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), c.error) << c.texto.toStdString();
        }
    }
}

TEST_F(AsistentePaginas, TablaDePines) {
    struct Caso {
        QString uno, dos, error;  // an empty error: accepted
    };
    const std::vector<Caso> casos = {
        {"", "", "PIN de 4 a 8 dígitos"},
        {"123", "123", "PIN de 4 a 8 dígitos"},
        {"1234", "1235", "No coinciden"},
        {"12", "1234", "No coinciden"},
        {"1234", "1234", ""},
        {"12345678", "12345678", ""},
    };
    auto w = asistente();
    hasta(*w, 4);
    for (const auto& c : casos) {
        llenar(*w, 4, c.uno, c.dos);
        hijo<QPushButton>(*w, "siguiente")->click();
        if (c.error.isEmpty()) {
            EXPECT_EQ(pagina(*w), 5) << c.uno.toStdString();
            EXPECT_EQ(AsistenteInicialPrueba::v_pin_acceso(*w), c.uno.toStdString());
            hijo<QPushButton>(*w, "atras")->click();
        } else {
            EXPECT_EQ(pagina(*w), 4) << c.uno.toStdString();
            EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), c.error) << c.uno.toStdString();
            // A refusal leaves both fields as typed.
            EXPECT_EQ(campos(*w, 4)[0]->text(), c.uno);
            EXPECT_EQ(campos(*w, 4)[1]->text(), c.dos);
        }
    }
}

TEST_F(AsistentePaginas, LosCamposDePinNoTomanNovenoDigitoNiLetras) {
    auto w = asistente();
    for (int p : {4, 5}) {
        QLineEdit* c = campos(*w, p)[0];
        EXPECT_EQ(c->echoMode(), QLineEdit::Password);
        QTest::keyClicks(c, "12a3456789");
        EXPECT_EQ(c->text(), "12345678") << p;
    }
}

TEST_F(AsistentePaginas, PinDeCajaIgualAlDeAccesoAunTrasCambiarElDeAcceso) {
    auto w = asistente();
    hasta(*w, 5);
    llenar(*w, 5, ACCESO, ACCESO);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 5);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "El PIN de caja debe ser distinto");

    llenar(*w, 5, CAJA, CAJA);
    hijo<QPushButton>(*w, "siguiente")->click();
    ASSERT_EQ(pagina(*w), 6);
    // Back to the access PIN, changed to the cash PIN: the cash page refuses on the way forward.
    hijo<QPushButton>(*w, "atras")->click();
    hijo<QPushButton>(*w, "atras")->click();
    llenar(*w, 4, CAJA, CAJA);
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 5);
    EXPECT_EQ(AsistenteInicialPrueba::v_pin_acceso(*w), CAJA.toStdString());
    hijo<QPushButton>(*w, "siguiente")->click();
    EXPECT_EQ(pagina(*w), 5);
    EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "El PIN de caja debe ser distinto");
}

TEST_F(AsistentePaginas, TablaDeLaContrasenaDeRecuperacion) {
    struct Caso {
        QString uno, dos, error;  // an empty error: accepted, kept exactly as typed
    };
    const std::vector<Caso> casos = {
        {"123456789", "123456789", "Contraseña de recuperación"},
        {"1234567890", "1234567890", ""},
        {"1234567890", "1234567890 ", "No coinciden"},
        {"  con espacios  ", "  con espacios  ", ""},
        {"corta", "otra cosa distinta", "No coinciden"},
    };
    // A store that is not empty refuses the save at once ("Configuración"), so an accepted
    // password shows that refusal instead of being saved.
    con().ejecutar("INSERT INTO estado (clave, valor, hmac) VALUES ('x', '1', 'x')");
    auto w = asistente();
    hasta(*w, 6);
    const auto c = campos(*w, 6);
    ASSERT_EQ(c.size(), 2u);
    for (QLineEdit* campo : c) {
        EXPECT_EQ(campo->echoMode(), QLineEdit::Password);
        EXPECT_EQ(campo->maxLength(), 128);
    }
    for (const auto& caso : casos) {
        AsistenteInicialPrueba::v_recuperacion(*w).clear();
        llenar(*w, 6, caso.uno, caso.dos);
        hijo<QPushButton>(*w, "siguiente")->click();
        EXPECT_EQ(pagina(*w), 6);
        if (caso.error.isEmpty()) {
            EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), "Configuración") << caso.uno.toStdString();
            EXPECT_EQ(AsistenteInicialPrueba::v_recuperacion(*w), caso.uno.toStdString());
        } else {
            EXPECT_EQ(hijo<QLabel>(*w, "error")->text(), caso.error) << caso.uno.toStdString();
            EXPECT_EQ(AsistenteInicialPrueba::v_recuperacion(*w), "") << caso.uno.toStdString();
        }
    }
    EXPECT_FALSE(s().configurado());
}

}  // namespace
}  // namespace tarvelinco::prueba
