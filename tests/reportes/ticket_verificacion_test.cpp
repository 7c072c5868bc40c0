// Checking a printed receipt by its folio and code.

#include <gtest/gtest.h>

#include "reportes/fixture_tickets.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::prueba {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

Bytes bytes_de(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The final receipt of a closed fortnight (Q-2025-05) and the partial receipt of the next one
// (Q-2025-06).
class Verificacion : public FixtureTickets {
protected:
    void SetUp() override {
        FixtureTickets::SetUp();
        en(2025, 3, 4, 11, 0);
        prestamo = prestar("Carmela Núñez", 600);
        en(2025, 3, 6, 11, 0);
        prestar("Zulema Quintero", 300);
        en(2025, 3, 17, 9, 0);
        t().generar_pendientes();
        codigo = t().leer("Q-2025-05")["codigo"];
        en(2025, 3, 18, 11, 0);
        prestar("Bartolo Ybarra", 200);
        parcial = t().generar_actual()["codigo"];
    }
    std::int64_t prestamo = 0;
    std::string codigo, parcial;
};

TEST_F(Verificacion, FolioYCodigoComoSeTeclean) {
    ASSERT_EQ(codigo.size(), 12u);
    std::string minusculas = codigo;
    for (auto& c : minusculas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string otra_letra = codigo;
    otra_letra[5] = otra_letra[5] == 'A' ? 'B' : 'A';
    const auto lineas_antes = lineas().size();

    struct Caso {
        std::string folio, codigo;
        bool valido;
    };
    const std::vector<Caso> casos = {
        {"Q-2025-05", codigo, true},
        {"  q-2025-05\t", codigo, true},
        {"Q-2025-05", minusculas, true},
        {"Q-2025-05",
         codigo.substr(0, 4) + " " + codigo.substr(4, 4) + "\n" + codigo.substr(8, 2) + "\r\n\t" +
             codigo.substr(10),
         true},
        // No-break space and ideographic space are white space too.
        {"\xC2\xA0Q-2025-05",
         codigo.substr(0, 6) + "\xC2\xA0" + codigo.substr(6, 3) + "\xE3\x80\x80" + codigo.substr(9), true},
        {"Q-2025-06", parcial, true},
        // Pasted with a long run of blanks around it: trimmed before its length counts.
        {std::string(80, ' ') + "Q-2025-05" + std::string(40, '\n'), codigo, true},
        {std::string(65, 'Q'), codigo, false},
        // Nothing but white space is taken out, and only ASCII letters are upper-cased.
        {"Q-2025-05", codigo.substr(0, 6) + "-" + codigo.substr(6), false},
        {"Q-2025-05", codigo.substr(0, 6) + "." + codigo.substr(6), false},
        {"Q-2025-05", "\xD0\x90" + codigo.substr(1), false},  // Cyrillic А
        {"Q-2025-05", codigo.substr(0, 11), false},
        {"Q-2025-05", codigo + "A", false},
        {"Q-2025-05", otra_letra, false},
        {"Q-2025-05", parcial, false},  // another receipt's code
        {"Q-2025-06", codigo, false},
        {"Q-2025-05", "", false},
        {"", codigo, false},
        {"Q-2025-5", codigo, false},
        {"Q-25-05", codigo, false},
        {"Q-2025-05a", codigo, false},
        {"Ticket Q-2025-05", codigo, false},
        {"Q-2025-07", codigo, false},  // well formed, no receipt
    };
    for (const auto& c : casos)
        EXPECT_EQ(t().verificar(c.folio, c.codigo), c.valido) << c.folio << " / " << c.codigo;
    // It only reads.
    EXPECT_EQ(lineas().size(), lineas_antes);
    EXPECT_FALSE(con().en_transaccion());
}

TEST_F(Verificacion, ArchivoAlteradoOCambiadoDeNombre) {
    Bytes b = bytes("Q-2025-05");
    b[b.size() / 2] ^= 0x01;
    archivos::escribir_atomico(archivo("Q-2025-05"), b);
    EXPECT_FALSE(t().verificar("Q-2025-05", codigo));

    // The partial receipt's file put where the final one was.
    fs::copy_file(archivo("Q-2025-06"), archivo("Q-2025-05"), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(t().verificar("Q-2025-05", parcial));

    // A content re-sealed with the receipts key but edited after its code was made.
    json c = t().leer("Q-2025-06");
    c["tomado"] = 1;
    archivos::escribir_atomico(
        archivo("Q-2025-06"),
        cifrado::cifrar(ServicioPrueba::ll(s()).tickets(), ticket::canonico(c), bytes_de("Q-2025-06")));
    EXPECT_FALSE(t().verificar("Q-2025-06", parcial));

    archivos::escribir_atomico(archivo("Q-2025-06"), Bytes(ticket::MAX_TLK + 1, 0));
    EXPECT_FALSE(t().verificar("Q-2025-06", parcial));
    fs::remove(archivo("Q-2025-06"));
    EXPECT_FALSE(t().verificar("Q-2025-06", parcial));
}

TEST_F(Verificacion, ElParcialDejaDeValerConCadaCambioDeSuQuincena) {
    EXPECT_TRUE(t().verificar("Q-2025-06", parcial));
    en(2025, 3, 19, 11, 0);
    prestar("Zulema Quintero", 150);
    EXPECT_FALSE(t().verificar("Q-2025-06", parcial));

    const std::string segundo = t().generar_actual()["codigo"];
    EXPECT_TRUE(t().verificar("Q-2025-06", segundo));
    avanzar(std::chrono::seconds(1));
    const std::string tercero = t().generar_actual()["codigo"];
    EXPECT_FALSE(t().verificar("Q-2025-06", segundo));
    EXPECT_TRUE(t().verificar("Q-2025-06", tercero));

    en(2025, 4, 1, 8, 0);
    t().generar_pendientes();
    EXPECT_FALSE(t().verificar("Q-2025-06", tercero));
    EXPECT_TRUE(t().verificar("Q-2025-06", t().leer("Q-2025-06")["codigo"]));
}

TEST_F(Verificacion, ElFinalValeMientrasSusMovimientosYNombresNoCambien) {
    // A later payment changes what is owed at the end, which is not compared.
    en(2025, 5, 20, 12, 0);
    abonar(prestamo, 600);
    EXPECT_TRUE(t().verificar("Q-2025-05", codigo));
    EXPECT_TRUE(t().verificar("Q-2025-05", codigo));

    // Renaming a person the receipt lists turns it false, and naming her back true again.
    s().renombrar_persona(PIN_CAJA, pid("Carmela Núñez"), "Carmela Núñez Ortiz");
    secreto("Ortiz");
    EXPECT_FALSE(t().verificar("Q-2025-05", codigo));
    s().renombrar_persona(PIN_CAJA, pid("Carmela Núñez Ortiz"), "Carmela Núñez");
    EXPECT_TRUE(t().verificar("Q-2025-05", codigo));

    // A stored amount of the fortnight changed behind the program's back.
    alterar_movimiento(2, 30001);
    EXPECT_FALSE(t().verificar("Q-2025-05", codigo));
}

}  // namespace
}  // namespace tarvelinco::prueba
