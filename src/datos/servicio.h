#pragma once
// The application service: the only gate to the stored data. Every change is validated against
// the rules, signed, and stored inside one transaction of the one connection.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errores.h"
#include "core/programador.h"
#include "core/reglas.h"
#include "core/tiempo.h"
#include "datos/auditoria.h"
#include "datos/db.h"
#include "datos/modelos.h"
#include "probable.h"
#include "seguridad/acceso.h"
#include "seguridad/cifrado.h"
#include "seguridad/integridad.h"

namespace tarvelinco::ticket {
class Tickets;
}
namespace tarvelinco::respaldo {
struct Paquete;
}

namespace tarvelinco::servicio {

// ---- Business errors of the service (catch them by type; each is also a ReglaRota)

struct PinIncorrecto : reglas::ReglaRota {
    PinIncorrecto();
};
struct RegistroAlterado : reglas::ReglaRota {
    RegistroAlterado();
};
struct ConfigAlterada : reglas::ReglaRota {
    ConfigAlterada();
};
struct RelojAlterado : reglas::ReglaRota {
    RelojAlterado();
};

// ---- Fixed labels and associated-data texts. Every stored signature and envelope is made with
// them: they never change once data exists, and no two record kinds or columns share one.

inline constexpr std::string_view ETIQUETA_ESTADO = "ESTADO";                // state values
inline constexpr std::string_view ETIQUETA_AJUSTES = "AJUSTES";              // settings copies
inline constexpr std::string_view ETIQUETA_CLAVE_PERSONA = "PERSONA-CLAVE";  // person keys
inline constexpr std::string_view ETIQUETA_PERSONA = "PERSONA";              // person rows
inline constexpr std::string_view AAD_NOMBRE_PERSONA = "personas.nombre";    // personas.nombre
inline constexpr std::string_view AAD_LLAVE_RESPALDO = "respaldo";           // stored backup key
inline constexpr std::string_view ETIQUETA_TICKET = "TICKET";                // receipt register rows

// ---- Arguments given by name

// The seven values of the first-run wizard. Its secrets are wiped when it dies.
struct ConfiguracionInicial {
    std::set<std::int64_t> dias;  // open weekdays, 0 = Monday
    std::int64_t limite;          // loans per day
    std::vector<std::string> personas;
    std::int64_t tope_pesos;  // cap per person, whole pesos
    std::string pin_acceso;
    std::string pin_caja;
    std::string recuperacion;
    ~ConfiguracionInicial();
};

// The settings that cambiar_config changes; an absent one stays as stored.
struct CambiosConfig {
    std::optional<std::set<std::int64_t>> dias = std::nullopt;
    std::optional<std::int64_t> limite = std::nullopt;
    std::optional<std::int64_t> tope_pesos = std::nullopt;
    std::optional<bool> ocultar_detalles = std::nullopt;
};

// The PINs that cambiar_pines replaces; an absent one stays as stored. Wiped when it dies.
struct CambiosPines {
    std::optional<std::string> nuevo_acceso = std::nullopt;
    std::optional<std::string> nuevo_caja = std::nullopt;
    ~CambiosPines();
};

// The storage class the program writes into a signed column: INTEGER for ids, amounts and
// flags, TEXT for kinds, times, keys and signatures, BLOB for envelopes.
using Clase = db::Clase;
// A stored value as a signed part, only when it has the class the program writes into that
// column. Anything else is absent: the same bytes under another class never pass a signature.
std::optional<integridad::Parte> parte_guardada(const db::Valor& v, Clase clase);

// ---- Associated-data texts of the movement and client columns (fixed for the life of the data)

inline constexpr std::string_view AAD_MOTIVO = "movimientos.motivo";  // correction reasons
inline constexpr std::string_view AAD_NOMBRE_CLIENTE = "clientes.nombre";
inline constexpr std::string_view AAD_FALTA_CLIENTE = "clientes.falta";

class Servicio {
    // The receipt store seals and signs with the service's keys and runs its register
    // statements on its connection, inside its transactions; the service checks the register
    // rows with every other signed kind.
    friend class ticket::Tickets;
    TARVELINCO_PROBABLE(Servicio);

public:
    // Holds the connection and the audit sink by reference (their owner keeps them alive) and
    // a copy of the key set. Runs no statement and reads no clock.
    Servicio(db::Conexion& con, const cifrado::Llaves& llaves, tiempo::Reloj ahora,
             auditoria::Auditor& auditar);
    ~Servicio();
    Servicio(const Servicio&) = delete;  // one service per connection: its flags are the run's
    Servicio& operator=(const Servicio&) = delete;

