#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds the development program
# (build/programa: no sanitizers, development overrides on) for the desktop journeys, builds the
# tests with AddressSanitizer and UBSan, and runs them all. Nothing is packed or installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/instalar_dependencias.sh
# Every tracked source keeps the project's format (.clang-format); a misformatted file fails here.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
# Both builds stop at any warning of the project's own sources (third-party headers are system
# includes): the optimised build sees what the debug build does not, such as -Wmaybe-uninitialized.
# The program is built with the release's flags (Release: -O3), those of the package that
# tools/ejecutar.sh builds, so a warning that only they raise (GCC 12's -Wrestrict) stops here too.
cmake -S . -B build/programa -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELINCO_PRUEBAS=OFF \
  -DTARVELINCO_WERROR=ON
cmake --build build/programa -j"$(nproc)"
cmake -S . -B build/pruebas -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTARVELINCO_PRUEBAS=ON -DTARVELINCO_SANITIZERS=ON -DTARVELINCO_WERROR=ON \
  -DTARVELINCO_PROGRAMA="$PWD/build/programa/tarvelinco"
cmake --build build/pruebas -j"$(nproc)"
cd build/pruebas
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
