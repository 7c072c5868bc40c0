#include <gtest/gtest.h>

#include <string>

#include "reportes/maqueta.h"

namespace mq = tarvelinco::maqueta;

namespace {

std::size_t contar(const std::string& s, const std::string& aguja) {
    std::size_t n = 0;
    for (auto i = s.find(aguja); i != std::string::npos; i = s.find(aguja, i + 1)) ++n;
    return n;
}

mq::Pagina carta() {
    mq::Pagina p;
    p.margen_izquierdo = p.margen_derecho = 18 * mq::MM;
    p.margen_superior = p.margen_inferior = 16 * mq::MM;
    return p;
}

}  // namespace

TEST(Maqueta, AnchosDeLasFuentesEstandar) {
    struct Caso {
        std::string texto;
        mq::Fuente fuente;
        double milesimas;
    };
    const std::vector<Caso> casos = {
        {"Monto", mq::Fuente::helvetica, 2779},
        {"Pendiente", mq::Fuente::helvetica_negrita, 4779},
        {"\u2212$1", mq::Fuente::helvetica, 549 + 556 + 556},  // minus from Symbol
        {"é€", mq::Fuente::helvetica, 556 + 556},
        {"李", mq::Fuente::helvetica, 556},                      // printed as "?"
        {" a \t\n b ", mq::Fuente::helvetica, 556 + 278 + 556},  // blanks collapse
    };
    for (const auto& k : casos)
        EXPECT_NEAR(mq::ancho_texto(k.texto, k.fuente, 1000), k.milesimas, 1e-9) << k.texto;
}

TEST(Maqueta, ColoresHexadecimales) {
    EXPECT_EQ(mq::Color::hex("#4F5BD5"), (mq::Color{0x4F, 0x5B, 0xD5}));
    EXPECT_EQ(mq::Color::hex("#e7eaf1"), (mq::Color{0xE7, 0xEA, 0xF1}));
    for (const char* malo : {"4F5BD5", "#4F5BD", "#4F5BDZ", ""})
        EXPECT_THROW(mq::Color::hex(malo), std::invalid_argument) << malo;
}

TEST(Maqueta, ParrafoLargoSigueEnLaPaginaSiguiente) {
    // Two 40-W words do not fit on one line, so 120 words make 120 lines of 12 pt: 57 fill the
    // 689 pt of a Letter page inside these margins.
    std::string texto;
    for (int i = 0; i < 120; ++i) texto += std::string(40, 'W') + " ";
    mq::Estilo e;
    const auto paginas = mq::componer(carta(), {mq::Parrafo{texto, e}});
    ASSERT_EQ(paginas.size(), 3u);
    EXPECT_EQ(contar(paginas[0], "BT"), 57u);
    EXPECT_EQ(contar(paginas[1], "BT"), 57u);
    EXPECT_EQ(contar(paginas[2], "BT"), 6u);
}

TEST(Maqueta, EspacioAlPrincipioDePaginaSeOmite) {
    mq::Estilo e;
    const auto solo = mq::componer(carta(), {mq::Parrafo{"Hola", e}});
    const auto con_espacio = mq::componer(carta(), {mq::Espacio{30}, mq::Parrafo{"Hola", e}});
    EXPECT_EQ(solo, con_espacio);
    const auto vacio = mq::componer(carta(), {});
    ASSERT_EQ(vacio.size(), 1u);
    EXPECT_TRUE(vacio[0].empty());
}

TEST(Maqueta, FilaMasAltaQueUnaPaginaNoDetieneLaComposicion) {
    std::string enorme;
    for (int i = 0; i < 3000; ++i) enorme += "palabra ";
    mq::Tabla t = mq::tabla({100, 100}, {{"A", "B"}, {"x", ""}, {"y", "z"}});
    t.filas_encabezado = 1;
    t.filas[1][1].contenido = mq::Parrafo{enorme, {}};
    const auto paginas = mq::componer(carta(), {t});
    // The header and row "x" on the first page; the oversized row alone cannot be split, so it
    // is printed anyway and the table goes on with "y".
    ASSERT_LE(paginas.size(), 3u);
    EXPECT_NE(paginas.back().find("(y) Tj"), std::string::npos);
    EXPECT_EQ(contar(paginas.back(), "(A) Tj"), 1u);
}
