#include "plataforma/qt/instancia.h"

#include <QLockFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "ui/arranque_entorno.h"

namespace fs = std::filesystem;
namespace in = tarvelinco::instancia;
using tarvelinco::prueba::Entorno;

namespace {

// A clock that only the pauses move, and the pauses it was asked for.
struct EsperaFalsa {
    double ahora = 100.0;
    std::vector<double> pausas;
    std::function<void(int)> en_pausa = [](int) {};
    in::Espera espera() {
        return {[this] { return ahora; },
                [this](double s) {
                    pausas.push_back(s);
                    ahora += s;
                    en_pausa(static_cast<int>(pausas.size()));
                }};
    }
};

TEST(Instancia, CarpetaDelCerrojoYDelCanal) {
    Entorno e;
    struct Caso {
        std::optional<std::string> runtime;
        fs::path esperada;
    };
    const Caso casos[] = {
        {e.run().string(), e.run()},
        {std::nullopt, e.datos()},
        {"relativa/run", e.datos()},              // not absolute
        {(e.raiz() / "no_existe").string(), e.datos()},
    };
    for (const auto& c : casos) {
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(in::carpeta(), c.esperada) << c.runtime.value_or("(sin variable)");
        EXPECT_EQ(in::ruta_cerrojo().toStdString(), (c.esperada / "Tarvelinco_8F2C.lock").string());
        EXPECT_EQ(in::ruta_canal().toStdString(), (c.esperada / "Tarvelinco_8F2C_ipc").string());
    }
    EXPECT_FALSE(fs::exists(e.datos())) << "naming the folder creates nothing";
}

TEST(Instancia, UnSoloDuenoSinEspera) {
    Entorno e;
    EsperaFalsa f;
    auto primero = in::tomar_mutex(0, in::ruta_cerrojo(), f.espera());
    ASSERT_NE(primero, nullptr);
    EXPECT_TRUE(fs::exists(e.run() / "Tarvelinco_8F2C.lock"));

    EXPECT_EQ(in::tomar_mutex(0, in::ruta_cerrojo(), f.espera()), nullptr);
    EXPECT_TRUE(f.pausas.empty()) << "without a wait exactly one attempt is made";

    primero->unlock();
    EXPECT_NE(in::tomar_mutex(0, in::ruta_cerrojo(), f.espera()), nullptr);
}

TEST(Instancia, EsperaDeReinicioCadaMedioSegundoHastaQuinceSegundos) {
    Entorno e;
    auto dueno = in::tomar_mutex(0);
    ASSERT_NE(dueno, nullptr);

    EsperaFalsa nunca;
    EXPECT_EQ(in::tomar_mutex(15, in::ruta_cerrojo(), nunca.espera()), nullptr);
    EXPECT_EQ(nunca.pausas, std::vector<double>(30, 0.5)) << "31 attempts, from 0 s to 15 s";

    EsperaFalsa suelta;
    suelta.en_pausa = [&](int n) {
        if (n == 3) dueno->unlock();
    };
    EXPECT_NE(in::tomar_mutex(15, in::ruta_cerrojo(), suelta.espera()), nullptr);
    EXPECT_EQ(suelta.pausas.size(), 3u) << "taken at the first attempt after the release";
}

TEST(Instancia, SinCarpetaDeEjecucionElCerrojoVaALaCarpetaDeDatosPrivada) {
    Entorno e;
    unsetenv("XDG_RUNTIME_DIR");
    auto cerrojo = in::tomar_mutex(0);
    ASSERT_NE(cerrojo, nullptr);
    EXPECT_TRUE(fs::exists(e.datos() / "Tarvelinco_8F2C.lock"));
    struct stat st {};
    ASSERT_EQ(::stat(e.datos().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Instancia, ElCerrojoDeUnaInstanciaMuertaNoImpideArrancar) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        // Dies holding the lock, as a crashed instance would.
        QLockFile cerrojo(ruta);
        ::_exit(cerrojo.tryLock(0) ? 0 : 1);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    ASSERT_TRUE(fs::exists(ruta.toStdString())) << "the dead holder left its lock file";

    EXPECT_NE(in::tomar_mutex(0), nullptr);
}

}  // namespace
