#include "plataforma/qt/instancia.h"

#include <QLockFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
    // Runtime folders that another user could write to, or that are not what they seem.
    const auto carpeta = [&](const char* nombre, unsigned modo) {
        const fs::path p = e.raiz() / nombre;
        fs::create_directory(p);
        ::chmod(p.c_str(), modo);
        return p;
    };
    const fs::path abierta = carpeta("abierta", 0777), pegajosa = carpeta("pegajosa", 01777),
                   de_grupo = carpeta("de_grupo", 0750), ajena = carpeta("ajena", 0700);
    const bool hay_ajena = ::chown(ajena.c_str(), 4242, 4242) == 0;  // only root can give it away
    fs::create_directory_symlink(e.run(), e.raiz() / "enlace");
    struct Caso {
        std::optional<std::string> runtime;
        fs::path esperada;
    };
    std::vector<Caso> casos = {
        {e.run().string(), e.run()},
        {std::nullopt, e.datos()},
        {"relativa/run", e.datos()},  // not absolute
        {(e.raiz() / "no_existe").string(), e.datos()},
        {abierta.string(), e.datos()},
        {pegajosa.string(), e.datos()},
        {de_grupo.string(), e.datos()},
        {(e.raiz() / "enlace").string(), e.datos()},  // a link, even to a private folder
    };
    if (hay_ajena) casos.push_back({ajena.string(), e.datos()});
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

TEST(Instancia, UnCerrojoViejoSinDuenoVivoSeToma) {
    Entorno e;
    const fs::path ruta = in::ruta_cerrojo().toStdString();
    const auto hace = [](std::chrono::seconds s) { return fs::file_time_type::clock::now() - s; };
    struct Caso {
        const char* nombre;
        std::string contenido;
        fs::file_time_type escrito;
        bool tomado;
    };
    const Caso casos[] = {
        {"vacio y viejo", "", hace(std::chrono::hours(1)), true},
        {"basura vieja", "basura\n\xff\x01\n", hace(std::chrono::hours(1)), true},
        {"un proceso que no existe", "999999999\ntarvelinco\n\n", hace(std::chrono::hours(1)), true},
        {"reloj atrasado", "", hace(-std::chrono::hours(1)), true},
        {"vacio y recien hecho", "", hace(std::chrono::seconds(0)), false},  // its holder may be writing it
    };
    for (const Caso& c : casos) {
        std::ofstream(ruta) << c.contenido;
        fs::last_write_time(ruta, c.escrito);
        EsperaFalsa f;
        auto cerrojo = in::tomar_mutex(0, in::ruta_cerrojo(), f.espera());
        EXPECT_EQ(cerrojo != nullptr, c.tomado) << c.nombre;
        if (cerrojo) cerrojo->unlock();
        fs::remove(ruta);
    }
}

TEST(Instancia, ElCerrojoDeUnaInstanciaVivaNuncaSeToma) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        // Holds the lock until the parent closes its end of the pipe.
        ::close(tubo[1]);
        QLockFile cerrojo(ruta);
        if (!cerrojo.tryLock(0)) ::_exit(1);
        char c;
        while (::read(tubo[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(tubo[0]);
    ASSERT_TRUE(tarvelinco::prueba::esperar_hasta([&] {
        qint64 pid = 0;
        QString m, a;
        return QLockFile(ruta).getLockInfo(&pid, &m, &a) && pid == hijo;
    }));
    // However old its file looks, and whatever it says, the holder keeps it.
    const fs::path archivo = ruta.toStdString();
    for (const char* contenido : {"", "basura\n\n\n\n"}) {
        if (*contenido) std::ofstream(archivo, std::ios::in | std::ios::out) << contenido;
        fs::last_write_time(archivo, fs::file_time_type::clock::now() - std::chrono::hours(1));
        EsperaFalsa f;
        EXPECT_EQ(in::tomar_mutex(15, ruta, f.espera()), nullptr) << (*contenido ? "unreadable" : "its own");
    }
    EXPECT_TRUE(fs::exists(archivo));
    ::close(tubo[1]);
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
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
