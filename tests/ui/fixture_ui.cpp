/*
 * Gives each interface test a temporary folder, a receipt store built on first use and a
 * reversible fake of encryption. SetUp starts the service fixture before configuring it, and
 * TearDown drops the store before the service it refers to.
 */
#include "ui/fixture_ui.h"

#include <stdlib.h>

#include <stdexcept>

namespace tarvelinco::prueba {

namespace {

constexpr std::uint8_t MARCA[] = {'P', 'R', 'U', '1'};

}  // namespace

Bytes ProtectorPrueba::proteger(const Bytes& datos) const {
    Bytes b(std::begin(MARCA), std::end(MARCA));
    for (auto c : datos) b.push_back(static_cast<std::uint8_t>(~c));
    return b;
}

Bytes ProtectorPrueba::desproteger(const Bytes& blob) const {
    // The size is checked first because std::equal reads four bytes of the blob. A blob of just
    // the marker is valid and gives empty data.
    if (blob.size() < sizeof MARCA || !std::equal(std::begin(MARCA), std::end(MARCA), blob.begin()))
        throw cifrado::ErrorCifrado("DPAPI");
    Bytes b;
    for (auto it = blob.begin() + sizeof MARCA; it != blob.end(); ++it)
        b.push_back(static_cast<std::uint8_t>(~*it));
    return b;
}

void FixtureUi::SetUp() {
    FixtureServicio::SetUp();
    char plantilla[] = "/tmp/tl_uitkXXXXXX";
    const char* ruta = mkdtemp(plantilla);
    if (!ruta) throw std::runtime_error("mkdtemp");
    _base = ruta;
    carpeta_tickets = _base / "Tickets";
    if (_configurada) configurar();
}

void FixtureUi::TearDown() {
    _tickets.reset();
    FixtureServicio::TearDown();
    std::filesystem::remove_all(_base);
}

ticket::Tickets& FixtureUi::tickets() {
    // The store keeps to one service: when s() is at another address, a new store replaces it,
    // ending earlier references.
    if (!_tickets || _tickets_de != &s()) {
        _tickets = std::make_unique<ticket::Tickets>(s(), carpeta_tickets);
        _tickets_de = &s();
    }
    return *_tickets;
}

std::int64_t FixtureUi::persona(const std::string& nombre) {
    for (const auto& [id, n] : ServicioPrueba::nombres_personas(s()))
        if (n == nombre) return id;
    throw std::logic_error("no such person: " + nombre);
}

}  // namespace tarvelinco::prueba
