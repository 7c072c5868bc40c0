#!/bin/sh
# Runs a test program against a GNOME Keyring of its own: a private session bus (bus.conf, which
# starts no prompter), a keyring daemon unlocked with a test password, and a temporary home, so
# nothing touches the user's own keyring or folders. The test starts only once the daemon owns
# its name on the bus, and the daemon then owning it is ended with the bus.
# Usage: con_llavero.sh [--servicio=falla|mudo|--pedir|--misma-casa] <program> [args...]
# --servicio starts no keyring: the bus lists a Secret Service it can start, which fails at once
# (falla) or never takes its name (mudo). --pedir lets the bus start GNOME's own prompter, so an
# unlock prompt stays open on whatever display the test gives the bus. --misma-casa keeps the home,
# the folders and the display the caller gives (the memory benchmark's program under a keyring).
set -eu
servicio=
pedir=
misma_casa=
case "${1-}" in
  --servicio=*) servicio=${1#--servicio=}; shift ;;
  --pedir) pedir=1; shift ;;
  --misma-casa) misma_casa=1; shift ;;
esac
for herramienta in dbus-run-session gnome-keyring-daemon gdbus; do
  command -v "$herramienta" >/dev/null || { echo "falta $herramienta" >&2; exit 1; }
done
raiz=$(mktemp -d /tmp/tl_llaveroXXXXXX)
trap 'rm -rf "$raiz"' EXIT
if [ -z "$misma_casa" ]; then
  export HOME="$raiz/home" XDG_CONFIG_HOME="$raiz/config" XDG_DATA_HOME="$raiz/datos" XDG_RUNTIME_DIR="$raiz/run"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
fi
unset DBUS_SESSION_BUS_ADDRESS
conf="$(dirname "$0")/bus.conf"
if [ -n "$servicio" ]; then
  mkdir -p "$raiz/servicios"
  case "$servicio" in
    falla) exec_servicio=/bin/false ;;
    # Lives as long as the bus that started it, and never answers.
    mudo) exec_servicio="/bin/sh -c 'exec tail -f /dev/null --pid=\$PPID'" ;;
    *) echo "servicio desconocido: $servicio" >&2; exit 1 ;;
  esac
  printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s\n' "$exec_servicio" \
    >"$raiz/servicios/org.freedesktop.secrets.service"
fi
if [ -n "$pedir" ]; then
  mkdir -p "$raiz/servicios"
  printf '[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/usr/libexec/gcr-prompter\n' \
    >"$raiz/servicios/org.gnome.keyring.SystemPrompter.service"
fi
if [ -d "$raiz/servicios" ]; then
  sed "s|</busconfig>|<servicedir>$raiz/servicios</servicedir></busconfig>|" "$conf" >"$raiz/bus.conf"
  conf="$raiz/bus.conf"
fi
export TL_SERVICIO="$servicio"
dbus-run-session --config-file="$conf" -- sh -c '
  # The daemon that owns the keyring'"'"'s name now (a test may have started another): ended
  # with the bus, so none outlives the run.
  terminar() {
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
          sed -n "s/.*uint32 \([0-9]*\).*/\1/p") || true
    [ -n "$pid" ] && kill -CONT "$pid" 2>/dev/null && kill "$pid" 2>/dev/null || true
  }
  if [ -z "$TL_SERVICIO" ]; then
    printf %s prueba | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # --unlock returns before the daemon owns its name on the bus.
    gdbus wait --session --timeout 20 org.freedesktop.secrets ||
      { echo "con_llavero.sh: gnome-keyring-daemon no tomó org.freedesktop.secrets en 20 s" >&2; terminar; exit 1; }
  fi
  estado=0
  "$@" || estado=$?
  terminar
  exit $estado' sh "$@"
