// Verifying a backup's database before a restore, over a throw-away service in memory.

#include <algorithm>

#include "datos/respaldo.h"
#include "fixture_operaciones.h"
#include "prueba_contenido.h"

namespace tarvelinco::prueba {
namespace {

using Verificar = FixtureOperaciones;

respaldo::Contenido contenido(db::Conexion& con, Bytes maestra) {
    return contenido_de(std::move(maestra), respaldo::serializar(con));
}

TEST_F(Verificar, BuenaImagenConYSinMovimientos) {
    const Bytes otra(32, 0x5A);
    // No movement and no head: any 32-byte key will do.
    EXPECT_TRUE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
    EXPECT_TRUE(respaldo::verificar(contenido(con(), otra)));

    const auto p = prestar(1, 500);
    ServicioPrueba::anotar(s(), p, "ajuste", 100, 1, "revisión");
    EXPECT_TRUE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
    // Signed under another master key: the links do not verify.
    EXPECT_FALSE(respaldo::verificar(contenido(con(), otra)));
    // The check wrote nothing to the live database and nothing to its audit trail.
    EXPECT_EQ(cuenta("movimientos"), 2);
    EXPECT_TRUE(eventos("cadena rota").empty());
}

TEST_F(Verificar, Rechazos) {
    prestar(1, 500);
    EXPECT_FALSE(respaldo::verificar(contenido(con(), Bytes(31, 1))));  // not a master key
    EXPECT_FALSE(respaldo::verificar(contenido_de(llaves_prueba().maestra(), Bytes(4096, 'x'))));
    EXPECT_FALSE(respaldo::verificar(contenido_de(llaves_prueba().maestra(), Bytes{})));

    quitar_protecciones();
    con().ejecutar("UPDATE movimientos SET monto = 1 WHERE id = 1");
    EXPECT_FALSE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
    con().ejecutar("UPDATE movimientos SET monto = 50000 WHERE id = 1");
    EXPECT_TRUE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));

    con().ejecutar("DELETE FROM estado WHERE clave = 'cadena'");
    EXPECT_FALSE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
}

// The check opens the inflated database where it lies and changes nothing there, also when
// the chain it walks is broken and the throw-away service audits it.
TEST_F(Verificar, NoCambiaNadaDondeSeAbrio) {
    prestar(1, 500);
    for (const bool romper : {false, true}) {
        SCOPED_TRACE(romper ? "cadena rota" : "cadena entera");
        if (romper) {
            quitar_protecciones();
            con().ejecutar("UPDATE movimientos SET monto = 1 WHERE id = 1");
        }
        const respaldo::Contenido c = contenido(con(), llaves_prueba().maestra());
        const Bytes antes = archivos::leer(c.db);
        EXPECT_EQ(respaldo::verificar(c), !romper);
        EXPECT_EQ(archivos::leer(c.db), antes);
        std::vector<std::string> nombres;
        for (const auto& e : std::filesystem::directory_iterator(c.carpeta))
            nombres.push_back(e.path().filename().string());
        std::sort(nombres.begin(), nombres.end());
        EXPECT_EQ(nombres, (std::vector<std::string>{"Tickets", "tarvelinco.db"}));
    }
}

TEST_F(Verificar, SinAjustesNoSeRecorreLaCadena) {
    con().ejecutar("DELETE FROM ajustes");
    EXPECT_FALSE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
    // A database without the service's tables is a database error, so false too.
    auto vacia = db::Conexion::desde_imagen({});
    vacia.ejecutar("CREATE TABLE otra (x)");
    EXPECT_FALSE(respaldo::verificar(contenido_de(llaves_prueba().maestra(), respaldo::serializar(vacia))));
}

}  // namespace
}  // namespace tarvelinco::prueba
