#!/usr/bin/env python3
"""Writes src/reportes/metricas.{h,cpp}: glyph widths of the standard PDF fonts.

The receipt uses the standard, non-embedded Helvetica, Helvetica-Bold and Symbol fonts, so the
layout has to know their advance widths. They are read from the metric files of Nimbus Sans
(metric-compatible with Helvetica) and Standard Symbols, as Debian's fonts-urw-base35 installs
them. Run it again only when the table has to change:

    python3 tools/generar_metricas.py [folder of the .afm files]
"""

import pathlib
import sys

AFM_DIR = pathlib.Path("/usr/share/fonts/type1/urw-base35")
RAIZ = pathlib.Path(__file__).resolve().parent.parent

# The glyph names of the WinAnsi encoding, codes 32 to 255; None where the code is unassigned.
WINANSI = {
    32: "space", 33: "exclam", 34: "quotedbl", 35: "numbersign", 36: "dollar", 37: "percent",
    38: "ampersand", 39: "quotesingle", 40: "parenleft", 41: "parenright", 42: "asterisk",
    43: "plus", 44: "comma", 45: "hyphen", 46: "period", 47: "slash",
    48: "zero", 49: "one", 50: "two", 51: "three", 52: "four", 53: "five", 54: "six",
    55: "seven", 56: "eight", 57: "nine", 58: "colon", 59: "semicolon", 60: "less",
    61: "equal", 62: "greater", 63: "question", 64: "at",
    91: "bracketleft", 92: "backslash", 93: "bracketright", 94: "asciicircum",
    95: "underscore", 96: "grave",
    123: "braceleft", 124: "bar", 125: "braceright", 126: "asciitilde",
    128: "Euro", 130: "quotesinglbase", 131: "florin", 132: "quotedblbase", 133: "ellipsis",
    134: "dagger", 135: "daggerdbl", 136: "circumflex", 137: "perthousand", 138: "Scaron",
    139: "guilsinglleft", 140: "OE", 142: "Zcaron", 145: "quoteleft", 146: "quoteright",
    147: "quotedblleft", 148: "quotedblright", 149: "bullet", 150: "endash", 151: "emdash",
    152: "tilde", 153: "trademark", 154: "scaron", 155: "guilsinglright", 156: "oe",
    158: "zcaron", 159: "Ydieresis",
    160: "space", 161: "exclamdown", 162: "cent", 163: "sterling", 164: "currency", 165: "yen",
    166: "brokenbar", 167: "section", 168: "dieresis", 169: "copyright", 170: "ordfeminine",
    171: "guillemotleft", 172: "logicalnot", 173: "hyphen", 174: "registered", 175: "macron",
    176: "degree", 177: "plusminus", 178: "twosuperior", 179: "threesuperior", 180: "acute",
    181: "mu", 182: "paragraph", 183: "periodcentered", 184: "cedilla", 185: "onesuperior",
    186: "ordmasculine", 187: "guillemotright", 188: "onequarter", 189: "onehalf",
    190: "threequarters", 191: "questiondown",
}
for i, letra in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ"):
    WINANSI[65 + i] = letra
    WINANSI[97 + i] = letra.lower()
_ALTAS = ("Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla Egrave Eacute "
          "Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde Ograve Oacute "
          "Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex Udieresis "
          "Yacute Thorn germandbls").split()
_BAJAS = ("agrave aacute acircumflex atilde adieresis aring ae ccedilla egrave eacute "
          "ecircumflex edieresis igrave iacute icircumflex idieresis eth ntilde ograve oacute "
          "ocircumflex otilde odieresis divide oslash ugrave uacute ucircumflex udieresis "
          "yacute thorn ydieresis").split()
for i, nombre in enumerate(_ALTAS):
    WINANSI[192 + i] = nombre
for i, nombre in enumerate(_BAJAS):
    WINANSI[224 + i] = nombre


