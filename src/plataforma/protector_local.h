#pragma once
// Wraps the master key for the current user: an envelope under a key derived from a per-user
// secret kept outside the data folder, in $XDG_CONFIG_HOME/Tarvelinco/protector.key.

#include <filesystem>

#include "seguridad/cifrado.h"

namespace tarvelinco::protector_local {

class ProtectorLocal : public cifrado::Protector {
public:
    // The user key's place is taken from the environment now (XDG_CONFIG_HOME, else
    // ~/.config); ErrorBusqueda when neither it nor the home folder is known.
    explicit ProtectorLocal(Bytes entropia = Bytes(cifrado::_ENTROPIA_DPAPI.begin(),
                                                   cifrado::_ENTROPIA_DPAPI.end()));

    // Creates the user key (0600, folder 0700) on first use.
    Bytes proteger(const Bytes& datos) const override;
    // Missing or damaged user key, other entropy, altered bytes: ErrorCifrado("DPAPI").
    Bytes desproteger(const Bytes& blob) const override;

    const std::filesystem::path& ruta_llave() const { return _ruta_llave; }

private:
    Bytes _entropia;
    std::filesystem::path _ruta_llave;
};

}  // namespace tarvelinco::protector_local
