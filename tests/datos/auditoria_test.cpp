/*
 * Tests the audit log from the making of one line to the rotation of its files. linea() joins an
 * event and its fields, drops characters outside a fixed set and cuts the result; an Auditor keeps
 * such lines in memory and, given a path, also appends them with a time stamp. Trouble opening the
 * file fails construction, but later write or rotation trouble stays inside, and the line is still
 * kept in memory. The file tests work in a folder of their own.
 */
#include "datos/auditoria.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "prueba_carpeta.h"

namespace fs = std::filesystem;
using namespace tarvelinco;
using namespace tarvelinco::auditoria;

namespace {

// Reads raw bytes, so sizes and line ends compare exactly. A file that cannot be opened reads as
// empty.
std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The stream closes on return, so the bytes are in place before an
// Auditor opens the file.
void escribir(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << s;
}

// Characters of a sink's time stamp ("YYYY-MM-DD HH:MM:SS") and the space after it.
constexpr std::size_t PREFIJO = 20;

}  // namespace

TEST(LineaAuditoria, BuildsAndFiltersTheLine) {
    struct Caso {
        std::string evento;
        Campos campos;
        std::string esperada;
    };
    // Fields appear in the order given as name=value. Disallowed characters vanish without a
    // replacement, and as that includes line breaks, a value cannot split its line in two.
    const std::vector<Caso> casos = {
        {"inicio", {}, "inicio"},
        {"pin incorrecto", {{"tipo", std::string("pin_caja")}}, "pin incorrecto tipo=pin_caja"},
        {"pago",
         {{"prestamo", std::int64_t{12}}, {"monto", std::string("$1,500")}, {"ajuste", std::int64_t{-3}}},
         "pago prestamo=12 monto=$1,500 ajuste=-3"},
        {"x", {{"evento", std::string("a\nb\r\tc")}}, "x evento=abc"},
        {"ñandú",
         {{"nota", std::string("ÁÉÍÓÚÑ áéíóúñ ü¿¡·\u2212Жx\"'()/%+[]")}},
         "ñandú nota=ÁÉÍÓÚÑ áéíóúñ x"},
        {"y", {{"v", std::string("a\xff\xc3(b\x80")}}, "y v=ab"},  // bytes that are not UTF-8 vanish too
        // Decomposed accents lose their combining mark; only the precomposed letters are kept.
        {"z", {{"v", std::string("e\u0301")}}, "z v=e"},
    };
    for (const Caso& c : casos) EXPECT_EQ(linea(c.evento, c.campos), c.esperada) << c.evento;
}

TEST(LineaAuditoria, CutsToThreeHundredCharactersAfterFiltering) {
    // The limit covers the whole line: "e v=" takes 4 of the 300 characters and leaves 296 for the
    // value.
    const std::string largo = linea("e", {{"v", std::string(400, 'a')}});
    EXPECT_EQ(largo, "e v=" + std::string(296, 'a'));

    std::string mezcla;
    for (int i = 0; i < 200; ++i) mezcla += "é/";  // 400 characters, 200 of them disallowed
    std::string esperada = "e v=";
    for (int i = 0; i < 200; ++i) esperada += "é";
    // After filtering, 4 + 200 characters are within the limit. Cutting before filtering would
    // have kept only 148 of the é.
    EXPECT_EQ(linea("e", {{"v", mezcla}}), esperada);

    std::string acentos;
    for (int i = 0; i < 400; ++i) acentos += "ñ";
    const std::string cortada = linea("", {{"", acentos}});  // " =" then the letters
    // 298 letters of two bytes each plus " =" make 598 bytes for 300 characters.
    EXPECT_EQ(cortada.size(), 2 + 298 * 2u);                 // counted in characters, not bytes
}

TEST(Auditor, MemoryOnlySinkKeepsLinesApart) {
    Auditor memoria;
    Auditor otra;
    memoria("verificacion", {{"n", std::int64_t{1}}});
    otra("otra");
    EXPECT_EQ(memoria.lineas(), std::vector<std::string>{"verificacion n=1"});
    EXPECT_EQ(otra.lineas(), std::vector<std::string>{"otra"});
    // Each Auditor has its own channel name under a common prefix; rfind with position 0 tests
    // only the start of the text.
    EXPECT_NE(memoria.canal(), otra.canal());
    EXPECT_EQ(memoria.canal().rfind("tarvelinco.auditoria.", 0), 0u);
}

