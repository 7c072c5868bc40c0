#!/usr/bin/env bash
# Installs what is missing, builds the release program as a Debian package, installs it (or
# updates the installed one) with apt, and starts the installed program. Arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/instalar_dependencias.sh
bash tools/empaquetar.sh build/paquete
paquete="$(cat build/paquete/paquete.txt)"
sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"
# apt takes a local package by a path with a slash; --reinstall makes a package rebuilt with the
# same version replace the installed one, so running this again updates the program.
DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --reinstall "$PWD/$paquete"
exec /usr/bin/tarvelinco "$@"
