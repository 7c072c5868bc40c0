#pragma once
// A window holding one of each building block of the toolkit (every button kind, a card, a
// banner, the fields, a chip, the labels): for the style tests and for looking at the sheet.
// With TARVELINCO_CAPTURAS naming a folder, the style test also saves it there as PNG.

class QWidget;

namespace tarvelinco::prueba {

QWidget* muestrario();  // top-level, not shown yet; the caller owns it

}  // namespace tarvelinco::prueba
