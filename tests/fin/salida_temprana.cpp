// The check of tests/fin/hasta_el_final.sh: a test that ends its process with status 0 in the
// middle, as an end through _exit() reached in-process would, before its failure is counted.
// Run only by the `salida_temprana` entry, which passes when the wrapper fails it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

TEST(SalidaTemprana, TerminaConCeroAMitadDeLaPrueba) {
    std::fflush(nullptr);
    ::_exit(0);
    ADD_FAILURE() << "not reached";
}
