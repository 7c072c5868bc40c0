#!/usr/bin/env bash
# Builds the release program (development overrides off, prefix /usr) in the folder given
# (build/paquete by default) and makes its Debian package there; writes the package's path,
# relative to the sources, to <folder>/paquete.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
carpeta="${1:-build/paquete}"
cmake -S . -B "$carpeta" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELINCO_PRUEBAS=OFF \
  -DTARVELINCO_COMPILADO=ON -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$carpeta" -j"$(nproc)"
rm -f "$carpeta"/tarvelinco_*.deb
(cd "$carpeta" && cpack -G DEB >/dev/null)
paquete="$(ls "$carpeta"/tarvelinco_*.deb)"
echo "$paquete" >"$carpeta/paquete.txt"
echo "Paquete: $paquete"
