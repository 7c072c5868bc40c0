#!/usr/bin/env bash
# Installs what is missing, builds the program without sanitizers, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/instalar_dependencias.sh
cmake -S . -B build/programa -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELINCO_PRUEBAS=OFF
cmake --build build/programa -j"$(nproc)"
exec build/programa/tarvelinco "$@"