    // ======== Frame

    auditoria::Auditor& auditar;

    // The injected clock with the fraction of a second dropped.
    tiempo::Momento ahora() const;

    // What the banners show: the last check of the movement chain, and whether a settings copy
    // was found altered (until the settings are confirmed or changed). A new service starts
    // with the chain good and nothing flagged.
    bool cadena_ok() const { return _cadena_ok; }
    bool config_alterada() const { return _config_alterada; }

    // Closes the connection, before a restore replaces the database; nothing uses the service
    // afterwards.
    void cerrar();

    // Where the stored data stands for this connection: another connection's commit moves
    // `version`, a row this connection writes moves `cambios`, all but the latest-hour mark
    // that every tick writes and nothing on screen shows. Equal marks: nothing shown changed.
    struct Huella {
        std::int64_t version = 0;
        std::int64_t cambios = 0;
        bool operator==(const Huella&) const = default;
    };
    Huella huella_datos();

    // ======== Tampering and backups

    // Checks every signed kind of record that can be checked, each through its own reader, which
    // audits and flags what it finds as it always does: both settings copies, every state value,
    // every person row, every receipt register row, and the movement chain unless it was
    // checked earlier in this run (the start-up checks walk it). True when nothing altered has
    // been found in this run. Raises as the settings reader does when no settings copy holds.
    bool sin_alteraciones();
    // What a backup of this store takes, for respaldo::escribir on another thread: where the
    // database file and the receipt files of `tickets` are, the master key, the backup salt and
    // key, and whether older backups may be pruned (sin_alteraciones, run first). Nothing of the
    // data is read here. Raises as llave_respaldo does; std::logic_error for an in-memory store.
    respaldo::Paquete preparar_respaldo(const std::filesystem::path& tickets);

    // ======== Signed state values

    // The stored value, or `defecto` when the key is missing or its row is altered.
    nlohmann::ordered_json valor(const std::string& clave, const nlohmann::ordered_json& defecto = nullptr);
    void poner_valor(const std::string& clave, const nlohmann::ordered_json& valor);

    // ======== Settings, first setup and installation values

    // Whether `ajustes` holds any row (signatures not checked).
    bool configurado();
    // Whether no table holds a row: only then may the first-run setup store anything.
    bool instalacion_vacia();
    reglas::Config config();
    bool ocultar_detalles();
    void configuracion_inicial(const ConfiguracionInicial& valores);
    tiempo::Fecha instalado_en();
    // The backup salt (16 bytes) and the opened backup key (32 bytes).
    std::pair<Bytes, Bytes> llave_respaldo();

    // ======== PIN checks and the shared lock-out

    void verificar_pin_acceso(const std::string& pin);
    void verificar_pin_caja(const std::string& pin);
    // Seconds left of the running lock-out, 0 when none runs.
    std::int64_t segundos_bloqueo();

    // ======== Settings confirmation, PIN recovery and changes (cash PIN or recovery password)

    void confirmar_config(const std::string& pin_caja);
    void recuperar_pines(const std::string& recuperacion, const std::string& nuevo_acceso,
                         const std::string& nuevo_caja);
    void cambiar_config(const std::string& pin_caja, const CambiosConfig& cambios = {});
    void cambiar_pines(const std::string& pin_caja, const CambiosPines& cambios = {});

    // ======== Clock-change lock

    bool reloj_alterado();
    void marcar_reloj_alterado(const std::string& motivo);  // "retroceso" or "salto"
    void desbloquear_reloj(const std::string& pin_caja);
    void revisar_reloj_arranque();
    void registrar_hora();

