// The program's entry: everything happens in arranque::ejecutar, so tests can run it in-process.
#include <malloc.h>

#include "ui/control/arranque.h"
#include "ui/vistas/fabricas.h"

int main(int argc, char** argv) {
    // Blocks from 128 KiB up get pages of their own, given back to the system when freed.
    // Without a fixed bound glibc raises it to the largest such block freed so far (up to
    // 32 MiB): after the daily backup, whose database image and archive are tens of MB, the
    // next large buffers would stay in the heaps of the interface thread and of the backup's
    // worker, about 5 MB more for as long as the program runs. Set before any thread exists.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    namespace ar = tarvelinco::arranque;
    return ar::ejecutar(argc, argv, ar::dependencias_del_programa(tarvelinco::fabricas::del_programa()));
}
