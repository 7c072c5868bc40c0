#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and UBSan, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/instalar_dependencias.sh
cmake -S . -B build/pruebas -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTARVELINCO_PRUEBAS=ON -DTARVELINCO_SANITIZERS=ON -DTARVELINCO_WERROR=ON
cmake --build build/pruebas -j"$(nproc)"
cd build/pruebas
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
