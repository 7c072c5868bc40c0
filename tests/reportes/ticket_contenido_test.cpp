// The content of a fortnight, its canonical text and its verification code.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "reportes/fixture_tickets.h"
#include "seguridad/integridad.h"

namespace tarvelinco::prueba {
namespace {

using nlohmann::json;

std::string texto(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Canonico, TextoExactoConClavesOrdenadasYSoloLosEscapesDeJson) {
    const json c = {
        {"tomado", 150000},
        {"ajustes", -2500},
        {"final", false},
        {"folio", "Q-2025-05"},
        {"movimientos", json::array({{{"tipo", "abono"},
                                      {"quien", "Peña \"Chata\" a/b \\ \b\f\n\r\t\x01\x1f\x7f €"},
                                      {"prestamo", 7},
                                      {"fecha", "2025-03-04T12:00"},
                                      {"caja", 30000}}})},
        {"codigo", "ABCDEFGHJKLM"},
    };
    const std::string esperado =
        R"({"ajustes":-2500,"codigo":"ABCDEFGHJKLM","final":false,"folio":"Q-2025-05",)"
        R"("movimientos":[{"caja":30000,"fecha":"2025-03-04T12:00","prestamo":7,)"
        R"("quien":"Peña \"Chata\" a/b \\ \b\f\n\r\t\u0001\u001f)"
        "\x7f \xE2\x82\xAC"
        R"(","tipo":"abono"}],"tomado":150000})";
    const Bytes canonico = ticket::canonico(c);
    EXPECT_EQ(texto(canonico), esperado);
    // "ñ" is its two UTF-8 bytes, never an escape.
    EXPECT_NE(texto(canonico).find("Pe\xC3\xB1"
                                   "a"),
              std::string::npos);
    // Reading the text back and writing it again gives the same bytes.
    EXPECT_EQ(ticket::canonico(json::parse(texto(canonico))), canonico);
}

class Contenido : public FixtureTickets {
protected:
    // Two fortnights of movements, amounts in pesos (the loans start on Monday 3 March 2025):
    //   Q-2025-05: lent 1000 (A, Zulema) and 500 (B, Bartolo); A pays 300; B corrected by −50,
    //              A by +20; B pays 100 at 23:59:59 of the 15th.
    //   Q-2025-06: A pays 72 at 00:00:00 of the 16th; 200 lent to Carmela (C) on the 17th.
    void SetUp() override {
        FixtureTickets::SetUp();
        en(2025, 3, 3, 11, 0);
        a = prestar("Zulema Quintero", 1000);
        en(2025, 3, 3, 11, 30, 45);
        b = prestar("Bartolo Ybarra", 500);
        en(2025, 3, 4, 12, 0);
        abonar(a, 300);
        en(2025, 3, 5, 12, 0);
        ajustar(b, -50);
        en(2025, 3, 6, 12, 0);
        ajustar(a, 20);
        en(2025, 3, 15, 23, 59, 59);
        abonar(b, 100);
        en(2025, 3, 16, 0, 0, 0);
        abonar(a, 72);
        en(2025, 3, 17, 10, 0);
        c = prestar("Carmela Núñez", 200);
    }
    std::int64_t a = 0, b = 0, c = 0;
};

TEST_F(Contenido, SumasDeLaQuincenaContraCuentasHechasAMano) {
    hora = tiempo::momento(2025, 3, 20, 9, 0, 0, 250000);  // the fraction is dropped
    const json q = ticket::construir(s(), periodo(2025, 3, 1), true);
    const json esperados = json::array({
        {{"fecha", "2025-03-03T11:00"},
         {"quien", "Zulema Quintero"},
         {"tipo", "prestamo"},
         {"caja", -100000},
         {"prestamo", a}},
        {{"fecha", "2025-03-03T11:30"},
         {"quien", "Bartolo Ybarra"},
         {"tipo", "prestamo"},
         {"caja", -50000},
         {"prestamo", b}},
        {{"fecha", "2025-03-04T12:00"},
         {"quien", "Zulema Quintero"},
         {"tipo", "abono"},
         {"caja", 30000},
         {"prestamo", a}},
        {{"fecha", "2025-03-05T12:00"},
         {"quien", "Bartolo Ybarra"},
         {"tipo", "ajuste"},
         {"caja", 5000},
         {"prestamo", b}},
        {{"fecha", "2025-03-06T12:00"},
         {"quien", "Zulema Quintero"},
         {"tipo", "ajuste"},
         {"caja", -2000},
         {"prestamo", a}},
        {{"fecha", "2025-03-15T23:59"},
         {"quien", "Bartolo Ybarra"},
         {"tipo", "abono"},
         {"caja", 10000},
         {"prestamo", b}},
    });
    EXPECT_EQ(q["movimientos"], esperados);
    EXPECT_EQ(q["tomado"], 150000);
    EXPECT_EQ(q["regresado"], 40000);
    EXPECT_EQ(q["ajustes"], -3000);
    // Owed at the end of the 15th: the later payment of the 16th does not count.
    EXPECT_EQ(q["pendiente"], 107000);
    EXPECT_EQ(q["folio"], "Q-2025-05");
    EXPECT_EQ(q["inicio"], "2025-03-01");
    EXPECT_EQ(q["fin"], "2025-03-15");
    EXPECT_EQ(q["generado"], "2025-03-20T09:00:00");
    EXPECT_EQ(q["final"], true);
    EXPECT_FALSE(q.contains("codigo"));

    // The whole text of the next fortnight, non-ASCII name included, byte for byte.
    const json r = ticket::construir(s(), periodo(2025, 3, 16), false);
    EXPECT_EQ(texto(ticket::canonico(r)),
              R"({"ajustes":0,"fin":"2025-03-31","final":false,"folio":"Q-2025-06",)"
              R"("generado":"2025-03-20T09:00:00","inicio":"2025-03-16","movimientos":[)"
              R"({"caja":7200,"fecha":"2025-03-16T00:00","prestamo":)" +
                  std::to_string(a) +
                  R"(,"quien":"Zulema Quintero","tipo":"abono"},)"
                  R"({"caja":-20000,"fecha":"2025-03-17T10:00","prestamo":)" +
                  std::to_string(c) +
                  R"(,"quien":"Carmela Núñez","tipo":"prestamo"}],)"
                  R"("pendiente":119800,"regresado":7200,"tomado":20000})");
    // Each fortnight's end balance follows from the one before it.
    EXPECT_EQ(r["pendiente"].get<std::int64_t>(),
              q["pendiente"].get<std::int64_t>() + r["tomado"].get<std::int64_t>() -
                  r["regresado"].get<std::int64_t>() + r["ajustes"].get<std::int64_t>());

    // A fortnight without movements carries the balance left before it.
    const json vacia = ticket::construir(s(), periodo(2025, 4, 1), false);
    EXPECT_EQ(vacia["movimientos"], json::array());
    EXPECT_EQ(vacia["tomado"], 0);
    EXPECT_EQ(vacia["regresado"], 0);
    EXPECT_EQ(vacia["ajustes"], 0);
    EXPECT_EQ(vacia["pendiente"], 119800);
}

