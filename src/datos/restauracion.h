#pragma once
// The restore's file swap in the data folder: the backup's database, receipts and wrapped key
// take the places of the live ones all or nothing, whenever the program is killed, and a swap
// cut short is settled at the next start.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "constantes.h"
#include "core/errores.h"
#include "datos/respaldo.h"

namespace tarvelinco::auditoria {
class Auditor;
}

namespace tarvelinco::restauracion {

using constantes::Rutas;

// The file swap of a restore. `llave_nueva` is the master key already wrapped for this user.
// The backup's files are first written whole into "restaurando.nuevo"; the mark
// "restaurando.listo", durable once written, is the point of no return; then the old files move
// into "restaurando.anterior", the new ones into their places, and the two folders and the mark
// go. A failure before the mark removes what was written and leaves the old files as they
// were; after it the mark stays and `_recuperar_restauracion` finishes the swap. A swap left
// unsettled makes this refuse before it touches anything. `punto` is called after each step
// that changes a file.
void _reemplazar_datos(const respaldo::Contenido& contenido, const Rutas& rutas, const Bytes& llave_nueva,
                       const std::function<void(std::string_view)>& punto = {});

// What the start-up found of a swap that was cut short.
enum class Recuperacion { ninguna, terminada, deshecha };
// Run at every start before the key and the database are looked for: a swap cut after its mark
// is finished (audit "restaurar terminado"), one cut before it is undone (audit "restaurar
// deshecho"). Errors of the file system reach the caller.
Recuperacion _recuperar_restauracion(const Rutas& rutas, auditoria::Auditor& auditar);

}  // namespace tarvelinco::restauracion
