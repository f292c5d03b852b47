// The serial runner (see vltserial.h).

#include "vltserial.h"
#include "vltstop.h"

void vltRunSerially(VltTaskFunction task, const VltLayout& layout, DistanceCalculator* calc,
                    const VltTask* tasks, size_t ntasks, const char* traceUnit) {
    VltPairs pairs(calc, traceUnit);
    // The polls inside each pair and the one before each task answer an
    // interrupt without jumping over the C++ frames.
    vltRunInterruptible(calc->stopSource, [&] {
        const VltStopSource* source = calc->stopSource;
        for (size_t t = 0; t < ntasks; t++) {
            if (source->requested()) throw VltStopped();
            task(layout, tasks[t], pairs);
        }
    });
}