// Loans alone (no cash PIN, so no slow PIN check): two in the first fortnight of March, one
// in the second.
class Codigo : public FixtureTickets {
protected:
    void SetUp() override {
        FixtureTickets::SetUp();
        en(2025, 3, 3, 11, 0);
        prestar("Zulema Quintero", 1000);
        en(2025, 3, 14, 18, 59, 59);
        prestar("Carmela Núñez", 300);
        en(2025, 3, 17, 10, 0);
        prestar("Bartolo Ybarra", 200);
    }
};

TEST_F(Codigo, DoceCaracteresEstableYCambiadoPorCualquierValor) {
    en(2025, 3, 20, 9, 0);
    const json q = ticket::construir(s(), periodo(2025, 3, 1), true);
    const Bytes& k = ServicioPrueba::ll(s()).hmac();
    const std::string codigo = ticket::codigo_verificacion(k, q);

    ASSERT_EQ(codigo.size(), 12u);
    for (const char ch : codigo)
        EXPECT_NE(std::string("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(ch), std::string::npos);
    // The plain HMAC of the canonical text.
    EXPECT_EQ(codigo, integridad::codigo_legible(k, ticket::canonico(q)));
    EXPECT_EQ(ticket::codigo_verificacion(k, ticket::construir(s(), periodo(2025, 3, 1), true)), codigo);

    // The code's own key never takes part.
    json con_codigo = q;
    con_codigo["codigo"] = codigo;
    EXPECT_EQ(ticket::codigo_verificacion(k, con_codigo), codigo);
    con_codigo["codigo"] = "OTRO";
    EXPECT_EQ(ticket::codigo_verificacion(k, con_codigo), codigo);

    const std::vector<std::pair<std::string, std::function<void(json&)>>> cambios = {
        {"one centavo", [](json& c) { c["movimientos"][1]["caja"] = -29999; }},
        {"one letter of a name", [](json& c) { c["movimientos"][0]["quien"] = "Zulema Quinteros"; }},
        {"the loan id", [](json& c) { c["movimientos"][0]["prestamo"] = 99; }},
        {"the kind", [](json& c) { c["movimientos"][1]["tipo"] = "ajuste"; }},
        {"the final flag", [](json& c) { c["final"] = false; }},
        {"the generation time", [](json& c) { c["generado"] = "2025-03-20T09:00:01"; }},
        {"the balance", [](json& c) { c["pendiente"] = 130001; }},
        {"a movement less", [](json& c) { c["movimientos"].erase(1); }},
    };
    std::set<std::string> vistos{codigo};
    for (const auto& [que, cambiar] : cambios) {
        json otro = q;
        cambiar(otro);
        EXPECT_TRUE(vistos.insert(ticket::codigo_verificacion(k, otro)).second) << que;
    }
    // Another installation's key gives another code.
    const auto otras = cifrado::Llaves::desde(Bytes(32, 7));
    EXPECT_NE(ticket::codigo_verificacion(otras.hmac(), q), codigo);
}

TEST_F(Codigo, UnMovimientoCambiaElCodigoSoloDeSuQuincena) {
    en(2025, 3, 20, 9, 0);
    const auto codigo_de = [&](unsigned dia) {
        return ticket::codigo_verificacion(ServicioPrueba::ll(s()).hmac(),
                                           ticket::construir(s(), periodo(2025, 3, dia), true));
    };
    const std::string q05 = codigo_de(1), q06 = codigo_de(16);
    // A loan on the 20th belongs to the second fortnight: the first one's content (its
    // end balance included) and so its code stay as they were.
    en(2025, 3, 20, 11, 0);
    prestar("Bartolo Ybarra", 100);
    en(2025, 3, 20, 9, 0);
    EXPECT_EQ(codigo_de(1), q05);
    EXPECT_NE(codigo_de(16), q06);
}

}  // namespace
}  // namespace tarvelinco::prueba
