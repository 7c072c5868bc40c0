#include "plataforma/qt/instancia.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "plataforma/qt/hijos.h"
#include "ui/arranque_entorno.h"

extern char** environ;

namespace fs = std::filesystem;
namespace in = tarvelinco::instancia;
using tarvelinco::prueba::dueno_en_hijo;
using tarvelinco::prueba::en_hijo;
using tarvelinco::prueba::Entorno;
using tarvelinco::prueba::fin_de;
using tarvelinco::prueba::Tubo;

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

std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

ino_t nodo(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a lock file can hold when no one holds the lock: left by a crash, by this program's
// earlier versions, or copied with a data folder from another computer.
struct Dejado {
    const char* nombre;
    std::string contenido;
};
const Dejado DEJADOS[] = {
    {"vacio", ""},
    {"basura", "basura\n\xff\x01\n"},
    {"un proceso que no existe", "999999999\ntarvelinco\n\n"},
    {"otra maquina", "4242\ntarvelinco\notro-pc-que-no-es-este\n"},
};

void dejar(const fs::path& archivo, const std::string& contenido, fs::file_time_type escrito) {
    std::ofstream(archivo, std::ios::binary | std::ios::trunc) << contenido;
    fs::last_write_time(archivo, escrito);
}

fs::file_time_type hace(std::chrono::seconds s) { return fs::file_time_type::clock::now() - s; }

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
        EXPECT_EQ(in::ruta_canal().toStdString(), (c.esperada / "Tarvelinco_8F2C_ipc").string());
        // The lock follows the data, never the environment.
        EXPECT_EQ(in::ruta_cerrojo().toStdString(), e.datos().string())
            << c.runtime.value_or("(sin variable)");
        EXPECT_EQ(in::ruta_registro().toStdString(), (e.datos() / "Tarvelinco_8F2C.lock").string());
    }
    EXPECT_FALSE(fs::exists(e.datos())) << "naming the folder creates nothing";
}

TEST(Instancia, UnSoloDuenoSinEspera) {
    Entorno e;
    EsperaFalsa f;
    auto primero = in::tomar_mutex(0, in::ruta_cerrojo(), f.espera());
    ASSERT_NE(primero, nullptr);

    EXPECT_EQ(in::tomar_mutex(0, in::ruta_cerrojo(), f.espera()), nullptr);
    EXPECT_TRUE(f.pausas.empty()) << "without a wait exactly one attempt is made";

    EXPECT_EQ(leer(e.datos() / "Tarvelinco_8F2C.lock"),
              std::to_string(::getpid()) + "\n" + (e.run() / "Tarvelinco_8F2C_ipc").string() + "\n")
        << "the holder's pid and channel";
    EXPECT_EQ(in::canal_del_dueno(), in::ruta_canal());

    primero->liberar();
    auto segundo = in::tomar_mutex(0, in::ruta_cerrojo(), f.espera());
    ASSERT_NE(segundo, nullptr) << "released, it is free for the next";
    // A second release must not touch the descriptor the next holder may have been given.
    primero->liberar();
    EXPECT_EQ(in::tomar_mutex(0, in::ruta_cerrojo(), f.espera()), nullptr);
    segundo.reset();
    EXPECT_NE(in::tomar_mutex(0, in::ruta_cerrojo(), f.espera()), nullptr) << "released at its end";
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
        if (n == 3) dueno->liberar();
    };
    EXPECT_NE(in::tomar_mutex(15, in::ruta_cerrojo(), suelta.espera()), nullptr);
    EXPECT_EQ(suelta.pausas.size(), 3u) << "taken at the first attempt after the release";
}

