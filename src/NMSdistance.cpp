#define VLT_UNIT "NMSdistance"

// Matching subsequence counts (see NMSdistance.h).

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "NMSdistance.h"

// 0 or 1 read from a table, not a branch (which the compiler makes of a
// conversion): matches fall at random.
static const double kZeroOne[2] = {0.0, 1.0};

// ---------------------------------------------------------------------------
// NMSdistance

void NMSdistance::allocScratch() {
    const size_t ml = maxlen > 0 ? (size_t)maxlen : 1;
    zmatsize = (R_xlen_t)(ml * ml);
    VLT_TRACE(5, "Requesting zmat\n");
    VLT_TRACE(5, "Requesting fmat\n");
    VLT_TRACE(5, "Requesting vmat\n");
    const VltTable tables[] = {vltIntTable(zmat, 2.0 * (double)zmatsize),
                               vltDoubleTable(fmat, (double)zmatsize),
                               vltDoubleTable(vmat, (double)zmatsize)};
    vltNewTables(tables);
    try {
        allocBatch(PASSES_COUNTS, false);
    } catch (...) {
        freeScratch();
        throw;
    }
}

void NMSdistance::freeScratch() {
    vltFreeTable(zmat);
    vltFreeTable(fmat);
    vltFreeTable(vmat);
    zmat = NULL;
    fmat = vmat = NULL;
    freeBatch();
}

NMSdistance::NMSdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : SUBSEQdistance(normS, sequences, seqdim, seqlength), zmatsize(0), fmat(NULL),
      vmat(NULL), zmat(NULL) {
    // The counts are inner products of the vectors of subsequence counts,
    // integers from matches alone.
    innerProduct = true;
    sweepInputs = true;
    // The sweep runs in lanes (the passes do not).
    sweepKind = SWEEPS_COUNTS;
    sweepStart = 0.0;
    allocScratch();
}

NMSdistance::NMSdistance(NMSdistance* other)
    : SUBSEQdistance(other), zmatsize(0), fmat(NULL), vmat(NULL), zmat(NULL) {
    allocScratch();
}

NMSdistance::~NMSdistance() {
    freeScratch();
}

DistanceCalculator* NMSdistance::copy() {
    return new NMSdistance(this);
}

// One cell of V: the sum of H over the cells strictly below and to the right
// of (i, j), from its neighbours below, right and below-right, evaluated left
// to right.
static inline void vCell(double* V, const double* H, R_xlen_t ld, int i, int j) {
    double* v = V + i + j * ld;
    v[0] = v[1] + v[ld] - v[ld + 1] + H[(i + 1) + (j + 1) * ld];
}

// V over rows 0 .. ri and columns 0 .. cj, from the bottom-right corner. Each
// cell waits on the one below it through three additions, so a plain column
// sweep runs at the latency of that chain. Here blocks of W (8) columns are swept
// together on a skewed front, column j0-c lagging one row behind column
// j0-c+1, so that W independent chains are in flight, their values kept in
// registers: at each step column c takes its lower neighbour from its own
// last value, and its right and lower-right neighbours from column c-1's
// last two values. Every cell is evaluated exactly as in the plain sweep.
template <int W>
static void skewedBlock(double* V, const double* H, R_xlen_t ld, int ri, int j0) {
    // Front start: column j0-c computes row ri-s+c at step s.
    for (int s = 0; s < W - 1; s++) {
        for (int c = 0; c <= s; c++) vCell(V, H, ld, ri - s + c, j0 - c);
    }
    // From step s = W-1 on every column of the block has a row to compute:
    // column c computes row ri-W+1+c at that step. cur[c] holds the cell
    // below column c's current row, prev[c] the one below that.
    const int i0 = ri - W + 1;
    double cur[W], prev[W];
#pragma GCC unroll 16
    for (int c = 0; c < W; c++) {
        cur[c] = V[(i0 + c + 1) + (j0 - c) * ld];
        prev[c] = (c < W - 1) ? V[(i0 + c + 2) + (j0 - c) * ld] : 0.0;
    }
    const double* Vr = V + (j0 + 1) * ld;  // the column right of the block
    for (int s = W - 1; s <= ri; s++) {
        const int i = ri - s;
        // Columns in descending order, so that column c still finds column
        // c-1's values of the previous steps.
#pragma GCC unroll 16
        for (int c = W - 1; c >= 1; c--) {
            const double nv = cur[c] + cur[c - 1] - prev[c - 1] + H[(i + c + 1) + (j0 - c + 1) * ld];
            V[(i + c) + (j0 - c) * ld] = nv;
            prev[c] = cur[c];
            cur[c] = nv;
        }
        const double nv = cur[0] + Vr[i] - Vr[i + 1] + H[(i + 1) + (j0 + 1) * ld];
        V[i + j0 * ld] = nv;
        prev[0] = cur[0];
        cur[0] = nv;
    }
    for (int s = ri + 1; s <= ri + W - 1; s++) {
        for (int c = s - ri; c < W; c++) vCell(V, H, ld, ri - s + c, j0 - c);
    }
}

