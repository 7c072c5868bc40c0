#!/usr/bin/env python3
"""Times the real program's start to its PIN page beside a bare Qt window, in one run.

    arranque_tiempos.py --programa build/bench/tarvelinco --ventana build/bench/bench_ventana_desnuda
                        --sola build/bench/bench_arranque_bench --casa HOME0 --casa HOME5
                        --salida DIR [--pares 10] [--nucleos 14,15]

Each HOME holds the program's files (bench_arranque_bench writes them): the protector's user key
under HOME/.config and a configured data folder at HOME/datos, with the day's backup made. For
each HOME, after one start of each to warm the caches, the pairs run interleaved (the program
first in even pairs, the window first in odd ones), each process pinned to the given cores while
the desktop runs elsewhere. A start is timed from just before its process is made to the first
frame its window puts on the screen: the first damage report of the X server that covers the
whole window (XDamage on the root window). Each start is ended there (SIGTERM) and waited for.

In the same run, for each start of a HOME with movements, the chain check inside it: the time
between the entry to Servicio::verificar_cadena and its return, seen by uprobes (perf probe,
tracefs; this needs root), beside one check alone on the same data (`--sola … --cadena-sola
HOME`, a fresh process on the same cores). The figures go to stdout as min-median-max, the
readings as JSON to DIR/tiempos.json, the progress to stderr.

TARVELINCO_BENCH_ENTORNO="NAME=value …" is set for the program's starts alone (for instance
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072, a fixed malloc threshold)."""

import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

RAIZ = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(RAIZ / "tests" / "escritorio"))
from escritorio import Escritorio, Fallo, esperar  # noqa: E402

RELOJ = "2020-03-02T10:00:00"  # the day the data folders were written for
TRAZA = Path("/sys/kernel/tracing")
GRUPO = "probe_tarvelinco"


def aviso(texto):
    print(f"[arranque_tiempos] {texto}", file=sys.stderr, flush=True)


class _XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort)]


class _XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong), ("area", _XRectangle), ("geometry", _XRectangle)]


