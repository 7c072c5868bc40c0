// Entry point. The windows and the controller are not there yet; until they are, the
// program only says so.
#include <cstdio>

int main() {
    std::puts("Tarve Linco: la interfaz todavía no está disponible en esta versión.");
    return 0;
}
