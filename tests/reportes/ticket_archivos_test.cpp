// Receipt files, the register, the daily catch-up and the "Ticket" request.

#include <gtest/gtest.h>

#include <system_error>

#include "reportes/fixture_tickets.h"
#include "reportes/tickets_prueba.h"
#include "seguridad/cifrado.h"
#include "seguridad/integridad.h"

namespace tarvelinco::prueba {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds the buffer from the string's bytes and length, so a byte such as \xff in a sample text
// reaches the code under test unchanged.
Bytes bytes_de(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Gives a test three views of the same receipts, so that they can be compared: folios() goes
// through lista(), which drops rows that do not verify, fila() reads the row as it is stored, and
// en_carpeta() looks at the disk.
class Archivos : public FixtureTickets {
protected:
    std::vector<std::string> folios() {
        std::vector<std::string> v;
        for (const auto& f : t().lista()) v.push_back(f.folio);
        return v;
    }
    // The result of the query is dereferenced without a check, so the folio must already have a
    // row in the register.
    db::Fila fila(const std::string& folio) {
        return *con().uno("SELECT * FROM tickets WHERE folio = ?", {folio});
    }
    // A folder that does not exist gives an empty set, where directory_iterator would throw. A set
    // is used because the iterator promises no order.
    std::set<std::string> en_carpeta() {
        std::set<std::string> v;
        if (fs::exists(carpeta))
            for (const auto& e : fs::directory_iterator(carpeta)) v.insert(e.path().filename());
        return v;
    }
};

TEST_F(Archivos, ActualEscribeArchivoCifradoFilaFirmadaYEvento) {
    en(2025, 3, 5, 11, 0);
    const auto a = prestar("Carmela Núñez", 800);
    // A temporary file left by an earlier failed write is simply overwritten.
    fs::create_directories(carpeta);
    archivos::escribir_atomico(carpeta / "Q-2025-05.tmp", bytes_de("resto"), carpeta / "x.tmp");
    // The 6th is still inside the fortnight of 1 to 15 March, so the receipt asked for next is a
    // partial one and the loan of the 5th is its one movement.
    en(2025, 3, 6, 17, 45, 12);

    const json c = t().generar_actual();
    // The number in a folio counts half months from January: the first half of March is 2 × (3 −
    // 1) + 1 = 5.
    ASSERT_EQ(c["folio"], "Q-2025-05");
    EXPECT_EQ(c["final"], false);
    EXPECT_EQ(c["movimientos"].size(), 1u);
    EXPECT_EQ(c["movimientos"][0]["prestamo"], a);
    const std::string codigo = c["codigo"];
    // The document c already carries its own code, yet the code can be worked out again from it,
    // because codigo_verificacion leaves that key out of what it signs.
    EXPECT_EQ(codigo, ticket::codigo_verificacion(ServicioPrueba::ll(s()).hmac(), c));

    // Comparing the whole set also shows that neither the leftover Q-2025-05.tmp nor a new
    // temporary file remains.
    EXPECT_EQ(en_carpeta(), std::set<std::string>{"Q-2025-05.tlk"});
    // The file is the canonical text, code included, sealed under the receipts key and bound
    // to its folio.
    const Bytes claro =
        cifrado::descifrar(ServicioPrueba::ll(s()).tickets(), bytes("Q-2025-05"), bytes_de("Q-2025-05"));
    EXPECT_EQ(claro, ticket::canonico(c));
    EXPECT_EQ(t().leer("Q-2025-05"), c);

    const auto f = fila("Q-2025-05");
    EXPECT_EQ(f.texto("inicio"), "2025-03-01");
    EXPECT_EQ(f.texto("fin"), "2025-03-15");
    EXPECT_EQ(f.texto("codigo"), codigo);
    EXPECT_EQ(f.entero("final"), 0);
    EXPECT_EQ(f.texto("creado"), "2025-03-06T17:45:12");
    // The row's signature covers a fixed tag, the folio, the code and the final flag, in this
    // order. A change of order or of a value's type here would make rows already stored stop
    // verifying.
    EXPECT_EQ(f.texto("hmac"),
              integridad::firmar(ServicioPrueba::ll(s()).hmac(),
                                 {std::string("TICKET"), std::string("Q-2025-05"), codigo, std::int64_t{0}}));
    EXPECT_EQ(t().lista(),
              (std::vector<ticket::FilaTicket>{{"Q-2025-05", "2025-03-01", "2025-03-15", codigo, 0}}));
    EXPECT_EQ(eventos("ticket"), std::vector<std::string>{"ticket folio=Q-2025-05 final=0"});
    // A transaction left open would hold back the register row and get in the way of the next
    // write on this connection.
    EXPECT_FALSE(con().en_transaccion());
}

TEST_F(Archivos, DosParcialesSeguidosDejanElSegundo) {
    en(2025, 3, 6, 12, 0, 0);
    const json primero = t().generar_actual();
    const Bytes archivo_primero = bytes("Q-2025-05");
    // One second is enough to change the code: the movements are the same, but the content
    // includes the time of generation to the second.
    avanzar(std::chrono::seconds(1));
    const json segundo = t().generar_actual();

    EXPECT_NE(primero["codigo"], segundo["codigo"]);
    EXPECT_EQ(en_carpeta(), std::set<std::string>{"Q-2025-05.tlk"});
    EXPECT_NE(bytes("Q-2025-05"), archivo_primero);
    EXPECT_EQ(t().leer("Q-2025-05"), segundo);
    EXPECT_EQ(fila("Q-2025-05").texto("codigo"), segundo["codigo"]);
    EXPECT_EQ(fila("Q-2025-05").texto("creado"), "2025-03-06T12:00:01");
    // The second partial takes the place of the first row instead of adding another for the same
    // folio.
    EXPECT_EQ(t().lista().size(), 1u);
}

TEST_F(Archivos, PonerseAlDiaEnElMesDeInstalacion) {
    // Installed on Monday 3 March: nothing closes during the installation's fortnight.
    for (const unsigned dia : {3u, 10u, 15u}) {
        // Days 3, 10 and 15 try the start, the middle and the last evening of a fortnight that is
        // still open, so there is no final to issue.
        en(2025, 3, dia, 23, 0);
        EXPECT_EQ(t().generar_pendientes(), std::vector<std::string>{}) << dia;
    }
    // With nothing to issue, the catch-up does not create the receipts folder either.
    EXPECT_FALSE(fs::exists(carpeta));

    en(2025, 3, 4, 11, 0);
    prestar("Zulema Quintero", 400);
    en(2025, 3, 20, 11, 0);
    prestar("Zulema Quintero", 300);

    // First caught up on the 2nd of April: both fortnights of March, in order, and not the
    // fortnight in course.
    en(2025, 4, 2, 9, 30);
    EXPECT_EQ(t().generar_pendientes(), (std::vector<std::string>{"Q-2025-05", "Q-2025-06"}));
    EXPECT_EQ(eventos("ticket"),
              (std::vector<std::string>{"ticket folio=Q-2025-05 final=1", "ticket folio=Q-2025-06 final=1"}));
    const json q05 = t().leer("Q-2025-05"), q06 = t().leer("Q-2025-06");
    EXPECT_EQ(q05["final"], true);
    // Amounts are kept in centavos, so the loan of 400 pesos shows as 40000.
    EXPECT_EQ(q05["tomado"], 40000);
    EXPECT_EQ(q06["tomado"], 30000);
    // What is owed runs on across fortnights, unlike the sums of loans: 40000 from the first half
    // of March plus 30000 from the second gives 70000.
    EXPECT_EQ(q06["pendiente"], 70000);
    EXPECT_EQ(fila("Q-2025-06").entero("final"), 1);
    // Q-2025-07 runs from 1 to 15 April and is still open on the 2nd, so the catch-up stops before
    // it.
    EXPECT_FALSE(fs::exists(archivo("Q-2025-07")));

    // The same day again, and later that fortnight: nothing more.
    EXPECT_EQ(t().generar_pendientes(), std::vector<std::string>{});
    en(2025, 4, 15, 18, 0);
    EXPECT_EQ(t().generar_pendientes(), std::vector<std::string>{});
    // Midnight at the start of the 16th is the first moment at which the fortnight counts as
    // closed; at 18:00 on the 15th it was still open.
    en(2025, 4, 16, 0, 0);
    EXPECT_EQ(t().generar_pendientes(), std::vector<std::string>{"Q-2025-07"});
}

TEST_F(Archivos, PonerseAlDiaNoRellenaHuecosAnteriores) {
    en(2025, 3, 1, 12, 0);
    t().generar(periodo(2025, 1, 1), true);  // Q-2025-01
    t().generar(periodo(2025, 2, 1), true);  // Q-2025-03
    en(2025, 3, 20, 12, 0);
    // The catch-up goes on from the latest final, Q-2025-03, up to the last closed fortnight,
    // Q-2025-05. The gap at Q-2025-02 lies before that point and stays, as the list below shows.
    EXPECT_EQ(t().generar_pendientes(), (std::vector<std::string>{"Q-2025-04", "Q-2025-05"}));
    EXPECT_EQ(folios(), (std::vector<std::string>{"Q-2025-05", "Q-2025-04", "Q-2025-03", "Q-2025-01"}));
}

TEST_F(Archivos, ElFinalReemplazaAlParcialDeLaQuincena) {
    en(2025, 3, 5, 11, 0);
    prestar("Bartolo Ybarra", 250);
    const json parcial = t().generar_actual();

    en(2025, 3, 16, 8, 0);
    // The fortnight already has a row and a file, but they are partial, and a partial does not
    // count as done for the catch-up.
    EXPECT_EQ(t().generar_pendientes(), std::vector<std::string>{"Q-2025-05"});
    const json final = t().leer("Q-2025-05");
    EXPECT_EQ(final["final"], true);
    // The code has to change although the movements do not, because the final flag and the time of
    // generation are part of the signed content.
    EXPECT_NE(final["codigo"], parcial["codigo"]);
    EXPECT_EQ(final["movimientos"], parcial["movimientos"]);
    const auto f = fila("Q-2025-05");
    EXPECT_EQ(f.entero("final"), 1);
    EXPECT_EQ(f.texto("codigo"), final["codigo"]);
    EXPECT_EQ(f.texto("creado"), "2025-03-16T08:00:00");
    EXPECT_EQ(t().lista().size(), 1u);
}

TEST_F(Archivos, ConElRelojAtrasadoElTicketDevuelveElFinalSinTocarlo) {
    en(2025, 3, 5, 11, 0);
    prestar("Bartolo Ybarra", 250);
    en(2025, 3, 17, 9, 0);
    t().generar_pendientes();
    const json final = t().leer("Q-2025-05");
    const Bytes archivo_final = bytes("Q-2025-05");
    // The number of log lines is kept so that the test can tell a receipt handed back from one
    // issued again, which would add a line.
    const auto lineas_antes = lineas().size();

    // The clock is put back into the closed fortnight.
    en(2025, 3, 10, 12, 0);
    // The 10th falls in Q-2025-05, whose final is already stored and still agrees with the
    // movements, so that final comes back instead of a new partial. A partial written here would
    // undo a closed receipt just because the clock was wrong.
    const json devuelto = t().generar_actual();
    EXPECT_EQ(devuelto, final);
    EXPECT_EQ(bytes("Q-2025-05"), archivo_final);
    EXPECT_EQ(fila("Q-2025-05").entero("final"), 1);
    EXPECT_EQ(fila("Q-2025-05").texto("codigo"), final["codigo"]);
    EXPECT_EQ(lineas().size(), lineas_antes);
    EXPECT_TRUE(t().verificar("Q-2025-05", final["codigo"]));

    // Back in the present, the catch-up still counts the fortnight as done.
    en(2025, 3, 18, 9, 0);
    // The final flag survived the wrong clock, so Q-2025-05 is not issued a second time.
    EXPECT_EQ(t().generar_pendientes(), std::vector<std::string>{});
}

TEST_F(Archivos, FilasDelRegistroQueNoVerificanCuentanComoAusentes) {
    en(2025, 3, 5, 11, 0);
    prestar("Bartolo Ybarra", 250);
    en(2025, 3, 17, 9, 0);
    ASSERT_EQ(t().generar_pendientes(), std::vector<std::string>{"Q-2025-05"});
    struct Caso {
        const char* nombre;
        std::string sql;
    };
    // There are three kinds of damage: a forged row, a changed value, and a value cast to BLOB.
    // The cast keeps the bytes but changes the SQLite storage class, so a row that looks the same
    // when printed must still be treated as altered.
    const std::vector<Caso> casos = {
        // A final far in the future would stop every catch-up until then.
        {"final falsificado",
         "INSERT INTO tickets VALUES ('Q-2099-24', '2099-12-16', '2099-12-31', 'ABCDEFGHJKLM', 1, "
         "'2099-12-31T00:00:00', '" +
             std::string(64, 'a') + "')"},
        // The dates are not signed; an unreadable one used to fail every catch-up.
        {"fecha ilegible", "UPDATE tickets SET fin = 'ayer' WHERE folio = 'Q-2025-05'"},
        {"fecha de otra quincena", "UPDATE tickets SET fin = '2099-12-31' WHERE folio = 'Q-2025-05'"},
        {"bandera cambiada", "UPDATE tickets SET final = 0 WHERE folio = 'Q-2025-05'"},
        {"folio en otra clase", "UPDATE tickets SET folio = CAST(folio AS BLOB)"},
        {"código en otra clase", "UPDATE tickets SET codigo = CAST(codigo AS BLOB)"},
        {"bandera en otra clase", "UPDATE tickets SET final = CAST(final AS BLOB)"},
        {"firma en otra clase", "UPDATE tickets SET hmac = CAST(hmac AS BLOB)"},
    };
    // The file is kept as bytes because a case that issues Q-2025-05 again overwrites it with a
    // receipt that has another code.
    const auto guardado = bytes("Q-2025-05");
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        nuevo_servicio();
        // The sound row is read before the case's SQL damages it, so that it can be put back at
        // the end of the loop.
        const auto sano = con().uno("SELECT * FROM tickets WHERE folio = 'Q-2025-05'");
        con().ejecutar(caso.sql);
        // Counted after the damage but before the service reads the rows, so the increase checked
        // below belongs to this case alone.
        const auto antes = eventos("tickets alterados").size();
        en(2025, 4, 2, 9, 0);
        // Only the sound rows count: the catch-up starts over from the installation, and
        // the list and "Ticket" ignore the bad row.
        const bool quedo_sana = caso.sql.rfind("INSERT", 0) == 0;
        // The forged INSERT leaves the true Q-2025-05 in place, so just Q-2025-06 is due. The
        // UPDATE cases spoil Q-2025-05 itself, which then counts as absent and is issued again
        // before Q-2025-06.
        EXPECT_EQ(t().generar_pendientes(), quedo_sana
                                                ? std::vector<std::string>{"Q-2025-06"}
                                                : (std::vector<std::string>{"Q-2025-05", "Q-2025-06"}));
        // The outcome is the same for every case: Q-2099-24 is not listed, and an altered
        // Q-2025-05 has been replaced by a sound row.
        EXPECT_EQ(folios(), (std::vector<std::string>{"Q-2025-06", "Q-2025-05"}));
        // On 2 April this issues a partial for Q-2025-07. It has to come after the check of the
        // list, which would otherwise show a third folio, and it is why that file is removed
        // below.
        EXPECT_TRUE(t().generar_actual()["final"] == false);
        const auto lineas_alteradas = eventos("tickets alterados");
        ASSERT_EQ(lineas_alteradas.size(), antes + 1);  // once, however often the rows are read
        if (quedo_sana) {
            EXPECT_EQ(lineas_alteradas.back(), "tickets alterados folio=Q-2099-24");
        }
        // Back to the one sound final receipt for the next case.
        con().ejecutar("DELETE FROM tickets");
        // The values go back as they were read, signature included, so the row verifies again.
        // They follow the column order of the table, because the statement names no columns.
        con().ejecutar("INSERT INTO tickets VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {(*sano)["folio"], (*sano)["inicio"], (*sano)["fin"], (*sano)["codigo"],
                        (*sano)["final"], (*sano)["creado"], (*sano)["hmac"]});
        // The file must match the restored row again, since a reissue has given it a new code.
        archivos::escribir_atomico(archivo("Q-2025-05"), guardado);
        fs::remove(archivo("Q-2025-06"));
        fs::remove(archivo("Q-2025-07"));
        en(2025, 3, 17, 9, 0);
    }
}

