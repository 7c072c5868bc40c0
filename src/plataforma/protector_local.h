#pragma once
// Wraps the master key for the current user: an envelope under a key derived from a per-user
// secret, the user key. The user key of a data folder is kept by the session's keyring (the
// freedesktop Secret Service), never on disk. Only where no keyring answers on the session bus
// does it sit in the file $XDG_CONFIG_HOME/Tarvelinco/protector.key (0600), and that file moves
// into the keyring once one answers: stored, read back, compared, and only then removed.

#include <filesystem>
#include <optional>

#include "constantes.h"
#include "seguridad/cifrado.h"

namespace tarvelinco::protector_local {

// Where the last wrap or unwrap found the user key.
enum class Uso {
    llavero,            // in the keyring
    archivo,            // in the file: no keyring on the session bus
    movida_al_llavero,  // in the file, and moved into the keyring now
    quedo_en_archivo,   // in the file; the keyring did not take it, so the file stays
};

class ProtectorLocal : public cifrado::Protector {
public:
    // The key file's place is taken from the environment now (XDG_CONFIG_HOME, else
    // ~/.config); ErrorBusqueda when neither it nor the home folder is known. `carpeta_datos`
    // names the keyring's item: a data folder never opens with another's key.
    explicit ProtectorLocal(Bytes entropia = Bytes(cifrado::_ENTROPIA_DPAPI.begin(),
                                                   cifrado::_ENTROPIA_DPAPI.end()),
                            std::filesystem::path carpeta_datos = constantes::carpeta_datos());

    // Uses the keyring's key, else the key file's, else makes a new one (in the keyring, or
    // without a keyring in the file, 0600, folder 0700).
    Bytes proteger(const Bytes& datos) const override;
    // Bytes neither key opens, a missing or damaged key file: ErrorCifrado("DPAPI").
    // llavero::NoDisponible when the keyring stays locked or fails, and without a keyring when
    // there is no key file either: the key may be kept by a keyring this session cannot reach.
    Bytes desproteger(const Bytes& blob) const override;

    const std::filesystem::path& ruta_llave() const { return _ruta_llave; }
    // Nothing before the first wrap or unwrap, or after one that failed.
    std::optional<Uso> ultimo_uso() const { return _uso; }

private:
    Bytes _entropia;
    std::filesystem::path _ruta_llave;
    std::string _carpeta;
    mutable std::optional<Uso> _uso;
};

}  // namespace tarvelinco::protector_local
