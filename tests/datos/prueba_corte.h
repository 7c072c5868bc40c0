#pragma once
// The restore's swap cut at each of its steps, as a kill leaves it, and the data such a cut
// must leave: the old installation whole or the backup's whole.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "datos/auditoria.h"
#include "datos/restauracion.h"
#include "datos/servicio.h"
#include "fixture_servicio.h"
#include "plataforma/archivos.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::prueba {

struct Corte {
    std::string paso;
    bool nuevo;   // cut at or after the mark: the backup's data must win
    bool ultimo;  // cut after the last step: nothing is left to settle
};

// Runs the swap once to learn its steps; then for each step `volver` puts the old data back, a
// child process runs the swap and ends at that step with nothing undone (no destructor runs),
// and `despues` looks at what it left.
inline void cortar_en_cada_paso(respaldo::Contenido& contenido, const constantes::Rutas& rutas,
                                const Bytes& llave_nueva, const std::function<void()>& volver,
                                const std::function<void(const Corte&)>& despues) {
    std::vector<std::string> pasos;
    restauracion::reemplazar_datos(contenido, rutas, llave_nueva,
                                   [&](std::string_view p) { pasos.emplace_back(p); });
    const auto marca = std::find(pasos.begin(), pasos.end(), "marca");
    ASSERT_NE(marca, pasos.end());
    for (auto paso = pasos.begin(); paso != pasos.end(); ++paso) {
        SCOPED_TRACE(*paso);
        volver();
        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            try {
                restauracion::reemplazar_datos(contenido, rutas, llave_nueva, [&](std::string_view p) {
                    if (p == *paso) ::_exit(0);  // killed here
                });
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(3);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
        ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
        despues({*paso, paso >= marca, paso + 1 == pasos.end()});
    }
}

// After a cut and the recovery of the next start, the data folder holds one installation whole:
// the backup's ("Cliente A", its master key, its receipts Q-2001-05 "recibo A" and Q-2001-07)
// when `nuevo`, else the old one ("Cliente B", receipt Q-2001-05 "recibo B"); the receipt
// Q-2001-06 "recibo B2", not in the backup, is kept either way, and no staging folder is left.
inline void comprobar_entero(const constantes::Rutas& rutas, const cifrado::Protector& protector,
                             const Bytes& maestra_respaldo, bool nuevo) {
    const Bytes maestra = cifrado::cargar_maestra(rutas.llave, protector);
    EXPECT_EQ(maestra == maestra_respaldo, nuevo);
    auto con = db::Conexion::abrir(rutas.db);
    auditoria::Auditor auditor;
    servicio::Servicio s(
        con, cifrado::Llaves::desde(maestra), [] { return instalado(); }, auditor);
    const auto clientes = s.clientes();
    ASSERT_EQ(clientes.size(), 1u);
    EXPECT_EQ(clientes[0].nombre, nuevo ? "Cliente A" : "Cliente B");
    EXPECT_NO_THROW(s.config());
    EXPECT_FALSE(s.config_alterada()) << "the settings signed with this key";
    con.cerrar();
    const auto texto = [](const std::filesystem::path& p) {
        const Bytes b = archivos::leer(p);
        return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(texto(rutas.tickets / "Q-2001-05.tlk"), nuevo ? "recibo A" : "recibo B");
    EXPECT_EQ(texto(rutas.tickets / "Q-2001-06.tlk"), "recibo B2");
    EXPECT_EQ(std::filesystem::exists(rutas.tickets / "Q-2001-07.tlk"), nuevo);
    for (const char* resto : {"restaurando.anterior", "restaurando.nuevo", "restaurando.listo"})
        EXPECT_FALSE(std::filesystem::exists(rutas.datos / resto)) << resto;
}

}  // namespace tarvelinco::prueba
