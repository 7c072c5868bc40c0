#pragma once
// The service's own steps on person rows, the movement chain and the balances, the records they
// pass, the layout of the balance memo and the stored-time conversions, for the service's files
// (and its tests). Nothing outside the service reads them. Each group is a nested class of the service, so it
// reaches the service's members through the service it is given.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datos/servicio.h"

namespace tarvelinco::servicio {

// Stored times: local ISO text to the second, no offset, the fraction cut off.
std::string _iso(tiempo::Momento d);
// Absent or empty text gives absent; anything but the form _iso writes raises ErrorValor.
std::optional<tiempo::Momento> _dt(const std::optional<std::string>& s);

// An INTEGER column's value, absent for any other class (an aggregate over no rows is NULL).
inline std::optional<std::int64_t> _entero_o_nulo(const db::Valor& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    return std::nullopt;
}

// A person row whose signature verifies.
struct Servicio::FilaPersona {
    std::int64_t id;
    db::Valor nombre;  // the envelope as stored
    std::string clave;
    std::int64_t activa;
    std::string hmac;
};

// One loan's balance record, as the grouped query over its movements gives it.
struct Servicio::Saldo {
    std::int64_t prestamo_id;
    std::optional<std::int64_t> persona_id;  // of the loan's "prestamo" movement
    std::int64_t monto;                      // lent, centavos
    std::int64_t saldo;                      // owed, centavos
    std::optional<std::string> creado;       // the loan movement's local time text
};

// Person rows: the keyed name hash that catches duplicates, the sealed name, the signature.
struct Servicio::FilasPersonas {
    static std::string clave(const Servicio& s, const std::string& nombre);
    // `nombre_blob` is the sealed name (a stored value keeps its column type).
    static std::string firma(const Servicio& s, std::int64_t pid, const std::string& clave,
                             const integridad::Parte& nombre_blob, std::int64_t activa);
    static std::int64_t insertar(Servicio& s, const std::string& nombre);
    // The rows whose signature verifies, by ascending id; the first bad row is audited once.
    static std::map<std::int64_t, FilaPersona> filas(Servicio& s);
    static std::string nombre(const Servicio& s, const FilaPersona& fila);
    static std::set<std::int64_t> activas(Servicio& s);
    static std::map<std::int64_t, std::string> nombres(Servicio& s);
    static void cambiar_activa(Servicio& s, std::int64_t pid, std::int64_t activa);
};

// The movement chain.
struct Servicio::Cadena {
    // The eight values a link covers, from a movement row (to be inserted or read back);
    // absent when a column holds a type the program never writes, which no link can cover.
    static std::optional<integridad::Partes> datos_mov(const db::Fila& f);
    // Appends one movement inside the caller's open transaction; returns its id.
    static std::int64_t agregar(Servicio& s, std::int64_t prestamo_id, const std::string& tipo,
                                std::int64_t monto, std::int64_t persona_id,
                                const std::optional<std::string>& motivo = std::nullopt);
    // The walk of the whole chain cut into at most `tramos` ranges of ids, of at least `minimo`
    // ids each, every range walked on a read-only connection and a thread of its own; absent
    // when it is not cut (one range, a store without a file, an open transaction, a read that
    // failed, or data that moved meanwhile).
    static std::optional<integridad::ResultadoCadena> en_tramos(Servicio& s, int tramos,
                                                                std::int64_t minimo = 1);
    // That walk, or else the one walk on the service's connection.
    static integridad::ResultadoCadena recorrer(Servicio& s, int tramos, std::int64_t minimo = 1);
    // verificar_cadena over that walk.
    static bool verificar(Servicio& s, int tramos, std::int64_t minimo = 1);
};

// Balances and blocks: nothing stored, all from the movements.
struct Servicio::Saldos {
    // A sum of stored amounts as a whole number of centavos. The program stores only integers,
    // so another class is an edit: a real sum is cut to its whole part (the chain check already
    // reads such a row as tampering), no rows give 0, a sum beyond 64 bits is RegistroAlterado.
    static std::int64_t suma(const db::Valor& v);
    // The balances as the grouped query over every movement gives them, run afresh.
    static std::map<std::int64_t, Saldo> completos(Servicio& s);
    // The same records, from the memo.
    static std::map<std::int64_t, Saldo> todos(Servicio& s);
    static std::optional<Saldo> de(Servicio& s, std::int64_t prestamo_id);  // one loan, same record
    static std::map<std::int64_t, std::int64_t> por_persona(Servicio& s);   // only totals above 0
    static std::int64_t prestamos_del_dia(Servicio& s, tiempo::Fecha d);
    static reglas::EstadoCaja estado_caja(Servicio& s);
    // RegistroAlterado, ConfigAlterada or RelojAlterado, the first that applies.
    static void revisar_bloqueos(Servicio& s);
    // The memo, rebuilt first when its key no longer holds.
    static const MemoSaldos& memo(Servicio& s);
    // Folds one movement in; false when a sum leaves 64 bits, or when the movement's loan has
    // none before it yet sits below the newest loan that has (the memo is then unusable).
    static bool sumar(MemoSaldos& m, std::int64_t prestamo_id, std::string_view tipo, std::int64_t monto,
                      std::int64_t persona_id, std::string_view creado);
};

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
