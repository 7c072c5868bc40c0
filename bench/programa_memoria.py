#!/usr/bin/env python3
"""Drives the real program on a desktop of its own and reads its memory at rest.

    programa_memoria.py --programa build/bench/tarvelinco --casa HOME --salida DIR
                        [--reloj 2020-03-02T10:00:00] [--tics 1000] [--intervalo-ms 20]

HOME is a home that already holds the program's files: the protector's user key under
HOME/.config and a configured data folder at HOME/datos (bench_programa_bench writes both). The
program starts on its PIN page (no --bandeja), the access PIN is typed, the loans tab is left
alone for the ticks, then the main window is closed, which locks it. At each point the memory of
the program's process is read from /proc; the readings go to stdout as one JSON object, the
progress to stderr. Every wait has a deadline, and the whole run ends within --tope seconds."""

import argparse
import json
import os
import shlex
import signal
import sys
import time
from pathlib import Path

RAIZ = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(RAIZ / "tests" / "escritorio"))
from escritorio import Escritorio, Fallo, esperar  # noqa: E402
from recorridos import principal_visible  # noqa: E402

PIN_ACCESO = "48151623"  # the generator's (bench/datos_bench.h)
MB = 1024.0  # /proc gives kB
# glibc's arenas for threads other than the main one are reserved as 64 MiB regions aligned to
# their size; the main thread's arena is the [heap] segment.
ARENA = 64 * 1024 * 1024


def aviso(texto):
    print(f"[programa_memoria] {texto}", file=sys.stderr, flush=True)


def estado(pid):
    campos = {}
    for linea in Path(f"/proc/{pid}/status").read_text().splitlines():
        nombre, _, valor = linea.partition(":")
        campos[nombre] = valor.split()
    kb = lambda n: int(campos[n][0]) / MB if n in campos else None  # noqa: E731
    return {"rss_mb": kb("VmRSS"), "pico_mb": kb("VmHWM"), "anon_mb": kb("RssAnon"),
            "archivos_mb": kb("RssFile"), "compartida_mb": kb("RssShmem"),
            "hilos": int(campos["Threads"][0])}


def mapas(pid):
    """Resident memory by kind of mapping, and the proportional total (Pss). The program is not
    dumpable, so this needs the rights of root; without them only /proc/PID/status is read."""
    try:
        texto = Path(f"/proc/{pid}/smaps").read_text()
        rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except PermissionError:
        return {}
    partes = {"heap_principal_mb": 0, "arenas_hilos_mb": 0, "anon_otros_mb": 0, "pilas_mb": 0,
              "archivos_mapeados_mb": 0}
    clase = None
    for linea in texto.splitlines():
        campos = linea.split()
        if "-" in campos[0] and len(campos) >= 5 and not campos[0].endswith(":"):
            inicio = int(campos[0].split("-")[0], 16)
            ruta = campos[5] if len(campos) > 5 else ""
            if ruta == "[heap]":
                clase = "heap_principal_mb"
            elif ruta.startswith("[stack"):
                clase = "pilas_mb"
            elif ruta == "" and campos[4] == "0":
                clase = "arenas_hilos_mb" if inicio % ARENA == 0 else "anon_otros_mb"
            elif ruta.startswith("["):
                clase = "anon_otros_mb"  # [vvar], [vdso]
            else:
                clase = "archivos_mapeados_mb"
        elif campos[0] == "Rss:" and clase:
            partes[clase] += int(campos[1]) / MB
    for linea in rollup.splitlines():
        if linea.startswith("Pss:"):
            partes["pss_mb"] = int(linea.split()[1]) / MB
    return partes


def por_archivo(pid, cuantos=25):
    """The mappings' resident memory summed by file (anonymous ones by their kind), largest
    first: (MB, private dirty MB, name)."""
    try:
        texto = Path(f"/proc/{pid}/smaps").read_text()
    except PermissionError:
        return []
    suma = {}
    nombre = None
    for linea in texto.splitlines():
        campos = linea.split()
        if "-" in campos[0] and not campos[0].endswith(":"):
            nombre = campos[5] if len(campos) > 5 else "[anon]"
            suma.setdefault(nombre, [0, 0])
        elif campos[0] == "Rss:":
            suma[nombre][0] += int(campos[1]) / MB
        elif campos[0] == "Private_Dirty:":
            suma[nombre][1] += int(campos[1]) / MB
    filas = sorted(((rss, sucio, n) for n, (rss, sucio) in suma.items()), reverse=True)
    return [(round(rss, 2), round(sucio, 2), n) for rss, sucio, n in filas[:cuantos]]