    // ======== Movement chain, balances, loans, payments, clients and people operations
    // Walks every movement against the signed chain head; sets cadena_ok and returns it.
    bool verificar_cadena();
    // The cash box as a loan decision sees it now.
    reglas::EstadoCaja estado_caja();

    // Loans, payments (last argument the cash PIN), corrections and postponement. Money in
    // whole pesos; the results of abonar and ajustar are the new balance in centavos.
    std::int64_t prestar(std::int64_t persona_id, std::int64_t pesos, std::int64_t avisos_por_dia);
    std::int64_t abonar(std::int64_t prestamo_id, std::int64_t pesos, const std::string& pin_caja);
    std::int64_t ajustar(std::int64_t prestamo_id, std::int64_t pesos, const std::string& motivo,
                         const std::string& pin_caja);
    tiempo::Momento posponer(std::int64_t prestamo_id);  // the new next reminder

    // Loans that have movements, newest first; by default only those that still owe.
    std::vector<modelos::Prestamo> prestamos(bool solo_pendientes = true);
    std::optional<modelos::Prestamo> prestamo(std::int64_t prestamo_id);  // paid ones too
    // Movements of the local days inicio … fin, both included, in chain order.
    std::vector<modelos::Movimiento> movimientos_entre(tiempo::Fecha inicio, tiempo::Fecha fin);
    // What all loans owed at the end of local day `fin`, centavos.
    std::int64_t saldo_pendiente_al(tiempo::Fecha fin);

    // Clients: by stage, most recently saved first within a stage.
    std::vector<modelos::Cliente> clientes();
    std::optional<modelos::Cliente> cliente(std::int64_t cid);
    // Creates a client (cid absent) or edits one; returns its id.
    std::int64_t guardar_cliente(const std::string& nombre, const std::string& falta, std::int64_t etapa,
                                 std::optional<std::int64_t> cid = std::nullopt);
    void marcar_visto(std::int64_t cid);
    // Loan reminders (newest loan first), then the clients reminder (id 0) when one is due.
    std::vector<programador::AvisoPendiente> avisos_pendientes();
    // Marks the clients at stages 1 and 2, moves the clients reminder on, returns those clients.
    std::vector<modelos::Cliente> aviso_clientes_mostrado();

    // People who may borrow, sorted by name; each write takes the cash PIN first.
    std::vector<modelos::Persona> personas(bool incluir_inactivas = false);
    std::int64_t agregar_persona(const std::string& pin_caja, const std::string& nombre);
    void renombrar_persona(const std::string& pin_caja, std::int64_t pid, const std::string& nombre);
    void baja_persona(const std::string& pin_caja, std::int64_t pid);
    void reactivar_persona(const std::string& pin_caja, std::int64_t pid);

private:
    // ---- Frame, reached by the receipt store
    db::Conexion& _con;
    const cifrado::Llaves _ll;
    // Llaves.hmac set up once: every signature and link of the service is made with it.
    const integridad::Firmante _firmante;
    tiempo::Reloj _ahora;
    // In memory only: a new service starts with the chain good and nothing flagged.
    bool _cadena_ok = true;            // last check of the movement chain
    bool _config_alterada = false;     // a settings copy was found altered
    bool _personas_alteradas = false;  // a person row failed its signature (audited once)
    bool _tickets_alterados = false;   // a receipt register row failed its signature (audited once)
    bool _estado_alterado = false;     // a state value failed its signature (audited at each read)

    // The transaction scope: runs trabajo(con) inside "BEGIN IMMEDIATE" … "COMMIT", rolling
    // back and rethrowing on any error; inside an open transaction it just joins it. Also used
    // by the receipt store for its register statements.
    template <class F>
    auto _tx(F&& trabajo) -> decltype(trabajo(std::declval<db::Conexion&>())) {
        const bool propia = !_con.en_transaccion();
        try {
            return db::transaccion(_con, [&]() -> decltype(auto) { return trabajo(_con); });
        } catch (...) {
            if (propia) _olvidar_memo();  // it may hold movements the rollback took back
            throw;
        }
    }