void NMSdistance::suffixPass(double* V, const double* H, R_xlen_t ld, int ri, int cj,
                             VltPoll& poll) {
    const int W = 8;
    int j0 = cj;
    if (ri >= W) {
        for (; j0 >= W - 1; j0 -= W) {
            poll.cells((long long)W * (ri + 1));
            skewedBlock<W>(V, H, ld, ri, j0);
        }
    }
    for (int j = j0; j >= 0; j--) {
        poll.cells(ri + 1);
        for (int i = ri; i >= 0; i--) vCell(V, H, ld, i, j);
    }
}

void NMSdistance::computeattr(const int& is, const int& js) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const int L = vltImin2(m, n);
    const R_xlen_t ns = nseq;
    const R_xlen_t ld = maxlen;
    const int* x = sequences + is;
    const int* y = sequences + js;
    double* H = fmat;
    double* V = vmat;
    int* zi = zmat;
    int* zj = zmat + zmatsize;
    // With the matrix traces on, every pass covers the whole m x n corner so
    // that the dumps show complete matrices. Otherwise each pass is limited
    // to the cells where V can be nonzero: V(i, j) sums H over the cells
    // below and to the right, so it is 0 from the last row (column) holding
    // a nonzero H on. The cells left out are exact zeros in the complete
    // computation too, so the counts are the same; list entries that fall
    // outside the region are dropped, their H being 0 from then on and never
    // read again.
    const bool full = VLT_TRACE_ON(5);

    VLT_TRACE(5, "\n\nCOMPUTING BETWEEN %d %d\n", is + 1, js + 1);

    // Matching position pairs, ordered by i, then j; rmax and cmax are the
    // last row and column holding a nonzero H.
    R_xlen_t count = 0;
    int rmax = -1, cmax = -1;
    for (int i = 0; i < m; i++) {
        poll.cells(n);
        const int xi = x[i * ns];
        for (int j = 0; j < n; j++) {
            if (y[j * ns] == xi) {
                zi[count] = i;
                zj[count] = j;
                count++;
                rmax = i;
                if (j > cmax) cmax = j;
            }
        }
    }
    if (full) {
        VLT_TRACE(5, "\n\nZmat\n");
        vltTraceTable(NULL, 0, zmat, zmatsize, (int)count, 2);
        for (int j = 0; j < n; j++) {
            poll.cells(m);
            for (int i = 0; i < m; i++) V[i + j * ld] = 0.0;
        }
    }

    // First length: H is the match indicator.
    for (int j = 0; j < n; j++) {
        poll.cells(m);
        for (int i = 0; i < m; i++) H[i + j * ld] = 0.0;
    }
    for (R_xlen_t p = 0; p < count; p++) H[zi[p] + zj[p] * ld] = 1.0;
    double htot = (double)count;
    kvect[0] = htot;
    if (full) {
        VLT_TRACE(5, "\n\nH%d (htot=%g):\n", 0, htot);
        vltTraceTable(NULL, 0, H, ld, m, n);
        VLT_TRACE(5, "\n\nSetting kvect %d to %g\n", 0, htot);
        VLT_TRACE(5, "\n\nPreEntering %d\n", 1);
    }
    if (m < 2 || n < 2 || htot <= 0.0 || L < 2) return;

    for (int k = 2;; k++) {
        if (k > lengthLimit) return;
        VLT_TRACE(5, "\n\nEntering %d\n", k - 1);
        if (overflowGuard(htot)) return;
        // V(i, j) = sum of H(i', j') over i' > i, j' > j, for i <= ri, j <= cj.
        int ri, cj;
        if (full) {
            ri = m - 2;
            cj = n - 2;
        } else {
            ri = rmax - 1;
            cj = cmax - 1;
            if (ri < 0 || cj < 0) {
                // V is 0 everywhere, V(0, 0) included.
                kvect[k - 1] = 0.0;
                return;
            }
            // The row below and the column right of the region are zero.
            for (int j = 0; j <= cj + 1; j++) V[(ri + 1) + j * ld] = 0.0;
            for (int i = 0; i <= ri; i++) V[i + (cj + 1) * ld] = 0.0;
        }
        suffixPass(V, H, ld, ri, cj, poll);
        if (V[0] == 0.0) {
            kvect[k - 1] = 0.0;
            return;
        }
        if (full) {
            VLT_TRACE(5, "\n\nV%d:\n", k - 1);
            vltTraceTable(NULL, 0, V, ld, m, n);
        }
        htot = 0.0;
        const int hi = full ? m - 1 : ri;
        const int hj = full ? n - 1 : cj;
        R_xlen_t kept = 0;
        rmax = cmax = -1;
        for (R_xlen_t p = 0; p < count; p++) {
            if ((p & 1023) == 0) poll.cells(1024);
            const int i = zi[p];
            const int j = zj[p];
            if (i > hi) break;  // the list is ordered by row
            if (j > hj) continue;
            const double v = V[i + j * ld];
            H[i + j * ld] = v;
            htot += v;
            if (v != 0.0) {
                rmax = i;
                if (j > cmax) cmax = j;
            }
            zi[kept] = i;
            zj[kept] = j;
            kept++;
        }
        count = kept;
        if (full) {
            VLT_TRACE(5, "\n\nH%d (htot=%g):\n", k - 1, htot);
            vltTraceTable(NULL, 0, H, ld, m, n);
        }
        kvect[k - 1] = htot;
        // A NaN total (overflowed terms that cancelled) goes on to the guard
        // of the next length like an infinite one.
        if (htot <= 0.0 || k >= L) return;
    }
}

