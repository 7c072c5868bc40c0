#!/usr/bin/env python3
"""Runs one command on a throw-away X desktop of its own (Xvfb, openbox, trayer) and ends with its
exit status: the interface tests that need a real window manager, one that draws frames.

    en_x11.py 1280x800 -- build/pruebas/pruebas_ui --gtest_filter='EnX11.*'"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from escritorio import Escritorio  # noqa: E402


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    ancho, alto = (int(n) for n in sys.argv[1].split("x"))
    with tempfile.TemporaryDirectory(prefix="tarvelinco-x11-") as salida:
        with Escritorio(salida, ancho, alto) as e:
            env = e._entorno_x()
            env["QT_QPA_PLATFORM"] = "xcb"
            return subprocess.run(sys.argv[3:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
