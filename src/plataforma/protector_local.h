#pragma once
// Wraps the master key for the current user: an envelope under a key derived from a per-user
// secret, the user key. The user key of a data folder is kept by the session's keyring (the
// freedesktop Secret Service), never on disk. Only where no keyring answers on the session bus
// does it sit in the file $XDG_CONFIG_HOME/Tarvelinco/protector.key (0600), and that file moves
// into the keyring once one answers: stored, read back, compared, and only then removed. A
// keyring the bus lists but that does not work counts as none while a key file opens the data.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "constantes.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::protector_local {

// Where the last wrap or unwrap found the user key.
enum class Uso {
    llavero,              // in the keyring
    archivo,              // in the file, where it already was
    creada_en_archivo,    // in the file, made now: no keyring took it
    movida_al_llavero,    // in the file, and moved into the keyring now
    quedo_en_archivo,     // in the file; the keyring turned the move down now, so the file stays
    archivo_sin_llavero,  // in the file, while the keyring the bus lists does not work
};

// The keyring answers and holds no key for this data folder, and there is no key file: the key
// was kept there and is not any more (the keyring wiped, the home folder on another PC).
struct SinLlaveEnLlavero : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A move of the key file into the keyring that was turned down (its prompt dismissed, the
// keyring refusing or not answering) is not tried again for this long: its prompt would come
// at every start.
inline constexpr int DIAS_SIN_MOVER = 30;

class ProtectorLocal : public cifrado::Protector {
public:
    // The key file's place is taken from the environment now (XDG_CONFIG_HOME, else
    // ~/.config); ErrorBusqueda when neither it nor the home folder is known. `carpeta_datos`
    // names the keyring's item by its canonical path (an item kept under the path as spelled
    // is found too): a data folder never opens with another's key.
    explicit ProtectorLocal(Bytes entropia = Bytes(cifrado::_ENTROPIA_DPAPI.begin(),
                                                   cifrado::_ENTROPIA_DPAPI.end()),
                            std::filesystem::path carpeta_datos = constantes::carpeta_datos());

    // Uses the keyring's key, else the key file's, else makes a new one (in the keyring, or
    // without a keyring in the file, 0600, folder 0700).
    Bytes proteger(const Bytes& datos) const override;
    // Bytes neither key opens, a missing or damaged key file: ErrorCifrado("DPAPI").
    // llavero::NoDisponible when the keyring keeps the key but stays locked, and without a
    // keyring when there is no key file either: the key may be kept by a keyring this session
    // cannot reach. llavero::NoFunciona when the keyring does not work and no key file opens.
    // SinLlaveEnLlavero when the keyring answers without a key for the folder and no key file.
    Bytes desproteger(const Bytes& blob) const override;

    const std::filesystem::path& ruta_llave() const { return _ruta_llave; }
    // Where a turned-down move is remembered: beside the key file, holding nothing.
    std::filesystem::path ruta_rechazo() const;
    // Nothing before the first wrap or unwrap, or after one that failed.
    std::optional<Uso> ultimo_uso() const { return _uso; }
    // Whether the last wrap or unwrap met a keyring that the bus lists but that did not work.
    bool llavero_no_funciono() const { return _no_funciono; }

private:
    Bytes _entropia;
    std::filesystem::path _ruta_llave;
    std::string _carpeta;          // canonical
    std::string _carpeta_escrita;  // as spelled, when it differs
    mutable std::optional<Uso> _uso;
    mutable bool _no_funciono = false;

    std::optional<Bytes> del_llavero() const;
    Uso mover(const Bytes& llave) const;
    void anotar_rechazo() const;
};

}  // namespace tarvelinco::protector_local
