#pragma once
// The configured installation of the service fixture plus a receipts folder of its own, and
// short helpers that record movements at a given local time.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/quincena.h"
#include "datos/fixture_servicio.h"
#include "plataforma/archivos.h"
#include "reportes/ticket.h"

namespace tarvelinco::prueba {

class FixtureTickets : public FixtureServicio {
protected:
    void SetUp() override {
        FixtureServicio::SetUp();
        char plantilla[] = "/tmp/tl_ticketsXXXXXX";
        const char* ruta = mkdtemp(plantilla);
        if (!ruta) throw std::runtime_error("mkdtemp");
        _base = ruta;
        // Not created yet: the first receipt makes the folder and its parent.
        carpeta = _base / "datos" / "Tickets";
        configurar();
    }
    void TearDown() override {
        FixtureServicio::TearDown();
        std::filesystem::remove_all(_base);
    }

    // The store over the current service (a service rebuilt by the fixture gets a new one).
    ticket::Tickets t() { return ticket::Tickets(s(), carpeta); }

    void en(int anio, unsigned mes, unsigned dia, int h = 12, int mi = 0, int se = 0) {
        hora = tiempo::momento(anio, mes, dia, h, mi, se);
    }
    // The id of one of the installation's people.
    std::int64_t pid(const std::string& nombre) {
        for (const auto& [id, n] : ServicioPrueba::nombres_personas(s()))
            if (n == nombre) return id;
        throw std::logic_error("no such person");
    }
    std::int64_t prestar(const std::string& quien, std::int64_t pesos) {
        return s().prestar(pid(quien), pesos, 2);
    }
    void abonar(std::int64_t prestamo, std::int64_t pesos) { s().abonar(prestamo, pesos, PIN_CAJA); }
    void ajustar(std::int64_t prestamo, std::int64_t pesos) {
        s().ajustar(prestamo, pesos, "corrección acordada", PIN_CAJA);
    }

    // Changes a stored movement's amount behind the program's back (the schema forbids it).
    void alterar_movimiento(std::int64_t id, std::int64_t monto) {
        con().ejecutar("DROP TRIGGER movimientos_sin_update");
        con().ejecutar("UPDATE movimientos SET monto = ? WHERE id = ?", {monto, id});
    }

    static quincena::Periodo periodo(int anio, unsigned mes, unsigned dia) {
        return quincena::periodo_de(tiempo::fecha(anio, mes, dia));
    }
    std::filesystem::path archivo(const std::string& folio) const { return carpeta / (folio + ".tlk"); }
    Bytes bytes(const std::string& folio) const { return archivos::leer(archivo(folio)); }

    std::filesystem::path carpeta;

private:
    std::filesystem::path _base;
};

}  // namespace tarvelinco::prueba
