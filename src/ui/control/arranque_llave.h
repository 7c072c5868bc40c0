#pragma once
// The start-up before the data open, where it meets the session's keyring: the questions it asks
// when the keyring does not give the user key, and the audit line of where the key was found.

#include <string_view>

#include "datos/auditoria.h"

namespace tarvelinco::cifrado {
class Protector;
}

namespace tarvelinco::arranque {

// The keyring keeps the user key but did not give it: it stayed locked (its unlock prompt was
// dismissed or refused), or this session reaches none. The data are not damaged.
inline constexpr const char* LLAVERO_CERRADO = "El llavero de la sesión está cerrado";
inline constexpr const char* LLAVERO_CERRADO_EXPLICACION =
    "La llave de tus datos está guardada en el llavero de tu sesión, y el llavero no la entregó. Tus "
    "datos no están dañados. Abre el llavero de la sesión (con la contraseña de tu cuenta) y pulsa "
    "“Reintentar”. Si el llavero se perdió de verdad, “Restaurar respaldo” trae de vuelta un respaldo "
    "que elijas; “Salir” cierra sin cambiar nada.";
// The keyring the session lists did not answer in time (or failed), and no key file opens.
inline constexpr const char* LLAVERO_SIN_RESPUESTA = "El llavero de la sesión no responde";
inline constexpr const char* LLAVERO_SIN_RESPUESTA_EXPLICACION =
    "La llave de tus datos puede estar guardada en el llavero de tu sesión, y el llavero no contestó "
    "a tiempo. Tus datos no están dañados. Espera un momento y pulsa “Reintentar”; si se repite, "
    "cierra la sesión y vuelve a entrar. “Restaurar respaldo” cambia tus datos actuales por los de un "
    "respaldo que elijas; “Salir” cierra sin cambiar nada.";
// The keyring answered without the key it kept for these data, and there is no key file.
inline constexpr const char* LLAVE_FUERA_DEL_LLAVERO =
    "La llave de tus datos estaba guardada en el llavero de tu sesión y ya no está en él (el llavero "
    "se borró, o tu carpeta personal viene de otra PC con otro llavero). Si tienes el llavero de "
    "antes, ábrelo en esta sesión y vuelve a abrir el programa. “Restaurar respaldo” cambia tus datos "
    "actuales por los de un respaldo que elijas: lo registrado después de ese respaldo se pierde.";

enum class AnteElLlavero { reintentar, restaurar, salir };

// The question of a keyring that did not give the key: closed, or without an answer.
AnteElLlavero preguntar_por_el_llavero(bool sin_respuesta);

// Where the user key was found, when that changed: a key made in the file, moved into the
// keyring or whose move was turned down, and a keyring the bus lists that did not work.
void auditar_uso(const cifrado::Protector& protector, auditoria::Auditor& auditar);

}  // namespace tarvelinco::arranque
