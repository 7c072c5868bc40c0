/*
 * Runs the program's start with a keyring that refuses the key a set number of times, and checks
 * the question shown, the exit code, the audit lines and the files left on disk. The fixture holds
 * the number of refusals and their kind; the protector it hands to the start throws the matching
 * exception until that number is used up, then works as the plain fake one. Each test sets both
 * before the run and queues the answers to the message boxes beforehand, because the run blocks
 * until the start ends.
 */
#include "plataforma/llavero.h"
#include "plataforma/protector_local.h"
#include "ui/control/arranque_llave.h"
#include "ui/control/arranque_prueba.h"

using tarvelinco::Bytes;
using namespace prueba_arranque;

namespace {

// A protector whose keyring stays locked for its first `cerrado` calls, as one whose unlock
// prompt the user dismissed.
// How the keyring did not give the key.
enum class Falla { cerrado, sin_respuesta, sin_llave };

class ProtectorCerrado : public pr::ProtectorFalso {
public:
    // The counter is held by reference, so the count lives in the fixture and carries on if the
    // start asks for another protector. It must outlive this object.
    ProtectorCerrado(int& cerrado, Falla falla) : _cerrado(cerrado), _falla(falla) {}
    Bytes proteger(const Bytes& datos) const override {
        abrir();
        return ProtectorFalso::proteger(datos);
    }
    Bytes desproteger(const Bytes& blob) const override {
        abrir();
        return ProtectorFalso::desproteger(blob);
    }

private:
    // Both directions pass through here, so wrapping and unwrapping draw on the same count. With
    // `cerrado` at 2, the first two calls throw and leave 1 and then 0; the third returns and the
    // fake protector does the work.
    void abrir() const {
        if (_cerrado > 0) {
            --_cerrado;
            if (_falla == Falla::sin_respuesta)
                throw tarvelinco::llavero::NoFunciona("llavero: no respondió");
            if (_falla == Falla::sin_llave) throw tarvelinco::protector_local::SinLlaveEnLlavero("sin llave");
            throw tarvelinco::llavero::NoDisponible("llavero: cerrado");
        }
    }
    int& _cerrado;
    Falla _falla;
};

// Spelled out in full, so a change to the wording shown to the user has to be repeated here.
const std::string LLAVERO_CERRADO =
    "El llavero de la sesión está cerrado\n\n"
    "La llave de tus datos está guardada en el llavero de tu sesión, y el llavero no la entregó. Tus datos "
    "no "
    "están dañados. Abre el llavero de la sesión (con la contraseña de tu cuenta) y pulsa “Reintentar”. Si "
    "el "
    "llavero se perdió de verdad, “Restaurar respaldo” trae de vuelta un respaldo que elijas; “Salir” cierra "
    "sin "
    "cambiar nada.";

struct ArranqueLlavero : Arranque {
    int cerrado = 0;
    Falla falla = Falla::cerrado;
    // Passes no arguments, which is why the audit lines below expect "bandeja=0". `programa` owns
    // the buffer behind argv[0] and lives until the run returns.
    int correr_cerrado() {
        std::string programa = "tarvelinco";
        char* argv[] = {programa.data(), nullptr};
        ar::Dependencias d = dependencias();
        d.protector = [this] { return std::make_unique<ProtectorCerrado>(cerrado, falla); };
        return ar::ejecutar(1, argv, std::move(d));
    }
};

// The data stay as they were, whatever the answer; "Salir" and a cancelled restore end with 1,
// and the data are never called damaged.
TEST_F(ArranqueLlavero, UnLlaveroCerradoNoEsUnaLlaveDanada) {
    struct Caso {
        const char* respuesta;
        int elecciones;
    };
    for (const Caso& c : {Caso{"Salir", 0}, Caso{"Restaurar respaldo", 1}}) {
        SCOPED_TRACE(c.respuesta);
        // Also removes the audit log of the previous case; the exact comparison below would
        // otherwise see its lines too.
        fs::remove_all(entorno.datos());
        fs::create_directories(entorno.datos());
        std::ofstream(rutas.db) << "base de datos guardada";
        std::ofstream(rutas.llave) << "llave envuelta";
        // One refusal uses up the count, so it is set again for each case.
        cerrado = 1;
        elecciones = 0;
        pr::Guion g;
        std::vector<QString> preguntas;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            preguntas.push_back(pr::texto_caja(m));
            EXPECT_NE(pr::boton(m, "Reintentar"), nullptr);
            pr::pulsar(m, c.respuesta);
        });
        EXPECT_EQ(correr_cerrado(), 1);
        EXPECT_TRUE(g.terminado());
        ASSERT_EQ(preguntas.size(), 1u);
        EXPECT_EQ(preguntas[0].toStdString(), LLAVERO_CERRADO);
        // The fixture's chooser counts the call and returns no file, so "Restaurar respaldo" gives
        // 1 and still ends as a cancelled restore.
        EXPECT_EQ(elecciones, c.elecciones);
        EXPECT_EQ(auditoria_en_disco(rutas.auditoria),
                  (std::vector<std::string>{"inicio bandeja=0", "llavero cerrado"}));
        EXPECT_EQ(leer(rutas.db), "base de datos guardada");
        EXPECT_EQ(leer(rutas.llave), "llave envuelta");
        EXPECT_EQ(asistentes, 0);
        EXPECT_TRUE(lanzados.empty());
    }
}

