#!/usr/bin/env python3
"""The program as its user meets it: each journey starts a desktop of its own (Xvfb, openbox,
trayer), runs the real program under a temporary home and drives it through X events.

    recorridos.py --programa build/programa/tarvelinco --salida build/escritorio primer_arranque

What the screen cannot tell (which page a window shows) is read from what the program leaves
behind: its audit log, and a picture of the window compared with one taken before."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from escritorio import Escritorio, Fallo, esperar, fin_con_senales  # noqa: E402

AZUL = "#4F5BD5"   # the main buttons
VERDE = "#2BA37E"  # "Pagar", and "Pagado"
PIN_ACCESO = "2468"
PIN_CAJA = "1357"
RECUPERACION = "Cuaderno azul 2026"
PERSONAS = ["Lucía Peña", "Ramón"]
CONTRASENA_PDF = "Recibo de diciembre"
SEGMENTO = "#E8EAF2"  # the strip behind "Clientes", "Préstamos" and "Ticket"
# A Monday at 09:58: the shop is open (Monday to Friday, 9 to 19) and a loan made now has its
# first reminder at 10:00.
LUNES_ANTES_DEL_AVISO = "2026-12-14T09:58:00"
# The same Monday at 9:00, and after both reminders of 10:00 are due.
LUNES_ABRE = "2026-12-14T09:00:00"
LUNES_DIEZ = "2026-12-14T10:00:20"
# The same Monday later: open, no reminder due soon.
LUNES_TARDE = "2026-12-14T17:05:00"


class Programa:
    """One run of the program on a desktop, with its home and its audit log."""

    def __init__(self, esc, ejecutable, casa=None, extra=None):
        self.esc = esc
        self.ejecutable = ejecutable
        self.casa = Path(casa or esc.casa)
        self.extra = {"TARVELINCO_RELOJ": LUNES_TARDE, "TARVELINCO_INTERVALO_MS": "500"}
        self.extra.update(extra or {})

    @property
    def datos(self):
        return self.casa / ".local/share/Tarvelinco"

    def arrancar(self, *args, **extra):
        entorno = dict(self.extra)
        entorno.update(extra)
        return self.esc.arrancar(self.ejecutable, *args, casa=self.casa, extra=entorno)

    def auditoria(self):
        try:
            return (self.datos / "auditoria.log").read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def esperar_evento(self, evento, veces=1, segundos=15):
        esperar(lambda: self.auditoria().count(evento) >= veces, segundos,
                f"«{evento}» ×{veces} en la auditoría")


# ---- steps shared by the journeys

def rellenar_asistente(esc, wid):
    """Fills the first-run wizard page by page with the keyboard and saves it."""
    esc.activar(wid)
    # Focus into the first page: a page change then carries it to the next page's first field.
    esc.teclas("Tab")
    # Days (Monday to Friday are already marked) and loans per day keep their defaults.
    esc.teclas("Return", "Return")
    for nombre in PERSONAS:
        esc.escribir(nombre)
        esc.teclas("Return")  # adds the name, does not leave the page
    esc.teclas("Tab", "Return")  # from "Agregar", Enter presses the default "Siguiente"
    esc.teclas("Return")  # the cap keeps 5,000
    for pin in (PIN_ACCESO, PIN_CAJA):
        esc.escribir(pin)
        esc.teclas("Tab")
        esc.escribir(pin)
        esc.teclas("Return")
    esc.escribir(RECUPERACION)
    esc.teclas("Tab")
    esc.escribir(RECUPERACION)


def principal_visible(esc, segundos=20):
    """The main window: the largest visible window titled "Tarve Linco"."""
    def buscar():
        grandes = [w for w in esc.ventanas("^Tarve Linco$")
                   if (esc.geometria(w) or (0, 0, 0))[2] >= 700]
        return grandes[0] if grandes else None
    return esperar(buscar, segundos, "ventana principal")


def parecidas(a, b, tolerancia=0.01):
    """True when two pictures of the same size differ in under `tolerancia` of their pixels
    (a caret blinking in a field is a few dozen)."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", str(a), str(b), "null:"],
                       capture_output=True, text=True)
    if r.returncode == 2:
        return False  # different sizes, or no picture
    distintos = float(r.stderr.split()[0])
    ancho, alto = (int(x) for x in subprocess.run(
        ["identify", "-format", "%w %h", str(a)], capture_output=True, text=True,
        check=True).stdout.split())
    return distintos < tolerancia * ancho * alto


