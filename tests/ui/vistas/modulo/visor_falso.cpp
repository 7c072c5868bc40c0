// A stand-in for the viewer's module: the same entry, a plain dialog named after the folio, and
// nothing of the program's own, so the interface tests can open it.

#include <QDialog>
#include <QString>

#include <string>

namespace tarvelinco::ticket {
class Tickets;
}

extern "C" __attribute__((visibility("default"))) QDialog* tarvelinco_visor_crear(
    QWidget* parent, tarvelinco::ticket::Tickets&, const std::string& folio) {
    auto* d = new QDialog(parent);
    d->setObjectName(QString::fromStdString("falso " + folio));
    return d;
}
