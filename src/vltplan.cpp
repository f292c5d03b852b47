// Task arrays of the plans (see vltplan.h).

#include <R.h>

#include "vltplan.h"

VltTask* vltTaskArray(size_t count) {
    return reinterpret_cast<VltTask*>(R_alloc(count > 0 ? count : 1, sizeof(VltTask)));
}
