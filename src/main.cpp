// The program's entry: everything happens in arranque::ejecutar, so tests can run it in-process.
#include "ui/control/arranque.h"

int main(int argc, char** argv) { return tarvelinco::arranque::ejecutar(argc, argv); }