// The sum over every length of the counts, in one sweep. With N_k(i, j) the
// number of matching pairs of length-k occurrences starting at (i, j) (H of
// the passes), N_1 = [x_i = y_j] and N_k = N_1 S(N_{k-1}), S being the strict
// suffix sum (over i' > i, j' > j); so F = sum_k N_k obeys
// F = [x_i = y_j] (1 + S(F)), filled from the last row up. S is formed from
// colsum[j], the sum of F over the rows already done in column j, summed
// along the row from the right. Every value is a count of pairs, an integer
// at most the total; below 2^52 they are all exact, in the sweep as in the
// passes (whose four-term recurrence adds two sums before subtracting), so
// the total equals the sum of the passes' counts. (Rounding a sum of
// non-negative terms cannot bring a value that reached 2^52 back below it,
// so a total below 2^52 shows that nothing was rounded.)

bool NMSdistance::sweepTotal(const int& is, const int& js, double& total, double& bound) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ns = nseq;
    const int* x = sequences + is;
    const int* y = sequences + js;
    int* ys = zmat;         // the second sequence's states, contiguous
    double* colsum = vmat;  // n values
    for (int j = 0; j < n; j++) {
        ys[j] = y[j * ns];
        colsum[j] = 0.0;
    }
    for (int i = m - 1; i >= 0; i--) {
        poll.cells(n);
        const int xi = x[i * ns];
        double right = 0.0;  // sum of colsum over the columns right of j
        for (int j = n - 1; j >= 0; j--) {
            const double c = colsum[j];
            // A product with 0 or 1 read from a table, not a branch (which
            // the compiler makes of a conversion): matches fall at random.
            const double f = kZeroOne[ys[j] == xi] * (1.0 + right);
            right += c;
            colsum[j] = c + f;
        }
    }
    double sum = 0.0;
    for (int j = 0; j < n; j++) sum += colsum[j];
    total = sum;
    // No value of the sweep exceeds the total; none of the passes exceeds
    // twice a length's count (two suffix sums added before one is taken off).
    bound = sum;
    return true;
}