TEST_F(Archivos, UnFinalAdelantadoCedeAlParcialCuandoSuQuincenaCambia) {
    en(2025, 3, 5, 11, 0);
    // The loan is kept because a payment on it is what later makes the early final out of date.
    const auto p = prestar("Bartolo Ybarra", 250);
    en(2025, 3, 17, 9, 0);  // the clock set ahead: the final is issued too early
    ASSERT_EQ(t().generar_pendientes(), std::vector<std::string>{"Q-2025-05"});
    const json adelantado = t().leer("Q-2025-05");

    // Back at the true date, a payment changes the fortnight the final shows.
    en(2025, 3, 10, 12, 0);
    EXPECT_EQ(t().generar_actual(), adelantado);  // unchanged yet: returned as it is
    abonar(p, 100);
    // The stored final no longer agrees with the movements, so it is not handed back this time: a
    // partial with the loan and the payment replaces it.
    const json parcial = t().generar_actual();
    EXPECT_EQ(parcial["final"], false);
    EXPECT_EQ(parcial["movimientos"].size(), 2u);
    // With the flag back at 0 the fortnight is open again for the catch-up, which issues its final
    // once the 15th has passed.
    EXPECT_EQ(fila("Q-2025-05").entero("final"), 0);
    EXPECT_EQ(t().leer("Q-2025-05"), parcial);
    // Paper printed from the early final stops verifying, because the fortnight it describes has
    // since changed.
    EXPECT_FALSE(t().verificar("Q-2025-05", adelantado["codigo"]));

    // When the fortnight ends, the catch-up issues its final again, with the payment.
    en(2025, 3, 16, 8, 0);
    EXPECT_EQ(t().generar_pendientes(), std::vector<std::string>{"Q-2025-05"});
    const json final = t().leer("Q-2025-05");
    EXPECT_EQ(final["final"], true);
    EXPECT_EQ(final["movimientos"], parcial["movimientos"]);
    EXPECT_TRUE(t().verificar("Q-2025-05", final["codigo"]));
}