def primer_arranque_completo(esc, prog, captura=None):
    """First start, wizard filled; returns the main window once its PIN page is up. With
    `captura`, also pictures the wizard and tries to close it first."""
    proceso = prog.arrancar()
    asistente = esc.ventana("^Configuración$", 30)
    if captura:
        esc.captura(captura, asistente)
        esc.activar(asistente)
        for tecla in ("alt+F4", "Escape"):
            esc.teclas(tecla)
            time.sleep(0.5)  # a refusal has no event to wait for
            if asistente not in esc.ventanas("^Configuración$"):
                raise Fallo(f"{tecla} cerró el asistente")
    rellenar_asistente(esc, asistente)
    esc.teclas("Return")
    prog.esperar_evento("configuracion inicial")
    esc.sin_ventana("^Configuración$")
    return proceso, principal_visible(esc)


def entrar(esc, prog, wid, veces=1):
    esc.activar(wid)
    esc.escribir(PIN_ACCESO)
    esc.teclas("Return")
    prog.esperar_evento("pin correcto", veces)


def nuevo_prestamo(esc, prog, principal, monto, abajo=0, veces=1):
    """"+ Nuevo préstamo" on the loans tab (the one blue button there), then the amount, the
    person `abajo` places below the first in "¿Quién?", and Enter for "Prestar"."""
    esc.clic_en_color(principal, AZUL)
    dialogo = esc.ventana("^\\+ Nuevo préstamo$")
    esc.activar(dialogo)
    if abajo:
        esc.teclas("shift+Tab", *["Down"] * abajo, "Tab")
    esc.escribir(monto)
    esc.teclas("Return")
    prog.esperar_evento("prestamo", veces)
    esc.sin_ventana("^\\+ Nuevo préstamo$")


