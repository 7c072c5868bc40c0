#pragma once
// What the database module's connection (db.cpp) asks of its schema (db_esquema.cpp). Nothing
// outside the module includes it.

#include <cstdint>

#include "datos/db.h"

namespace tarvelinco::db {

// The stored schema version; a version newer than this program's is refused.
std::int64_t _rechazar_si_mas_nueva(Conexion& con);

}  // namespace tarvelinco::db
