#define VLT_UNIT "NMSMSTSoftdistanceII"

#include <cstring>
#include <new>

#include "NMSMSTSoftdistanceII.h"

NMSMSTSoftdistanceII::NMSMSTSoftdistanceII(SEXP normS, SEXP sequences, SEXP seqdim,
                                           SEXP seqlength)
    : SUBSEQdistance(normS, sequences, seqdim, seqlength) {
    allocGrid(PASSES_COUNTS, 1, true);
}

NMSMSTSoftdistanceII::NMSMSTSoftdistanceII(NMSMSTSoftdistanceII* other) : SUBSEQdistance(other) {
    allocGrid(PASSES_COUNTS, 1, true);
}

DistanceCalculator* NMSMSTSoftdistanceII::copy() {
    return new NMSMSTSoftdistanceII(this);
}

void NMSMSTSoftdistanceII::setParameters(SEXP params) {
    readInputs(params, true, false);
    // Products of similarities over the position pairs: an inner product
    // when the similarities are one.
    innerProduct = similarityIsInnerProduct(softmatch, alphasize);
    sweepInputs = sweepSimilarities(softmatch, alphasize);
    sweepKind = SWEEPS_COUNTS;
    sweepStart = 1.0;
    sweepSimTable = softmatch;
    sweepAlphabet = alphasize;
    SUBSEQdistance::setParameters(params);
}

void NMSMSTSoftdistanceII::computeattr(const int& is, const int& js) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ld = grid.side;
    double* e = grid.e;
    const double* e1 = grid.e1;
    double* rowe = grid.rows;
    const bool tracing = VLT_TRACE_ON(5);

    const double total = firstLength<false>(is, js, 0, &poll, FirstCell{softmatch, alphasize});
    if (overflowed) return;
    zeroBorders(m, n);
    if (tracing) {
        VLT_TRACE(5, "\n\ne1\n");
        vltTraceTable(NULL, 0, e1, ld, m + 1, n + 1);
        VLT_TRACE(5, "\n\ne\n");
        vltTraceTable(NULL, 0, e, ld, m + 1, n + 1);
    }
    kvect[0] = total + 1.0;
    if (total == 0.0) return;

    int R = m + 1;
    int C = n + 1;
    for (int k = 2;; k++) {
        if (R == 0 || k > lengthLimit) return;
        // Row pass: strict suffix sums along each row, rows swept together.
        for (int i = 0; i < R; i++) rowe[i] = 0.0;
        for (int j = C - 1; j >= 0; j--) {
            poll.cells(R);
            double* ej = e + j * ld;
            for (int i = 0; i < R; i++) {
                const double oe = ej[i];
                ej[i] = rowe[i];
                rowe[i] = rowe[i] + oe;
            }
        }
        R = R - 1;
        // Column pass with the update, over the same rows 0 .. R.
        double Q = 0.0;
        for (int j = 0; j < C; j++) {
            poll.cells(R);
            double* ej = e + j * ld;
            const double* e1j = e1 + j * ld;
            double v = 0.0;
            for (int i = R; i >= 0; i--) {
                const double E = ej[i];
                const double ne = v * e1j[i];
                ej[i] = ne;
                v = E + v;
                Q += ne;
            }
        }
        if (Q == 0.0) return;
        // No length beyond maxlen has a match; keeps the write inside kvect.
        if (k > maxlen) return;
        kvect[k - 1] = Q;
        if (overflowGuard(Q)) return;
        C = C - 1;
        if (tracing) {
            VLT_TRACE(5, "\n\ne\n");
            vltTraceTable(NULL, 0, e, ld, R, C);
        }
        if (C == 0) return;
    }
}

// The sum over every length, in one sweep: e_1 = g and e_k = g S(e_{k-1}),
// S the strict suffix sum, so F = sum_k e_k obeys F = g (1 + S(F)), filled
// from the last row up; the total is 1 + sum F, the one of the first length
// included. No similarity is negative, so a length whose total is 0 (where
// the passes stop) has only zero cells, and so have the longer lengths.
bool NMSMSTSoftdistanceII::sweepTotal(const int& is, const int& js, double& total,
                                       double& bound) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ns = nseq;
    const R_xlen_t as = alphasize;
    const int* x = sequences + is;
    const int* y = sequences + js;
    double* col = grid.rows;
    for (int j = 0; j < n; j++) col[j] = 0.0;
    for (int i = m - 1; i >= 0; i--) {
        poll.cells(n);
        const double* gx = softmatch + x[i * ns];
        double right = 0.0;
        for (int j = n - 1; j >= 0; j--) {
            const double c = col[j];
            const double f = gx[y[j * ns] * as] * (1.0 + right);
            right += c;
            col[j] = c + f;
        }
    }
    double sum = 1.0;
    for (int j = 0; j < n; j++) sum += col[j];
    total = sum;
    // Every value of either computation is a part of the total.
    bound = sum;
    return true;
}

double NMSMSTSoftdistanceII::laneFirst(int l) {
    const double total =
        firstLength<true>(laneIs[l], laneJs[l], l, NULL, FirstCell{softmatch, alphasize});
    batch.kv[(R_xlen_t)l * maxlen] = total + 1.0;
    return total;
}
