#define VLT_UNIT "OMdistance"

#include <new>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "OMdistance.h"
#include "OMbatch.h"

// ---------------------------------------------------------------------------
// OMdistance

OMdistance::OMdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength, bool fullTable)
    : DistanceCalculator(normS, sequences, seqdim, seqlength), fmat(NULL), columns(NULL),
      border(NULL), scost(NULL), alphasize(0), indel(0.0), fmatsize(0), maxscost(0.0) {
    if (maxlen < 0 || maxlen == INT32_MAX) throw std::bad_alloc();
    fmatsize = maxlen + 1;
    // The batch scratch is a member, released by its own destructor if a
    // later allocation of this constructor throws; the tables come last so
    // that nothing is left behind when either allocation fails.
    batch.reset(new VltBatchScratch(maxlen));
    allocateTables(fullTable || VLT_TRACE_ON(10));
}

OMdistance::OMdistance(OMdistance* other)
    : DistanceCalculator(other), fmat(NULL), columns(NULL), border(NULL), scost(other->scost),
      alphasize(other->alphasize), indel(other->indel), fmatsize(maxlen + 1),
      maxscost(other->maxscost) {
    batch.reset(new VltBatchScratch(maxlen));
    batch->instructionSet = other->batch->instructionSet;
    allocateTables(other->fmat != NULL);
    writeBorder();
}

OMdistance::~OMdistance() {
    if (fmat != NULL) vltFreeTable(fmat);
    if (columns != NULL) vltFreeTable(columns);
}

void OMdistance::allocateTables(bool fullTable) {
    if (fullTable) {
        fmat = vltNewDoubles((double)fmatsize * fmatsize);
    } else {
        columns = vltNewDoubles(6.0 * fmatsize);
        border = columns + 5 * (std::ptrdiff_t)fmatsize;
    }
}

// The border holds indel added up k times, not k * indel (which rounds
// differently when indel is not exact in binary): that sum is what the
// recurrence itself writes along an equal prefix, so the table that starts
// after a skipped common prefix holds the very cells of the full table, and
// the batched kernels, which compute the full table, give the same bits as
// the per-pair code whichever pairs go where (see OMbatch.cpp).
void OMdistance::writeBorder() {
    double sum = 0.0;
    if (border != NULL) {
        border[0] = 0.0;
        for (int k = 1; k < fmatsize; k++) {
            sum += indel;
            border[k] = sum;
        }
        return;
    }
    fmat[0] = 0.0;
    for (int k = 1; k < fmatsize; k++) {
        sum += indel;
        fmat[cell(k, 0)] = fmat[cell(0, k)] = sum;
    }
}

// The origin holds 0 itself, not 0 * indel: an infinite indel (the time
// warp edit distance in its published form, whose borders are infinite)
// would make it NaN.
void OMdistance::writeMultiplesBorder() {
    if (border != NULL) {
        border[0] = 0.0;
        for (int k = 1; k < fmatsize; k++) border[k] = k * indel;
        return;
    }
    fmat[0] = 0.0;
    for (int k = 1; k < fmatsize; k++) {
        fmat[cell(k, 0)] = fmat[cell(0, k)] = k * indel;
    }
}

void OMdistance::readParameters(SEXP params, bool contextOfEmpty) {
    // The size of "scost" depends on "alphasize", read after it: the key's
    // presence and type are checked first, its size once alphasize is known.
    SEXP costs = vltRequireParam(params, "scost", REALSXP, 1);
    alphasize = vltIntParam(params, "alphasize");
    if (alphasize < 0) {
        vltFail("parameter \"alphasize\" must not be negative");
    }
    double needed = (double)alphasize * alphasize;
    if ((double)Rf_xlength(costs) < needed) {
        vltFail("parameter \"scost\" has %.0f elements, but alphasize^2 = %.0f are needed",
                 (double)Rf_xlength(costs), needed);
    }
    scost = REAL(costs);
    VLT_TRACE_TABLE(10, scost, alphasize, alphasize, alphasize);
    indel = vltRealParam(params, "indel");

    if (norm == VLT_NORM_YUJIANBO) {
        maxscost = 2.0 * indel;
    } else {
        double mx = maxscost;
        for (int r = 0; r < alphasize - 1; r++) {
            for (int c = r + 1; c < alphasize; c++) {
                double v = scost[r + (std::ptrdiff_t)c * alphasize];
                if (v > mx) mx = v;
            }
        }
        maxscost = vltFmin2(mx, 2.0 * indel);
    }
    writeBorder();
    checkStateCodes(alphasize, contextOfEmpty);
}

