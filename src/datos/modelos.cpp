// The records are plain values declared in the header; this unit only checks that it stands
// alone.
#include "datos/modelos.h"