DETALLE = False


# The session keyring's libraries: loaded only where a session bus offers a keyring.
LLAVERO = ("libsecret", "libgio-2", "libgobject-2", "libgmodule-2", "libmount", "libblkid", "libselinux")


def bibliotecas_llavero(pid):
    """How many of the keyring's libraries the process maps (None without the rights to read)."""
    try:
        texto = Path(f"/proc/{pid}/maps").read_text()
    except PermissionError:
        return None
    rutas = {l.split()[-1] for l in texto.splitlines() if "/" in l}
    return sum(1 for r in rutas if any(b in Path(r).name for b in LLAVERO))


def leer(pid):
    r = estado(pid)
    r.update(mapas(pid))
    r["bibliotecas_llavero"] = bibliotecas_llavero(pid)
    if DETALLE:
        for fila in por_archivo(pid):
            aviso(f"  {fila[0]:8.2f} MB  (privada {fila[1]:6.2f})  {fila[2]}")
    return {k: round(v, 2) if isinstance(v, float) else v for k, v in r.items()}


def quieto(pid, segundos=15.0, ventana=1.0, paso=0.25):
    """Waits until the resident size stays within 0.1 MB for `ventana` seconds (the last drawing,
    a freed buffer); gives up quietly after `segundos`."""
    fin = time.monotonic() + segundos
    muestras = []
    while time.monotonic() < fin:
        muestras.append((time.monotonic(), estado(pid)["rss_mb"]))
        recientes = [m for t, m in muestras if t >= muestras[-1][0] - ventana]
        if muestras[-1][0] - muestras[0][0] >= ventana and max(recientes) - min(recientes) < 0.1:
            return
        time.sleep(paso)
    aviso("la memoria no se asentó del todo")


def medir(esc, a):
    casa = Path(a.casa)
    datos = casa / "datos"
    registro = datos / "auditoria.log"

    def eventos(nombre):
        """The audit lines of event `nombre`: after the date and the time come the event's
        words, then its fields (each with "=")."""
        try:
            lineas = registro.read_text(errors="replace").splitlines()
        except FileNotFoundError:
            return []
        def evento(linea):
            palabras = linea.split(" ")[2:]
            return " ".join(p for p in palabras if "=" not in p)
        return [l for l in lineas if evento(l) == nombre]

    respaldos_antes = len(eventos("respaldo"))
    envoltura = shlex.split(a.envoltura)
    proceso = esc.arrancar(envoltura[0] if envoltura else a.programa,
                           *(envoltura[1:] + [a.programa] if envoltura else []), casa=casa, extra={
        "TARVELINCO_DATOS": str(datos), "TARVELINCO_RELOJ": a.reloj,
        "TARVELINCO_INTERVALO_MS": str(a.intervalo_ms)})
    pid = proceso.pid if not envoltura else esperar(lambda: proceso_del(a.programa), 30, "el programa")
    try:
        return medir_en(esc, a, proceso, pid, eventos, respaldos_antes)
    finally:
        if envoltura:  # the wrapper may outlive its signal; the program goes first
            try:
                os.kill(pid, signal.SIGTERM)
                esperar(lambda: not Path(f"/proc/{pid}").exists(), 30, "que el programa termine")
            except ProcessLookupError:
                pass


def proceso_del(programa):
    """The id of the running process of executable `programa` (the one started here under a
    wrapper), or None."""
    destino = Path(programa).resolve()
    for entrada in Path("/proc").iterdir():
        if entrada.name.isdigit():
            try:
                if Path(os.readlink(entrada / "exe")) == destino:
                    return int(entrada.name)
            except OSError:
                pass
    return None