double* OMdistance::readDurations(SEXP params) const {
    const R_xlen_t needed = (R_xlen_t)nseq * maxlen;
    SEXP value = findNamedParameter(params, "seqdur");
    if (needed == 0 && TYPEOF(value) == REALSXP) return REAL(value);
    return vltRealArrayParam(params, "seqdur", needed);
}

void OMdistance::setParameters(SEXP params) {
    readParameters(params, false);
}

// `cost`, or +0.0 when `same`, without a branch (four columns at a time
// would mispredict often): a match adds +0.0 to its diagonal cell, which
// leaves the value as it is, and the cost of equal states is never used.
static inline double costOrZero(double cost, bool same) {
    std::uint64_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    bits &= (std::uint64_t)same - 1u;
    std::memcpy(&cost, &bits, sizeof bits);
    return cost;
}

// One cell of the recurrence from its left (a, b-1), diagonal (a-1, b-1)
// and upper (a-1, b) neighbours and the substitution cost of its states.
// Each minimum is a strict greater-than test keeping the first operand.
static inline double omCell(double left, double diag, double up, double cost, double indel) {
    double t = (left > up) ? up : left;
    t += indel;
    const double s = diag + cost;
    return (t > s) ? s : t;
}

// Substitution cost of row state x against column state y, read from the
// column's cost pointer. With ZERO_DIAG the caller knows that the column
// state's own cost is a zero, so that reading it for a match adds a zero to
// the diagonal cell, which leaves its value as it is.
template <bool ZERO_DIAG>
static inline double stripCost(const double* sc, int x, int y) {
    return ZERO_DIAG ? sc[x] : costOrZero(sc[x], x == y);
}

// Columns b0 .. b0+3 over rows 1..M (M >= 4), swept together along a skewed
// front: at step t the four columns compute rows t, t-1, t-2 and t-3, each
// cell as soon as its left neighbour is known, so that the four dependency
// chains overlap. Neighbours and states move between the columns in
// registers.
template <bool ZERO_DIAG>
static inline void omStrip(const double* p0, double* c0, double* c1, double* c2, double* c3,
                           const int* x, std::ptrdiff_t step, int M, const int* yk,
                           const double* const* sk, double indel) {
    const int y0 = yk[0], y1 = yk[1], y2 = yk[2], y3 = yk[3];
    const double *s0 = sk[0], *s1 = sk[1], *s2 = sk[2], *s3 = sk[3];
#define VLT_OM_CELL(L, U, sc, yc, a)                                                      \
    do {                                                                              \
        const int xa_ = x[((a) - 1) * step];                                          \
        (U)[a] = omCell((L)[a], (L)[(a) - 1], (U)[(a) - 1],                           \
                        (xa_ == (yc)) ? 0.0 : (sc)[xa_], indel);                      \
    } while (0)
    // Front entering the strip: rows 1..3 of the first columns.
    VLT_OM_CELL(p0, c0, s0, y0, 1);
    VLT_OM_CELL(p0, c0, s0, y0, 2);
    VLT_OM_CELL(c0, c1, s1, y1, 1);
    VLT_OM_CELL(p0, c0, s0, y0, 3);
    VLT_OM_CELL(c0, c1, s1, y1, 2);
    VLT_OM_CELL(c1, c2, s2, y2, 1);
    // up_k: the cell above the next one of column k; d_k: its diagonal;
    // x_k: the state of its row.
    double up0 = c0[3], up1 = c1[2], up2 = c2[1], up3 = c3[0];
    double d0 = p0[3], d1 = c0[2], d2 = c1[1], d3 = c2[0];
    int x1 = x[2 * step], x2 = x[step], x3 = x[0];
    for (int t = 4; t <= M; t++) {
        const int x0 = x[(t - 1) * step];
        const double l3 = up2, l2 = up1, l1 = up0, l0 = p0[t];
        up3 = omCell(l3, d3, up3, stripCost<ZERO_DIAG>(s3, x3, y3), indel);
        up2 = omCell(l2, d2, up2, stripCost<ZERO_DIAG>(s2, x2, y2), indel);
        up1 = omCell(l1, d1, up1, stripCost<ZERO_DIAG>(s1, x1, y1), indel);
        up0 = omCell(l0, d0, up0, stripCost<ZERO_DIAG>(s0, x0, y0), indel);
        c3[t - 3] = up3;
        c2[t - 2] = up2;
        c1[t - 1] = up1;
        c0[t] = up0;
        d3 = l3;
        d2 = l2;
        d1 = l1;
        d0 = l0;
        x3 = x2;
        x2 = x1;
        x1 = x0;
    }
    // Front leaving the strip: the last rows of the last columns.
    VLT_OM_CELL(c0, c1, s1, y1, M);
    VLT_OM_CELL(c1, c2, s2, y2, M - 1);
    VLT_OM_CELL(c2, c3, s3, y3, M - 2);
    VLT_OM_CELL(c1, c2, s2, y2, M);
    VLT_OM_CELL(c2, c3, s3, y3, M - 1);
    VLT_OM_CELL(c2, c3, s3, y3, M);
#undef VLT_OM_CELL
}

