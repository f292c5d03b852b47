#define VLT_UNIT "NMSDURSoftdistance"

#include <cmath>
#include <new>

#include "NMSDURSoftdistance.h"

NMSDURSoftdistance::NMSDURSoftdistance(SEXP normS, SEXP sequences, SEXP seqdim,
                                       SEXP seqlength)
    : SUBSEQdistance(normS, sequences, seqdim, seqlength) {
    allocGrid(PASSES_DURATIONS, 4, true);
}

NMSDURSoftdistance::NMSDURSoftdistance(NMSDURSoftdistance* other) : SUBSEQdistance(other) {
    allocGrid(PASSES_DURATIONS, 4, true);
}

DistanceCalculator* NMSDURSoftdistance::copy() {
    return new NMSDURSoftdistance(this);
}

void NMSDURSoftdistance::setParameters(SEXP params) {
    readInputs(params, true, true);
    // Products of similarities times (sum of dx) (sum of dy), except that
    // the passes weigh the term dx_a dy_a of a position pair a by g_a once
    // more: g^2 dx dy at length 1 (an inner product when the similarities
    // are), but past it an inner product only when every similarity is 0
    // or 1. With other similarities, even positive semi-definite ones, a
    // longer length can bring a distance below 0 (by 1.7e-4 under "gmean"
    // in a random check).
    bool zeroOne = true;
    for (R_xlen_t c = 0; c < (R_xlen_t)alphasize * alphasize; c++) {
        if (softmatch[c] != 0.0 && softmatch[c] != 1.0) zeroOne = false;
    }
    innerProduct = durationsNonnegative() && similarityIsInnerProduct(softmatch, alphasize);
    innerProductPastFirst = zeroOne;
    sweepInputs = sweepDurations(seqdur) && sweepSimilarities(softmatch, alphasize);
    sweepKind = SWEEPS_DURATIONS;
    exactTimeKind = VLT_EXACT_DUR_SOFT;
    sweepSimTable = softmatch;
    sweepAlphabet = alphasize;
    sweepDurTable = seqdur;
    SUBSEQdistance::setParameters(params);
}

void NMSDURSoftdistance::dumpRegion(int k, int rows, int cols) const {
    VLT_TRACE(5, "\n\nk=%d,\ne\n", k);
    vltTraceTable(NULL, 0, grid.e, grid.side, rows, cols);
    VLT_TRACE(5, "\n\nt_i\n");
    vltTraceTable(NULL, 0, grid.t, grid.side, rows, cols);
    VLT_TRACE(5, "\n\nt_j\n");
    vltTraceTable(NULL, 0, grid.t1, grid.side, rows, cols);
    VLT_TRACE(5, "\n\nt_ij\n");
    vltTraceTable(NULL, 0, grid.tij, grid.side, rows, cols);
}

void NMSDURSoftdistance::computeattr(const int& is, const int& js) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ns = nseq;
    const R_xlen_t ld = grid.side;
    const double* dx = seqdur + is;
    const double* dy = seqdur + js;
    double* e = grid.e;
    const double* e1 = grid.e1;
    double* t_i = grid.t;
    double* t_j = grid.t1;
    double* t_ij = grid.tij;
    double* rowsum = grid.rows;
    const bool tracing = VLT_TRACE_ON(5);

    // First length: every position pair.
    double total = firstLength<false>(is, js, 0, &poll, FirstCell{softmatch, alphasize});
    if (overflowed) return;
    zeroBorders(m, n);
    if (tracing) dumpRegion(0, m + 1, n + 1);
    kvect[0] = total;
    if (total == 0.0) return;

    double* re = rowsum;
    double* ri = rowsum + ld;
    double* rj = rowsum + 2 * ld;
    double* rij = rowsum + 3 * ld;
    int R = m + 1;
    int C = n + 1;
    for (int k = 2;; k++) {
        if (k > lengthLimit) return;
        // Row pass: strict suffix sums along each row for the four matrices.
        for (int i = 0; i < R; i++) re[i] = ri[i] = rj[i] = rij[i] = 0.0;
        for (int j = C - 1; j >= 0; j--) {
            poll.cells(R);
            double* ej = e + j * ld;
            double* tij = t_i + j * ld;
            double* tjj = t_j + j * ld;
            double* tijj = t_ij + j * ld;
            for (int i = 0; i < R; i++) {
                const double o0 = ej[i], o1 = tij[i], o2 = tjj[i], o3 = tijj[i];
                ej[i] = re[i];
                tij[i] = ri[i];
                tjj[i] = rj[i];
                tijj[i] = rij[i];
                re[i] = re[i] + o0;
                ri[i] = ri[i] + o1;
                rj[i] = rj[i] + o2;
                rij[i] = rij[i] + o3;
            }
        }
        // Column pass: strict suffix sums along each column.
        double Q = 0.0;
        for (int j = 0; j < C; j++) {
            poll.cells(R);
            double* ej = e + j * ld;
            double* tij = t_i + j * ld;
            double* tjj = t_j + j * ld;
            double* tijj = t_ij + j * ld;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (int i = R - 1; i >= 0; i--) {
                const double o0 = ej[i], o1 = tij[i], o2 = tjj[i], o3 = tijj[i];
                ej[i] = s0;
                tij[i] = s1;
                tjj[i] = s2;
                tijj[i] = s3;
                s0 = s0 + o0;
                s1 = s1 + o1;
                s2 = s2 + o2;
                s3 = s3 + o3;
                Q += ej[i];
            }
        }
        if (Q == 0.0) return;
        // No length beyond maxlen has a match; keeps the write inside kvect.
        if (k > maxlen) return;
        // Update pass: the pairs of length k starting at each cell.
        total = 0.0;
        for (int i = 0; i < R; i++) {
            poll.cells(C);
            const double dxv = i < m ? dx[i * ns] : 0.0;
            for (int j = 0; j < C; j++) {
                const R_xlen_t c = i + j * ld;
                const double dyv = j < n ? dy[j * ns] : 0.0;
                const double g = e1[c];
                const double V = e[c], Ti = t_i[c], Tj = t_j[c], Tij = t_ij[c];
                const double E = V * g;
                e[c] = E;
                t_ij[c] = (Tj * dxv + Tij + Ti * dyv + E * dxv * dyv) * g;
                t_i[c] = (E * dxv + Ti) * g;
                t_j[c] = (dyv * E + Tj) * g;
                total += t_ij[c];
            }
        }
        if (tracing) dumpRegion(k - 1, R, C);
        kvect[k - 1] = total;
        if (overflowGuard(total)) return;
        C = C - 1;
        if (C == 0) return;
        if (R - 1 == 0) return;
        R = R - 1;
    }
}

