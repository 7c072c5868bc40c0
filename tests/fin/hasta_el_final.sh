#!/bin/sh
# Runs a command (a GoogleTest program, or a script that starts one) and fails when it ended with
# status 0 before GoogleTest got to the end of its run. GoogleTest makes the file that
# TEST_PREMATURE_EXIT_FILE names when its run starts and removes it only when the run ends, so a
# process that left through exit() or _exit() in the middle of a test (the program's own end
# after a given-up backup does) leaves the file behind. The file is made here first, so a
# command that never reached GoogleTest fails the same way. Every other status is passed on.
# Usage: hasta_el_final.sh <command> [args...]
set -u
marca=$(mktemp "${TMPDIR:-/tmp}/tl_finXXXXXX") || exit 1
TEST_PREMATURE_EXIT_FILE=$marca "$@"
codigo=$?
if [ "$codigo" -eq 0 ] && [ -e "$marca" ]; then
  echo "hasta_el_final.sh: terminó con 0 antes del final de sus pruebas: $*" >&2
  codigo=1
fi
rm -f "$marca"
exit "$codigo"