TEST(Instancia, LaCarpetaDeDatosQueFaltaSeHacePrivada) {
    Entorno e;
    ASSERT_FALSE(fs::exists(e.datos()));
    auto cerrojo = in::tomar_mutex(0);
    ASSERT_NE(cerrojo, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(e.datos().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Instancia, UnRegistroDejadoNuncaImpideArrancar) {
    Entorno e;
    fs::create_directories(e.datos());
    const fs::path registro = in::ruta_registro().toStdString();
    for (const Dejado& d : DEJADOS) {
        dejar(registro, d.contenido, hace(std::chrono::hours(1)));
        EsperaFalsa f;
        auto cerrojo = in::tomar_mutex(0, in::ruta_cerrojo(), f.espera());
        EXPECT_NE(cerrojo, nullptr) << d.nombre;
        EXPECT_TRUE(f.pausas.empty()) << d.nombre;
        EXPECT_EQ(in::canal_del_dueno(), in::ruta_canal()) << d.nombre << ": the new holder's own";
    }
    // One that names no channel, or none that could be one, gives none.
    for (const char* texto : {"", "4242\n", "4242\nrelativa/ipc\n", "4242\n/sin/fin"}) {
        std::ofstream(registro, std::ios::trunc) << texto;
        EXPECT_EQ(in::canal_del_dueno(), std::nullopt) << texto;
    }
}

TEST(Instancia, DosArranquesALaVezSobreUnCerrojoDejadoNuncaLoTienenAmbos) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    fs::create_directories(ruta.toStdString());
    const fs::path archivo = in::ruta_registro().toStdString();
    // A pause between opening the folder and locking it widens the moment in which both starts
    // have opened a file that no one holds; by turns one start, the other or both wait there.
    constexpr auto PAUSA = std::chrono::milliseconds(2);
    constexpr int RONDAS = 24;
    for (const Dejado& d : DEJADOS) {
        for (int ronda = 0; ronda < RONDAS; ++ronda) {
            dejar(archivo, d.contenido, hace(std::chrono::hours(1)));
            Tubo salida, avisos, fin;
            std::vector<pid_t> hijos;
            for (int i = 0; i < 2; ++i) {
                const bool pausa = ronda % 3 == 2 || ronda % 3 == i;
                hijos.push_back(en_hijo([&] {
                    salida.cerrar_escritura();
                    avisos.cerrar_lectura();
                    fin.cerrar_escritura();
                    salida.hasta_eof();  // both go at once
                    in::Espera espera = in::espera_real();
                    if (pausa) espera.antes_de_bloquear = [&] { std::this_thread::sleep_for(PAUSA); };
                    auto cerrojo = in::tomar_mutex(0, ruta, espera);
                    avisos.escribir(cerrojo ? '1' : '0');
                    fin.hasta_eof();  // a holder keeps it until both have tried
                    return 0;
                }));
            }
            salida.cerrar();
            avisos.cerrar_escritura();
            fin.cerrar_lectura();
            int respuestas = 0, con_cerrojo = 0;
            while (respuestas < 2) {
                const auto r = avisos.leer();
                if (!r) break;  // a child ended without answering
                ++respuestas;
                con_cerrojo += *r == '1';
            }
            fin.cerrar_escritura();
            for (const pid_t h : hijos) EXPECT_EQ(fin_de(h), 0);
            ASSERT_EQ(respuestas, 2) << d.nombre << ", ronda " << ronda;
            ASSERT_EQ(con_cerrojo, 1)
                << d.nombre << ", ronda " << ronda << (con_cerrojo ? ": both hold it" : ": neither started");
        }
    }
}

TEST(Instancia, UnaCarpetaDeDatosQueNoEsUnaCarpetaPropiaNoSeUsa) {
    Entorno e;
    const fs::path ruta = e.datos();
    const fs::path destino = e.raiz() / "destino";
    struct Caso {
        const char* nombre;
        std::function<bool()> preparar;  // false when this system cannot make the case
    };
    const Caso casos[] = {
        {"un enlace a una carpeta",
         [&] {
             fs::create_directory(destino);
             fs::create_directory_symlink(destino, ruta);
             return true;
         }},
        {"un enlace a nada",
         [&] {
             fs::create_directory_symlink(destino, ruta);
             return true;
         }},
        {"un archivo",
         [&] {
             std::ofstream(ruta) << "intacto";
             return true;
         }},
        {"de otro usuario",
         [&] {
             fs::create_directory(ruta);
             return ::chown(ruta.c_str(), 4242, 4242) == 0;  // only root can give it away
         }},
    };
    for (const Caso& c : casos) {
        fs::remove_all(ruta);
        fs::remove_all(destino);
        if (!c.preparar()) continue;
        const bool habia_destino = fs::exists(destino);
        EXPECT_THROW(in::tomar_mutex(0), std::system_error) << c.nombre;
        EXPECT_EQ(fs::exists(destino), habia_destino) << c.nombre << ": nothing made through the link";
        if (habia_destino) {
            EXPECT_TRUE(fs::is_empty(destino)) << c.nombre;
        }
    }
}

TEST(Instancia, ElCerrojoDeUnaInstanciaVivaNuncaSeToma) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    const fs::path archivo = in::ruta_registro().toStdString();
    Tubo listo, soltar;
    const pid_t hijo = dueno_en_hijo(ruta, listo, soltar);
    ASSERT_EQ(listo.leer(), '1');
    // However old its record looks, and whatever it says, the holder keeps it.
    const ino_t suyo = nodo(ruta.toStdString());
    for (const Dejado& d : DEJADOS) {
        dejar(archivo, d.contenido, hace(std::chrono::hours(1)));
        EsperaFalsa f;
        EXPECT_EQ(in::tomar_mutex(15, ruta, f.espera()), nullptr) << d.nombre;
        EXPECT_EQ(f.pausas.size(), 30u) << d.nombre << ": tried for the whole wait";
        EXPECT_EQ(nodo(ruta.toStdString()), suyo) << d.nombre;
    }
    soltar.cerrar_escritura();
    EXPECT_EQ(fin_de(hijo), 0);
    EXPECT_NE(in::tomar_mutex(0), nullptr) << "once it ended";
}

