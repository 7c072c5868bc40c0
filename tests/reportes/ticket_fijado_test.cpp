// A receipt already issued must keep verifying: its content is rebuilt from the stored movements
// and compared, so the content is a stored format. The files in muestras/ were issued once by the
// program from the movements below, under the tests' fixed key; they are never regenerated.

#include <gtest/gtest.h>

#include "plataforma/archivos.h"
#include "reportes/fixture_tickets.h"

namespace tarvelinco::prueba {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path MUESTRAS = TARVELINCO_MUESTRAS;

class ReciboFijado : public FixtureTickets {
protected:
    // The fortnight Q-2025-05: three loans, a payment that clears one, a partial payment and a
    // correction, with accented names; its final receipt issued on the 17th.
    void SetUp() override {
        FixtureTickets::SetUp();
        en(2025, 3, 3, 10, 15, 42);
        const auto a = prestar("Carmela Núñez", 600);
        en(2025, 3, 4, 11, 0);
        const auto b = prestar("Zulema Quintero", 300);
        en(2025, 3, 5, 16, 30);
        prestar("Bartolo Ybarra", 1250);
        en(2025, 3, 10, 9, 5);
        abonar(a, 600);
        en(2025, 3, 12, 13, 45);
        abonar(b, 120);
        ajustar(b, -30);
        en(2025, 3, 17, 9, 0);
        t().generar_pendientes();
    }
    static constexpr const char* FOLIO = "Q-2025-05";
};

TEST_F(ReciboFijado, UnReciboYaEmitidoSigueVerificando) {
    const Bytes texto = archivos::leer(MUESTRAS / "Q-2025-05.json");
    const json emitido = json::parse(texto);
    const std::string codigo = emitido.at("codigo");

    // The receipt file issued back then, in place of today's: it decrypts to what was issued and
    // its code verifies against the movements as they stand.
    fs::copy_file(MUESTRAS / "Q-2025-05.tlk", archivo(FOLIO), fs::copy_options::overwrite_existing);
    EXPECT_EQ(t().leer(FOLIO), emitido);
    EXPECT_TRUE(t().verificar(FOLIO, codigo));

    // Today's code builds the same content from the same movements. When this fails the content
    // changed: every receipt already issued would stop verifying unless the check still reads
    // the old form.
    t().generar(periodo(2025, 3, 1), true);
    EXPECT_EQ(ticket::canonico(t().leer(FOLIO)), texto);
}

}  // namespace
}  // namespace tarvelinco::prueba
