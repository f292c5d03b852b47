// Computes the pairs of one task in runs and stores each distance where the chosen layout wants
// it. The task functions share one loop: look for a stop, take the next run from VltPairs, compute
// it, write it, then advance by the run's length. VltPairs decides whether a run is a batch or a
// single traced pair, so the same loops serve the workers and R's thread. Where ranges are kept, a
// task widens local bounds and stores them only on reaching its end, so a stopped task leaves its
// two range elements as they were.
#define VLT_UNIT "vltlayouts"

// The four result layouts of the sequence drivers (see vltlayouts.h).

#include "vltlayouts.h"

// The prefix carries __LINE__, so the number in the trace changes whenever lines are added or
// removed above it.
void VltPairs::tracePair(int a, int b, double d) const {
    REprintf("%s %d: ", traceUnit_, __LINE__);
    REprintf("cmpres = %d %d => %f \n", a, b, d);
    REprintf("\n");
}

void vltFullDistTask(const VltLayout& L, const VltTask& t, VltPairs& pairs) {
    const int i = t.i;
    const bool ranged = L.ranges != NULL;
    double lo = 0.0, hi = 0.0;
    if (ranged) {
        // The task's number comes from its address, so t must be an element of L.tasks itself and
        // not a copy. The third task (number 2) owns elements 4 and 5.
        lo = L.ranges[2 * (&t - L.tasks)];
        hi = L.ranges[2 * (&t - L.tasks) + 1];
    }
    if (L.singletonGroups) {
        // The same elements as the fan-out below writes, in place (the
        // fan-out's index arithmetic took a fifth of the time of a position-
        // wise distance of length 40).
        int js[VltPairs::VLT_LONG_RUN];
        // A runPairs outside 1 .. VLT_LONG_RUN falls back to VLT_RUN_PAIRS, so 300 gives runs of
        // 64, not 256; js can therefore never overflow.
        const int most = L.runPairs > 0 && L.runPairs <= VltPairs::VLT_LONG_RUN
                             ? L.runPairs
                             : (int)VltPairs::VLT_RUN_PAIRS;
        for (int j = t.jlo; j < t.jhi;) {
            if (pairs.stopped()) return;
            const int n = pairs.runOfAtMost(j, t.jhi, js, most);
            // One index serves the whole run, since with j above i the next j is the next element:
            // with totalnseq 5 and i = 1, j = 2 lands on element 4 and j = 3 on element 5.
            double* out = L.result + vltPairIndex(L.totalnseq, i + 1, j + 1);
            pairs.distances(i, js, n, out);
            if (pairs.traced()) {
                for (int k = 0; k < n; k++) pairs.report(i + 1, j + k + 1, out[k]);
            }
            if (ranged) vltWidenRange(out, n, lo, hi);
            j += n;
        }
    } else {
        // Only the task starting right after the diagonal zeroes the group, so a row split into
        // several tasks does it once. The last row has no pairs and depends on an empty task with
        // jlo = i + 1 for its zeros.
        if (t.jlo == i + 1) {
            vltZeroGroup(L, i);
            // A group of one has no inner pair, so no 0 is written and none may enter the range.
            if (ranged && L.groupstart[i + 1] - L.groupstart[i] > 1) {
                const double zero = 0.0;
                vltWidenRange(&zero, 1, lo, hi);
            }
        }
        int js[VltPairs::VLT_RUN_PAIRS];
        double d[VltPairs::VLT_RUN_PAIRS];
        for (int j = t.jlo; j < t.jhi;) {
            if (pairs.stopped()) return;
            const int n = pairs.runOf(j, t.jhi, js);
            pairs.distances(i, js, n, d);
            if (pairs.traced()) {
                for (int k = 0; k < n; k++) pairs.report(i + 1, j + k + 1, d[k]);
            }
            for (int k = 0; k < n; k++) vltFanOut(L, i, j + k, d[k]);
            if (ranged) vltWidenRange(d, n, lo, hi);
            j += n;
        }
    }
    if (ranged) {
        L.ranges[2 * (&t - L.tasks)] = lo;
        L.ranges[2 * (&t - L.tasks) + 1] = hi;
    }
}

void vltReferenceTask(const VltLayout& L, const VltTask& t, VltPairs& pairs) {
    const int r = L.refrow;
    int is[VltPairs::VLT_RUN_PAIRS];
    for (int i = t.jlo; i < t.jhi;) {
        if (pairs.stopped()) return;
        // The reference is caught only at the start of a run, which is why runs end just before
        // it: with r = 5 and rows 2 .. 8, the pieces are 2 .. 4, then 5, then 6 .. 8.
        if (i == r) {
            L.result[i] = 0.0;
            pairs.report(i + 1, r + 1, 0.0);
            i++;
            continue;
        }
        // Rows before the reference, the reference, rows after it; their
        // distances written in place.
        const int hi = (i < r && r < t.jhi) ? r : t.jhi;
        const int n = pairs.runOf(i, hi, is);
        double* out = L.result + i;
        pairs.distancesTo(is, r, n, out);
        if (pairs.traced()) {
            for (int k = 0; k < n; k++) pairs.report(i + k + 1, r + 1, out[k]);
        }
        i += n;
    }
}