TEST_F(Archivos, ConLaCadenaRotaNadaSeEmite) {
    en(2025, 3, 5, 11, 0);
    prestar("Bartolo Ybarra", 250);
    // Changes a stored movement behind the service's back, which breaks the chain that is checked
    // before a receipt is issued.
    alterar_movimiento(1, 2500000);

    EXPECT_TRUE(rechaza([&] { t().generar_actual(); }, "registro_alterado", "Registro alterado"));
    en(2025, 4, 2, 11, 0);
    EXPECT_TRUE(rechaza([&] { t().generar_pendientes(); }, "registro_alterado", "Registro alterado"));
    try {
        // Calls the generator directly, below the two requests tried above, to show that the
        // refusal also holds here and comes as its own exception type.
        t().generar(periodo(2025, 3, 1), true);
        ADD_FAILURE() << "not refused";
    } catch (const servicio::RegistroAlterado&) {
    }
    // The refusal has to come before the first write: no file, no row and no event may be left
    // behind by the three attempts.
    EXPECT_TRUE(en_carpeta().empty());
    EXPECT_TRUE(t().lista().empty());
    EXPECT_TRUE(eventos("ticket").empty());
    // Three attempts were refused, but the broken chain is logged once.
    EXPECT_EQ(eventos("cadena rota").size(), 1u);
    EXPECT_FALSE(s().cadena_ok());
}

