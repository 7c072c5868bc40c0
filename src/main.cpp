// The program's entry: everything happens in arranque::ejecutar, so tests can run it in-process.
#include "ui/control/arranque.h"
#include "ui/vistas/fabricas.h"

int main(int argc, char** argv) {
    namespace ar = tarvelinco::arranque;
    return ar::ejecutar(argc, argv, ar::dependencias_del_programa(tarvelinco::fabricas::del_programa()));
}
