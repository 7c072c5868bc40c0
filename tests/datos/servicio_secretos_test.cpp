// Secrets leave no copy behind in freed memory: while a watch runs, every block handed back to
// operator delete is searched for the secret, as UTF-8 and as UTF-32.

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fixture_servicio.h"

namespace {

// Filled before a watch starts, so that the search itself allocates nothing.
struct Vigia {
    bool activa = false;
    std::string utf8;
    std::u32string utf32;
    int hallazgos = 0;
} vigia;

bool contiene(const void* bloque, std::size_t largo, const void* patron, std::size_t n) {
    return n != 0 && ::memmem(bloque, largo, patron, n) != nullptr;
}

void revisar(void* p) noexcept {
    if (!vigia.activa || p == nullptr) return;
    const std::size_t largo = ::malloc_usable_size(p);
    if (contiene(p, largo, vigia.utf8.data(), vigia.utf8.size()) ||
        contiene(p, largo, vigia.utf32.data(), vigia.utf32.size() * sizeof(char32_t)))
        ++vigia.hallazgos;
}

}  // namespace

// This test program's allocation functions: plain malloc and free, with the watch on free.
// Every form that pairs with these is replaced, so that no block crosses to another allocator.
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept {
    revisar(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace tarvelinco::prueba {
namespace {

using Secretos = FixtureServicio;

TEST_F(Secretos, LaPrimeraConfiguracionNoDejaCopiasDeLaRecuperacion) {
    const std::string clave = "ballena azul de medianoche, verde";
    secreto(clave);
    {
        servicio::ConfiguracionInicial v{.dias = DIAS,
                                         .limite = LIMITE,
                                         .personas = PERSONAS,
                                         .tope_pesos = TOPE_PESOS,
                                         .pin_acceso = PIN_ACCESO,
                                         .pin_caja = PIN_CAJA,
                                         .recuperacion = clave};
        vigia.utf8 = clave;
        vigia.utf32 = U"ballena azul de medianoche, verde";
        vigia.hallazgos = 0;
        vigia.activa = true;
        s().configuracion_inicial(v);
        vigia.activa = false;
    }
    EXPECT_TRUE(s().configurado());
    EXPECT_EQ(vigia.hallazgos, 0);

    // The watch itself sees a copy freed unwiped.
    vigia.hallazgos = 0;
    vigia.activa = true;
    { const std::string copia(clave); }
    vigia.activa = false;
    EXPECT_EQ(vigia.hallazgos, 1);
}

}  // namespace
}  // namespace tarvelinco::prueba
