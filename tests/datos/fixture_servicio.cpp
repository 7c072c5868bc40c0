/*
 * Gives each test a temporary folder with its own database, connection, auditor and service, whose
 * time is whatever the test puts in hora. A test starts with an empty schema and may call
 * configurar() to swap in a ready configured database, built once and then copied from a cached
 * image. The service is built over the connection, so both are always released in that order
 * before the file is replaced or removed. On the way out, the audit lines are searched for secrets
 * the test used.
 */
#include "fixture_servicio.h"

#include <stdlib.h>
#include <unistd.h>

#include <system_error>

#include "core/hex.h"
#include "plataforma/archivos.h"

namespace fs = std::filesystem;

namespace tarvelinco::prueba {

namespace {

// mkdtemp writes the final name over the six X characters, so the template must be a writable
// array and not a string literal.
fs::path carpeta_temporal() {
    char plantilla[] = "/tmp/tl_servicioXXXXXX";
    const char* ruta = mkdtemp(plantilla);
    if (!ruta) throw std::runtime_error("mkdtemp");
    return fs::path(ruta);
}

// Fixed key for the tests: 32 consecutive bytes from 0xA0 to 0xBF. Being the same in every
// process, it lets a cached image be opened by a later test.
Bytes maestra_prueba() {
    Bytes b(32);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
    return b;
}

Bytes construir_imagen() {
    const fs::path dir = carpeta_temporal();
    const fs::path ruta = dir / "tarvelinco.db";
    Bytes bytes;
    {
        auto con = db::Conexion::abrir(ruta);
        auditoria::Auditor auditor;
        servicio::Servicio s(
            con, llaves_prueba(), [] { return instalado(); }, auditor);
        s.configuracion_inicial(configuracion_de_prueba());
        // The file is read only after this close: as the last connection, it moves the write-ahead
        // log into the main file. Read earlier, the image could lack the newest changes.
        con.cerrar();
        bytes = archivos::leer(ruta);
    }
    fs::remove_all(dir);
    return bytes;
}

// The database file of the configured installation, made once per test program. CTest runs
// every test in a process of its own, so the image is also kept in the temporary folder under
// a name taken from this executable's size and time of change: a rebuilt program makes its own.
const Bytes& imagen_configurada() {
    // A static local is initialised once, so later calls in the same process return the bytes
    // already held.
    static const Bytes imagen = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return construir_imagen();
        const auto marca = fs::last_write_time(exe, ec).time_since_epoch().count();
        const auto largo = fs::file_size(exe, ec);
        if (ec) return construir_imagen();
        const fs::path cache = fs::temp_directory_path() /
                               ("tl_servicio_" + std::to_string(largo) + "_" + std::to_string(marca) + ".db");
        try {
            // A missing or unreadable cache is the normal first run and leads to building the
            // image.
            return archivos::leer(cache);
        } catch (const std::system_error&) {
        }
        Bytes bytes = construir_imagen();
        try {
            // The process id in the temporary name keeps tests running in parallel from writing to
            // the same intermediate file.
            archivos::escribir_atomico(cache, bytes,
                                       cache.string() + "." + std::to_string(getpid()) + ".tmp");
        } catch (const std::system_error&) {
            // Another test wrote it first, or the folder is read only: this copy serves.
        }
        return bytes;
    }();
    return imagen;
}

}  // namespace

tiempo::Momento instalado() { return tiempo::momento(2025, 3, 3, 10, 0, 0); }

const cifrado::Llaves& llaves_prueba() {
    static const cifrado::Llaves ll = cifrado::Llaves::desde(maestra_prueba());
    return ll;
}

// The auditor must exist before abrir(), because nuevo_servicio() dereferences it. The clock
// starts at 11:00, one hour after the installation time.
void FixtureServicio::SetUp() {
    _carpeta = carpeta_temporal();
    hora = instalado() + std::chrono::hours(1);
    _auditor = std::make_unique<auditoria::Auditor>();
    abrir();
}

// Also serves to reopen in the middle of a test: the file stays, while the connection and the
// service are new.
void FixtureServicio::abrir() {
    _serv.reset();
    if (_con) _con->cerrar();
    _con.reset();
    _con.emplace(db::Conexion::abrir(_carpeta / "tarvelinco.db"));
    nuevo_servicio();
}

void FixtureServicio::configurar() {
    _serv.reset();
    if (_con) _con->cerrar();
    _con.reset();
    // Side files left from the previous database must go too, since SQLite could apply an old log
    // to the new file. fs::remove does not complain when one is absent.
    for (const char* sufijo : {"", "-wal", "-shm"})
        fs::remove(_carpeta / (std::string("tarvelinco.db") + sufijo));
    archivos::escribir_atomico(_carpeta / "tarvelinco.db", imagen_configurada());
    abrir();
}

void FixtureServicio::nuevo_servicio() {
    // The clock reads hora at each call, so a test moves time by assigning to it, without a new
    // service.
    _serv = std::make_unique<servicio::Servicio>(
        *_con, llaves_prueba(), [this] { return hora; }, *_auditor);
}

// Both names are read before either is written, or the second update would copy back the first.
// The other columns, hmac included, stay with their rows. Both ids must exist, because the results
// are dereferenced unchecked.
void FixtureServicio::intercambiar_nombres(std::int64_t uno, std::int64_t otro) {
    const db::Valor a = (*_con->uno("SELECT nombre FROM personas WHERE id = ?", {uno}))["nombre"];
    const db::Valor b = (*_con->uno("SELECT nombre FROM personas WHERE id = ?", {otro}))["nombre"];
    _con->ejecutar("UPDATE personas SET nombre = ? WHERE id = ?", db::Parametros{b, uno});
    _con->ejecutar("UPDATE personas SET nombre = ? WHERE id = ?", db::Parametros{a, otro});
}

// Matches the event name as a whole word at the start of the line: "alta" finds "alta" and "alta
// 3", but not "altas 3".
std::vector<std::string> FixtureServicio::eventos(std::string_view evento) const {
    std::vector<std::string> v;
    for (const auto& l : lineas())
        if (l == evento ||
            (l.size() > evento.size() && l.compare(0, evento.size(), evento) == 0 && l[evento.size()] == ' '))
            v.push_back(l);
    return v;
}

void FixtureServicio::TearDown() {
    std::vector<std::string> prohibidos = {PIN_ACCESO, PIN_CAJA, RECUPERACION, hex::a_hex(maestra_prueba())};
    for (const auto& nombre : PERSONAS) {
        prohibidos.push_back(nombre);
        // Each word of a name on its own too.
        std::size_t i = 0;
        // For "ab cd", i = 0 and j = 2 give "ab"; then i = 3 finds no space, j becomes the length
        // 5 and gives "cd"; i = 6 ends the loop. Names need single spaces: an empty piece would be
        // found in every line.
        while (i < nombre.size()) {
            const auto j = std::min(nombre.find(' ', i), nombre.size());
            prohibidos.push_back(nombre.substr(i, j - i));
            i = j + 1;
        }
    }
    prohibidos.insert(prohibidos.end(), _secretos.begin(), _secretos.end());
    for (const auto& l : lineas())
        for (const auto& p : prohibidos)
            EXPECT_EQ(l.find(p), std::string::npos) << "audit line holds a secret: " << l;
    // The folder is removed last, once the service and then the connection have let go of the
    // files in it.
    _serv.reset();
    if (_con) _con->cerrar();
    _con.reset();
    fs::remove_all(_carpeta);
}

}  // namespace tarvelinco::prueba