void vltBlockTask(const VltLayout& L, const VltTask& t, VltPairs& pairs) {
    const int k = t.i;
    // t.i is a position in L.rows, used for the place in the result; r is the row found there,
    // counted from 0 for the calculator.
    const int r = L.rows[k] - 1;
    int js[VltPairs::VLT_RUN_PAIRS];
    double d[VltPairs::VLT_RUN_PAIRS];
    const bool ranged = L.ranges != NULL;
    double least = 0.0, most = 0.0;
    if (ranged) {
        least = L.ranges[2 * (&t - L.tasks)];
        most = L.ranges[2 * (&t - L.tasks) + 1];
    }
    for (int j = t.jlo; j < t.jhi;) {
        if (pairs.stopped()) return;
        if (j == r) {
            L.result[k + (R_xlen_t)j * L.nrows] = 0.0;
            pairs.report(r + 1, j + 1, 0.0);
            if (ranged) {
                const double zero = 0.0;
                vltWidenRange(&zero, 1, least, most);
            }
            j++;
            continue;
        }
        // Rows below r pair as (j, r), rows above as (r, j).
        const int hi = (j < r && r < t.jhi) ? r : t.jhi;
        const int n = pairs.runOf(j, hi, js);
        // The run lies wholly on one side of r, so testing its first row settles the argument
        // order for all of it.
        if (j < r) pairs.distancesTo(js, r, n, d);
        else pairs.distances(r, js, n, d);
        for (int q = 0; q < n; q++) {
            // Neighbouring j are nrows elements apart, so the run goes through d instead of
            // straight into the result. With nrows 3, k = 1 and j = 2 give element 7. The cast
            // keeps the product in 64 bits.
            L.result[k + (R_xlen_t)(j + q) * L.nrows] = d[q];
            pairs.report(r + 1, j + q + 1, d[q]);
        }
        if (ranged) vltWidenRange(d, n, least, most);
        j += n;
    }
    if (ranged) {
        L.ranges[2 * (&t - L.tasks)] = least;
        L.ranges[2 * (&t - L.tasks) + 1] = most;
    }
}

void vltSliceTask(const VltLayout& L, const VltTask& t, VltPairs& pairs) {
    int js[VltPairs::VLT_RUN_PAIRS];
    for (int j = t.jlo; j < t.jhi;) {
        if (pairs.stopped()) return;
        const int n = pairs.runOf(j, t.jhi, js);
        // t.out belongs to the pair at jlo: with out = 10 and jlo = 4, a run starting at j = 68 is
        // written from element 74.
        double* out = L.result + t.out + (j - t.jlo);
        pairs.distances(t.i, js, n, out);
        for (int k = 0; k < n; k++) pairs.report(t.i + 1, j + k + 1, out[k]);
        j += n;
    }
}

void vltCrossTask(const VltLayout& L, const VltTask& t, VltPairs& pairs) {
    const int c = L.cols[t.i] - 1;
    double* col = L.result + (R_xlen_t)t.i * L.nrows;
    int is[VltPairs::VLT_RUN_PAIRS];
    const bool ranged = L.ranges != NULL;
    double least = 0.0, most = 0.0;
    if (ranged) {
        least = L.ranges[2 * (&t - L.tasks)];
        most = L.ranges[2 * (&t - L.tasks) + 1];
    }
    for (int j = t.jlo; j < t.jhi;) {
        if (pairs.stopped()) return;
        if (L.rows[j] - 1 == c) {
            col[j] = 0.0;
            pairs.report(c + 1, c + 1, 0.0);
            if (ranged) {
                const double zero = 0.0;
                vltWidenRange(&zero, 1, least, most);
            }
            j++;
            continue;
        }
        // A run stops before the row that is the column itself and, with
        // lowerFirst, where the rows pass from one side of it to the other.
        const bool after = L.lowerFirst && L.rows[j] - 1 > c;
        // Row j is already known to differ from the column, so the scan starts one further. With c
        // = 4, lowerFirst and rows 2, 3, 7, 5, 8, the runs are positions 0 .. 1, then 2, then the
        // zero at 3, then 4.
        int hi = j + 1;
        while (hi < t.jhi && hi - j < VltPairs::VLT_RUN_PAIRS && L.rows[hi] - 1 != c &&
               (L.lowerFirst ? (L.rows[hi] - 1 > c) == after : true))
            hi++;
        const int n = pairs.runOf(j, hi, is);
        // runOf supplies the run's length (one on R's thread) but fills in positions; the
        // calculator needs the row numbers, which need not be consecutive.
        for (int k = 0; k < n; k++) is[k] = L.rows[j + k] - 1;
        // The run's distances written in place in the column.
        double* out = col + j;
        if (after) {
            pairs.distances(c, is, n, out);
            if (pairs.traced()) {
                for (int k = 0; k < n; k++) pairs.report(c + 1, is[k] + 1, out[k]);
            }
        } else {
            pairs.distancesTo(is, c, n, out);
            if (pairs.traced()) {
                for (int k = 0; k < n; k++) pairs.report(is[k] + 1, c + 1, out[k]);
            }
        }
        if (ranged) vltWidenRange(out, n, least, most);
        j += n;
    }
    if (ranged) {
        L.ranges[2 * (&t - L.tasks)] = least;
        L.ranges[2 * (&t - L.tasks) + 1] = most;
    }
}
