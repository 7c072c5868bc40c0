"""A throw-away X desktop for the desktop checks: Xvfb, openbox as window manager and trayer as
notification area, with the program started under a temporary home and driven with xdotool.

Everything is polled with a deadline; nothing sleeps to wait for a state except the short pauses
that X input needs between keys."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

# Characters that xdotool cannot type on the default keymap: each is bound to a spare keycode
# before typing, lower and upper case on the same key.
_ACENTOS = [("aacute", "Aacute"), ("eacute", "Eacute"), ("iacute", "Iacute"),
            ("oacute", "Oacute"), ("uacute", "Uacute"), ("ntilde", "Ntilde"),
            ("udiaeresis", "Udiaeresis"), ("questiondown", "exclamdown")]


class Fallo(AssertionError):
    pass


def fin_con_senales():
    """SIGTERM and SIGHUP (CTest's timeout, a closed terminal) end the harness as an exception
    does, so the desktop and the programs it started are ended too."""
    def terminar(senal, _marco):
        raise SystemExit(128 + senal)
    signal.signal(signal.SIGTERM, terminar)
    signal.signal(signal.SIGHUP, terminar)


def esperar(condicion, segundos=10.0, que="condición", paso=0.05):
    """Polls `condicion` until it gives a true value, which is returned; raises Fallo after
    `segundos`."""
    fin = time.monotonic() + segundos
    while True:
        valor = condicion()
        if valor:
            return valor
        if time.monotonic() > fin:
            raise Fallo(f"no llegó a tiempo: {que}")
        time.sleep(paso)


class _X:
    """The few Xlib calls the harness needs and no command-line tool gives."""

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Fallo(f"no se abre el display {display}")

    def dueno_seleccion(self, nombre):
        atomo = self.lib.XInternAtom(self.dpy, nombre.encode(), 0)
        return self.lib.XGetSelectionOwner(self.dpy, atomo)

    def marco_anunciado(self, segundos):
        """Seconds until the window manager answers a frame request (_NET_REQUEST_FRAME_EXTENTS)
        for a probe window never mapped, the request a program makes before it shows its first
        window; raises Fallo after `segundos`. The request is sent again now and then: one sent
        while the manager is still starting may go unanswered for good."""
        lib = self.lib
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        raiz = lib.XDefaultRootWindow(self.dpy)
        sonda = lib.XCreateSimpleWindow(self.dpy, raiz, 0, 0, 100, 100, 0, 0, 0)
        pedir = lib.XInternAtom(self.dpy, b"_NET_REQUEST_FRAME_EXTENTS", 0)
        extensiones = lib.XInternAtom(self.dpy, b"_NET_FRAME_EXTENTS", 0)
        pregunta = _XClientMessage(type=33, window=sonda, message_type=pedir, format=32)  # ClientMessage

        def contestada():
            tipo, formato = ctypes.c_ulong(), ctypes.c_int()
            n, resto, datos = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            lib.XGetWindowProperty(self.dpy, sonda, extensiones, 0, 4, 0, 6,  # XA_CARDINAL
                                   ctypes.byref(tipo), ctypes.byref(formato), ctypes.byref(n),
                                   ctypes.byref(resto), ctypes.byref(datos))
            if datos:
                lib.XFree(datos)
            return n.value == 4

        inicio = time.monotonic()
        try:
            while True:
                # SubstructureNotify | SubstructureRedirect, as the manager listens on the root.
                lib.XSendEvent(self.dpy, raiz, 0, (1 << 19) | (1 << 20), ctypes.byref(pregunta))
                lib.XFlush(self.dpy)
                otra = time.monotonic() + 0.5
                while time.monotonic() < otra:
                    if contestada():
                        return time.monotonic() - inicio
                    if time.monotonic() - inicio > segundos:
                        raise Fallo(f"el gestor de ventanas no contestó en {segundos:.0f} s cuánto "
                                    "mide el marco de una ventana (_NET_REQUEST_FRAME_EXTENTS)")
                    time.sleep(0.01)
        finally:
            lib.XDestroyWindow(self.dpy, sonda)
            lib.XFlush(self.dpy)

    def cerrar(self):
        self.lib.XCloseDisplay(self.dpy)


class _XClientMessage(ctypes.Structure):
    # Xlib's XClientMessageEvent, padded to the size of an XEvent (24 longs).
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5), ("_relleno", ctypes.c_long * 12)]


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the function table (destroy_image is its
    # second entry).
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class Grabacion:
    """Pictures one area of the screen about 25 times a second in a thread of its own, from
    `with` to its end: a state that a window shows only briefly is then looked for afterwards
    in the frames. The frames are PPM files in `carpeta`, oldest first."""

    def __init__(self, display, caja, carpeta, segundos=8.0):
        self.display, self.caja, self.carpeta = display, caja, Path(carpeta)
        self.segundos = segundos
        self.cuadros = []
        self._parar = threading.Event()
        self._error = None

    def __enter__(self):
        self.carpeta.mkdir(parents=True, exist_ok=True)
        self._hilo = threading.Thread(target=self._grabar, daemon=True)
        self._hilo.start()
        return self

    def __exit__(self, *exc):
        self._parar.set()
        self._hilo.join()
        if self._error and not exc[0]:
            raise self._error

    def _grabar(self):
        try:
            self._grabar_cuadros()
        except Exception as e:  # handed to the journey's thread when the recording ends
            self._error = e

    def _grabar_cuadros(self):
        x = _X(self.display)
        lib = x.lib
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        raiz = lib.XDefaultRootWindow(x.dpy)
        cx, cy, w, h = self.caja
        fin = time.monotonic() + self.segundos
        try:
            img = lib.XGetImage(x.dpy, raiz, cx, cy, 1, 1, 0xFFFFFFFF, 2)
            if not img or img.contents.bits_per_pixel != 32:
                raise Fallo("la grabación espera una pantalla de 32 bits por píxel")
            img.contents.destroy_image(ctypes.cast(img, ctypes.c_void_p))
            while not self._parar.is_set() and time.monotonic() < fin:
                img = lib.XGetImage(x.dpy, raiz, cx, cy, w, h, 0xFFFFFFFF, 2)  # ZPixmap
                if img:
                    i = img.contents
                    crudo = ctypes.string_at(i.data, i.bytes_per_line * i.height)
                    filas = [crudo[f * i.bytes_per_line:f * i.bytes_per_line + 4 * w]
                             for f in range(h)]
                    i.destroy_image(ctypes.cast(img, ctypes.c_void_p))
                    self._guardar(b"".join(filas), w, h)
                time.sleep(0.04)
        finally:
            x.cerrar()

    def _guardar(self, bgrx, w, h):
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
        ruta = self.carpeta / f"cuadro_{len(self.cuadros):03d}.ppm"
        ruta.write_bytes(b"P6 %d %d 255\n" % (w, h) + bytes(rgb))
        self.cuadros.append(ruta)


class Escritorio:
    """`esperar_gestor`: the desktop is handed over only once the window manager answers at
    once; without it, as soon as its tools are up, while the manager may still be busy with the
    new keymap (the first second of a session)."""

    def __init__(self, salida, ancho=1280, alto=800, esperar_gestor=True):
        self.salida = Path(salida)
        self.esperar_gestor = esperar_gestor
        self.salida.mkdir(parents=True, exist_ok=True)
        self.ancho, self.alto = ancho, alto
        self.procesos = []
        self.casa = Path(tempfile.mkdtemp(prefix="tarvelinco-escritorio-"))
        self.display = None
        self.programa = None

    # ---- the desktop

    def __enter__(self):
        try:
            self._iniciar()
        except BaseException:
            self.cerrar()
            raise
        return self

    def __exit__(self, *exc):
        self.cerrar()

    def _iniciar(self):
        lector, escritor = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(escritor), "-screen", "0",
             f"{self.ancho}x{self.alto}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(escritor,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(escritor)
        self.procesos.append(xvfb)
        numero = b""
        with os.fdopen(lector, "rb") as f:
            while not numero.endswith(b"\n"):
                trozo = f.read(1)
                if not trozo:
                    raise Fallo("Xvfb no dio su número de display")
                numero += trozo
        self.display = ":" + numero.decode().strip()
        self.x = _X(self.display)
        self.gestor = self._fondo(["openbox", "--sm-disable"])
        esperar(lambda: "window id" in self._salida(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]),
                10, "openbox")
        # A calm grey behind the windows, so screenshots read like a desktop.
        subprocess.run(["xsetroot", "-solid", "#5d6775"], env=self._entorno_x())
        self._fondo(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                     "--height", "24", "--SetDockType", "true", "--transparent", "false",
                     "--tint", "0xdddddd"])
        esperar(lambda: self.x.dueno_seleccion("_NET_SYSTEM_TRAY_S0"), 10, "trayer")
        self._ampliar_teclado()
        # openbox takes up to a second to digest the new keymap, and meanwhile answers a
        # program's frame request late or never: the desktop is ready once it answers one.
        if self.esperar_gestor:
            self.x.marco_anunciado(20)

    def _entorno_x(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = self.display
        return env

    def _fondo(self, args, env=None, **kw):
        p = subprocess.Popen(args, env=env or self._entorno_x(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kw)
        self.procesos.append(p)
        return p

    def _salida(self, args, check=False):
        r = subprocess.run(args, env=self._entorno_x(), capture_output=True, text=True)
        if check and r.returncode != 0:
            raise Fallo(f"{args[0]} falló: {r.stderr.strip()}")
        return r.stdout

    def _ampliar_teclado(self):
        usados = set()
        for linea in self._salida(["xmodmap", "-pke"]).splitlines():
            m = re.match(r"keycode\s+(\d+)\s*=\s*(.*)", linea)
            if m and m.group(2).strip():
                usados.add(int(m.group(1)))
        libres = [k for k in range(255, 8, -1) if k not in usados]
        if len(libres) < len(_ACENTOS):
            raise Fallo("no hay teclas libres para los acentos")
        ordenes = [f"keycode {k} = {a} {b}" for k, (a, b) in zip(libres, _ACENTOS)]
        subprocess.run(["xmodmap"] + sum((["-e", o] for o in ordenes), []),
                       env=self._entorno_x(), check=True)

    def cerrar(self):
        # The harness's own connection goes while its server is still there (Xlib ends the
        # process when a server it talks to is gone).
        if getattr(self, "x", None):
            self.x.cerrar()
            self.x = None
        for p in reversed(self.procesos):
            if p.poll() is None:
                p.terminate()
                p.send_signal(signal.SIGCONT)  # one a test held still ends too
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procesos.clear()
        shutil.rmtree(self.casa, ignore_errors=True)

    # ---- the program

    def entorno_programa(self, casa=None, extra=None):
        casa = Path(casa or self.casa)
        env = self._entorno_x()
        env.update({
            "HOME": str(casa),
            "XDG_CONFIG_HOME": str(casa / ".config"),
            "XDG_DATA_HOME": str(casa / ".local/share"),
            "XDG_CACHE_HOME": str(casa / ".cache"),
            "XDG_RUNTIME_DIR": str(casa / "run"),
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "C.UTF-8",
        })
        env.pop("TARVELINCO_DATOS", None)
        (casa / "run").mkdir(parents=True, exist_ok=True)
        os.chmod(casa / "run", 0o700)
        env.update(extra or {})
        return env

    def arrancar(self, programa, *args, casa=None, extra=None, registro=None):
        registro = registro or (self.salida / "programa.log")
        f = open(registro, "ab")
        p = subprocess.Popen([str(programa), *args], env=self.entorno_programa(casa, extra),
                             stdout=f, stderr=subprocess.STDOUT)
        f.close()
        self.procesos.append(p)
        return p

    # ---- windows

    def ventanas(self, nombre=None, clase=None):
        args = ["xdotool", "search", "--onlyvisible"]
        if nombre is not None:
            args += ["--name", nombre]
        elif clase is not None:
            args += ["--class", clase]
        return [int(w) for w in self._salida(args).split()]

    def ventana(self, nombre, segundos=15):
        return esperar(lambda: (self.ventanas(nombre) or [None])[0], segundos,
                       f"ventana «{nombre}»")

    def sin_ventana(self, nombre, segundos=10):
        esperar(lambda: not self.ventanas(nombre), segundos, f"que se vaya «{nombre}»")

    def sin_ventana_id(self, wid, nombre, segundos=10):
        """Waits until window `wid`, titled `nombre`, is no longer shown."""
        esperar(lambda: wid not in self.ventanas(nombre), segundos, f"que se vaya la ventana {wid}")

    def titulo(self, wid):
        return self._salida(["xdotool", "getwindowname", str(wid)]).strip()

    def estado(self, wid):
        return self._salida(["xprop", "-id", str(wid), "_NET_WM_STATE"])

    def activa(self):
        s = self._salida(["xdotool", "getactivewindow"]).strip()
        return int(s) if s else None

    def activar(self, wid):
        """Focuses and raises `wid` (openbox may leave an activated window below another one
        of the same layer)."""
        self._salida(["xdotool", "windowactivate", "--sync", str(wid)])
        esperar(lambda: self.activa() == wid, 5, "ventana activa")
        self._salida(["xdotool", "windowraise", str(wid)])

    def caja(self, wid):
        """The window's box on the screen (x, y, w, h), from the X server itself."""
        s = self._salida(["xwininfo", "-id", str(wid)])
        d = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)",
                            s, re.M))
        if len(d) != 4:
            return None
        return (int(d["Absolute upper-left X"]), int(d["Absolute upper-left Y"]), int(d["Width"]),
                int(d["Height"]))

    def marco(self, wid):
        """The widths of the frame the window manager draws around `wid`: left, right, top,
        bottom (none before it has framed the window)."""
        s = self._salida(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"])
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", s)
        return tuple(int(g) for g in m.groups()) if m else (0, 0, 0, 0)

    def grabar(self, wid, nombre, segundos=8.0):
        """A Grabacion of window `wid`'s box (see there)."""
        return Grabacion(self.display, self.caja(wid), self.salida / nombre, segundos)

    def geometria(self, wid):
        s = self._salida(["xdotool", "getwindowgeometry", "--shell", str(wid)])
        d = dict(l.split("=", 1) for l in s.split() if "=" in l)
        if not all(k in d for k in ("X", "Y", "WIDTH", "HEIGHT")):
            return None  # the window went away meanwhile
        return int(d["X"]), int(d["Y"]), int(d["WIDTH"]), int(d["HEIGHT"])

    # ---- input

    def teclas(self, *teclas, pausa=0.08):
        for t in teclas:
            self._salida(["xdotool", "key", "--clearmodifiers", t], check=True)
            time.sleep(pausa)

    def escribir(self, texto, pausa=0.05):
        self._salida(["xdotool", "type", "--delay", "40", "--clearmodifiers", texto], check=True)
        time.sleep(pausa)

    def clic(self, x, y, boton=1):
        # "mousemove --sync" waits for the pointer to move, which it never does when it is
        # already there (xdotool then gives up only after many seconds).
        donde = self._salida(["xdotool", "getmouselocation", "--shell"])
        d = dict(l.split("=", 1) for l in donde.split() if "=" in l)
        mover = [] if (d.get("X"), d.get("Y")) == (str(x), str(y)) else \
            ["mousemove", "--sync", str(x), str(y)]
        self._salida(["xdotool", *mover, "click", str(boton)], check=True)

    def clic_en(self, wid, dx, dy, boton=1):
        x, y, _, _ = self.geometria(wid)
        self.clic(x + dx, y + dy, boton)

    def minimizar(self, wid):
        self._salida(["xdotool", "windowminimize", str(wid)], check=True)

    # ---- pictures

    def zona_de_color(self, wid, color, nombre="zona", macizo=True, imagen=None, parecido="8%",
                      abajo=None):
        """The box (x, y, w, h, on the screen) of the pixels of `color` in window `wid`, or None:
        how the checks find a button by the colour a person sees. `macizo` keeps only solid
        areas (a button), dropping text and thin lines of the same colour. Near shades count
        too: a button under the mouse is a little darker. `imagen`: a picture of `wid` already
        taken. `parecido`: how near a shade must be, for colours close to the background.
        `abajo`: only the window's lowest that many pixels are looked at (its button row)."""
        imagen = imagen or self.captura(f"_{nombre}", wid)
        filtro = ["-morphology", "Erode", "Square:3"] if macizo else []
        recorte = ["-gravity", "South", "-crop", f"x{abajo}+0+0", "+repage"] if abajo else []
        r = subprocess.run(["convert", str(imagen), *recorte, "-gravity", "NorthWest",
                            "-fuzz", parecido, "-fill", "black", "+opaque", color,
                            "-fuzz", "0", "-fill", "white", "+opaque", "black", *filtro,
                            "-format", "%@", "info:"], capture_output=True, text=True)
        m = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", r.stdout.strip())
        if not m:
            return None
        w, h, dx, dy = (int(g) for g in m.groups())
        if w <= 1 or h <= 1:
            return None
        if abajo:
            alto = int(subprocess.run(["identify", "-format", "%h", str(imagen)],
                                      capture_output=True, text=True, check=True).stdout)
            dy += max(alto - abajo, 0)
        x, y, _, _ = self.geometria(wid) or (0, 0, 0, 0)
        return x + dx, y + dy, w, h

    def clic_en_color(self, wid, color, segundos=10):
        """Clicks the middle of the area of `color` in window `wid` once it is drawn."""
        x, y, w, h = esperar(lambda: self.zona_de_color(wid, color), segundos, f"el color {color}")
        self.clic(x + w // 2, y + h // 2)


    def captura(self, nombre, wid=None):
        destino = self.salida / f"{nombre}.png"
        args = ["import", "-display", self.display, "-window", str(wid) if wid else "root",
                str(destino)]
        try:
            # import waits for ever on a window destroyed while it reads it
            subprocess.run(args, check=True, capture_output=True, timeout=10)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            raise Fallo(f"no se pudo capturar {nombre}: {e}") from None
        return destino
