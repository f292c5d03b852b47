#define VLT_UNIT "OMvdistance"

#include <cmath>

#include "OMvdistance.h"
#include "OMbatch.h"

OMvdistance::OMvdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : OMdistance(normS, sequences, seqdim, seqlength), seqdur(NULL), sublink(0) {}

// The copy points to the other calculator's duration array, and the destructor here does not free
// it.
OMvdistance::OMvdistance(OMvdistance* other)
    : OMdistance(other), seqdur(other->seqdur), sublink(other->sublink) {}

OMvdistance::~OMvdistance() {}

void OMvdistance::setParameters(SEXP params) {
    OMdistance::setParameters(params);
    seqdur = readDurations(params);
    sublink = vltIntParam(params, "sublink");
}

// Weight of a substitution between spells of durations da and db.
template <int LINK>
static inline double spellWeight(double da, double db) {
    // With durations 4 and 9 the weight is 13 for the sum, 4 for the minimum and 6 for the root of
    // the product.
    if (LINK == 1) return da + db;
    if (LINK == 2) return vltFmin2(da, db);
    return std::sqrt(da * db);
}

// Recurrence over cells (1..m, 1..n), column by column; the weight rule is a
// template argument so that the inner loop holds no switch. Returns column n.
//
// With TWO_COLUMNS, the columns take turns in the two of `f` (fs cells
// each): column 0 (the border, indel times the durations of x summed) is
// written into the first, and each further column gets its border cell
// (0, j) from the one before, by the expression the whole table's border
// uses. Without, `f` is the whole table (stride fs), its borders written by
// the caller. A column is only ever read by the next one, so both forms
// compute the same cells.
template <int LINK, bool TWO_COLUMNS>
static const double* omvFill(double* f, std::ptrdiff_t fs, const int* x, const int* y,
                             const double* dx, const double* dy, std::ptrdiff_t step, int m,
                             int n, const double* scost, std::ptrdiff_t alphasize, double indel,
                             VltPoll& poll) {
    if (TWO_COLUMNS) {
        f[0] = 0.0;
        for (int i = 1; i <= m; i++) f[i] = indel * dx[(i - 1) * step] + f[i - 1];
    }
    const double* prev = f;
    for (int j = 1; j <= n; j++) {
        poll.cells(m);
        double* col = TWO_COLUMNS ? f + (j & 1) * fs : f + j * fs;
        const int yb = y[(j - 1) * step];
        const double dB = dy[(j - 1) * step];
        if (TWO_COLUMNS) col[0] = indel * dB + prev[0];
        const double* sc = scost + yb * alphasize;
        const double insCost = indel * dB;
        double up = col[0];
        for (int i = 1; i <= m; i++) {
            const std::ptrdiff_t p = (i - 1) * step;
            const double dA = dx[p];
            const double G = prev[i] + insCost;
            const double H = up + indel * dA;
            const double sub = prev[i - 1] + sc[x[p]] * spellWeight<LINK>(dA, dB);
            const double gh = (G > H) ? H : G;
            up = (gh > sub) ? sub : gh;
            col[i] = up;
        }
        prev = col;
    }
    return prev;
}

template <bool TWO_COLUMNS>
static const double* omvFillLink(int sublink, double* f, std::ptrdiff_t fs, const int* x,
                                 const int* y, const double* dx, const double* dy,
                                 std::ptrdiff_t step, int m, int n, const double* scost,
                                 std::ptrdiff_t alphasize, double indel, VltPoll& poll) {
    switch (sublink) {
    case 1:
        return omvFill<1, TWO_COLUMNS>(f, fs, x, y, dx, dy, step, m, n, scost, alphasize, indel, poll);
    case 2:
        return omvFill<2, TWO_COLUMNS>(f, fs, x, y, dx, dy, step, m, n, scost, alphasize, indel, poll);
    default:
        return omvFill<0, TWO_COLUMNS>(f, fs, x, y, dx, dy, step, m, n, scost, alphasize, indel, poll);
    }
}

double OMvdistance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const int mSuf = m + 1, nSuf = n + 1;
    const std::ptrdiff_t step = nseq;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const double* dx = seqdur + is;
    const double* dy = seqdur + js;

    // The whole table is there only for the trace, which prints it.
    if (fmat != NULL) {
        for (int i = 1; i <= m; i++) fmat[cell(i, 0)] = indel * dx[(i - 1) * step] + fmat[cell(i - 1, 0)];
        for (int j = 1; j <= n; j++) fmat[cell(0, j)] = indel * dy[(j - 1) * step] + fmat[cell(0, j - 1)];
        VLT_TRACE_TABLE(10, fmat, fmatsize, mSuf, nSuf);
    }
    VLT_TRACE(5, "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, prefix=%d, fmatsize=%d\n", m, n,
              mSuf, nSuf, 1, 1, 0, fmatsize);

    VltPoll poll(stopSource);
    const double* last =
        fmat != NULL
            ? omvFillLink<false>(sublink, fmat, fmatsize, x, y, dx, dy, step, m, n, scost,
                                 alphasize, indel, poll)
            : omvFillLink<true>(sublink, columns, fmatsize, x, y, dx, dy, step, m, n, scost,
                                alphasize, indel, poll);

    const std::ptrdiff_t idx = cell(m, n);
    if (!insideTable(idx)) {
        VLT_TRACE_OUTSIDE_TABLE(
            idx, is, js,
            "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, prefix=%d, fmatsize=%d\n", m, n,
            mSuf, nSuf, mSuf > 1 ? mSuf : 1, nSuf, 0, fmatsize);
        return R_NaN;
    }
    VLT_TRACE(6, "End of dist compute index %d val %g\n", (int)idx, last[m]);
    if (fmat != NULL) VLT_TRACE_TABLE(10, fmat, fmatsize, mSuf, nSuf);
    return normalizeDistance(last[m], maxDistance(m, n), (double)m, (double)n);
}

DistanceCalculator* OMvdistance::copy() {
    return new OMvdistance(this);
}

// ---------------------------------------------------------------------------
// Batched forms

VltEditInputs OMvdistance::batchInputs() const {
    VltEditInputs in = editInputs(VLT_EDIT_OMV);
    in.seqdur = seqdur;
    in.sublink = sublink;
    return in;
}

void OMvdistance::distanceBatch(int is, const int* js, int count, double* out) {
    vltEditBatch(batchInputs(), *batch, is, js, count, false, out);
}

void OMvdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    // Here js is the shared sequence, and true marks it as the second of each pair.
    vltEditBatch(batchInputs(), *batch, js, is, count, true, out);
}
