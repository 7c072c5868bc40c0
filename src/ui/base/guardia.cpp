/*
 * Runs callables inside try blocks, so that what they throw ends here as a message box, a log line
 * or both, and the caller gets false.
 */
#include "ui/base/guardia.h"

#include <QtGlobal>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "core/reglas.h"
#include "seguridad/acceso.h"
#include "ui/base/componentes.h"

namespace tarvelinco::guardia {

namespace {

QString nombre_tipo(const std::type_info& t) {
    int estado = 0;
    // The demangler's buffer comes from malloc, hence free; on failure the mangled name serves
    // instead.
    std::unique_ptr<char, void (*)(void*)> nombre(abi::__cxa_demangle(t.name(), nullptr, nullptr, &estado),
                                                  std::free);
    return QString::fromUtf8(estado == 0 && nombre ? nombre.get() : t.name());
}

}  // namespace

QString describir_excepcion() {
    try {
        // Rethrows the exception in flight to sort it by type; called with none being handled, it
        // would end the program.
        throw;
    } catch (const std::exception& e) {
        return nombre_tipo(typeid(e)) + ": " + QString::fromUtf8(e.what());
    } catch (...) {
        // For what does not derive from std::exception: a thrown int gives "int".
        const std::type_info* t = abi::__cxa_current_exception_type();
        return t ? nombre_tipo(*t) : "excepción desconocida";
    }
}

bool guardia(QWidget* parent, const std::function<void()>& cuerpo) {
    try {
        cuerpo();
        return true;
    } catch (const acceso::PinBloqueado& e) {
        componentes::avisar_bloqueo(parent, e.segundos);
    } catch (const reglas::ReglaRota& e) {
        componentes::avisar(parent, componentes::qtexto(e.mensaje));
    } catch (...) {
        // Still inside the handler, as describir_excepcion needs.
        qWarning("acción fallida: %s", qUtf8Printable(describir_excepcion()));
        componentes::avisar(parent, NO_SE_PUDO);
    }
    return false;
}

bool guardia_tic(const char* tarea, const std::function<void()>& cuerpo) {
    try {
        cuerpo();
        return true;
    } catch (...) {
        qWarning("%s fallida: %s", tarea, qUtf8Printable(describir_excepcion()));
    }
    return false;
}

}  // namespace tarvelinco::guardia