def anchos(ruta):
    """Glyph name -> advance width in thousandths of the em, from one AFM file."""
    salida = {}
    dentro = False
    for linea in ruta.read_text(encoding="latin-1").splitlines():
        if linea.startswith("StartCharMetrics"):
            dentro = True
        elif linea.startswith("EndCharMetrics"):
            break
        elif dentro and linea.startswith("C "):
            campos = dict(
                parte.strip().split(" ", 1) for parte in linea.split(";") if parte.strip()
            )
            salida[campos["N"].strip()] = int(round(float(campos["WX"])))
    return salida


def tabla(metricas, nombre_fuente):
    fila = []
    for codigo in range(256):
        glifo = WINANSI.get(codigo)
        if glifo is None:
            fila.append(0)
            continue
        if glifo not in metricas:
            sys.exit(f"{nombre_fuente}: no width for glyph {glifo}")
        fila.append(metricas[glifo])
    return fila


def unicode_especiales():
    """Code points whose WinAnsi byte differs from the code point (the 0x80-0x9F block)."""
    pares = []
    for byte in range(0x80, 0xA0):
        try:
            caracter = bytes([byte]).decode("cp1252")
        except UnicodeDecodeError:
            continue
        pares.append((ord(caracter), byte))
    return sorted(pares)


def c_arreglo(nombre, valores):
    filas = []
    for i in range(0, 256, 16):
        filas.append("    " + ", ".join(f"{v:4d}" for v in valores[i:i + 16]) + ",")
    return (f"const std::array<std::uint16_t, 256> {nombre} = {{{{\n"
            + "\n".join(filas) + "\n}};\n")


def main():
    carpeta = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else AFM_DIR
    regular = tabla(anchos(carpeta / "NimbusSans-Regular.afm"), "NimbusSans-Regular")
    negrita = tabla(anchos(carpeta / "NimbusSans-Bold.afm"), "NimbusSans-Bold")
    simbolo = anchos(carpeta / "StandardSymbolsPS.afm")
    if "minus" not in simbolo:
        sys.exit("StandardSymbolsPS: no width for glyph minus")

    aviso = ("// Generated by tools/generar_metricas.py from the metric files of fonts-urw-base35.\n"
             "// Do not edit by hand.\n")
    cabecera = aviso + """#pragma once
// Advance widths of the standard PDF fonts, in thousandths of the font size.

#include <array>
#include <cstdint>

namespace tarvelinco::metricas {

// Indexed by WinAnsi code; 0 where the encoding assigns no glyph.
extern const std::array<std::uint16_t, 256> HELVETICA;
extern const std::array<std::uint16_t, 256> HELVETICA_NEGRITA;

// The minus sign of the Symbol font (its code 0x2D).
inline constexpr std::uint8_t SIMBOLO_MENOS_CODIGO = 0x2D;
inline constexpr std::uint16_t SIMBOLO_MENOS = %d;

// The WinAnsi code of a Unicode code point, or 0 when the encoding lacks it.
std::uint8_t winansi(char32_t cp);

}  // namespace tarvelinco::metricas
""" % simbolo["minus"]

    especiales = unicode_especiales()
    casos = "\n".join(f"        case 0x{cp:04X}: return 0x{b:02X};" for cp, b in especiales)
    fuente = aviso + '#include "reportes/metricas.h"\n\nnamespace tarvelinco::metricas {\n\n'
    fuente += c_arreglo("HELVETICA", regular) + "\n" + c_arreglo("HELVETICA_NEGRITA", negrita)
    fuente += """
std::uint8_t winansi(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<std::uint8_t>(cp);
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<std::uint8_t>(cp);
    switch (cp) {
%s
        default: return 0;
    }
}

}  // namespace tarvelinco::metricas
""" % casos

    destino = RAIZ / "src" / "reportes"
    destino.mkdir(parents=True, exist_ok=True)
    (destino / "metricas.h").write_text(cabecera, encoding="utf-8")
    (destino / "metricas.cpp").write_text(fuente, encoding="utf-8")


if __name__ == "__main__":
    main()
