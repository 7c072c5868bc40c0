#pragma once
// The restore's file swap in the data folder: the backup's database, receipts and wrapped key
// take the places of the live ones all or nothing, whenever the program is killed, and a swap
// cut short is settled at the next start.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "constantes.h"
#include "core/errores.h"
#include "datos/respaldo.h"

namespace tarvelinco::auditoria {
class Auditor;
}

namespace tarvelinco::restauracion {

using constantes::Rutas;

// The opened backup could not be written into the data folder: no room on the disk, a quota,
// a read-only or refused folder. Nothing of the live data was changed.
class SinLugar : public std::system_error {
public:
    using std::system_error::system_error;
};

// Opens a backup (respaldo::abrir) into the swap's folder "restaurando.nuevo" of the data
// folder. The record removes that folder when it dies, so a restore that stops before the swap
// (a failed check, a declined confirmation, any error) leaves nothing; a kill leaves it to
// `recuperar_restauracion`. While a folder of that name is left, it refuses
// (std::filesystem::filesystem_error, "file exists") and touches nothing. SinLugar when the
// data folder has less room than the backup file takes, or when writing what it opens there
// fails for want of room or permission; a backup file that cannot be read keeps its own error.
respaldo::Contenido abrir(const std::filesystem::path& archivo, const std::string& contrasena,
                          const Rutas& rutas);

// The swap of a restore whose backup `abrir` opened into this data folder. `llave_nueva` is
// the master key already wrapped for this user. The opened files stay in "restaurando.nuevo",
// where the wrapped key joins them; the mark "restaurando.listo", durable once written, is the
// point of no return; then the old files move into "restaurando.anterior", the new ones into
// their places, and the two folders and the mark go. A failure before the mark removes the new
// files and leaves the old ones as they were; after it the mark stays and
// `recuperar_restauracion` finishes the swap. A swap left unsettled makes this refuse before it
// touches anything. From its first step the swap owns the opened files (`contenido` no longer
// removes them). `punto` is called after each step that changes a file.
void reemplazar_datos(respaldo::Contenido& contenido, const Rutas& rutas, const Bytes& llave_nueva,
                      const std::function<void(std::string_view)>& punto = {});

// What the start-up found of a swap that was cut short.
enum class Recuperacion { ninguna, terminada, deshecha };
// Run at every start before the key and the database are looked for: a swap cut after its mark
// is finished (audit "restaurar terminado"); one cut before it, or a backup opened and left
// there, is undone (audit "restaurar deshecho"). Errors of the file system reach the caller.
Recuperacion recuperar_restauracion(const Rutas& rutas, auditoria::Auditor& auditar);

}  // namespace tarvelinco::restauracion