TEST(Instancia, AlSoltarloElSiguienteLoToma) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    Tubo pedir, hecho;
    const pid_t hijo = en_hijo([&] {
        pedir.cerrar_escritura();
        hecho.cerrar_lectura();
        auto cerrojo = in::tomar_mutex(0, ruta);
        hecho.escribir(cerrojo ? '1' : '0');
        pedir.leer();
        if (cerrojo) cerrojo->liberar();
        hecho.escribir('2');
        pedir.hasta_eof();  // alive while the test takes the lock
        return 0;
    });
    pedir.cerrar_lectura();
    hecho.cerrar_escritura();
    ASSERT_EQ(hecho.leer(), '1');
    EXPECT_EQ(in::tomar_mutex(0), nullptr);
    pedir.escribir('x');
    ASSERT_EQ(hecho.leer(), '2');
    EXPECT_NE(in::tomar_mutex(0), nullptr) << "released by a holder that still runs";
    pedir.cerrar_escritura();
    EXPECT_EQ(fin_de(hijo), 0);
}

TEST(Instancia, ElCerrojoDeUnaInstanciaMuertaNoImpideArrancar) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    for (const bool matado : {false, true}) {
        Tubo listo, soltar;
        const pid_t hijo = en_hijo([&] {
            listo.cerrar_lectura();
            soltar.cerrar_escritura();
            auto cerrojo = in::tomar_mutex(0, ruta);
            listo.escribir(cerrojo ? '1' : '0');
            if (!matado) ::_exit(0);  // ends without letting go of it
            soltar.hasta_eof();       // until it is killed holding it, as a crash would end it
            return 0;
        });
        listo.cerrar_escritura();
        soltar.cerrar_lectura();
        ASSERT_EQ(listo.leer(), '1');
        if (matado) {
            ASSERT_EQ(in::tomar_mutex(0), nullptr);
            ::kill(hijo, SIGKILL);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
        EXPECT_EQ(WIFSIGNALED(estado), matado);
        ASSERT_TRUE(fs::exists(in::ruta_registro().toStdString())) << "the dead holder left its record";
        EXPECT_NE(in::tomar_mutex(0), nullptr) << (matado ? "killed" : "ended");
    }
}

TEST(Instancia, UnProgramaLanzadoPorElDuenoNoSeQuedaConElCerrojo) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    Tubo pid_lanzado;
    // The holder launches a program (as a restart, or opening a file, does) and dies.
    const pid_t hijo = en_hijo([&] {
        pid_lanzado.cerrar_lectura();
        auto cerrojo = in::tomar_mutex(0, ruta);
        if (!cerrojo) return 1;
        pid_t lanzado = 0;
        char sleep[] = "sleep", treinta[] = "30";
        char* argv[] = {sleep, treinta, nullptr};
        if (::posix_spawnp(&lanzado, "sleep", nullptr, nullptr, argv, environ) != 0) return 2;
        if (::write(pid_lanzado.fd[1], &lanzado, sizeof lanzado) != sizeof lanzado) return 3;
        ::_exit(0);  // without releasing it
    });
    pid_lanzado.cerrar_escritura();
    ASSERT_EQ(fin_de(hijo), 0);
    pid_t lanzado = 0;
    ASSERT_EQ(::read(pid_lanzado.fd[0], &lanzado, sizeof lanzado), static_cast<ssize_t>(sizeof lanzado));
    ASSERT_EQ(::kill(lanzado, 0), 0) << "the launched program still runs";
    EXPECT_NE(in::tomar_mutex(0), nullptr) << "its lock ended with its holder";
    ::kill(lanzado, SIGKILL);
}