// The sum over every length of the duration products, in one sweep. Summing
// the update of the passes over the lengths (k >= 2 takes the strict suffix
// sums S of length k-1), with Ec = g S(Fe) the sum of e over k >= 2:
//   Fe   = g + Ec                       (Ec = g S(Fe))
//   Fti  = g dx + g (dx Ec + S(Fti))
//   Ftj  = g dy + g (dy Ec + S(Ftj))
//   Ftij = g^2 dx dy + g (S(Ftj) dx + S(Ftij) + S(Fti) dy + Ec dx dy)
// filled from the last row up; the total is sum Ftij. No similarity is
// negative, so a length whose suffix sums are all 0 (where the passes stop)
// has no nonzero cell after it. The passes also stop when the first length's
// total is 0, although a longer length may then have products of durations
// that are not 0 (a first pair with dx = 0 followed by one with dy = 0):
// the sweep gives 0 then too.
bool NMSDURSoftdistance::sweepTotal(const int& is, const int& js, double& total,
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
    double* cE = grid.rows;
    double* cI = grid.rows + grid.side;
    double* cJ = grid.rows + 2 * grid.side;
    double* cIJ = grid.rows + 3 * grid.side;
    for (int j = 0; j < n; j++) cE[j] = cI[j] = cJ[j] = cIJ[j] = 0.0;
    double first = 0.0;
    for (int i = m - 1; i >= 0; i--) {
        poll.cells(n);
        const double* gx = softmatch + x[i * ns];
        const double dxi = dx[i * ns];
        double sE = 0.0, sI = 0.0, sJ = 0.0, sIJ = 0.0;
        for (int j = n - 1; j >= 0; j--) {
            const double g = gx[y[j * ns] * as];
            const double dyj = dy[j * ns];
            const double ec = g * sE;
            const double one = (g * dxi) * (dyj * g);
            const double fe = g + ec;
            const double fi = g * dxi + g * (dxi * ec + sI);
            const double fj = g * dyj + g * (dyj * ec + sJ);
            const double fij = one + g * (sJ * dxi + sIJ + sI * dyj + ec * dxi * dyj);
            first += one;
            sE += cE[j];
            sI += cI[j];
            sJ += cJ[j];
            sIJ += cIJ[j];
            cE[j] += fe;
            cI[j] += fi;
            cJ[j] += fj;
            cIJ[j] += fij;
        }
    }
    double sum = 0.0, sumE = 0.0, sumI = 0.0, sumJ = 0.0;
    for (int j = 0; j < n; j++) {
        sum += cIJ[j];
        sumE += cE[j];
        sumI += cI[j];
        sumJ += cJ[j];
    }
    total = first == 0.0 ? 0.0 : sum;
    // Each term of the updates, in the sweep as in the passes, is at most one
    // of these: a sum of products of duration totals, a sum of duration
    // totals of one sequence times a duration, a count times two durations;
    // an update adds four terms.
    const double D = sweepDurMax;
    bound = std::fmax(std::fmax(sum, D * sumI), std::fmax(D * sumJ, D * D * sumE));
    return true;
}

double NMSDURSoftdistance::laneFirst(int l) {
    const int NL = VLT_SOFT_LANES;
    const R_xlen_t ns = nseq;
    const double* dx = seqdur + laneIs[l];
    const double* dy = seqdur + laneJs[l];
    const double total =
        firstLength<true>(laneIs[l], laneJs[l], l, NULL, FirstCell{softmatch, alphasize});
    for (int i = 0; i < batch.m[l]; i++) batch.dxl[(R_xlen_t)i * NL + l] = dx[i * ns];
    for (int j = 0; j < batch.n[l]; j++) batch.dyl[(R_xlen_t)j * NL + l] = dy[j * ns];
    batch.kv[(R_xlen_t)l * maxlen] = total;
    return total;
}