def ir_a_pestana(esc, principal, i):
    """Clicks the `i`-th of "Clientes", "Préstamos", "Ticket" at the top of the main window."""
    x, y, w, h = esperar(lambda: esc.zona_de_color(principal, SEGMENTO, parecido="2%"), 10,
                         "la barra de pestañas")
    esc.clic(x + w * (2 * i + 1) // 6, y + h // 2)


def otra_ventana(esc, nombre, antes, segundos=15):
    """A shown window titled `nombre` other than `antes` (two dialogs in a row can share a
    title)."""
    return esperar(lambda: next((w for w in esc.ventanas(nombre) if w != antes), None), segundos,
                   f"otra ventana «{nombre}»")


def mensaje(esc, nombre, segundos=15):
    """Pictures the program's message box as `nombre`, closes it with Enter and returns the
    picture. It bears the program's name like the main and the collection windows, and is
    smaller than either."""
    def buscar():
        for w in esc.ventanas("^Tarve Linco$"):
            g = esc.geometria(w)
            if g and g[2] < 700 and g[2:] != (420, 260):
                return w
        return None
    caja = esperar(buscar, segundos, "un mensaje del programa")
    esc.activar(caja)
    imagen = quieta(esc, caja, nombre)
    esc.teclas("Return")
    esc.sin_ventana_id(caja, "^Tarve Linco$")
    return imagen


def ancho_del_texto(imagen):
    """The width of the dark text above a message box's button row (its message)."""
    r = subprocess.run(["convert", str(imagen), "-gravity", "North", "-crop", "x50%+0+0", "+repage",
                        "-fuzz", "25%", "-fill", "white", "+opaque", "#1E2433", "-format", "%@",
                        "info:"], capture_output=True, text=True, check=True)
    m = re.match(r"(\d+)x(\d+)", r.stdout.strip())
    return int(m.group(1)) if m else 0


def quieta(esc, wid, nombre, segundos=15):
    """A picture of `wid` once two in a row are alike (a page still being drawn is not)."""
    def dos_iguales():
        a = esc.captura(f"{nombre}_a", wid)
        time.sleep(0.3)  # what is still being drawn shows as a difference between the two
        b = esc.captura(nombre, wid)
        return b if parecidas(a, b, 0.001) else None
    return esperar(dos_iguales, segundos, f"que «{nombre}» termine de dibujarse")


def ventanas_de_cobro(esc, n, segundos=20):
    """The `n` visible collection windows (the program's 420×260 windows), in id order."""
    def buscar():
        ws = [w for w in esc.ventanas("^Tarve Linco$")
              if (esc.geometria(w) or ())[2:] == (420, 260)]
        return ws if len(ws) == n else None
    return esperar(buscar, segundos, f"{n} ventanas de cobro")


def con_cobros(esc, ejecutable, personas, *args, **extra):
    """A first run that lends to `personas` people at 9:00, ended; then a start at 10:00 when
    their reminders are due, with `args` and the `extra` environment. Returns the program, its
    process and the collection windows."""
    prog = Programa(esc, ejecutable, extra={"TARVELINCO_RELOJ": LUNES_ABRE})
    proceso, principal = primer_arranque_completo(esc, prog)
    entrar(esc, prog, principal)
    for i in range(personas):
        nuevo_prestamo(esc, prog, principal, "500", abajo=i, veces=i + 1)
    proceso.terminate()
    proceso.wait(10)
    esc.sin_ventana("^Tarve Linco$")
    proceso = prog.arrancar(*args, **{"TARVELINCO_RELOJ": LUNES_DIEZ, **extra})
    return prog, proceso, ventanas_de_cobro(esc, personas)


def pin_de_caja(esc):
    dialogo = esc.ventana("^PIN de caja$")
    esc.activar(dialogo)
    esc.escribir(PIN_CAJA)
    esc.teclas("Return")


# ---- the journeys

def primer_arranque(esc, ejecutable):
    prog = Programa(esc, ejecutable)
    proceso, principal = primer_arranque_completo(esc, prog, captura="asistente")
    if proceso.poll() is not None:
        raise Fallo("el programa terminó tras el asistente")
    esc.captura("pagina_pin", principal)
    entrar(esc, prog, principal)
    esc.captura("prestamos", principal)
    if parecidas(esc.salida / "pagina_pin.png", esc.salida / "prestamos.png"):
        raise Fallo("el PIN de acceso no cambió la ventana principal")


def bloqueo_por_inactividad(esc, ejecutable):
    prog = Programa(esc, ejecutable, extra={"TARVELINCO_INACTIVIDAD_S": "3"})
    _, principal = primer_arranque_completo(esc, prog)
    esc.captura("bloqueo_antes", principal)
    entrar(esc, prog, principal)
    esc.captura("bloqueo_abierta", principal)
    if parecidas(esc.salida / "bloqueo_antes.png", esc.salida / "bloqueo_abierta.png"):
        raise Fallo("el PIN de acceso no abrió la ventana")

    def vuelta_al_pin():
        esc.captura("bloqueo_despues", principal)
        return parecidas(esc.salida / "bloqueo_antes.png", esc.salida / "bloqueo_despues.png")
    esperar(vuelta_al_pin, 15, "la página del PIN tras la inactividad", paso=0.5)


def segunda_instancia(esc, ejecutable):
    prog = Programa(esc, ejecutable)
    proceso, principal = primer_arranque_completo(esc, prog)
    entrar(esc, prog, principal)
    nuevo_prestamo(esc, prog, principal, "500")
    esc.activar(principal)
    esc.teclas("alt+F4")  # the main window hides; the program stays in the tray
    esc.sin_ventana("^Tarve Linco$")
    if proceso.poll() is not None:
        raise Fallo("cerrar la ventana principal terminó el programa")

    segundo = prog.arrancar("--bandeja")
    esperar(lambda: segundo.poll() is not None, 15, "que la segunda instancia termine")
    time.sleep(1.0)  # nothing must appear: give a wrongly shown window the time to map
    if esc.ventanas("^Tarve Linco$"):
        raise Fallo("«--bandeja» mostró una ventana")

    tercero = prog.arrancar()
    esperar(lambda: tercero.poll() is not None, 15, "que la tercera instancia termine")
    principal = principal_visible(esc)
    if proceso.poll() is not None:
        raise Fallo("la primera instancia terminó")
    esc.captura("segunda_instancia", principal)


def recordatorio(esc, ejecutable):
    # Started from the menu: the main window opens at its PIN page, the reminders over it. The
    # start's own tick shows them; no later tick raises the unpaid one over the "Pagado" of
    # the other while it is looked for.
    prog, proceso, (primera, segunda) = con_cobros(esc, ejecutable, 2,
                                                   TARVELINCO_INTERVALO_MS="120000")
    principal_visible(esc)
    for w in (primera, segunda):
        if "_NET_WM_STATE_ABOVE" not in esc.estado(w):
            raise Fallo("una ventana de cobro no está siempre encima")
    if esc.geometria(primera)[:2] == esc.geometria(segunda)[:2]:
        raise Fallo("la segunda ventana de cobro no se escalona")
    esc.captura("cobros")

    esc.activar(primera)
    esc.teclas("alt+F4")
    time.sleep(0.5)  # a refused close has no event to wait for
    if primera not in esc.ventanas("^Tarve Linco$"):
        raise Fallo("Alt+F4 cerró la ventana de cobro")
    esc.minimizar(primera)
    esperar(lambda: primera in esc.ventanas("^Tarve Linco$") and "_NET_WM_STATE_HIDDEN"
            not in esc.estado(primera), 10, "que la ventana de cobro vuelva tras minimizar")

    # Paid with the mouse on the window on top, the last one shown, one cascade step further
    # (openbox does not raise the one below over it on request, and a click must land on the
    # window it aims at).
    primera, segunda = sorted((primera, segunda), key=lambda w: sum(esc.geometria(w)[:2]),
                              reverse=True)
    esc.activar(primera)
    esc.clic_en_color(primera, VERDE)
    pin_de_caja(esc)
    cuanto = esc.ventana("^¿Cuánto paga\\?$")
    esc.activar(cuanto)
    # "Pagado" stays about a second before the window closes: the window's box is recorded
    # from the key on, and the state looked for in the frames afterwards.
    with esc.grabar(primera, "pagado_cuadros") as grabacion:
        esc.teclas("Return")  # the whole balance is offered
        esc.sin_ventana_id(primera, "^Tarve Linco$")

    def pagado(cuadro):
        # "Pagado" is written in green while both buttons are disabled (grey).
        return (esc.zona_de_color(primera, VERDE, macizo=False, imagen=cuadro)
                and not esc.zona_de_color(primera, VERDE, imagen=cuadro))
    visto = next((c for c in reversed(grabacion.cuadros) if pagado(c)), None)
    if visto is None:
        raise Fallo(f"«Pagado» en verde no se vio en {len(grabacion.cuadros)} cuadros")
    subprocess.run(["convert", str(visto), str(esc.salida / "pagado.png")], check=True)
    prog.esperar_evento("pago")
    ventanas_de_cobro(esc, 1)
    if proceso.poll() is not None:
        raise Fallo("el programa terminó")


def ticket(esc, ejecutable):
    prog = Programa(esc, ejecutable)
    _, principal = primer_arranque_completo(esc, prog)
    entrar(esc, prog, principal)
    nuevo_prestamo(esc, prog, principal, "500")
    boton_prestamo = esc.zona_de_color(principal, AZUL)
    ir_a_pestana(esc, principal, 2)
    # The tab's own blue button, "Ticket", once the tab is shown.
    x, y, w, h = esperar(lambda: (z := esc.zona_de_color(principal, AZUL)) != boton_prestamo and z,
                         10, "la pestaña Ticket")
    esc.clic(x + w // 2, y + h // 2)
    visor = esc.ventana("^Ticket Q-")
    folio = esc.titulo(visor).split()[1]
    prog.esperar_evento(f"ticket folio={folio}")
    esc.activar(visor)
    quieta(esc, visor, "visor")

    # "Exportar PDF" is the white button just left of the blue "Imprimir".
    ix, iy, _, ih = esperar(lambda: esc.zona_de_color(visor, AZUL, abajo=80), 10, "«Imprimir»")
    esc.clic(ix - 30, iy + ih // 2)
    pin_de_caja(esc)
    contrasena = esc.ventana("^Exportar PDF$")
    esc.activar(contrasena)
    esc.escribir(CONTRASENA_PDF)
    esc.teclas("Tab")
    esc.escribir(CONTRASENA_PDF)
    esc.teclas("Return")
    guardar = otra_ventana(esc, "^Exportar PDF$", contrasena)
    esc.activar(guardar)
    esc.teclas("Return")  # the name it proposes, under Documents
    mensaje(esc, "exportado")
    prog.esperar_evento(f"ticket exportado folio={folio}")
    pdfs = list(prog.casa.rglob(f"Ticket {folio}.pdf"))
    if len(pdfs) != 1:
        raise Fallo(f"se esperaba un PDF exportado y hay {len(pdfs)}")
    pdf = pdfs[0]
    if subprocess.run(["qpdf", "--requires-password", str(pdf)]).returncode != 0:
        raise Fallo("el PDF exportado se abre sin contraseña")
    leido = subprocess.run(["pdftotext", "-upw", CONTRASENA_PDF, str(pdf), "-"],
                           capture_output=True, text=True)
    if subprocess.run(["pdftotext", "-upw", "otra", str(pdf), "-"],
                      capture_output=True).returncode == 0:
        raise Fallo("el PDF exportado se abre con otra contraseña")
    m = re.search(rf"Folio {re.escape(folio)} · Código de verificación: (\S+)", leido.stdout)
    if leido.returncode != 0 or not m:
        raise Fallo(f"el PDF no se lee con su contraseña o no trae el código: {leido.stdout[:300]!r}")
    codigo = m.group(1)

    esc.activar(visor)
    esc.teclas("Escape")
    esc.sin_ventana("^Ticket Q-")
    # "Verificar ticket" starts the row of the blue "Ticket", at the window's left margin.
    px, _, _, _ = esc.caja(principal)
    # The message's words cannot be read off the screen: a wrong code and the right one are
    # tried, and the two answers must be "Ticket no válido" and the one word shorter
    # "Ticket válido" (the exact texts are checked by the in-process tests).
    anchos = []
    for nombre, respuesta in (("verificacion_mala", "0" * len(codigo)), ("verificacion", codigo)):
        esc.activar(principal)
        esc.clic(px + 24 + 30, y + h // 2)
        pregunta = esc.ventana("^Verificar ticket$")
        esc.activar(pregunta)
        esc.escribir(folio)
        quieta(esc, pregunta, f"{nombre}_folio")
        esc.teclas("Return")
        pregunta = otra_ventana(esc, "^Verificar ticket$", pregunta)
        esc.activar(pregunta)
        esc.escribir(respuesta)
        esc.teclas("Return")
        anchos.append(ancho_del_texto(mensaje(esc, nombre)))
    malo, bueno = anchos
    if not (malo > 0 and 0.7 < bueno / malo < 0.9):
        raise Fallo(f"las respuestas no son «Ticket no válido» y «Ticket válido»: anchos {anchos}")


def icono_bandeja(esc):
    """The program's icon in trayer's panel: the visible 22×22 window there."""
    def buscar():
        for linea in esc._salida(["xwininfo", "-root", "-tree"]).splitlines():
            m = re.match(r"\s*(0x[0-9a-f]+) .*: \(.*\)\s+22x22\+", linea)
            if m:
                return int(m.group(1), 16)
        return None
    return esperar(buscar, 15, "el icono en la bandeja")


def salir_desde_bandeja(esc, ejecutable):
    prog, proceso, _ = con_cobros(esc, ejecutable, 1, "--bandeja")
    icono = icono_bandeja(esc)
    x, y, w, h = esc.geometria(icono)
    esc.clic(x + w // 2, y + h // 2, boton=3)
    time.sleep(0.3)  # the menu takes keys only once it has settled
    esc.teclas("Up", "Return")  # "Salir", the last entry
    pin_de_caja(esc)
    esperar(lambda: proceso.poll() is not None, 15, "que el programa termine")


def ventana_pequena(esc, nombre, segundos=15):
    """A visible window titled `nombre` narrower than the main window: a question that shares
    the program's title and, unlike a message, has no default button."""
    def buscar():
        ws = [w for w in esc.ventanas(nombre) if 0 < (esc.geometria(w) or (0, 0, 0))[2] < 700]
        return ws[0] if ws else None
    return esperar(buscar, segundos, f"ventana pequeña «{nombre}»")


def proceso_del_cerrojo(casa):
    """The id of the live process that holds the single-instance lock of `casa` (the record in
    its data folder names it), checked to run with that home; None while there is none."""
    try:
        pid = int((Path(casa) / ".local/share/Tarvelinco/Tarvelinco_8F2C.lock").read_text().split()[0])
        entorno = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except (OSError, ValueError, IndexError):
        return None
    return pid if f"HOME={casa}".encode() in entorno else None


def vivo(pid):
    """Whether process `pid` still runs (one ended but not yet reaped by its parent does not)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def respaldo_y_restauracion(esc, ejecutable):
    # The first home: two loans, then "Respaldar ahora" in the settings dialog.
    prog = Programa(esc, ejecutable)
    proceso, principal = primer_arranque_completo(esc, prog)
    entrar(esc, prog, principal)
    nuevo_prestamo(esc, prog, principal, "500")
    nuevo_prestamo(esc, prog, principal, "300", abajo=1, veces=2)
    original = esc.captura("respaldo_prestamos", principal)

    respaldos = esc.casa / "Documents/Tarvelinco/Respaldos"
    ya = prog.auditoria().count("respaldo\n")  # the daily backup of the first start
    _, _, ancho, _ = esc.geometria(principal)
    esc.clic_en(principal, ancho - 64, 44)  # "Configuración", the last button of the header
    dialogo = esc.ventana("^Configuración$")
    esc.activar(dialogo)
    quieta(esc, dialogo, "respaldo_configuracion")
    antes = {a: a.stat().st_mtime_ns for a in respaldos.glob("respaldo-*.tlkr")}
    # Nothing has the focus yet: backwards from the end, "Restaurar respaldo" then
    # "Respaldar ahora".
    esc.teclas("shift+Tab", "shift+Tab", "space")
    prog.esperar_evento("respaldo\n", ya + 1)
    mensaje(esc, "respaldo_listo")  # "Listo" and the file's path
    nuevos = [a for a in respaldos.glob("respaldo-*.tlkr") if antes.get(a) != a.stat().st_mtime_ns]
    if len(nuevos) != 1:
        raise Fallo(f"«Respaldar ahora» no dejó un respaldo nuevo en {respaldos}: {nuevos}")
    proceso.terminate()
    proceso.wait(10)
    esc.sin_ventana("^Tarve Linco$")

    # A second, fresh home with only that file, where the first home keeps it.
    casa = esc.casa / "segunda"
    copia = casa / respaldos.relative_to(esc.casa) / nuevos[0].name
    copia.parent.mkdir(parents=True)
    shutil.copyfile(nuevos[0], copia)
    segundo = Programa(esc, ejecutable, casa=casa)
    proceso = segundo.arrancar()
    try:
        asistente = esc.ventana("^Configuración$", 30)
        esc.activar(asistente)
        # Into the first page, then back over "Siguiente" onto the link below the days.
        esc.teclas("Tab", "shift+Tab", "shift+Tab")
        quieta(esc, asistente, "restaurar_asistente")
        esc.teclas("space")
        selector = esc.ventana("^Restaurar respaldo$")
        esc.activar(selector)
        esc.captura("restaurar_selector", selector)
        esc.escribir(str(copia))  # into the file name field, which has the focus
        esc.teclas("Return")
        contrasena = otra_ventana(esc, "^Restaurar respaldo$", selector)
        esc.activar(contrasena)
        esc.escribir(RECUPERACION)
        esc.teclas("Return")
        confirmacion = ventana_pequena(esc, "^Tarve Linco$", 30)  # after the backup is opened
        esc.activar(confirmacion)
        quieta(esc, confirmacion, "restaurar_confirmacion")
        # No default button: Tab shows the focus on "Cancelar", a second one on
        # "Restaurar respaldo".
        esc.teclas("Tab", "Tab", "space")
        segundo.esperar_evento("respaldo restaurado", segundos=30)

        # The program restarts by itself: the first process ends well and a new one, started
        # with "--reinicio", takes the lock and opens onto the restored data.
        esperar(lambda: proceso.poll() is not None, 15, "que el primer proceso termine")
        if proceso.returncode != 0:
            raise Fallo(f"el proceso que restauró terminó con {proceso.returncode}")
        reiniciado = esperar(lambda: proceso_del_cerrojo(casa), 20, "el programa reiniciado")
        if b"--reinicio" not in Path(f"/proc/{reiniciado}/cmdline").read_bytes().split(b"\0"):
            raise Fallo("el programa no se reinició con «--reinicio»")
        segundo.esperar_evento("inicio", 2)
        principal = principal_visible(esc)
        _, _, ancho, _ = esc.geometria(principal)
        entrar(esc, segundo, principal)

        # The same data under the same clock draws the same pixels (the loans tab has no
        # caret): a tight tolerance, so that one loan or one figure less is told apart.
        def como_el_original():
            restaurado = esc.captura("restaurado_prestamos", principal)
            return parecidas(original, restaurado, tolerancia=0.0001)
        esperar(como_el_original, 10, "los préstamos restaurados iguales a los del respaldo",
                paso=0.5)

        # The first home's cash PIN too: saving the settings unchanged asks for it.
        esc.clic_en(principal, ancho - 64, 44)  # "Configuración"
        dialogo = esc.ventana("^Configuración$")
        esc.activar(dialogo)
        esc.clic_en_color(dialogo, AZUL)  # "Guardar"
        pin_de_caja(esc)
        segundo.esperar_evento("pin correcto tipo=pin_caja")
    finally:
        # A restarted program is no child of the journey: it is ended here, by its id.
        suelto = proceso_del_cerrojo(casa)
        if suelto and suelto != proceso.pid:
            os.kill(suelto, signal.SIGTERM)
            esperar(lambda: not vivo(suelto), 10, "que termine el programa reiniciado")


def en_la_pantalla(esc, wid, que):
    """Fails unless window `wid`, with the frame openbox draws around it, lies on the screen."""
    x, y, w, h = esperar(lambda: esc.caja(wid), 10, f"la caja de {que}")
    izq, der, arr, aba = esc.marco(wid)
    if x - izq < 0 or y - arr < 0 or x + w + der > esc.ancho or y + h + aba > esc.alto:
        raise Fallo(f"{que} sale de la pantalla de {esc.ancho}×{esc.alto}: "
                    f"{w + izq + der}×{h + arr + aba} en ({x - izq}, {y - arr})")


def escala_1_5(esc, ejecutable):
    """A 1280×800 screen at scale 1.5, where the program has 853×533 points: the main window
    fits on its PIN page and on the loans tab, and "+ Nuevo préstamo", a card's "Pagar" and
    "Configuración" answer a click."""
    prog = Programa(esc, ejecutable, extra={"QT_SCALE_FACTOR": "1.5"})
    proceso, principal = primer_arranque_completo(esc, prog, captura="escala_asistente")
    esc.activar(principal)
    en_la_pantalla(esc, principal, "la ventana principal")
    quieta(esc, principal, "escala_pin")
    esc.captura("escala_pin_pantalla")  # the whole screen: the window and its frame on it
    entrar(esc, prog, principal)
    nuevo_prestamo(esc, prog, principal, "500")  # a click on "+ Nuevo préstamo"
    esc.activar(principal)
    quieta(esc, principal, "escala_prestamos")
    esc.captura("escala_prestamos_pantalla")
    en_la_pantalla(esc, principal, "la ventana principal abierta")

    esc.clic_en_color(principal, VERDE)  # the card's "Pagar" opens the loan's collection window
    cobro = esperar(lambda: next((w for w in esc.ventanas("^Tarve Linco$") if w != principal), None),
                    15, "la ventana de cobro")
    en_la_pantalla(esc, cobro, "la ventana de cobro")
    esc.captura("escala_cobro", cobro)
    esc.activar(cobro)
    # "Posponer", its white button left of the green one, sends it away.
    x, y, _, h = esperar(lambda: esc.zona_de_color(cobro, VERDE), 10, "«Pagar» del cobro")
    esc.clic(x - 30, y + h // 2)
    esc.sin_ventana_id(cobro, "^Tarve Linco$")

    # "Configuración", the last button of the header, 64 × 44 points in from the corner.
    esc.activar(principal)
    _, _, ancho, _ = esc.geometria(principal)
    esc.clic_en(principal, ancho - 96, 66)
    dialogo = esc.ventana("^Configuración$")
    en_la_pantalla(esc, dialogo, "la configuración")
    esc.activar(dialogo)
    quieta(esc, dialogo, "escala_configuracion")
    if proceso.poll() is not None:
        raise Fallo("el programa terminó")


def asentada(esc, wid, que):
    """The box and frame of window `wid` once the window manager and the program are done with
    it: the same after two rounds through the manager in a row (the manager answers a frame
    request only after what was asked before it, and the program answers what it did)."""
    antes = None
    for _ in range(20):
        esc.x.marco_anunciado(10)
        ahora = (esc.caja(wid), esc.marco(wid))
        if ahora == antes:
            return
        antes = ahora
    raise Fallo(f"{que} no se quedó quieta")


def asistente_sin_esperar(esc, ejecutable):
    """The first start inside the window manager's first second, when it answers the program's
    frame request late or not at all and gets to the program's requests late: on one core, at
    scale 2, on several fresh desktops, the wizard's frame ends inside the 1280×800 screen."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # the desktop and the program share it
    for vez in range(6):
        with Escritorio(esc.salida / f"desktop_{vez}", esperar_gestor=False) as otro:
            prog = Programa(otro, ejecutable, extra={"QT_SCALE_FACTOR": "2"})
            proceso = prog.arrancar()
            asistente = otro.ventana("^Configuración$", 30)
            asentada(otro, asistente, "el asistente")
            otro.captura("pantalla")  # the whole screen: the wizard and its frame on it
            en_la_pantalla(otro, asistente, f"el asistente del arranque {vez + 1}")
            if proceso.poll() is not None:
                raise Fallo("el programa terminó")


RECORRIDOS = {f.__name__: f for f in (primer_arranque,
                                      bloqueo_por_inactividad, segunda_instancia,
                                      recordatorio, ticket, salir_desde_bandeja,
                                      respaldo_y_restauracion, escala_1_5,
                                      asistente_sin_esperar)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--programa", required=True)
    p.add_argument("--salida", required=True)
    p.add_argument("recorrido", choices=sorted(RECORRIDOS))
    a = p.parse_args()
    salida = Path(a.salida) / a.recorrido
    inicio = time.monotonic()
    fin_con_senales()
    with Escritorio(salida) as esc:
        try:
            RECORRIDOS[a.recorrido](esc, Path(a.programa).resolve())
        except Exception as e:  # a failed check, or a tool that broke: both fail the journey
            esc.captura("fallo")
            print(f"FALLO {a.recorrido}: {e} (capturas en {salida})", file=sys.stderr)
            return 1
    print(f"{a.recorrido}: bien en {time.monotonic() - inicio:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
