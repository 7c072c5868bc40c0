#!/bin/sh
# Runs the program (its command as the arguments) under a private session bus with a GNOME
# Keyring unlocked, in the home the benchmark made for it: the memory benchmark with a keyring,
#   TARVELINCO_BENCH_ENVOLTURA=bench/con_llavero_programa.sh build/bench/bench_programa_bench
# The program starts once the daemon owns its name; the daemon is ended with the bus.
set -eu
exec dbus-run-session -- sh -c '
  terminar() {
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
          sed -n "s/.*uint32 \([0-9]*\).*/\1/p") || true
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  }
  printf %s prueba | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  gdbus wait --session --timeout 20 org.freedesktop.secrets ||
    { echo "con_llavero_programa.sh: el llavero no tomó su nombre en 20 s" >&2; terminar; exit 1; }
  estado=0
  "$@" || estado=$?
  terminar
  exit $estado' sh "$@"