// What a start's environment can say about the runtime folder; each applies itself to the
// process that calls it.
struct Variante {
    const char* nombre;
    std::function<void(Entorno&)> aplicar;
};
std::vector<Variante> variantes(Entorno& e) {
    const fs::path suelta = e.raiz() / "suelta";
    fs::create_directory(suelta);
    ::chmod(suelta.c_str(), 0777);
    const fs::path ajena = e.raiz() / "ajena";
    fs::create_directory(ajena);
    ::chmod(ajena.c_str(), 0700);
    std::vector<Variante> v = {
        {"privada", [](Entorno& en) { setenv("XDG_RUNTIME_DIR", en.run().c_str(), 1); }},
        {"sin variable", [](Entorno&) { unsetenv("XDG_RUNTIME_DIR"); }},
        {"suelta", [suelta](Entorno&) { setenv("XDG_RUNTIME_DIR", suelta.c_str(), 1); }},
        {"que falta", [](Entorno& en) { setenv("XDG_RUNTIME_DIR", (en.raiz() / "no_existe").c_str(), 1); }},
    };
    if (::chown(ajena.c_str(), 4242, 4242) == 0)  // only root can give it away
        v.push_back({"de otro usuario", [ajena](Entorno&) { setenv("XDG_RUNTIME_DIR", ajena.c_str(), 1); }});
    return v;
}

// A holder started from one environment (the desktop, a shell, cron, ssh, sudo -u) and a start
// from another: every start that would open the one data folder meets the one lock, and finds
// there the channel the holder listens on.
TEST(Instancia, DosArranquesDeEntornosDistintosSobreUnaCarpetaNuncaCorrenAmbos) {
    Entorno e;
    const std::vector<Variante> todas = variantes(e);
    for (const Variante& del_dueno : todas) {
        for (const Variante& del_segundo : todas) {
            SCOPED_TRACE(std::string(del_dueno.nombre) + " / " + del_segundo.nombre);
            Tubo listo, soltar;
            const pid_t hijo = en_hijo([&] {
                listo.cerrar_lectura();
                soltar.cerrar_escritura();
                del_dueno.aplicar(e);
                auto cerrojo = in::tomar_mutex(0);
                listo.escribir(cerrojo ? '1' : '0');
                soltar.hasta_eof();
                return 0;
            });
            listo.cerrar_escritura();
            soltar.cerrar_lectura();
            ASSERT_EQ(listo.leer(), '1');
            del_dueno.aplicar(e);
            const QString canal_del_dueno = in::ruta_canal();
            del_segundo.aplicar(e);
            EXPECT_EQ(in::tomar_mutex(0), nullptr);
            EXPECT_EQ(in::canal_del_dueno(), canal_del_dueno);
            soltar.cerrar_escritura();
            EXPECT_EQ(fin_de(hijo), 0);
        }
    }
    // The runtime folder missing at the first start, made (private) before the second.
    const fs::path nueva = e.raiz() / "nueva";
    setenv("XDG_RUNTIME_DIR", nueva.c_str(), 1);
    auto primero = in::tomar_mutex(0);
    ASSERT_NE(primero, nullptr);
    fs::create_directory(nueva);
    ::chmod(nueva.c_str(), 0700);
    ASSERT_EQ(in::carpeta(), nueva) << "the second start would use it";
    EXPECT_EQ(in::tomar_mutex(0), nullptr);
}

// The record beside a live holder removed, renamed, or replaced by hand: the next start still
// finds the lock held, since the lock is the folder and not a file in it.
TEST(Instancia, QuitarORenombrarElRegistroNoDejaEntrarAOtro) {
    Entorno e;
    const QString ruta = in::ruta_cerrojo();
    const fs::path registro = in::ruta_registro().toStdString();
    const std::pair<const char*, std::function<void()>> manos[] = {
        {"quitado", [&] { fs::remove(registro); }},
        {"renombrado", [&] { fs::rename(registro, e.datos() / "otro.lock"); }},
        {"reemplazado",
         [&] {
             fs::remove(registro);
             std::ofstream(registro) << "";
         }},
    };
    for (const auto& [nombre, mano] : manos) {
        SCOPED_TRACE(nombre);
        Tubo listo, soltar;
        const pid_t hijo = dueno_en_hijo(ruta, listo, soltar);
        ASSERT_EQ(listo.leer(), '1');
        ASSERT_TRUE(fs::exists(registro));
        mano();
        EXPECT_EQ(in::tomar_mutex(0), nullptr);
        EXPECT_EQ(in::tomar_mutex(0), nullptr) << "nor at the next try";
        soltar.cerrar_escritura();
        EXPECT_EQ(fin_de(hijo), 0);
        EXPECT_NE(in::tomar_mutex(0), nullptr) << "once it ended";
    }
}

}  // namespace
