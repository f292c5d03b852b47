#ifndef VELTRIS_VLTSERIAL_H
#define VELTRIS_VLTSERIAL_H

// The serial form of every driver: the tasks of a run in order on R's
// thread.

#include <cstddef>

#include "DistanceCalculator.h"
#include "vltlayouts.h"

// Runs `tasks` in order on R's thread with `calc`, pair by pair through
// distance(), polling for an interrupt before each task and tracing each pair
// with the prefix of unit `traceUnit`. A calculator's failure (VltError) goes
// on to the entry point's boundary.
void vltRunSerially(VltTaskFunction task, const VltLayout& layout, DistanceCalculator* calc,
                    const VltTask* tasks, size_t ntasks, const char* traceUnit);

#endif
