#!/usr/bin/env bash
# Packs the built program as the release's Debian package is packed (same CPack settings, into
# a temporary folder) and checks the package: its name, the fields apt needs (Depends from the
# linked libraries), the files the desktop and Debian need, no maintainer script that could
# touch users' data on removal, and no lintian error.
# Arguments: the cpack command and the build folder.
# The build packed here is a development build with a /usr/local prefix (the release build is
# too long to build twice), so the package is laid out under /usr as the release is, and
# lintian's warnings (such as the desktop entry naming /usr/local) do not count, its errors do.
set -euo pipefail
cpack_="$1"
construccion="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

falla() { echo "FALLA: $*" >&2; exit 1; }

"$cpack_" --config "$construccion/CPackConfig.cmake" -B "$tmp" -D CPACK_PACKAGING_INSTALL_PREFIX=/usr \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; falla "cpack"; }
paquetes=("$tmp"/*.deb)
[ ${#paquetes[@]} -eq 1 ] && [ -f "${paquetes[0]}" ] || falla "cpack no dejó un solo .deb: ${paquetes[*]}"
deb="${paquetes[0]}"

campo() { dpkg-deb -f "$deb" "$1"; }
[ "$(campo Package)" = tarvelinco ] || falla "Package=$(campo Package)"
arq="$(dpkg --print-architecture)"
[ "$(campo Architecture)" = "$arq" ] || falla "Architecture=$(campo Architecture)"
[ "$(basename "$deb")" = "tarvelinco_$(campo Version)_$arq.deb" ] || falla "nombre $(basename "$deb")"
# Depends comes from dpkg-shlibdeps: the libraries the program links, with their versions.
depende="$(campo Depends)"
for lib in libc6 libqt6widgets6 libqt6pdfwidgets6 libsqlite3-0 libqpdf29 libzip4 libsecret-1-0; do
  grep -Eq "(^|, )$lib( \(|,|$)" <<<"$depende" || falla "Depends sin $lib: $depende"
done
[ -n "$(campo Maintainer)" ] || falla "sin Maintainer"
[ "$(campo Description | wc -l)" -gt 1 ] || falla "Description sin texto largo"

dpkg-deb -c "$deb" >"$tmp/contenido"
for f in usr/bin/tarvelinco usr/share/applications/Brevantor.Tarvelinco.desktop \
  usr/share/icons/hicolor/scalable/apps/Brevantor.Tarvelinco.svg usr/share/doc/tarvelinco/copyright \
  usr/share/doc/tarvelinco/changelog.gz usr/share/man/man1/tarvelinco.1.gz; do
  grep -q " \./$f$" "$tmp/contenido" || falla "el paquete no trae $f"
done
# The receipt viewer's module, in the program's own library folder; its libraries (QtPdf, qpdf)
# are in Depends above through it.
grep -Eq " \./usr/lib/([^/]+/)?tarvelinco/libtarvelinco_visor\.so$" "$tmp/contenido" ||
  falla "el paquete no trae el módulo del visor"
grep -v ' root/root ' "$tmp/contenido" && falla "archivos que no son de root"
grep -q '^-rwxr-xr-x .* \./usr/bin/tarvelinco$' "$tmp/contenido" || falla "usr/bin/tarvelinco no es 0755"
# Removing the package must leave every user's data: the package runs no script of its own.
dpkg-deb -e "$deb" "$tmp/control"
for s in preinst postinst prerm postrm; do
  [ ! -e "$tmp/control/$s" ] || falla "el paquete trae el script $s"
done

if ! command -v lintian >/dev/null; then
  echo "lintian no está instalado: el paquete no se revisa con él" >&2
  exit 77
fi
lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log" >&2; falla "lintian da errores"; }
grep '^E: ' "$tmp/lintian.log" && falla "lintian da errores"
cat "$tmp/lintian.log"
echo "paquete correcto: $(basename "$deb")"
