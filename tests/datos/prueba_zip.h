#pragma once
// Zip archives in memory for backup tests: list an archive's members, or build one by hand.

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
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

// A raw deflate stream of `n` zero bytes, made piece by piece: a few hundred kilobytes that
// inflate to as much as asked, without ever holding the inflated bytes.
inline Bytes ceros_desinflados(std::uint64_t n, std::uint32_t* crc = nullptr) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    static const Bytes ceros(1 << 20, 0);
    Bytes salida;
    std::uint8_t trozo[1 << 16];
    uLong suma = crc32(0, nullptr, 0);
    for (std::uint64_t quedan = n;;) {
        const std::uint64_t parte = std::min<std::uint64_t>(quedan, ceros.size());
        suma = crc32(suma, ceros.data(), static_cast<uInt>(parte));
        z.next_in = const_cast<Bytef*>(ceros.data());
        z.avail_in = static_cast<uInt>(parte);
        quedan -= parte;
        const int final = quedan == 0 ? Z_FINISH : Z_NO_FLUSH;
        int r;
        do {
            z.next_out = trozo;
            z.avail_out = sizeof trozo;
            r = deflate(&z, final);
            salida.insert(salida.end(), trozo, trozo + (sizeof trozo - z.avail_out));
        } while (z.avail_out == 0);
        if (final == Z_FINISH) {
            if (r != Z_STREAM_END) throw std::runtime_error("deflate");
            break;
        }
    }
    deflateEnd(&z);
    if (crc) *crc = static_cast<std::uint32_t>(suma);
    return salida;
}

// A member written by hand: its deflated bytes and what its headers declare about it.
struct MiembroCrudo {
    std::string nombre;
    Bytes desinflado;
    std::uint32_t declarado;  // inflated size in both headers, true or not
    std::uint32_t crc = 0;
};

// A zip archive whose headers say what the members declare, consistent between the local and
// the central headers, so that only the inflated content can give a crafted one away.
inline Bytes zip_a_mano(const std::vector<MiembroCrudo>& miembros) {
    Bytes z, central;
    const auto u16 = [](Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const MiembroCrudo& m : miembros) {
        const auto desplazamiento = static_cast<std::uint32_t>(z.size());
        const auto comprimido = static_cast<std::uint32_t>(m.desinflado.size());
        const auto comun = [&](Bytes& b) {
            u16(b, 20);    // version needed
            u16(b, 0);     // flags
            u16(b, 8);     // deflate
            u16(b, 0);     // time
            u16(b, 0x21);  // date 1980-01-01
            u32(b, m.crc);
            u32(b, comprimido);
            u32(b, m.declarado);
            u16(b, static_cast<std::uint32_t>(m.nombre.size()));
            u16(b, 0);  // extra field
        };
        u32(z, 0x04034b50);
        comun(z);
        z.insert(z.end(), m.nombre.begin(), m.nombre.end());
        z.insert(z.end(), m.desinflado.begin(), m.desinflado.end());
        u32(central, 0x02014b50);
        u16(central, 20);  // version made by
        comun(central);
        u16(central, 0);  // comment
        u16(central, 0);  // disk
        u16(central, 0);  // internal attributes
        u32(central, 0);  // external attributes
        u32(central, desplazamiento);
        central.insert(central.end(), m.nombre.begin(), m.nombre.end());
    }
    const auto inicio = static_cast<std::uint32_t>(z.size());
    z.insert(z.end(), central.begin(), central.end());
    // More members than 16 bits count: the 64-bit end record and its locator say how many.
    const bool zip64 = miembros.size() > 0xFFFF;
    if (zip64) {
        const auto u64 = [&](Bytes& b, std::uint64_t v) {
            u32(b, static_cast<std::uint32_t>(v));
            u32(b, static_cast<std::uint32_t>(v >> 32));
        };
        const std::uint64_t fin64 = z.size();
        u32(z, 0x06064b50);
        u64(z, 44);  // size of the rest of the record
        u16(z, 45);  // version made by
        u16(z, 45);  // version needed
        u32(z, 0);
        u32(z, 0);
        u64(z, miembros.size());
        u64(z, miembros.size());
        u64(z, central.size());
        u64(z, inicio);
        u32(z, 0x07064b50);
        u32(z, 0);
        u64(z, fin64);
        u32(z, 1);
    }
    const std::uint32_t cuenta = zip64 ? 0xFFFF : static_cast<std::uint32_t>(miembros.size());
    u32(z, 0x06054b50);
    u16(z, 0);
    u16(z, 0);
    u16(z, cuenta);
    u16(z, cuenta);
    u32(z, static_cast<std::uint32_t>(central.size()));
    u32(z, inicio);
    u16(z, 0);
    return z;
}

}  // namespace tarvelinco::prueba
