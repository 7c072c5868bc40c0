#!/usr/bin/env python3
"""Runs one command on a throw-away X desktop of its own (Xvfb, openbox, trayer) and ends with its
exit status: the interface tests that need a real window manager, one that draws frames.

    en_x11.py [--sin-esperar] 1280x800 -- build/pruebas/pruebas_ui --gtest_filter='EnX11.*'

The command starts once the window manager answers a frame request at once. With --sin-esperar
it starts as soon as the desktop's tools are up, inside the manager's first second, while it may
still answer late or not at all (as on a slow machine right after a login).
TARVELINCO_PRUEBA_GESTOR is the window manager's
process, which a test may hold still (SIGSTOP) and let go on, as a loaded machine holds it."""

import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from escritorio import Escritorio, fin_con_senales  # noqa: E402


def main():
    argumentos = sys.argv[1:]
    esperar = True
    if argumentos[:1] == ["--sin-esperar"]:
        esperar = False
        argumentos = argumentos[1:]
    if len(argumentos) < 3 or argumentos[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    ancho, alto = (int(n) for n in argumentos[0].split("x"))
    fin_con_senales()
    with tempfile.TemporaryDirectory(prefix="tarvelinco-x11-") as salida:
        with Escritorio(salida, ancho, alto, esperar_gestor=esperar) as e:
            env = e._entorno_x()
            env["QT_QPA_PLATFORM"] = "xcb"
            env["TARVELINCO_PRUEBA_GESTOR"] = str(e.gestor.pid)
            orden = subprocess.Popen(argumentos[2:], env=env)
            try:
                return orden.wait()
            finally:
                if orden.poll() is None:
                    orden.terminate()
                    try:
                        orden.wait(5)
                    except subprocess.TimeoutExpired:
                        orden.kill()
                        orden.wait()


if __name__ == "__main__":
    sys.exit(main())