TEST(Auditor, FileSinkAppendsStampedLinesUntilClosed) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "auditoria.log";
    escribir(ruta, "previa\n");
    Auditor a(ruta);
    a("inicio");
    a("pago", {{"prestamo", std::int64_t{3}}});
    // Read while the Auditor is still open, so each call must already have pushed its line out to
    // the file. The earlier content must survive as well.
    const std::string contenido = leer(ruta);
    EXPECT_TRUE(std::regex_match(contenido,
                                 std::regex("previa\n"
                                            "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} inicio\n"
                                            "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} pago prestamo=3\n")))
        << contenido;
    a.cerrar();
    // After cerrar() a line still reaches memory but not the file, and closing twice does no harm.
    a("cierre");
    a.cerrar();
    EXPECT_EQ(leer(ruta), contenido);
    EXPECT_EQ(a.lineas().size(), 3u);
}

TEST(Auditor, UnopenableFileFailsConstruction) {
    prueba::Carpeta dir;
    // The folder "no" does not exist, and the Auditor does not create it.
    EXPECT_THROW(Auditor(dir / "no" / "auditoria.log"), fs::filesystem_error);
}

TEST(Auditor, WriteFailureNeverReachesTheCaller) {
    Auditor a(fs::path("/dev/full"));  // not a regular file: never rotated; every write fails
    a("uno");
    a("dos");
    EXPECT_EQ(a.lineas(), (std::vector<std::string>{"uno", "dos"}));
}

TEST(Auditor, RotatesAtTheExactByteBoundary) {
    // 20 characters of stamp and 20 of event make 40; the newline brings the written line to 41
    // bytes.
    const std::string evento(40 - PREFIJO, 'e');  // formatted line of 40 characters
    // With 41 bytes free the line would bring the file exactly to LIMITE_BYTES, and that already
    // rotates. With 42 free it ends one byte short and stays.
    for (const auto& [falta, rota] : std::vector<std::pair<std::uintmax_t, bool>>{{41, true}, {42, false}}) {
        prueba::Carpeta dir;
        const fs::path ruta = dir / "auditoria.log";
        escribir(ruta, std::string(LIMITE_BYTES - falta, 'x'));
        Auditor a(ruta);
        a(evento);
        if (rota) {
            // Rotation happens before the write, so the new file holds just this line and the old
            // one keeps its size.
            EXPECT_EQ(fs::file_size(ruta), 41u);
            EXPECT_EQ(fs::file_size(dir / "auditoria.log.1"), LIMITE_BYTES - falta);
        } else {
            EXPECT_EQ(fs::file_size(ruta), LIMITE_BYTES - 1);
            EXPECT_FALSE(fs::exists(dir / "auditoria.log.1"));
        }
    }
}

TEST(Auditor, RotationShiftsOlderFilesAndDropsTheOldest) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "auditoria.log";
    escribir(ruta, std::string(LIMITE_BYTES, 'x'));
    // Each old file contains its own number, so the checks below can tell where it moved: 3 goes
    // to .4, and the former 4 is gone.
    for (int i = 1; i <= 4; ++i) escribir(dir / ("auditoria.log." + std::to_string(i)), std::to_string(i));
    Auditor a(ruta);
    a("nuevo");
    EXPECT_EQ(leer(dir / "auditoria.log.4"), "3");
    EXPECT_EQ(leer(dir / "auditoria.log.3"), "2");
    EXPECT_EQ(leer(dir / "auditoria.log.2"), "1");
    EXPECT_EQ(fs::file_size(dir / "auditoria.log.1"), LIMITE_BYTES);
    EXPECT_EQ(leer(ruta).substr(PREFIJO), "nuevo\n");
    EXPECT_FALSE(fs::exists(dir / "auditoria.log.5"));
}

TEST(Auditor, FailedRotationIsTriedAgainWithTheNextLine) {
    prueba::Carpeta dir;
    const fs::path ruta = dir / "auditoria.log";
    escribir(ruta, std::string(LIMITE_BYTES, 'x'));
    escribir(dir / "auditoria.log.3", "3");
    // A directory with something in it blocks the last place, so the shift cannot be completed.
    fs::create_directories(dir / "auditoria.log.4" / "estorbo");  // cannot be removed
    Auditor a(ruta);
    a("perdida");
    // While rotation fails, the line is left out of the file and does not push it past the limit.
    // The missing .1 shows that the full file was not moved.
    EXPECT_EQ(fs::file_size(ruta), LIMITE_BYTES);
    EXPECT_FALSE(fs::exists(dir / "auditoria.log.1"));
    fs::remove_all(dir / "auditoria.log.4");
    // With the obstacle gone, the same Auditor rotates on its next call. The gaps at .1 and .2 do
    // not stop .3 from moving to .4.
    a("siguiente");
    EXPECT_EQ(fs::file_size(dir / "auditoria.log.1"), LIMITE_BYTES);
    EXPECT_EQ(leer(dir / "auditoria.log.4"), "3");
    EXPECT_EQ(leer(ruta).substr(PREFIJO), "siguiente\n");
    // Memory holds both lines, although "perdida" never reached the file.
    EXPECT_EQ(a.lineas(), (std::vector<std::string>{"perdida", "siguiente"}));
}