// Columns 1..N of the table over rows 1..M, for the states x[0..M-1] and
// y[0..N-1] read with stride `step`; `poll` counts the cells (a stop throws
// VltStopped between columns). Returns column N.
//
// With `f` the whole table (stride fs, border written), column b is
// f + b * fs. With `f` five columns of fs cells (`rolling`), the columns
// take turns in them: column 0 is `border` itself (cell (k, 0) is
// border[k]), and each column gets its border cell (0, b) = border[b] before
// it is filled. A column is only ever read by the next one, so the two forms
// compute the same cells.
//
// The recurrence is latency-bound along a column (each cell waits for the one
// above it), so columns are taken four at a time (omStrip) and the rest one
// by one. Every cell is computed by the same expression from the same
// operands as in a plain column-by-column fill, so the table is identical.
// The substitution costs of a column's state are read through one pointer;
// when the four states of a strip have a zero cost against themselves (the
// usual zero diagonal), matches need no special case at all.
static const double* omFill(double* f, std::ptrdiff_t fs, bool rolling, const double* border,
                            const int* x, const int* y, std::ptrdiff_t step, int M, int N,
                            const double* scost, std::ptrdiff_t alphasize, double indel,
                            VltPoll& poll) {
    // The column before the next one, and (rolling) the slot it is in, or -1
    // for the border.
    const double* prev = rolling ? border : f;
    int prevSlot = -1;
    // Column b, written into a slot other than prev's; k counts the columns
    // handed out for one strip.
    auto column = [&](int b, int k) -> double* {
        if (!rolling) return f + b * fs;
        int slot = k < prevSlot || prevSlot < 0 ? k : k + 1;
        double* c = f + slot * fs;
        c[0] = border[b];
        return c;
    };
    int b0 = 1;
    if (M >= 4) {
        for (; b0 + 3 <= N; b0 += 4) {
            poll.cells(4 * (long long)M);
            int yk[4];
            const double* sk[4];
            bool zero = true;
            for (int k = 0; k < 4; k++) {
                yk[k] = y[(b0 - 1 + k) * step];
                sk[k] = scost + yk[k] * alphasize;
                zero = zero && sk[k][yk[k]] == 0.0;
            }
            double* c0 = column(b0, 0);
            double* c1 = column(b0 + 1, 1);
            double* c2 = column(b0 + 2, 2);
            double* c3 = column(b0 + 3, 3);
            if (zero) {
                omStrip<true>(prev, c0, c1, c2, c3, x, step, M, yk, sk, indel);
            } else {
                omStrip<false>(prev, c0, c1, c2, c3, x, step, M, yk, sk, indel);
            }
            prev = c3;
            if (rolling) prevSlot = (int)((c3 - f) / fs);
        }
    }
    // Remaining columns one by one.
    for (int b = b0; b <= N; b++) {
        poll.cells(M);
        double* col = column(b, 0);
        const int yb = y[(b - 1) * step];
        const double* sc = scost + yb * alphasize;
        double up = col[0];
        for (int a = 1; a <= M; a++) {
            const int xa = x[(a - 1) * step];
            up = omCell(prev[a], prev[a - 1], up, (xa == yb) ? 0.0 : sc[xa], indel);
            col[a] = up;
        }
        prev = col;
        if (rolling) prevSlot = (int)((col - f) / fs);
    }
    return prev;
}

