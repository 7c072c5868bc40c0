// The windows the program opens, as the controller builds them. They live with the windows so
// that the controller below them reaches each one only through `ventanas::Fabricas`, and `main`
// hands them to the start-up.
#pragma once

#include "ui/control/ventanas.h"

namespace tarvelinco::fabricas {

ventanas::Fabricas del_programa();

}  // namespace tarvelinco::fabricas
