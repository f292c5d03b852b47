#ifndef VELTRIS_VLTBUDGET_H
#define VELTRIS_VLTBUDGET_H

// The memory budget of a threaded run: how many workers fit, by the memory
// rule of vltmemory.h, before any of them starts.

#include <vector>

#include "DistanceCalculator.h"

// What the budget granted: `workers` calculators in the caller's vector, and
// the text of a message to the user when they are fewer than asked (empty
// otherwise).
struct VltWorkerBudget {
    int workers;
    char message[768];
};

// The result of `resultBytes` and the scratch of the first worker (`calc`,
// already built: calcs[0]) must fit, or the run is refused (vltFail, with the
// bytes and the figures of the memory rule). Then a copy of `calc` for each
// further worker, up to `asked` in all, is made and appended to `calcs` while
// it fits besides what the run already holds; the caller owns every copy
// appended, whatever happens next. R's thread only.
void vltBudgetWorkers(DistanceCalculator* calc, double resultBytes, int asked,
                      std::vector<DistanceCalculator*>& calcs, VltWorkerBudget& out);

#endif
