#pragma once
// The layout of the service's balance memo, for the service's own files (and the tests that
// check its key). Nothing outside the service reads it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datos/servicio.h"

namespace tarvelinco::servicio {

// Exactly what the movements give. It is keyed on what this connection and the others have
// written: any commit of another connection moves `version`, any row this connection writes
// moves `cambios`, a rollback takes `ultimo` back.
struct Servicio::MemoSaldos {
    std::int64_t version = 0;  // PRAGMA data_version when it was keyed
    std::int64_t cambios = 0;  // rows this connection had written
    std::int64_t ultimo = 0;   // newest movement id, 0 with none
    // A Saldo, packed: every loan ever made stays here while the program runs, so its time
    // text sits in `textos` beside the others rather than in a string of its own.
    struct Fila {
        std::int64_t prestamo_id;
        std::int64_t persona_id;  // with con_persona
        std::int64_t monto;
        std::int64_t saldo;
        std::size_t creado_desde;    // with con_creado: textos[creado_desde, + creado_largo)
        std::uint32_t creado_largo;  // SQLite's texts stay below 2^32 bytes
        bool con_persona;
        bool con_creado;
    };
    std::vector<Fila> filas;  // in loan id order, one for each loan with movements
    std::string textos;
    std::map<std::int64_t, std::int64_t> por_persona;  // only totals above 0
    std::set<std::int64_t> pendientes;                 // loans owing more than 0

    const Fila* buscar(std::int64_t prestamo_id) const;  // nullptr without movements
    Saldo saldo(const Fila& f) const;
    void agregar(const Saldo& s);  // a loan above every one held
};

}  // namespace tarvelinco::servicio
