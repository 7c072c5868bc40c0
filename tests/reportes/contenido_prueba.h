#pragma once
// Test and benchmark helper: receipt content maps as the receipt store reads them back.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace prueba {

struct Movimiento {
    std::string fecha = "2024-03-04T10:15";
    std::string quien = "Ana";
    std::string tipo = "prestamo";
    std::int64_t caja = -150000;
};

// A content map of fortnight Q-2024-05 with the given movements and the totals they give.
inline nlohmann::json contenido(const std::vector<Movimiento>& movimientos = {}) {
    nlohmann::json c = {
        {"folio", "Q-2024-05"},
        {"inicio", "2024-03-01"},
        {"fin", "2024-03-15"},
        {"generado", "2024-03-16T08:05:42"},
        {"final", true},
        {"movimientos", nlohmann::json::array()},
        {"tomado", 0},
        {"regresado", 0},
        {"ajustes", 0},
        {"pendiente", 250000},
        {"codigo", "ABCD-EFGH-JK"},
    };
    std::int64_t tomado = 0, regresado = 0, ajustes = 0;
    for (std::size_t i = 0; i < movimientos.size(); ++i) {
        const auto& m = movimientos[i];
        c["movimientos"].push_back({{"fecha", m.fecha},
                                    {"quien", m.quien},
                                    {"tipo", m.tipo},
                                    {"caja", m.caja},
                                    {"prestamo", static_cast<int>(i) + 1}});
        if (m.tipo == "prestamo") tomado -= m.caja;
        if (m.tipo == "abono") regresado += m.caja;
        if (m.tipo == "ajuste") ajustes -= m.caja;
    }
    c["tomado"] = tomado;
    c["regresado"] = regresado;
    c["ajustes"] = ajustes;
    return c;
}

// `n` movements alternating loans and payments, numbered names, distinct times.
inline nlohmann::json contenido_con(int n) {
    std::vector<Movimiento> ms;
    for (int i = 0; i < n; ++i) {
        Movimiento m;
        char fecha[32];
        std::snprintf(fecha, sizeof fecha, "2024-03-%02dT%02d:%02d", 1 + (i / 600) % 15, (i / 60) % 10 + 9,
                      i % 60);
        m.fecha = fecha;
        m.quien = "Persona " + std::to_string(i + 1);
        m.tipo = i % 2 == 0 ? "prestamo" : "abono";
        m.caja = i % 2 == 0 ? -(100000 + i * 100) : 50000 + i;
        ms.push_back(m);
    }
    return contenido(ms);
}

}  // namespace prueba
