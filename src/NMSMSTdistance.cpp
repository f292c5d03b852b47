#define VLT_UNIT "NMSMSTdistance"

#include "NMSMSTdistance.h"

NMSMSTdistance::NMSMSTdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : SUBSEQdistance(normS, sequences, seqdim, seqlength) {
    allocGrid(PASSES_TIMES, 2, true);
}

NMSMSTdistance::NMSMSTdistance(NMSMSTdistance* other) : SUBSEQdistance(other) {
    allocGrid(PASSES_TIMES, 2, true);
}

DistanceCalculator* NMSMSTdistance::copy() {
    return new NMSMSTdistance(this);
}

void NMSMSTdistance::setParameters(SEXP params) {
    readInputs(params, false, true);
    // The shared time of two occurrences of the same string is a sum of
    // min(dx, dy) over their spells, an inner product for durations >= 0.
    innerProduct = durationsNonnegative();
    sweepInputs = sweepDurations(seqdur);
    exactTimeKind = VLT_EXACT_TIME_MATCH;
    // No double sweep in lanes; the exact sweep's lanes run in the lanes'
    // sweep stage.
    sweepKind = SWEEPS_MATCH_TIMES;
    SUBSEQdistance::setParameters(params);
}

void NMSMSTdistance::computeattr(const int& is, const int& js) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const double total = firstLength<false>(is, js, 0, &poll, FirstCell());
    if (overflowed) return;
    zeroBorders(m, n);
    if (VLT_TRACE_ON(5)) traceTimes(m, n);
    kvect[0] = total;
    if (total == 0.0) return;
    if (shrinkingPasses(grid.e, grid.e1, grid.t, grid.t1, grid.side, m, n, kvect, lengthLimit,
                        grid.rows, grid.rows + grid.side, poll)) {
        overflowed = true;
    }
}

// The sum over every length of the shared times, in one sweep. With e_k and
// t_k the count and time matrices of length k and E the match indicator,
// e_k = E S(e_{k-1}) and t_k = E (S(t_{k-1}) + t1 S(e_{k-1})), S the strict
// suffix sum; so Fe = sum_k e_k and Ft = sum_k t_k obey
// Fe = E (1 + S(Fe)) and Ft = E (S(Ft) + t1 (1 + S(Fe))), filled from the
// last row up, each S from the column sums of the rows done, summed along
// the row from the right. The counts are never negative, so a length with no
// match (where the passes stop) has none after it either.
// 0 or 1 read from a table, not a branch (which the compiler makes of a
// conversion): matches fall at random.
static const double kMatch[2] = {0.0, 1.0};

bool NMSMSTdistance::sweepTotal(const int& is, const int& js, double& total, double& bound) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ns = nseq;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const double* dx = seqdur + is;
    const double* dy = seqdur + js;
    double* colE = grid.rows;
    double* colT = grid.rows + grid.side;
    for (int j = 0; j < n; j++) colE[j] = colT[j] = 0.0;
    for (int i = m - 1; i >= 0; i--) {
        poll.cells(n);
        const int xi = x[i * ns];
        const double dxi = dx[i * ns];
        double re = 0.0, rt = 0.0;
        for (int j = n - 1; j >= 0; j--) {
            const double ce = colE[j], ct = colT[j];
            // Products rather than branches: matches fall at random.
            const double match = kMatch[y[j * ns] == xi];
            const double fe = match * (1.0 + re);
            // Rf_fmin2 without the call (durations are never NaN here).
            const double dyj = dy[j * ns];
            const double ft = match * (rt + (dxi < dyj ? dxi : dyj) * fe);
            re += ce;
            rt += ct;
            colE[j] = ce + fe;
            colT[j] = ct + ft;
        }
    }
    double sum = 0.0;
    for (int j = 0; j < n; j++) sum += colT[j];
    total = sum;
    // Every value of either computation is a part of the total: a count of
    // pairs times a shared time, or a sum of shared times.
    bound = sum;
    return true;
}

double NMSMSTdistance::laneFirst(int l) {
    const double total = firstLength<true>(laneIs[l], laneJs[l], l, NULL, FirstCell());
    batch.kv[(R_xlen_t)l * maxlen] = total;
    return total;
}
