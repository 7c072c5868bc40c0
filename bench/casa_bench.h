// A home as the program finds it on this user's PC, for the benchmarks that run the program.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "datos/auditoria.h"
#include "datos/db.h"
#include "plataforma/protector_local.h"
#include "reportes/ticket.h"
#include "seguridad/cifrado.h"
#include "ui/control/app.h"

#include "datos_bench.h"

namespace tarvelinco::banco {

// The home `c` made anew with `n` movements up to `hora`: the user key of the protector under
// .config, the data folder under "datos", the fortnights' receipts closed, and the day's backup
// recorded as made on `respaldo_hecho` when one is given.
inline void hacer_casa(const std::filesystem::path& c, std::int64_t n, tiempo::Momento hora_final,
                       const char* respaldo_hecho = nullptr) {
    namespace fs = std::filesystem;
    fs::remove_all(c);
    fs::create_directories(c / ".config");
    fs::create_directories(c / ".local/share");
    // The protector takes its key's place from the environment when it is built.
    setenv("HOME", c.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (c / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (c / ".local/share").c_str(), 1);

    const app::Rutas rutas = app::Rutas::en(c / "datos");
    fs::create_directories(rutas.datos);
    fs::permissions(rutas.datos, fs::perms::owner_all);
    auditoria::Auditor auditor;
    db::Conexion con = db::Conexion::abrir(rutas.db);
    {
        tiempo::Momento hora = tiempo::momento(2020, 1, 1, 0, 0, 0);
        Banco s(
            con, llaves(), [&hora] { return hora; }, auditor);
        configurar(s);
        if (n > 0) generar(s, hora, n, 50, std::chrono::seconds(20));
        hora = hora_final;
        ticket::Tickets(s, rutas.tickets).generar_pendientes();
        if (respaldo_hecho) s.poner_valor("ultimo_respaldo", respaldo_hecho);
    }
    con.cerrar();
    // The key the generator signed with, wrapped as the program's first start wraps it.
    const protector_local::ProtectorLocal protector;
    cifrado::guardar_maestra(rutas.llave, llaves().maestra(), protector);
}

// `s` quoted for a POSIX shell.
inline std::string entre_comillas(const std::string& s) {
    std::string r = "'";
    for (char ch : s) {
        if (ch == '\'')
            r += "'\\''";
        else
            r += ch;
    }
    return r + "'";
}

}  // namespace tarvelinco::banco
