#define VLT_UNIT "TWEDdistance"

#include "TWEDdistance.h"
#include "OMbatch.h"

TWEDdistance::TWEDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : OMdistance(normS, sequences, seqdim, seqlength, false), nu(0.0), lambda(0.0) {}

// The time warp distance keeps the border k * indel, which its batched
// kernel writes too (it skips no prefix, so nothing else has to match it).
TWEDdistance::TWEDdistance(TWEDdistance* other)
    : OMdistance(other), nu(other->nu), lambda(other->lambda) {
    writeMultiplesBorder();
    // The scratch holds working tables and a cached sequence that each batch may overwrite, so a
    // copy gets its own and examines the costs again on its first integer batch.
    if (other->twedInt) twedInt.reset(new VltTwedIntScratch(maxlen, alphasize));
}

TWEDdistance::~TWEDdistance() {}

void TWEDdistance::setParameters(SEXP params) {
    OMdistance::setParameters(params);
    writeMultiplesBorder();
    // The first position's predecessor is state 1, so state 1 must exist.
    if (alphasize < 2) {
        vltFail("the time warp edit distance needs \"alphasize\" of at least 2 (the "
                 "predecessor of the first position is state 1), not %d",
                 alphasize);
    }
    nu = vltRealParam(params, "nu");
    lambda = vltRealParam(params, "lambda");
    // A row of 16 byte costs keeps one slot for lanes past their end, which leaves room for 15
    // states. A fresh scratch also drops the verdict and cached tables made with earlier costs.
    twedInt.reset(alphasize < 16 ? new VltTwedIntScratch(maxlen, alphasize) : NULL);
}

// Rows 1..m of the table over columns 1..n, row i from row i - 1: `prev`
// starts at row 0, and row i is rowAt(i). The cells of a row are `stride`
// apart: fs in the whole table, 1 in the two rows that take turns in
// `rows` (each gets its border cell (i, 0) = border[i] first, row 0 being
// the border itself). Returns row m.
template <bool TWO_ROWS>
static const double* twedFill(double* table, std::ptrdiff_t fs, const double* border,
                              const int* x, const int* y, std::ptrdiff_t step, int m, int n,
                              const double* sc, std::ptrdiff_t as, double nu, double lambda,
                              VltPoll& poll) {
    const std::ptrdiff_t st = TWO_ROWS ? 1 : fs;
    const double* prev = TWO_ROWS ? border : table;
    for (int i = 1; i <= m; i++) {
        poll.cells(n);
        double* cur = TWO_ROWS ? table + (i & 1) * fs : table + i;
        if (TWO_ROWS) cur[0] = border[i];
        const int A = x[(i - 1) * step];
        const int pA = (i == 1) ? 1 : x[(i - 2) * step];
        const double delA = sc[A + pA * as];
        for (int j = 1; j <= n; j++) {
            const int B = y[(j - 1) * step];
            const int pB = (j == 1) ? 1 : y[(j - 2) * step];
            const double T1 = cur[(j - 1) * st] + sc[B + pB * as] + nu + lambda;
            const double T2 = prev[j * st] + delA + nu + lambda;
            const double c = (A == B && pA == pB) ? 0.0 : sc[A + B * as] + sc[pA + pB * as];
            const double gap = (double)(i > j ? i - j : j - i);
            const double T3 = prev[(j - 1) * st] + c + 2.0 * nu * gap;
            const double t = (T1 > T2) ? T2 : T1;
            cur[j * st] = (t > T3) ? T3 : t;
        }
        prev = cur;
    }
    return prev;
}

double TWEDdistance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const std::ptrdiff_t step = nseq;
    const int* x = sequences + is;
    const int* y = sequences + js;

    VltPoll poll(stopSource);
    // Without the whole table (kept for the trace only), two rows.
    const double* last =
        fmat != NULL
            ? twedFill<false>(fmat, fmatsize, border, x, y, step, m, n, scost, alphasize, nu,
                              lambda, poll)
            : twedFill<true>(columns, fmatsize, border, x, y, step, m, n, scost, alphasize, nu,
                             lambda, poll);
    const double raw = last[n * (fmat != NULL ? (std::ptrdiff_t)fmatsize : 1)];
    const double maxdist = vltLargestDistance(lambda, maxscost, m, n);
    return normalizeDistance(raw, maxdist, (double)m, (double)n);
}

DistanceCalculator* TWEDdistance::copy() {
    return new TWEDdistance(this);
}

// ---------------------------------------------------------------------------
// Batched forms

VltEditInputs TWEDdistance::batchInputs() const {
    VltEditInputs in = editInputs(VLT_EDIT_TWED);
    in.nu = nu;
    in.lambda = lambda;
    // Makes the batched maximum grow with the length difference as in distance(), so that both
    // normalize alike.
    in.lengthGapCost = lambda;
    return in;
}

void TWEDdistance::distanceBatch(int is, const int* js, int count, double* out) {
    const VltEditInputs in = batchInputs();
    if (twedInt && vltTwedIntBatch(in, *twedInt, *batch, is, js, count, false, out)) return;
    vltEditBatch(in, *batch, is, js, count, false, out);
}

void TWEDdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    const VltEditInputs in = batchInputs();
    // The shared js goes first in the call, while true keeps it second in each pair, which matters
    // when costs are not symmetric.
    if (twedInt && vltTwedIntBatch(in, *twedInt, *batch, js, is, count, true, out)) return;
    vltEditBatch(in, *batch, js, is, count, true, out);
}