// "Reintentar" asks the keyring again, as often as it stays locked; once it opens, the start
// goes on.
TEST_F(ArranqueLlavero, ReintentarSigueCuandoElLlaveroSeAbre) {
    cerrado = 2;
    pr::Guion g;
    int preguntas = 0;
    // One queued answer for each refusal: a third question would find none, and a missing one
    // would leave the script unfinished.
    for (int i = 0; i < 2; ++i)
        g.luego<QMessageBox>([&](QMessageBox* m) {
            ++preguntas;
            pr::pulsar(m, "Reintentar");
        });
    // Armed before the run, since it is what ends the main loop once the wizard has run and no
    // dialog is open.
    salir_del_bucle(0);
    EXPECT_EQ(correr_cerrado(), 0);
    // The timer repeats, so it is stopped before it can end a later loop.
    _salida.stop();
    EXPECT_TRUE(g.terminado());
    EXPECT_EQ(preguntas, 2);
    EXPECT_EQ(asistentes, 1);
    EXPECT_TRUE(fs::exists(rutas.llave));
    EXPECT_EQ(auditoria_en_disco(rutas.auditoria),
              (std::vector<std::string>{"inicio bandeja=0", "llavero cerrado", "llavero cerrado"}));
}

// A keyring that did not answer has its own question, with "Reintentar"; a keyring that answered
// without the key it kept says so and offers the restore, telling what it replaces. Neither
// touches the data.
TEST_F(ArranqueLlavero, CadaFallaDelLlaveroTieneSuPregunta) {
    namespace ar = tarvelinco::arranque;
    struct Caso {
        Falla falla;
        std::string texto;
        bool reintentar;
        const char* linea;
    };
    // The expected text is the heading, a blank line and the explanation, built from the program's
    // own constants.
    const Caso casos[] = {
        {Falla::sin_respuesta,
         std::string(ar::LLAVERO_SIN_RESPUESTA) + "\n\n" + ar::LLAVERO_SIN_RESPUESTA_EXPLICACION, true,
         "llavero no responde"},
        {Falla::sin_llave, std::string(ar::SIN_DATOS) + "\n\n" + ar::LLAVE_FUERA_DEL_LLAVERO, false,
         "llave no en llavero"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.linea);
        fs::remove_all(entorno.datos());
        fs::create_directories(entorno.datos());
        std::ofstream(rutas.db) << "base de datos guardada";
        std::ofstream(rutas.llave) << "llave envuelta";
        falla = c.falla;
        cerrado = 1;
        pr::Guion g;
        std::vector<QString> preguntas;
        g.luego<QMessageBox>([&](QMessageBox* m) {
            preguntas.push_back(pr::texto_caja(m));
            // Only a visible button counts, so one that exists but is hidden is taken as not
            // offered.
            bool con_reintentar = false;
            for (auto* b : m->findChildren<QAbstractButton*>())
                con_reintentar = con_reintentar || (b->isVisible() && b->text() == "Reintentar");
            EXPECT_EQ(con_reintentar, c.reintentar);
            EXPECT_NE(pr::boton(m, "Restaurar respaldo"), nullptr);
            pr::pulsar(m, "Salir");
        });
        EXPECT_EQ(correr_cerrado(), 1);
        EXPECT_TRUE(g.terminado());
        ASSERT_EQ(preguntas.size(), 1u);
        EXPECT_EQ(preguntas[0].toStdString(), c.texto);
        EXPECT_EQ(auditoria_en_disco(rutas.auditoria),
                  (std::vector<std::string>{"inicio bandeja=0", c.linea}));
        EXPECT_EQ(leer(rutas.db), "base de datos guardada");
        EXPECT_EQ(leer(rutas.llave), "llave envuelta");
    }
}

}  // namespace
