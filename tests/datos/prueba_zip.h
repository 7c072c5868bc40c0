#pragma once
// Zip archives in memory for backup tests: list an archive's members, or build one by hand.

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errores.h"

namespace tarvelinco::prueba {

using Miembros = std::vector<std::pair<std::string, Bytes>>;

inline Miembros miembros_zip(const Bytes& archivo) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* fuente = zip_source_buffer_create(archivo.data(), archivo.size(), 0, &error);
    zip_t* z = fuente ? zip_open_from_source(fuente, ZIP_RDONLY, &error) : nullptr;
    if (!z) {
        if (fuente) zip_source_free(fuente);
        throw std::runtime_error("no es zip");
    }
    Miembros salida;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        Bytes datos(static_cast<std::size_t>(st.size));
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!datos.empty()) zip_fread(f, datos.data(), datos.size());
        zip_fclose(f);
        salida.emplace_back(st.name, std::move(datos));
    }
    zip_discard(z);
    return salida;
}

inline Bytes hacer_zip(const Miembros& miembros) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* destino = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = zip_open_from_source(destino, ZIP_TRUNCATE, &error);
    zip_source_keep(destino);
    for (const auto& [nombre, datos] : miembros) {
        zip_source_t* s = zip_source_buffer(z, datos.empty() ? nullptr : datos.data(), datos.size(), 0);
        zip_file_add(z, nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    zip_stat_t st;
    zip_stat_init(&st);
    zip_source_stat(destino, &st);
    Bytes salida(static_cast<std::size_t>(st.size));
    zip_source_open(destino);
    zip_source_read(destino, salida.data(), salida.size());
    zip_source_close(destino);
    zip_source_free(destino);
    return salida;
}

}  // namespace tarvelinco::prueba
