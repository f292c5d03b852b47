// The memory budget of a threaded run (see vltbudget.h).

#include <cstdio>
#include <new>
#include <string>

#include "vltbudget.h"
#include "vltmemory.h"

void vltBudgetWorkers(DistanceCalculator* calc, double resultBytes, int asked,
                      std::vector<DistanceCalculator*>& calcs, VltWorkerBudget& out) {
    out.workers = (int)calcs.size();
    out.message[0] = '\0';
    // The result (written as the pairs are done) and the first worker's
    // tables are allocated already but not yet touched (calloc and R grant
    // pages lazily): they weigh on the physical bounds in full, and on the
    // address space, whose size already holds them, not a second time.
    const VltMemoryFigure memory = vltMemoryNow();
    const double firstBytes = calc->scratchBytes;
    const double reserved = resultBytes + firstBytes;
    if (!memory.fits(resultBytes + firstBytes, reserved)) {
        const std::string figures = memory.describe();
        vltFail("the run needs %s (%s for the result, %s of scratch for one worker), more "
                "than the %s of memory available (%s)",
                vltBytesText(resultBytes + firstBytes).c_str(), vltBytesText(resultBytes).c_str(),
                vltBytesText(firstBytes).c_str(), vltBytesText(memory.available(reserved)).c_str(),
                figures.c_str());
    }
    double held = resultBytes + firstBytes;
    // Until the first copy is measured: the first worker's scratch but what
    // the copies share with it.
    double copyBytes = firstBytes - calc->sharedBytes;
    for (int w = (int)calcs.size(); w < asked; w++) {
        if (!memory.fits(held + copyBytes, reserved)) break;
        const double before = vltTableBytesAllocated();
        DistanceCalculator* dup = NULL;
        try {
            dup = calc->workerCopy();
        } catch (std::bad_alloc&) {
            dup = NULL;
        }
        if (dup == NULL) break;
        calcs.push_back(dup);  // capacity reserved by the caller: cannot throw
        copyBytes = vltTableBytesAllocated() - before;
        held += copyBytes;
    }
    out.workers = (int)calcs.size();
    if (out.workers < asked) {
        std::snprintf(out.message, sizeof(out.message),
                      "veltris: %d of the %d threads asked for: each further worker needs %s of "
                      "scratch, and the run fits in the %s of memory available with %d (%s)",
                      out.workers, asked, vltBytesText(copyBytes).c_str(),
                      vltBytesText(memory.available(reserved)).c_str(), out.workers,
                      memory.describe().c_str());
    }
}