    // Runs one statement that writes no movement, keeping the balance memo keyed (below). Also
    // used by the receipt store for its register rows.
    void _escribir(std::string_view sql, const db::Parametros& p);

    // ---- Frame helpers
    // The bytes of an envelope column; anything but a BLOB is ErrorCifrado("formato").
    static const Bytes& _blob(const db::Valor& v);
    // The text of a TEXT column, absent for any other type.
    static std::optional<std::string> _texto(const db::Valor& v);
    // Parses text the program wrote; bad JSON is ErrorValor.
    static nlohmann::json _json(const std::string& texto);
    static nlohmann::ordered_json _json_ordenado(const std::string& texto);

    // ---- State value helpers (no transaction of their own)
    nlohmann::ordered_json _estado(const std::string& clave, const nlohmann::ordered_json& defecto = nullptr,
                                   const std::optional<nlohmann::ordered_json>& si_alterado = {});
    void _poner_estado(const std::string& clave, const nlohmann::ordered_json& valor);
    // The signed text of a state row of `clave` ("valor", "hmac"), absent when its signature fails.
    std::optional<std::string> _texto_estado(const std::string& clave, const db::Fila& fila) const;
    // Sets estado_alterado and audits "estado alterado" (with the key when it is text).
    void _marcar_estado_alterado(const std::optional<std::string>& clave);
    // Reads every state row as its reader would; false when one failed its signature.
    bool _revisar_estados();

    // ---- Receipt register rows (written by the receipt store)
    // The rows whose signature verifies and whose dates are their folio's fortnight, by folio;
    // the first other row is audited once per service ("tickets alterados").
    std::map<std::string, db::Fila> _filas_tickets();

    // ---- Settings helpers
    nlohmann::json _leer_ajustes();
    void _escribir_ajustes(const nlohmann::json& d);
    void _marcar_config_alterada();  // sets the flag, auditing only when it was clear

    // ---- Secret checks
    // Raises PinIncorrecto or PinBloqueado; the failure counter commits before it raises.
    // Call it before the operation's own transaction opens: inside one, the counter would be
    // undone with it.
    void _verificar_contra(const nlohmann::json& ajustes, std::string_view campo, const std::string& secreto);
    acceso::EstadoIntentos _intentos();
    void _guardar_intentos(const acceso::EstadoIntentos& e);

    // ---- Clock helpers
    std::optional<tiempo::Momento> _ultima_hora();

    // ---- Person rows, the movement chain, the balances and the blocks on new loans: the
    // service's own steps, each group given the service it works for, and the records they
    // pass, are declared in datos/servicio_interno.h, which only the service's files (and its
    // tests) include.
    struct FilaPersona;             // a person row whose signature verifies
    struct Saldo;                   // one loan's balance, from its movements
    struct FilasPersonas;           // signing, reading and writing person rows
    struct Cadena;                  // appending to the movement chain and walking it
    struct Saldos;                  // balances, the cash box and the blocks on new loans
    bool _cadena_revisada = false;  // verificar_cadena has run in this service

    // -- The balance memo: exactly what the movements give, held in memory and never stored
    // (its layout is the service's own matter, beside the groups above). It is keyed on what
    // this connection and the others have written; only the service's own appends fold into
    // it, and its own writes that touch no movement keep it keyed; anything else makes the
    // next read rebuild it. Absent until the first read, and after anything that made it
    // unusable.
    struct MemoSaldos;
    std::unique_ptr<MemoSaldos> _memo;
    void _olvidar_memo() noexcept;      // the next read rebuilds it
    std::int64_t _cambios_de_hora = 0;  // rows written by registrar_hora, left out of huella_datos

    // ---- Loans and clients
    modelos::Prestamo _prestamo(std::int64_t id, std::int64_t avisos_por_dia,
                                const std::optional<std::string>& proximo, const Saldo& saldo,
                                const std::map<std::int64_t, std::string>& nombres) const;
    modelos::Cliente _cliente(const db::Fila& f) const;
    tiempo::Momento _clientes_proximo();
};

}  // namespace tarvelinco::servicio
