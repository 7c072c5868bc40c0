#!/bin/sh
# Runs a test program against a GNOME Keyring of its own: a private session bus (bus.conf, which
# starts no prompter), a keyring daemon unlocked with a test password, and a temporary home, so
# nothing touches the user's own keyring or folders. Usage: con_llavero.sh <program> [args...]
set -eu
for herramienta in dbus-run-session gnome-keyring-daemon; do
  command -v "$herramienta" >/dev/null || { echo "falta $herramienta" >&2; exit 1; }
done
raiz=$(mktemp -d /tmp/tl_llaveroXXXXXX)
trap 'rm -rf "$raiz"' EXIT
export HOME="$raiz/home" XDG_CONFIG_HOME="$raiz/config" XDG_DATA_HOME="$raiz/datos" XDG_RUNTIME_DIR="$raiz/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session --config-file="$(dirname "$0")/bus.conf" -- sh -c '
  printf %s prueba | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
