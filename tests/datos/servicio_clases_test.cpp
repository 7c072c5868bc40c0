// A signed value rewritten outside the program under another storage class, with the same
// bytes, is an altered value: the signature covers the class the program writes too.

#include <functional>
#include <map>

#include "fixture_operaciones.h"

namespace tarvelinco::prueba {
namespace {

using Clases = FixtureOperaciones;

// One column recast in place. A BLOB never takes a column's affinity, so every column can hold
// its own bytes as a BLOB; a BLOB column can hold them as TEXT. (TEXT in an INTEGER column
// turns back into INTEGER, and the row id cannot change class.)
struct Recast {
    const char* tabla;
    const char* columna;
    const char* clase;  // "BLOB" or "TEXT"
    const char* fila;   // WHERE clause of the recast row
    // Whether the service noticed, after the edit.
    std::function<bool(servicio::Servicio&, const std::function<std::size_t(std::string_view)>&)> visto;
};

bool cadena_rota(servicio::Servicio& s, const std::function<std::size_t(std::string_view)>& eventos) {
    return !s.verificar_cadena() && eventos("cadena rota") == 1;
}

bool persona_2_fuera(servicio::Servicio& s, const std::function<std::size_t(std::string_view)>& eventos) {
    return !ServicioPrueba::filas_personas(s).contains(2) &&
           !ServicioPrueba::personas_activas(s).contains(2) && eventos("personas alteradas") == 1;
}

bool copia_1_alterada(servicio::Servicio& s, const std::function<std::size_t(std::string_view)>&) {
    s.config();
    return s.config_alterada();
}

bool hora_alterada(servicio::Servicio& s, const std::function<std::size_t(std::string_view)>& eventos) {
    return ServicioPrueba::estado(s, "ultima_hora").is_null() && eventos("estado alterado") == 1;
}

TEST_F(Clases, CadaColumnaFirmadaEnOtraClaseSeDetecta) {
    const std::vector<Recast> casos = {
        {"movimientos", "prestamo_id", "BLOB", "id = 2", cadena_rota},
        {"movimientos", "tipo", "BLOB", "id = 2", cadena_rota},
        {"movimientos", "monto", "BLOB", "id = 2", cadena_rota},
        {"movimientos", "persona_id", "BLOB", "id = 2", cadena_rota},
        {"movimientos", "creado", "BLOB", "id = 2", cadena_rota},
        {"movimientos", "creado_utc", "BLOB", "id = 2", cadena_rota},
        {"movimientos", "hmac", "BLOB", "id = 2", cadena_rota},
        {"movimientos", "motivo", "TEXT", "id = 3", cadena_rota},
        {"personas", "nombre", "TEXT", "id = 2", persona_2_fuera},
        {"personas", "clave", "BLOB", "id = 2", persona_2_fuera},
        {"personas", "hmac", "BLOB", "id = 2", persona_2_fuera},
        {"ajustes", "datos", "BLOB", "id = 1", copia_1_alterada},
        {"ajustes", "hmac", "BLOB", "id = 1", copia_1_alterada},
        {"estado", "valor", "BLOB", "clave = 'ultima_hora'", hora_alterada},
        {"estado", "hmac", "BLOB", "clave = 'ultima_hora'", hora_alterada},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.tabla) + "." + caso.columna + " as " + caso.clase);
        configurar();
        const auto p = prestar(2, 500);
        ServicioPrueba::anotar(s(), p, "abono", -10000, 2);
        ServicioPrueba::anotar(s(), p, "ajuste", 500, 2, "revisión");
        ASSERT_TRUE(s().verificar_cadena());
        nuevo_servicio();
        quitar_protecciones();
        con().ejecutar("PRAGMA foreign_keys = OFF");  // as an outside editor may
        con().ejecutar("PRAGMA ignore_check_constraints = ON");
        const std::string donde = std::string(" WHERE ") + caso.fila;
        const std::string antes =
            con()
                .uno(std::string("SELECT hex(") + caso.columna + ") AS h FROM " + caso.tabla + donde)
                ->texto("h");
        con().ejecutar(std::string("UPDATE ") + caso.tabla + " SET " + caso.columna + " = CAST(" +
                       caso.columna + " AS " + caso.clase + ")" + donde);
        const auto despues = con().uno(std::string("SELECT hex(") + caso.columna + ") AS h, typeof(" +
                                       caso.columna + ") AS t FROM " + caso.tabla + donde);
        ASSERT_EQ(despues->texto("h"), antes);  // the very same bytes
        ASSERT_EQ(despues->texto("t"), caso.clase == std::string("BLOB") ? "blob" : "text");
        std::map<std::string, std::size_t, std::less<>> base;
        for (const char* e : {"cadena rota", "personas alteradas", "estado alterado"})
            base[e] = eventos(e).size();
        EXPECT_TRUE(
            caso.visto(s(), [&](std::string_view e) { return eventos(e).size() - base.find(e)->second; }));
    }
}

}  // namespace
}  // namespace tarvelinco::prueba
