#pragma once
// Durable replacement of the program's own files, and the owner-only write of a file the user
// chose.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/errores.h"

namespace tarvelinco::archivos {

// The sibling a file is written to before it replaces the target: the target's name with its
// last extension replaced by `extension` ("llave.dat" → "llave.tmp").
std::filesystem::path hermano(const std::filesystem::path& destino, const std::string& extension = ".tmp");

// Writes `datos` whole to a fresh `temporal` and fsyncs it. Whatever stood at that name (a
// stale temporary and its mode, a symbolic link) is removed first; the file is then created
// exclusively, 0600, never through a link. On failure it is removed and std::system_error
// raised.
void escribir_temporal(const std::filesystem::path& temporal, const Bytes& datos);
// A fresh file written a piece at a time, created as escribir_temporal creates its temporary.
// Each write is whole; cerrar() syncs and closes it, each step checked (std::system_error). One
// that dies before cerrar() is closed, not removed: whoever made it clears it away.
class Nuevo {
public:
    explicit Nuevo(const std::filesystem::path& ruta);
    Nuevo(const Nuevo&) = delete;
    Nuevo& operator=(const Nuevo&) = delete;
    ~Nuevo();
    void escribir(const std::uint8_t* datos, std::size_t n);
    void cerrar();

private:
    int _fd;
};

// Makes the renames inside `carpeta` durable (fsync of the folder); std::system_error.
void sincronizar_carpeta(const std::filesystem::path& carpeta);
// Renames `temporal` over `destino` in one step and fsyncs the folder; std::system_error on
// failure (the temporary stays).
void reemplazar(const std::filesystem::path& temporal, const std::filesystem::path& destino);

// escribir_temporal, then reemplazar. On failure the temporary file is removed and
// std::system_error raised; the target is then either the old file or the new one, never a mix.
// `al_renombrar`, when given, runs as soon as the rename returned, before the folder's sync: the
// file is whole under its name from then on.
void escribir_atomico(const std::filesystem::path& destino, const Bytes& datos,
                      const std::filesystem::path& temporal, const std::function<void()>& al_renombrar = {});
inline void escribir_atomico(const std::filesystem::path& destino, const Bytes& datos) {
    escribir_atomico(destino, datos, hermano(destino));
}

// Writes a file the user chose (an exported receipt) directly at `ruta`, with no temporary
// beside it: created 0600, or an existing plain file of this user's own replaced and narrowed to
// 0600. A link, a FIFO, a device or another user's file is refused untouched. Checked at every
// step; an incomplete file is removed. std::system_error when any step fails.
void escribir_exportado(const std::filesystem::path& ruta, const Bytes& datos);

// Reads a whole file. Raises std::system_error (ENOENT stays recognisable) or, when the file
// is larger than `maximo` bytes, ErrorValor before reading it.
Bytes leer(const std::filesystem::path& ruta, std::uintmax_t maximo = UINTMAX_MAX);

}  // namespace tarvelinco::archivos
