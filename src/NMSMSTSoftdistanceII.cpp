#define VLT_UNIT "NMSMSTSoftdistanceII"

#include <cstring>
#include <new>

#include "NMSMSTSoftdistanceII.h"

void NMSMSTSoftdistanceII::allocScratch() {
    side = maxlen + 1;
    const VltTable tables[] = {vltDoubleTable(e1, matrixCells(side)),
                               vltDoubleTable(e, matrixCells(side)),
                               vltDoubleTable(rowe, (double)side)};
    vltNewTables(tables);
    try {
        allocBatch(PASSES_COUNTS, true);
    } catch (...) {
        freeScratch();
        throw;
    }
}

void NMSMSTSoftdistanceII::freeScratch() {
    vltFreeTable(e1);
    vltFreeTable(e);
    vltFreeTable(rowe);
    freeBatch();
    e1 = e = rowe = NULL;
}

NMSMSTSoftdistanceII::NMSMSTSoftdistanceII(SEXP normS, SEXP sequences, SEXP seqdim,
                                           SEXP seqlength)
    : SUBSEQdistance(normS, sequences, seqdim, seqlength), e(NULL), e1(NULL), side(0),
      softmatch(NULL), alphasize(0), rowe(NULL) {
    allocScratch();
}

NMSMSTSoftdistanceII::NMSMSTSoftdistanceII(NMSMSTSoftdistanceII* other)
    : SUBSEQdistance(other), e(NULL), e1(NULL), side(0), softmatch(other->softmatch),
      alphasize(other->alphasize), rowe(NULL) {
    allocScratch();
}

NMSMSTSoftdistanceII::~NMSMSTSoftdistanceII() {
    freeScratch();
}

DistanceCalculator* NMSMSTSoftdistanceII::copy() {
    return new NMSMSTSoftdistanceII(this);
}

void NMSMSTSoftdistanceII::setParameters(SEXP params) {
    SEXP sm = vltRequireParam(params, "softmatch", REALSXP, 1);
    alphasize = readAlphabet(params, sm);
    softmatch = REAL(sm);
    // Products of similarities over the position pairs: an inner product
    // when the similarities are one.
    positiveKernel = similarityIsPositiveKernel(softmatch, alphasize);
    sweepInputs = sweepSimilarities(softmatch, alphasize);
    sweepLanes = true;
    sweepStart = 1.0;
    sweepSimTable = softmatch;
    sweepAlphabet = alphasize;
    SUBSEQdistance::setParameters(params);
}

void NMSMSTSoftdistanceII::computeattr(const int& is, const int& js) {
    VltPoll poll(stopSource);
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ns = nseq;
    const R_xlen_t ld = side;
    const R_xlen_t as = alphasize;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const bool tracing = VLT_TRACE_ON(5);

    double total = 0.0;
    for (int i = 0; i < m; i++) {
        poll.cells(n);
        const int xi = x[i * ns];
        for (int j = 0; j < n; j++) {
            const R_xlen_t c = i + j * ld;
            const double g = softmatch[xi + y[j * ns] * as];
            e1[c] = e[c] = g;
            total += g;
            if (overflowGuard(total)) return;
        }
    }
    for (int i = 0; i < m; i++) e1[i + n * ld] = e[i + n * ld] = 0.0;
    for (int j = 0; j <= n; j++) e1[m + j * ld] = e[m + j * ld] = 0.0;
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
    double* col = rowe;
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
    const int NL = VLT_SOFT_LANES;
    const R_xlen_t ns = nseq;
    const R_xlen_t as = alphasize;
    const R_xlen_t ld = side;
    const int* x = sequences + laneIs[l];
    const int* y = sequences + laneJs[l];
    double total = 0.0;
    for (int i = 0; i < batch.m[l]; i++) {
        const int xi = x[i * ns];
        for (int j = 0; j < batch.n[l]; j++) {
            const double g = softmatch[xi + y[j * ns] * as];
            const R_xlen_t c = (i + j * ld) * NL + l;
            batch.e[c] = batch.e1[c] = g;
            total += g;
        }
    }
    batch.kv[(R_xlen_t)l * maxlen] = total + 1.0;
    return total;
}