TEST_F(Archivos, LeerRechazaLoQueNoEsSuRecibo) {
    en(2025, 3, 5, 11, 0);
    t().generar_actual();
    // The copy is an intact receipt under the wrong name. Its folio was bound in when it was
    // sealed, so reading it as Q-2025-06 must fail.
    fs::copy_file(archivo("Q-2025-05"), archivo("Q-2025-06"));

    // Turns the refusal into its reason, so that each step can be told apart. Just ErrorCifrado is
    // caught; another type of exception escapes and fails the test.
    const auto motivo_cifrado = [&](const std::string& folio) -> std::string {
        try {
            t().leer(folio);
        } catch (const cifrado::ErrorCifrado& e) {
            return e.what();
        }
        return "sin error";
    };
    const auto escribir = [&](const std::string& folio, const Bytes& b) {
        archivos::escribir_atomico(archivo(folio), b);
    };

    // Bound to its folio, and to this installation's key.
    EXPECT_EQ(motivo_cifrado("Q-2025-06"), "llave o datos");
    const auto otras = cifrado::Llaves::desde(Bytes(32, 9));
    // The folio is the right one here, so the foreign key is the one thing that can make the
    // decryption fail.
    escribir("Q-2025-07",
             cifrado::cifrar(otras.tickets(), ticket::canonico(json::object()), bytes_de("Q-2025-07")));
    EXPECT_EQ(motivo_cifrado("Q-2025-07"), "llave o datos");
    // The opening mark is right but ten bytes are too few for a sealed text, so this is refused
    // for its format before a key is tried.
    escribir("Q-2025-08", bytes_de("TLK1 corto"));
    EXPECT_EQ(motivo_cifrado("Q-2025-08"), "formato");

    // MAX_TLK bytes still reach the decryption; one more byte does not.
    Bytes grande(ticket::MAX_TLK, 0x41);
    // The mark is put in so that the oversized filler passes the format check and the result
    // depends on its size alone.
    std::copy_n("TLK1", 4, grande.begin());
    escribir("Q-2025-09", grande);
    EXPECT_EQ(motivo_cifrado("Q-2025-09"), "llave o datos");
    grande.push_back(0x41);
    escribir("Q-2025-10", grande);
    EXPECT_EQ(motivo_cifrado("Q-2025-10"), "tamano");

    // A sound envelope around text that is not a JSON object is a value error.
    for (const std::string& claro :
         {std::string("no es json"), std::string("\"\xff\""), std::string("[1,2]")}) {
        // The samples fail at different points: plain words do not parse, the byte \xff is not
        // valid UTF-8, and [1,2] parses but is an array. They are sealed with the right key and
        // folio, so decryption itself succeeds.
        escribir("Q-2025-11",
                 cifrado::cifrar(ServicioPrueba::ll(s()).tickets(), bytes_de(claro), bytes_de("Q-2025-11")));
        EXPECT_THROW(t().leer("Q-2025-11"), ErrorValor) << claro;
    }

    try {
        t().leer("Q-2025-12");
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::system_error& e) {
        // A missing file keeps the system's own error code, which lets a caller tell it from a
        // damaged receipt.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(Archivos, RutaSoloParaFoliosExactos) {
    EXPECT_EQ(ticket::TicketsPrueba::ruta(t(), "Q-2025-05"), carpeta / "Q-2025-05.tlk");
    // The folio becomes a file name, so it has to match exactly and is not trimmed or corrected.
    // The samples vary the case, the blanks, the number of digits and the ending, and one tries to
    // climb out of the folder.
    for (const std::string malo : {"q-2025-05", " Q-2025-05", "Q-2025-05 ", "Q-2025-005", "Q-2025-5",
                                   "Q-25-05", "Q-2025-05x", "../Q-2025-05", ""}) {
        try {
            ticket::TicketsPrueba::ruta(t(), malo);
            ADD_FAILURE() << malo;
        } catch (const ErrorValor& e) {
            EXPECT_STREQ(e.what(), "folio") << malo;
        }
    }
}

TEST_F(Archivos, ListaDelMasNuevoAlMasViejo) {
    EXPECT_TRUE(t().lista().empty());
    en(2025, 3, 1, 12, 0);
    // The fortnights are issued out of order on purpose, so the order of the list cannot come from
    // the order of insertion.
    for (const auto& p :
         {periodo(2024, 12, 20), periodo(2025, 1, 3), periodo(2024, 2, 1), periodo(2025, 2, 20)})
        t().generar(p, true);
    t().generar(periodo(2025, 3, 1), false);
    const auto filas = t().lista();
    // The year counts before the number, so Q-2025-01 stands above Q-2024-24. The 20th of December
    // gives 2 × (12 − 1) + 2 = 24.
    EXPECT_EQ(folios(),
              (std::vector<std::string>{"Q-2025-05", "Q-2025-04", "Q-2025-01", "Q-2024-24", "Q-2024-03"}));
    EXPECT_EQ(filas[0].final, 0);
    EXPECT_EQ(filas[1].final, 1);
    // The row holds the limits of the whole fortnight, not the day, 20 December, from which the
    // period was made.
    EXPECT_EQ(filas[3].inicio, "2024-12-16");
    EXPECT_EQ(filas[3].fin, "2024-12-31");
}

}  // namespace
}  // namespace tarvelinco::prueba