double OMdistance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const std::ptrdiff_t step = nseq;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const int k = m < n ? m : n;
    int mSuf = m + 1, nSuf = n + 1, prefix = 0;

    VLT_TRACE(6, "Skipping common prefix\n");
    if (m >= 1 && n >= 1) {
        while (prefix < k && x[prefix * step] == y[prefix * step]) prefix++;
    }
    VLT_TRACE(6, "Skipping common suffix\n");
    if (prefix < k) {
        while (mSuf > prefix + 1 && nSuf > prefix + 1 &&
               x[(mSuf - 2) * step] == y[(nSuf - 2) * step]) {
            mSuf--;
            nSuf--;
        }
    }
    VLT_TRACE(6, "Skipping common suffix\n");
    VLT_TRACE(5, "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, prefix=%d, fmatsize=%d\n", m, n,
              mSuf, nSuf, prefix + 1, prefix + 1, prefix, fmatsize);

    const int M = mSuf - 1 - prefix;
    const int N = nSuf - 1 - prefix;
    VltPoll poll(stopSource);
    const bool rolling = fmat == NULL;
    const double* last = omFill(rolling ? columns : fmat, fmatsize, rolling, border,
                                x + prefix * step, y + prefix * step, step, M, N, scost,
                                alphasize, indel, poll);

    const std::ptrdiff_t idx = cell(M, N);
    if (insideTable(idx)) {
        VLT_TRACE(6, "End of dist compute index %d val %g\n", (int)idx, last[M]);
    } else {
        VLT_TRACE_OUTSIDE_TABLE(
            idx, is, js,
            "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, prefix=%d, fmatsize=%d\n", m, n,
            mSuf, nSuf, mSuf > prefix + 1 ? mSuf : prefix + 1,
            nSuf > prefix + 1 ? nSuf : prefix + 1, prefix, fmatsize);
        return R_NaN;
    }
    if (fmat != NULL) VLT_TRACE_TABLE(10, fmat, fmatsize, M, N);
    // When nothing is left to align (an empty sequence, or the shorter one
    // covered by the common prefix and suffix) the distance is |m - n|
    // indels, as one product: the border cell holds indel added up that many
    // times, which rounds differently when indel is not exact in binary and
    // would put an empty sequence above the largest distance (a product too)
    // under "maxdist". The batched kernels leave these pairs to this code.
    const double raw = (M == 0 || N == 0) ? ((m == n) ? 0.0 : std::fabs((double)m - (double)n) * indel)
                                          : last[M];
    return normalizeDistance(raw, maxDistance(m, n), (double)m, (double)n);
}

DistanceCalculator* OMdistance::copy() {
    return new OMdistance(this);
}

// ---------------------------------------------------------------------------
// Batched forms

void VltBatchScratchRelease::operator()(VltBatchScratch* scratch) const {
    delete scratch;
}

static double editPairDistance(void* owner, int is, int js) {
    return static_cast<DistanceCalculator*>(owner)->distance(is, js);
}

VltEditInputs OMdistance::editInputs(VltEditMetric metric) const {
    VltEditInputs in;
    in.metric = metric;
    in.sequences = sequences;
    in.nseq = nseq;
    in.seqlength = seqlength;
    in.maxlen = maxlen;
    in.seqdur = NULL;
    in.scost = scost;
    in.alphasize = alphasize;
    in.indel = indel;
    in.nu = 0.0;
    in.lambda = 0.0;
    in.timecost = 0.0;
    in.sublink = 0;
    in.norm = norm;
    in.maxscost = maxscost;
    in.lengthGapCost = indel;
    in.pairDistance = editPairDistance;
    in.owner = static_cast<DistanceCalculator*>(const_cast<OMdistance*>(this));
    in.stop = stopSource;
    return in;
}

void OMdistance::useInstructionSet(int instructionSet) {
    batch->instructionSet = instructionSet;
}

void OMdistance::distanceBatch(int is, const int* js, int count, double* out) {
    vltEditBatch(editInputs(VLT_EDIT_OM), *batch, is, js, count, false, out);
}

void OMdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    vltEditBatch(editInputs(VLT_EDIT_OM), *batch, js, is, count, true, out);
}
