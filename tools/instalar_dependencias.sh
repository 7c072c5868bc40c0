#!/usr/bin/env bash
# Installs the Debian packages the project builds, packs, tests and runs with, when any is missing.
set -euo pipefail
paquetes=(
  g++ cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-pdf-dev libqt6pdfwidgets6
  libsqlite3-dev libssl-dev libicu-dev nlohmann-json3-dev libzip-dev libqpdf-dev libxcb1-dev
  libsecret-1-dev libgtest-dev libbenchmark-dev
  gnome-keyring dbus libglib2.0-bin
  qt6-translations-l10n
  tzdata xvfb openbox xdotool trayer poppler-utils qpdf imagemagick fonts-urw-base35
  python3 x11-utils x11-xserver-utils desktop-file-utils
  dpkg-dev file lintian
)
faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done
[ ${#faltan[@]} -eq 0 ] && exit 0
echo "Instalando: ${faltan[*]}"
sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"
$sudo_ apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${faltan[@]}"
