#define VLT_UNIT "NMSMSTSoftdistance"

#include <new>

#include "NMSMSTSoftdistance.h"

NMSMSTSoftdistance::NMSMSTSoftdistance(SEXP normS, SEXP sequences, SEXP seqdim,
                                       SEXP seqlength)
    : SUBSEQdistance(normS, sequences, seqdim, seqlength) {
    allocGrid(PASSES_TIMES, 2, true);
}

NMSMSTSoftdistance::NMSMSTSoftdistance(NMSMSTSoftdistance* other) : SUBSEQdistance(other) {
    allocGrid(PASSES_TIMES, 2, true);
}

DistanceCalculator* NMSMSTSoftdistance::copy() {
    return new NMSMSTSoftdistance(this);
}

void NMSMSTSoftdistance::setParameters(SEXP params) {
    readInputs(params, true, true);
    // Each pair of occurrences weighs products of similarities and of
    // min(dx, dy) over its position pairs: an inner product when the
    // similarities are one and the durations are not negative. The passes'
    // stop at the first length without a similar pair then only drops values
    // that cannot make the distance negative.
    innerProduct = durationsNonnegative() && similarityIsInnerProduct(softmatch, alphasize);
    sweepInputs = sweepDurations(seqdur) && sweepSimilarities(softmatch, alphasize);
    sweepKind = SWEEPS_TIMES;
    exactTimeKind = VLT_EXACT_TIME_SOFT;
    sweepSimTable = softmatch;
    sweepAlphabet = alphasize;
    sweepDurTable = seqdur;
    SUBSEQdistance::setParameters(params);
}

void NMSMSTSoftdistance::computeattr(const int& is, const int& js) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    // First length: every position pair, similar or not.
    const double total = firstLength<false>(is, js, 0, &poll, FirstCell{softmatch, alphasize});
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

// Adds the cell (or column) value (lam2, h2) to the aggregate (lam, h) of
// "the longest chain and the sum of h over the cells where it is longest".
// Written as selections, which compile without branches.
static inline void addLongest(double& lam, double& h, double lam2, double h2) {
    const double sum = h + h2;
    const double same = lam2 == lam ? sum : h;
    h = lam2 > lam ? h2 : same;
    lam = lam2 > lam ? lam2 : lam;
}

// The sum over every length of the passes' totals, in one sweep. With e_k
// and t_k the matrices of length k, e_1 = g, t_1 = t1 = min(dx, dy) and, for
// k >= 2, e_k = g S(e_{k-1}), t_k = g S(t_{k-1}) + g^2 t1 S(e_{k-1}), S the
// strict suffix sum; so Fe = sum_k e_k and Ft = sum_k t_k obey
// Fe = g (1 + S(Fe)) and Ft = t1 + g S(Ft) + g^2 t1 S(Fe).
//
// The passes stop at the first length K with e_K = 0, that is one past the
// longest chain of position pairs (increasing in both sequences) of positive
// similarity, Lambda = K - 1; no similarity is negative, so no product of
// positive ones is 0 (no underflow: see the base). Their total leaves out
// t_K, which is not 0 in general: it sums, over the chains of Lambda
// positive-similarity pairs, the product of their similarities times the
// shared time t1 of any pair after the last one, W = S(t1) there
// (t_k for k > K is 0: every term of t_k has a chain of k - 1 positive
// similarities). That term is formed alongside: lambda(p) is the longest
// positive chain starting at p, and H(p) = g(p) W(p) where lambda(p) = 1,
// else g(p) times the sum of H over the cells q after p with
// lambda(q) = lambda(p) - 1 (the longest after p). The chains of Lambda
// pairs are exactly those along which lambda falls by one at each step, so
// t_K's total is the sum of H over the cells where lambda = Lambda, and it
// is taken off when Lambda >= 1. Where t_K is more than half of the sum the
// subtraction could lose digits to rounding, and the passes run instead.
bool NMSMSTSoftdistance::sweepTotal(const int& is, const int& js, double& total,
                                     double& bound) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ns = nseq;
    const R_xlen_t as = alphasize;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const double* dx = seqdur + is;
    const double* dy = seqdur + js;
    // Column sums over the rows done: Fe, Ft, t1, and the longest-chain
    // aggregate (lambda, H). side >= 2, so e holds two rows of side values.
    double* cE = grid.rows;
    double* cT = grid.rows + grid.side;
    double* cW = grid.t;
    double* cL = grid.e;
    double* cH = grid.e + grid.side;
    for (int j = 0; j < n; j++) cE[j] = cT[j] = cW[j] = cL[j] = cH[j] = 0.0;
    // With the exact sweep, the double sweep stops only past 2^50 too, and
    // leaves the pair to it with the partial total as the bound.
    const double pastExact =
        exactTimeOn ? std::fmax(sweepPastExact(), sweepExactBelow) : sweepPastExact();
    for (int i = m - 1; i >= 0; i--) {
        poll.cells(n);
        const double* gx = softmatch + x[i * ns];
        const double dxi = dx[i * ns];
        double sE = 0.0, sT = 0.0, sW = 0.0, sL = 0.0, sH = 0.0;
        for (int j = n - 1; j >= 0; j--) {
            const double g = gx[y[j * ns] * as];
            // Rf_fmin2 without the call (durations are never NaN here).
            const double dyj = dy[j * ns];
            const double t1 = dxi < dyj ? dxi : dyj;
            const double fe = g * (1.0 + sE);
            const double ft = t1 + g * sT + g * g * t1 * sE;
            const double positive = g > 0.0 ? 1.0 : 0.0;
            const double lam = positive * (1.0 + sL);
            const double h = g * (sL == 0.0 ? sW : sH);
            sE += cE[j];
            sT += cT[j];
            sW += cW[j];
            addLongest(sL, sH, cL[j], cH[j]);
            cE[j] += fe;
            cT[j] += ft;
            cW[j] += t1;
            addLongest(cL[j], cH[j], lam, h);
        }
        // sT is now the total of F_t over the rows below row i, a part of
        // the sum: past the exact test's reach, the passes decide.
        if (i > 0 && sT >= pastExact) {
            if (!exactTimeOn) return false;
            total = bound = sT;
            return true;
        }
    }
    double sum = 0.0, longest = 0.0, tail = 0.0;
    for (int j = 0; j < n; j++) {
        sum += cT[j];
        addLongest(longest, tail, cL[j], cH[j]);
    }
    if (longest < 1.0) tail = 0.0;
    if (!(tail <= 0.5 * sum)) {
        // Past 2^50 the exact sweep serves the pair, if it can.
        if (!exactTimeOn || !(sum >= sweepExactBelow || exactForced)) return false;
        total = bound = sum;
        return true;
    }
    total = sum - tail;
    // Every value of either computation (the passes' last total, which they
    // drop, included) is a part of the sum before the tail is taken off.
    bound = sum;
    return true;
}

double NMSMSTSoftdistance::laneFirst(int l) {
    const double total =
        firstLength<true>(laneIs[l], laneJs[l], l, NULL, FirstCell{softmatch, alphasize});
    batch.kv[(R_xlen_t)l * maxlen] = total;
    return total;
}