class Danos:
    """Every area the X server reports drawn on the screen, with the time it was received here
    (time.monotonic), gathered by a thread of its own from `with` to its end."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xd = ctypes.CDLL("libXdamage.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                  ctypes.POINTER(ctypes.c_int)]
        self.xd.XDamageCreate.restype = ctypes.c_ulong
        self.xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Fallo(f"no se abre el display {display}")
        base, error = ctypes.c_int(), ctypes.c_int()
        if not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(error)):
            raise Fallo("el servidor X no tiene la extensión DAMAGE")
        self.tipo = base.value  # XDamageNotify is the extension's first event
        self.lista = []
        self.candado = threading.Lock()

    def __enter__(self):
        self.xd.XDamageCreate(self.dpy, self.x11.XDefaultRootWindow(self.dpy), 0)  # raw rectangles
        self.x11.XFlush(self.dpy)
        self._parar = threading.Event()
        self._hilo = threading.Thread(target=self._leer, daemon=True)
        self._hilo.start()
        return self

    def __exit__(self, *exc):
        # Before the X server goes: Xlib ends the whole process on a connection it loses.
        self._parar.set()
        self._hilo.join()
        self.x11.XCloseDisplay(self.dpy)

    def _leer(self):
        evento = ctypes.create_string_buffer(192)  # sizeof(XEvent)
        fd = self.x11.XConnectionNumber(self.dpy)
        while not self._parar.is_set():
            if not self.x11.XPending(self.dpy):
                select.select([fd], [], [], 0.05)
                continue
            self.x11.XNextEvent(self.dpy, evento)
            ahora = time.monotonic()
            e = _XDamageNotifyEvent.from_buffer_copy(evento.raw[:ctypes.sizeof(_XDamageNotifyEvent)])
            if e.type == self.tipo:
                a = e.area
                with self.candado:
                    self.lista.append((ahora, a.x, a.y, a.width, a.height))

    def desde(self, t0):
        with self.candado:
            return [d for d in self.lista if d[0] >= t0]

    def vaciar(self):
        with self.candado:
            self.lista.clear()


class Sondas:
    """Uprobes on the entry to Servicio::verificar_cadena and its return, read from tracefs."""

    def __init__(self, programa):
        self.programa = programa
        nm = subprocess.run(["nm", programa], capture_output=True, text=True, check=True).stdout
        simbolos = re.findall(r"\s[Tt]\s(_ZN\S*8Servicio16verificar_cadenaEv)$", nm, re.M)
        if not simbolos:
            raise Fallo("el programa no tiene el símbolo de Servicio::verificar_cadena")
        self.simbolo = simbolos[0]

    def __enter__(self):
        self._quitar()
        for orden in (f"cadena_entra={self.simbolo}", f"cadena_sale={self.simbolo}%return"):
            r = subprocess.run(["perf", "probe", "-q", "--no-demangle", "-x", self.programa, "-a", orden],
                               capture_output=True, text=True)
            if r.returncode != 0:
                raise Fallo(f"perf probe: {r.stderr.strip()}")
        reloj = (TRAZA / "trace_clock").read_text()
        self.reloj = re.search(r"\[(\w+)\]", reloj).group(1)  # the one in use, put back at the end
        (TRAZA / "trace_clock").write_text("mono")
        (TRAZA / "events" / GRUPO / "enable").write_text("1")
        return self

    def __exit__(self, *exc):
        try:
            (TRAZA / "events" / GRUPO / "enable").write_text("0")
            (TRAZA / "trace_clock").write_text(self.reloj)
        except OSError:
            pass
        self._quitar()

    def _quitar(self):
        subprocess.run(["perf", "probe", "-q", "-d", f"{GRUPO}:*"], capture_output=True)

    def vaciar(self):
        (TRAZA / "trace").write_text("")

    def checks(self, pid):
        """The checks the process `pid` ran (by its main thread), in ms, in order."""
        entradas, duraciones = {}, []
        for linea in (TRAZA / "trace").read_text().splitlines():
            m = re.search(r"-(\d+)\s+\[\d+\].*?\s(\d+\.\d+): (cadena_entra|cadena_sale)\w*:", linea)
            if not m or int(m.group(1)) != pid:
                continue
            t = float(m.group(2))
            if m.group(3) == "cadena_entra":
                entradas[pid] = t
            elif pid in entradas:
                duraciones.append((t - entradas.pop(pid)) * 1000.0)
        return duraciones


def sondas_posibles():
    return (os.geteuid() == 0 and shutil.which("perf") and shutil.which("nm")
            and (TRAZA / "uprobe_events").exists())


def fijar(nucleos):
    return lambda: os.sched_setaffinity(0, nucleos)


class Medidor:
    def __init__(self, esc, danos, a, nucleos, cache):
        self.esc, self.danos, self.a, self.nucleos, self.cache = esc, danos, a, nucleos, cache

    def primer_cuadro(self, proceso, t0, tamano, segundos=60):
        """The time from t0 to the first damage that covers a whole window of `tamano`
        (w, h); None when the size is not known yet."""
        fin = time.monotonic() + segundos
        while time.monotonic() < fin:
            if proceso.poll() is not None:
                raise Fallo("el proceso terminó antes de su primer cuadro")
            for t, _, _, w, h in self.danos.desde(t0):
                if tamano and (w, h) == tamano:
                    return (t - t0) * 1000.0
            time.sleep(0.005)
        raise Fallo("no llegó el primer cuadro")

    def arrancar(self, orden, casa):
        extra = {"TARVELINCO_DATOS": str(Path(casa) / "datos"), "TARVELINCO_RELOJ": RELOJ,
                 "XDG_CACHE_HOME": str(self.cache)}
        if orden[0] == self.a.programa:
            extra.update(v.split("=", 1) for v in os.environ.get("TARVELINCO_BENCH_ENTORNO", "").split())
        env = self.esc.entorno_programa(casa, extra)
        registro = open(self.esc.salida / "procesos.log", "ab")
        t0 = time.monotonic()
        p = subprocess.Popen(orden, env=env, stdout=registro, stderr=subprocess.STDOUT,
                             preexec_fn=fijar(self.nucleos))
        registro.close()
        return p, t0

    def terminar(self, p):
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise Fallo("el proceso no terminó con SIGTERM") from None

    def tamano(self, nombre, minimo):
        """The size of the largest visible window titled `nombre` at least `minimo` wide."""
        def buscar():
            for w in self.esc.ventanas(nombre):
                g = self.esc.geometria(w)
                if g and g[2] >= minimo:
                    return g[2], g[3]
            return None
        return esperar(buscar, 60, f"ventana «{nombre}»")

    def uno(self, orden, casa, nombre, minimo, tamano):
        """One start: (ms to its first frame, pid); with `tamano` None, a warm-up that learns
        the window's size instead (then ms is None)."""
        self.danos.vaciar()
        p, t0 = self.arrancar(orden, casa)
        try:
            if tamano is None:
                return self.tamano(nombre, minimo), p.pid
            return self.primer_cuadro(p, t0, tamano), p.pid
        finally:
            self.terminar(p)

    def sola(self, casa):
        r = subprocess.run([self.a.sola, "--cadena-sola", str(casa)], capture_output=True, text=True,
                           preexec_fn=fijar(self.nucleos), timeout=120)
        if r.returncode != 0:
            raise Fallo(f"la cadena sola falló: {r.stderr.strip()}")
        return float(r.stdout.split()[0])


def resumen(valores):
    if not valores:
        return None
    return {"min": min(valores), "mediana": statistics.median(valores), "max": max(valores),
            "n": len(valores)}


def linea(nombre, valores, unidad):
    r = resumen(valores)
    if not r:
        return f"  {nombre:<38} (sin lecturas)"
    fmt = "{:7.1f}" if unidad == "ms" else "{:7.2f}"
    return (f"  {nombre:<38} " + " – ".join(fmt.format(r[k]) for k in ("min", "mediana", "max"))
            + f"  {unidad}  (n={r['n']})")


