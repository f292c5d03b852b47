#define VLT_UNIT "OMPerdistance"

#include <cmath>

#include "OMPerdistance.h"
#include "OMbatch.h"

OMPerdistance::OMPerdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : OMdistance(normS, sequences, seqdim, seqlength), timecost(0.0), seqdur(NULL) {}

// The copy takes the duration pointer, not the data, and this class's destructor does not free it,
// so the array must outlive the copies that use it.
OMPerdistance::OMPerdistance(OMPerdistance* other)
    : OMdistance(other), timecost(other->timecost), seqdur(other->seqdur) {}

OMPerdistance::~OMPerdistance() {}

void OMPerdistance::setParameters(SEXP params) {
    OMdistance::setParameters(params);
    timecost = vltRealParam(params, "timecost");
    seqdur = readDurations(params);
}

// Recurrence over cells (1..m, 1..n), column by column. Returns column n.
//
// With TWO_COLUMNS, the columns take turns in the two of `f` (fs cells
// each): column 0 (the border) is written into the first, and each further
// column gets its border cell (0, j) from the one before, by the expression
// the whole table's border uses. Without, `f` is the whole table (stride
// fs), its borders written by the caller. A column is only ever read by the
// next one, so both forms compute the same cells.
template <bool TWO_COLUMNS>
static const double* omperFill(double* f, std::ptrdiff_t fs, const int* x, const int* y,
                               const double* dx, const double* dy, std::ptrdiff_t step, int m,
                               int n, const double* scost, std::ptrdiff_t alphasize, double id,
                               double tc, VltPoll& poll) {
    if (TWO_COLUMNS) {
        f[0] = 0.0;
        for (int i = 1; i <= m; i++) f[i] = tc * dx[(i - 1) * step] + id + f[i - 1];
    }
    const double* prev = f;
    for (int j = 1; j <= n; j++) {
        poll.cells(m);
        double* col = TWO_COLUMNS ? f + (j & 1) * fs : f + j * fs;
        const int B = y[(j - 1) * step];
        const double dB = dy[(j - 1) * step];
        if (TWO_COLUMNS) col[0] = tc * dB + id + prev[0];
        const double* sc = scost + (std::ptrdiff_t)B * alphasize;
        const double tdB = tc * dB;
        double up = col[0];
        for (int i = 1; i <= m; i++) {
            const std::ptrdiff_t p = (i - 1) * step;
            const int A = x[p];
            const double dA = dx[p];
            const double G = prev[i] + id + tdB;
            const double H = up + id + tc * dA;
            const double sub = (A == B) ? prev[i - 1] + tc * std::fabs(dA - dB)
                                        : prev[i - 1] + sc[A] + tc * (dA + dB);
            const double gh = (G > H) ? H : G;
            up = (gh > sub) ? sub : gh;
            col[i] = up;
        }
        prev = col;
    }
    return prev;
}

double OMPerdistance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const int mSuf = m + 1, nSuf = n + 1;
    const std::ptrdiff_t step = nseq;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const double* dx = seqdur + is;
    const double* dy = seqdur + js;
    const double tc = timecost;
    const double id = indel;

    // Nothing is skipped: durations make a common prefix or suffix count.
    VLT_TRACE(6, "Skipping common prefix\n");
    VLT_TRACE(6, "Skipping common suffix\n");
    VLT_TRACE(6, "Skipping common suffix\n");

    // The whole table is there only for the trace, which prints it.
    if (fmat != NULL) {
        for (int i = 1; i <= m; i++)
            fmat[cell(i, 0)] = tc * dx[(i - 1) * step] + id + fmat[cell(i - 1, 0)];
        for (int j = 1; j <= n; j++)
            fmat[cell(0, j)] = tc * dy[(j - 1) * step] + id + fmat[cell(0, j - 1)];
        VLT_TRACE_TABLE(10, fmat, fmatsize, mSuf, nSuf);
    }
    VLT_TRACE(5, "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, prefix=%d, fmatsize=%d\n", m, n,
              mSuf, nSuf, 1, 1, 0, fmatsize);

    VltPoll poll(stopSource);
    const double* last =
        fmat != NULL
            ? omperFill<false>(fmat, fmatsize, x, y, dx, dy, step, m, n, scost, alphasize, id,
                               tc, poll)
            : omperFill<true>(columns, fmatsize, x, y, dx, dy, step, m, n, scost, alphasize, id,
                              tc, poll);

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

DistanceCalculator* OMPerdistance::copy() {
    return new OMPerdistance(this);
}

// ---------------------------------------------------------------------------
// Batched forms

VltEditInputs OMPerdistance::batchInputs() const {
    VltEditInputs in = editInputs(VLT_EDIT_OMPER);
    in.seqdur = seqdur;
    in.timecost = timecost;
    return in;
}

void OMPerdistance::distanceBatch(int is, const int* js, int count, double* out) {
    vltEditBatch(batchInputs(), *batch, is, js, count, false, out);
}

// The shared sequence js takes the fixed position in the call, and the flag true, against false in
// distanceBatch, tells the kernel that the roles are swapped.
void OMPerdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    vltEditBatch(batchInputs(), *batch, js, is, count, true, out);
}
