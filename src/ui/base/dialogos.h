#pragma once
// Pieces that several dialogs share beyond the building blocks (whose closing "Cancelar" row
// and Enter-proof buttons are in componentes): the row of weekday boxes, whole pesos for an
// amount field, the check of a secret typed twice, and the file chooser.

#include <QString>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace tarvelinco::dialogos {

// The seven day boxes, Monday first: each shows its letter and names its day in the tooltip,
// those of `marcados` (0 Monday … 6 Sunday) are ticked. The row keeps them on the left.
std::pair<std::array<QCheckBox*, 7>, QHBoxLayout*> fila_dias(const std::set<int>& marcados);

// An amount in whole pesos as an amount field shows it: "," thousands, no "$"; "0" below one
// peso. 500000 centavos give "5,000".
QString pesos_enteros(std::int64_t centavos);

// What a secret typed twice says when the two differ.
inline constexpr const char* NO_COINCIDEN = "No coinciden";
// Whether the two fields hold the same text; when not, `error` says NO_COINCIDEN.
bool coinciden(const QLineEdit* uno, const QLineEdit* dos, QLabel* error);
// The same check for a page whose refusals its caller shows: ReglaRota NO_COINCIDEN.
void exigir_iguales(const std::string& uno, const std::string& dos);

// Qt's file chooser for a file to open (an existing one) or to save, starting at `ruta` (a folder,
// or a file to propose) and showing `filtro`: the chosen path, empty when cancelled. As Qt's
// static getOpenFileName and getSaveFileName, except that Qt's own dialog writes its dates by
// the program's locale and its kinds of file in Spanish ("Carpeta", "Archivo PDF"): by itself it
// takes the environment's (LANG, LC_TIME), whatever the program set, and a LANG=C system would
// show "16 Dec" and "Folder" in a Spanish dialog. A native dialog of the desktop, where there is
// one, keeps its own. Unlike Qt's, it never reads or writes Qt's shared chooser settings, and a
// closed chooser is destroyed only once its thread that reads folders is free: one held by a
// folder that stopped answering waits aside, never waited for.
enum class Archivo { abrir, guardar };
QString elegir_archivo(QWidget* parent, Archivo para, const QString& titulo, const QString& ruta,
                       const QString& filtro);

}  // namespace tarvelinco::dialogos
