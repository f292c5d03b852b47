#define VLT_UNIT "TWEDdistance"

#include "TWEDdistance.h"
#include "OMbatch.h"

TWEDdistance::TWEDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : OMdistance(normS, sequences, seqdim, seqlength), nu(0.0), lambda(0.0) {}

// The time warp distance keeps the border k * indel, which its batched
// kernel writes too (it skips no prefix, so nothing else has to match it).
TWEDdistance::TWEDdistance(TWEDdistance* other)
    : OMdistance(other), nu(other->nu), lambda(other->lambda) {
    writeMultiplesBorder();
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
    twedInt.reset(alphasize < 16 ? new VltTwedIntScratch(maxlen, alphasize) : NULL);
}

double TWEDdistance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const std::ptrdiff_t step = nseq;
    const std::ptrdiff_t fs = fmatsize;
    const std::ptrdiff_t as = alphasize;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const double* sc = scost;

    VltPoll poll(stopSource);
    for (int i = 1; i <= m; i++) {
        poll.cells(n);
        const int A = x[(i - 1) * step];
        const int pA = (i == 1) ? 1 : x[(i - 2) * step];
        const double delA = sc[A + pA * as];
        for (int j = 1; j <= n; j++) {
            const int B = y[(j - 1) * step];
            const int pB = (j == 1) ? 1 : y[(j - 2) * step];
            const double T1 = fmat[i + (j - 1) * fs] + sc[B + pB * as] + nu + lambda;
            const double T2 = fmat[(i - 1) + j * fs] + delA + nu + lambda;
            const double c = (A == B && pA == pB) ? 0.0 : sc[A + B * as] + sc[pA + pB * as];
            const double gap = (double)(i > j ? i - j : j - i);
            const double T3 = fmat[(i - 1) + (j - 1) * fs] + c + 2.0 * nu * gap;
            const double t = (T1 > T2) ? T2 : T1;
            fmat[i + j * fs] = (t > T3) ? T3 : t;
        }
    }

    const double raw = fmat[cell(m, n)];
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
    if (twedInt && vltTwedIntBatch(in, *twedInt, *batch, js, is, count, true, out)) return;
    vltEditBatch(in, *batch, js, is, count, true, out);
}