def medir_en(esc, a, proceso, pid, eventos, respaldos_antes):
    lecturas = {}
    t0 = time.monotonic()

    principal = principal_visible(esc, 60)
    esperar(lambda: eventos("inicio"), 30, "«inicio» en la auditoría")
    # The first start of a day writes its backup aside: the idle figures come after it landed.
    if a.respaldo == "al_arrancar":
        esperar(lambda: len(eventos("respaldo")) > respaldos_antes, 60, "«respaldo» en la auditoría")
    quieto(pid)
    lecturas["pin"] = leer(pid)
    aviso(f"página del PIN: {lecturas['pin']}")

    esc.activar(principal)
    esc.escribir(PIN_ACCESO)
    esc.teclas("Return")
    esperar(lambda: eventos("pin correcto"), 15, "«pin correcto» en la auditoría")
    quieto(pid)
    lecturas["prestamos"] = leer(pid)
    aviso(f"pestaña de préstamos: {lecturas['prestamos']}")

    # The ticks: the program's own timer, left alone, sampled every half second.
    duracion = a.tics * a.intervalo_ms / 1000.0
    inicio = time.monotonic()
    cpu0 = tiempo_cpu(pid)
    muestras = []
    while time.monotonic() - inicio < duracion:
        time.sleep(0.5)
        muestras.append(estado(pid)["rss_mb"])
    transcurrido = time.monotonic() - inicio
    cpu = tiempo_cpu(pid) - cpu0
    lecturas["tras_tics"] = leer(pid)
    aviso(f"tras {a.tics} tics: {lecturas['tras_tics']}")
    tics = {"esperados": round(transcurrido * 1000.0 / a.intervalo_ms), "segundos": round(transcurrido, 2),
            "cpu_ms_por_tic": round(cpu * 1000.0 / max(1, a.tics), 3),
            "rss_min_mb": round(min(muestras), 2), "rss_max_mb": round(max(muestras), 2),
            "rss_crecimiento_mb": round(muestras[-1] - muestras[0], 2)}

    # Closing the main window hides it on its PIN page, locked; the program stays in the tray.
    esc.activar(principal)
    esc.teclas("alt+F4")
    esc.sin_ventana("^Tarve Linco$")
    quieto(pid)
    lecturas["bloqueada"] = leer(pid)
    aviso(f"bloqueada: {lecturas['bloqueada']}")
    if proceso.poll() is not None:
        raise Fallo("el programa terminó")
    aviso(f"medido en {time.monotonic() - t0:.1f} s")
    respaldos = len(eventos("respaldo")) - respaldos_antes
    if a.respaldo == "hecho" and respaldos:
        raise Fallo("se hizo un respaldo aunque el del día ya estaba hecho")
    return {"lecturas": lecturas, "tics": tics, "respaldos": respaldos}


def tiempo_cpu(pid):
    """User plus system time of the process, in seconds."""
    campos = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / 100.0  # utime, stime in clock ticks (USER_HZ)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--programa", required=True)
    p.add_argument("--casa", required=True)
    p.add_argument("--salida", required=True)
    p.add_argument("--reloj", default="2020-03-02T10:00:00")
    p.add_argument("--tics", type=int, default=1000)
    p.add_argument("--intervalo-ms", type=int, default=20)
    p.add_argument("--respaldo", choices=("hecho", "al_arrancar"), required=True,
                   help="the day's backup already made, or due at the start")
    p.add_argument("--envoltura", default="",
                   help="a command the program runs under, such as \"heaptrack -o /tmp/t\"")
    p.add_argument("--detalle", action="store_true",
                   help="also the resident memory of each mapped file, at each reading (stderr)")
    p.add_argument("--tope", type=int, default=300, help="the whole run's deadline, in seconds")
    a = p.parse_args()
    global DETALLE
    DETALLE = a.detalle

    def tope(*_):
        raise Fallo(f"más de {a.tope} s")
    signal.signal(signal.SIGALRM, tope)
    signal.alarm(a.tope)
    with Escritorio(a.salida) as esc:  # kills the program and the X server on the way out
        try:
            r = medir(esc, a)
        except Exception as e:
            try:
                esc.captura("fallo")
            except Exception:
                pass
            aviso(f"FALLO: {e} (registro del programa en {a.salida})")
            return 1
    signal.alarm(0)
    print(json.dumps(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
