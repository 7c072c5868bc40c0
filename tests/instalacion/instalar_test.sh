#!/usr/bin/env bash
# Installs the built program into a temporary prefix and checks what the desktop needs: the
# program, a desktop entry that desktop-file-validate accepts and whose TryExec names the program,
# and the icon that entry names.
# Also the receipt viewer's module, in the program's library folder where the program looks for
# it (from its own folder: bin/../<modulos>), and a program that does not load the PDF and print
# libraries at its start.
# Arguments: the cmake command, the build folder and the modules' folder under the prefix.
set -euo pipefail
cmake_="$1"
construccion="$2"
modulos="$3"
prefijo="$(mktemp -d)"
trap 'rm -rf "$prefijo"' EXIT

"$cmake_" --install "$construccion" --prefix "$prefijo" >/dev/null

falla() { echo "FALLA: $*" >&2; exit 1; }

[ -x "$prefijo/bin/tarvelinco" ] || falla "bin/tarvelinco no está instalado"
entrada="$prefijo/share/applications/Brevantor.Tarvelinco.desktop"
[ -f "$entrada" ] || falla "falta $entrada"
icono="$(sed -n 's/^Icon=//p' "$entrada")"
[ "$icono" = "Brevantor.Tarvelinco" ] || falla "Icon=$icono"
[ -f "$prefijo/share/icons/hicolor/scalable/apps/$icono.svg" ] || falla "falta el icono $icono.svg"
grep -qx 'Exec=".*/bin/tarvelinco"' "$entrada" || falla "Exec no nombra el programa instalado"
modulo="$prefijo/bin/../$modulos/libtarvelinco_visor.so"
[ -f "$modulo" ] || falla "falta el módulo del visor en $modulos"
grep -q 'not found' <<<"$(ldd "$modulo")" && falla "el módulo del visor no encuentra sus bibliotecas"
necesita() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
del_programa="$(necesita "$prefijo/bin/tarvelinco")"
del_modulo="$(necesita "$modulo")"
for lib in libQt6Pdf libQt6PdfWidgets libQt6PrintSupport libqpdf; do
  grep -q "^$lib\." <<<"$del_programa" && falla "el programa carga $lib al arrancar"
  grep -q "^$lib\." <<<"$del_modulo" || falla "el módulo del visor no enlaza $lib"
done
# TryExec names the program that Exec starts, so the entry is skipped once it is removed.
exec_="$(sed -n 's/^Exec="\(.*\)"$/\1/p' "$entrada")"
grep -qxF "TryExec=$exec_" "$entrada" || falla "TryExec no nombra el programa de Exec"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entrada" || falla "desktop-file-validate rechaza la entrada"
else
  echo "desktop-file-validate (desktop-file-utils) no está instalado: la entrada no se valida" >&2
  exit 77
fi
echo "instalación correcta"
