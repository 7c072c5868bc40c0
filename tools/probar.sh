#!/usr/bin/env bash
# Installs what is missing, builds the program as tools/ejecutar.sh does (no sanitizers) for the
# desktop journeys, builds the tests with AddressSanitizer and UBSan, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/instalar_dependencias.sh
cmake -S . -B build/programa -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELINCO_PRUEBAS=OFF
cmake --build build/programa -j"$(nproc)"
cmake -S . -B build/pruebas -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTARVELINCO_PRUEBAS=ON -DTARVELINCO_SANITIZERS=ON -DTARVELINCO_WERROR=ON \
  -DTARVELINCO_PROGRAMA="$PWD/build/programa/tarvelinco"
cmake --build build/pruebas -j"$(nproc)"
cd build/pruebas
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
