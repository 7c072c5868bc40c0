// Verifying a backup's database before a restore, over a throw-away service in memory.

#include "datos/respaldo.h"
#include "fixture_operaciones.h"

namespace tarvelinco::prueba {
namespace {

using Verificar = FixtureOperaciones;

respaldo::Contenido contenido(db::Conexion& con, Bytes maestra) {
    return respaldo::Contenido(std::move(maestra), respaldo::_serializar(con), {});
}

TEST_F(Verificar, BuenaImagenConYSinMovimientos) {
    const Bytes otra(32, 0x5A);
    // No movement and no head: any 32-byte key will do.
    EXPECT_TRUE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
    EXPECT_TRUE(respaldo::verificar(contenido(con(), otra)));

    const auto p = prestar(1, 500);
    Interno::anotar(s(), p, "ajuste", 100, 1, "revisión");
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
    EXPECT_FALSE(respaldo::verificar(respaldo::Contenido(llaves_prueba().maestra(), Bytes(4096, 'x'), {})));
    EXPECT_FALSE(respaldo::verificar(respaldo::Contenido(llaves_prueba().maestra(), Bytes{}, {})));

    quitar_protecciones();
    con().ejecutar("UPDATE movimientos SET monto = 1 WHERE id = 1");
    EXPECT_FALSE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
    con().ejecutar("UPDATE movimientos SET monto = 50000 WHERE id = 1");
    EXPECT_TRUE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));

    con().ejecutar("DELETE FROM estado WHERE clave = 'cadena'");
    EXPECT_FALSE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
}

TEST_F(Verificar, SinAjustesNoSeRecorreLaCadena) {
    con().ejecutar("DELETE FROM ajustes");
    EXPECT_FALSE(respaldo::verificar(contenido(con(), llaves_prueba().maestra())));
    // A database without the service's tables is a database error, so false too.
    auto vacia = db::Conexion::desde_imagen({});
    vacia.ejecutar("CREATE TABLE otra (x)");
    EXPECT_FALSE(respaldo::verificar(
        respaldo::Contenido(llaves_prueba().maestra(), respaldo::_serializar(vacia), {})));
}

}  // namespace
}  // namespace tarvelinco::prueba
