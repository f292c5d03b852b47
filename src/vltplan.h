#ifndef VELTRIS_VLTPLAN_H
#define VELTRIS_VLTPLAN_H

// The task plans of a run: the tasks of a result layout (vltlayouts.h), cut
// in chunks of pairs, in R's transient memory. The serial and the threaded
// drivers share them.

#include <cstddef>

#include "vltlayouts.h"

// A task array of `count` tasks from R's transient memory (released when the
// .Call returns, error or not). R's thread only.
VltTask* vltTaskArray(size_t count);

// The tasks of a run, in R's transient memory: `rows(plan)` adds the rows
// of the layout with plan.addRow; it is called twice, to count the tasks and
// to write them. Returns the tasks; their number goes to *count.
template <class Rows>
inline const VltTask* vltPlanTasks(long long chunk, Rows rows, size_t* count) {
    VltTaskPlan plan = {chunk, NULL, 0};
    rows(plan);
    plan.tasks = vltTaskArray(plan.count);
    plan.count = 0;
    rows(plan);
    *count = plan.count;
    return plan.tasks;
}

// The full `dist` vector of nseq distinct rows (row i against the rows after
// it, one task at least per row so that its group is zeroed), and the
// distances of nseq rows to a reference (one run over every row).
inline const VltTask* vltPlanFullDist(long long chunk, int nseq, size_t* count) {
    return vltPlanTasks(
        chunk,
        [nseq](VltTaskPlan& plan) {
            for (int i = 0; i < nseq; i++) plan.addRow(i, i + 1, nseq, 0, true);
        },
        count);
}
inline const VltTask* vltPlanReference(long long chunk, int nseq, size_t* count) {
    return vltPlanTasks(
        chunk, [nseq](VltTaskPlan& plan) { plan.addRow(0, 0, nseq, 0, false); }, count);
}

#endif
