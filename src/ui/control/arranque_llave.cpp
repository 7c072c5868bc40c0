/*
 * Puts the keyring question to the user and turns the protector's last key use into audit lines.
 * The two functions share no state. The first only returns the answer, so retrying, restoring or
 * leaving is up to its caller; the second needs a protector that has already been used.
 */
#include "ui/control/arranque_llave.h"

#include <QMessageBox>
#include <QPushButton>

#include <string>

#include "plataforma/protector_local.h"
#include "ui/base/componentes.h"

namespace tarvelinco::arranque {

AnteElLlavero preguntar_por_el_llavero(bool sin_respuesta) {
    QMessageBox caja;
    caja.setWindowTitle("Tarve Linco");
    caja.setTextFormat(Qt::PlainText);
    caja.setText(componentes::qtexto(
        sin_respuesta ? std::string(LLAVERO_SIN_RESPUESTA) + "\n\n" + LLAVERO_SIN_RESPUESTA_EXPLICACION
                      : std::string(LLAVERO_CERRADO) + "\n\n" + LLAVERO_CERRADO_EXPLICACION));
    QPushButton* boton_reintentar = caja.addButton("Reintentar", QMessageBox::AcceptRole);
    QPushButton* boton_restaurar = caja.addButton("Restaurar respaldo", QMessageBox::ActionRole);
    QPushButton* boton_salir = caja.addButton("Salir", QMessageBox::RejectRole);
    // An auto-default button becomes the default one when focused; with this off, Enter stays with
    // "Reintentar".
    for (QPushButton* b : {boton_reintentar, boton_restaurar, boton_salir}) b->setAutoDefault(false);
    caja.setDefaultButton(boton_reintentar);
    caja.setEscapeButton(boton_salir);
    caja.exec();
    if (caja.clickedButton() == boton_reintentar) return AnteElLlavero::reintentar;
    if (caja.clickedButton() == boton_restaurar) return AnteElLlavero::restaurar;
    // Escape and closing the window count as the escape button, so they end here too.
    return AnteElLlavero::salir;
}

void auditar_uso(const cifrado::Protector& protector, auditoria::Auditor& auditar) {
    const auto* local = dynamic_cast<const protector_local::ProtectorLocal*>(&protector);
    // Another kind of protector, or one with no use recorded yet, writes nothing.
    if (!local || !local->ultimo_uso()) return;
    // Comes before the switch, whose cases return, so one call can write two lines: this one, then
    // "llave en archivo".
    if (local->llavero_no_funciono()) auditar("llavero no funciona");
    // A key read from the file it already lived in changes nothing: no line at every start.
    switch (*local->ultimo_uso()) {
        case protector_local::Uso::llavero:
        case protector_local::Uso::archivo:
        case protector_local::Uso::archivo_sin_llavero: return;
        case protector_local::Uso::creada_en_archivo: auditar("llave en archivo"); return;
        case protector_local::Uso::movida_al_llavero: auditar("llave movida al llavero"); return;
        case protector_local::Uso::quedo_en_archivo: auditar("llave al llavero fallo"); return;
    }
}

}  // namespace tarvelinco::arranque