def medir(esc, a, sondas):
    nucleos = {int(n) for n in a.nucleos.split(",")}
    cache = Path(a.salida) / "cache"
    cache.mkdir(parents=True, exist_ok=True)
    resultados = {}
    with Danos(esc.display) as danos:
        m = Medidor(esc, danos, a, nucleos, cache)
        for casa in a.casa:
            nombre_casa = Path(casa).name
            con_movimientos = nombre_casa != "m0"
            # Warm-up: the files in the page cache, the windows' sizes learnt.
            tam_prog, _ = m.uno([a.programa], casa, "^Tarve Linco$", 700, None)
            tam_vent, _ = m.uno([a.ventana], casa, "^Ventana desnuda$", 1, None)
            aviso(f"{nombre_casa}: ventana principal {tam_prog}, ventana desnuda {tam_vent}")
            r = {"programa": [], "ventana": [], "cociente": [], "cadena_en_arranque": [],
                 "cadena_sola": [], "cadena_cociente": [], "cadena_parte": [], "cadenas_por_arranque": []}
            for i in range(a.pares):
                orden = [("programa", [a.programa], "^Tarve Linco$", 700, tam_prog),
                         ("ventana", [a.ventana], "^Ventana desnuda$", 1, tam_vent)]
                if i % 2:
                    orden.reverse()
                par = {}
                for clave, argv, nombre, minimo, tam in orden:
                    if sondas and clave == "programa":
                        sondas.vaciar()
                    ms, pid = m.uno(argv, casa, nombre, minimo, tam)
                    par[clave] = ms
                    if sondas and clave == "programa":
                        checks = sondas.checks(pid)
                        r["cadenas_por_arranque"].append(len(checks))
                        if con_movimientos and checks:
                            par["cadena"] = checks[0]
                r["programa"].append(par["programa"])
                r["ventana"].append(par["ventana"])
                r["cociente"].append(par["programa"] / par["ventana"])
                if con_movimientos:
                    sola = m.sola(casa)
                    r["cadena_sola"].append(sola)
                    if "cadena" in par:
                        r["cadena_en_arranque"].append(par["cadena"])
                        r["cadena_cociente"].append(par["cadena"] / sola)
                        r["cadena_parte"].append(par["cadena"] / par["programa"])
                aviso(f"{nombre_casa} par {i + 1}: " + ", ".join(f"{k} {v:.1f}" for k, v in par.items()))
            resultados[nombre_casa] = r
    return resultados


def imprimir(resultados, a):
    print(f"Arranque hasta la página del PIN frente a una ventana Qt desnuda; {a.pares} pares "
          f"intercalados en los núcleos {a.nucleos} (min – mediana – max)")
    for casa, r in resultados.items():
        movimientos = casa[1:]
        print(f"{movimientos} movimientos:")
        print(linea("programa", r["programa"], "ms"))
        print(linea("ventana desnuda", r["ventana"], "ms"))
        print(linea("programa / ventana (por par)", r["cociente"], "×"))
        if r["cadena_sola"]:
            print(linea("verificación de la cadena en el arranque", r["cadena_en_arranque"], "ms"))
            print(linea("verificación de la cadena sola", r["cadena_sola"], "ms"))
            print(linea("en el arranque / sola (por par)", r["cadena_cociente"], "×"))
            print(linea("parte del arranque", r["cadena_parte"], "×"))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--programa", required=True)
    p.add_argument("--ventana", required=True)
    p.add_argument("--sola", required=True)
    p.add_argument("--casa", action="append", required=True)
    p.add_argument("--salida", required=True)
    p.add_argument("--pares", type=int, default=10)
    p.add_argument("--nucleos", default="14,15")
    p.add_argument("--tope", type=int, default=1800, help="the whole run's deadline, in seconds")
    a = p.parse_args()

    def tope(*_):
        raise Fallo(f"más de {a.tope} s")
    signal.signal(signal.SIGALRM, tope)
    signal.alarm(a.tope)
    # The desktop and this driver keep off the cores the starts are timed on.
    nucleos = {int(n) for n in a.nucleos.split(",")}
    resto = set(os.sched_getaffinity(0)) - nucleos
    if resto:
        os.sched_setaffinity(0, resto)
    sondas = None
    if sondas_posibles():
        sondas = Sondas(a.programa)
    else:
        aviso("sin root, perf o tracefs: solo los arranques; la verificación de la cadena no se mide")
    try:
        with Escritorio(a.salida) as esc:
            if sondas:
                with sondas:
                    resultados = medir(esc, a, sondas)
            else:
                resultados = medir(esc, a, None)
    except Fallo as e:
        aviso(f"FALLO: {e} (registros en {a.salida})")
        return 1
    signal.alarm(0)
    (Path(a.salida) / "tiempos.json").write_text(json.dumps(resultados, indent=1))
    imprimir(resultados, a)
    return 0


if __name__ == "__main__":
    sys.exit(main())
