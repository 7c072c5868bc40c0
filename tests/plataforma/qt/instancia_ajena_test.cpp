// The data folder made private before it is locked, and a lock held by another user's process.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "plataforma/qt/hijos.h"
#include "plataforma/qt/instancia.h"
#include "ui/arranque_entorno.h"

namespace fs = std::filesystem;
namespace in = tarvelinco::instancia;
using namespace tarvelinco::prueba;
namespace {

// A data folder left readable by others (0755, as a copied or hand-made folder can be): it is
// private before anything locks it, whether the lock is then free or held; and a lock held by
// another user's process, who opened the folder while it was open to them, is told apart from
// this user's own instance.
TEST(Instancia, LaCarpetaAbiertaSeHacePrivadaAntesDelCerrojoYElDuenoAjenoSeDice) {
    Entorno e;
    const fs::path ruta = e.datos();
    const auto abierta = [&] {
        fs::create_directories(ruta);
        fs::permissions(ruta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    };
    const auto modo = [&] {
        struct stat st {};
        return ::stat(ruta.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
    };
    {
        abierta();
        auto cerrojo = in::tomar_mutex(0);
        ASSERT_NE(cerrojo, nullptr);
        EXPECT_EQ(modo(), 0700u) << "libre";
    }
    {
        // This user's own instance holds it: a second start is only kept out.
        abierta();
        Tubo listo, soltar;
        const pid_t hijo = dueno_en_hijo(in::ruta_cerrojo(), listo, soltar);
        ASSERT_EQ(listo.leer(), '1');
        abierta();
        EXPECT_EQ(in::tomar_mutex(0), nullptr);
        EXPECT_EQ(modo(), 0700u) << "tenido por el mismo usuario";
        const std::optional<in::Dueno> d = in::dueno_del_cerrojo(ruta);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->pid, hijo);
        EXPECT_EQ(d->uid, ::geteuid());
        soltar.cerrar_escritura();
        EXPECT_EQ(fin_de(hijo), 0);
    }
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a process as another user";
    // The way down to the folder open to others, as a home folder usually is.
    for (const fs::path& p : {e.raiz(), e.raiz() / "datos"})
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    abierta();
    Tubo listo, soltar;
    const pid_t ajeno = en_hijo([&] {
        listo.cerrar_lectura();
        soltar.cerrar_escritura();
        if (::setgid(4242) != 0 || ::setuid(4242) != 0) return 2;
        const int d = ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        listo.escribir(d >= 0 && ::flock(d, LOCK_EX | LOCK_NB) == 0 ? '1' : '0');
        soltar.hasta_eof();
        return 0;
    });
    listo.cerrar_escritura();
    soltar.cerrar_lectura();
    ASSERT_EQ(listo.leer(), '1');
    try {
        in::tomar_mutex(0);
        ADD_FAILURE() << "another user's lock was not told";
    } catch (const in::CerrojoAjeno& c) {
        EXPECT_EQ(c.pid, ajeno);
        EXPECT_EQ(c.uid, 4242u);
    }
    EXPECT_EQ(modo(), 0700u) << "tenido por otro usuario";
    // Private now, the folder cannot be opened again by that user.
    const pid_t otra_vez = en_hijo([&] {
        if (::setgid(4242) != 0 || ::setuid(4242) != 0) return 2;
        return ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0 ? 0 : 1;
    });
    EXPECT_EQ(fin_de(otra_vez), 0);
    soltar.cerrar_escritura();
    EXPECT_EQ(fin_de(ajeno), 0);
}

}  // namespace
