#define VLT_UNIT "NMSMSTSoftdistance"

#include <new>

#include "NMSMSTSoftdistance.h"

void NMSMSTSoftdistance::allocScratch() {
    side = maxlen + 1;
    NMSMSTdistance::allocGrid(side, e1, e, t1, t, rowe, rowt);
}

void NMSMSTSoftdistance::freeScratch() {
    NMSMSTdistance::freeGrid(e1, e, t1, t, rowe, rowt);
}

NMSMSTSoftdistance::NMSMSTSoftdistance(SEXP normS, SEXP sequences, SEXP seqdim,
                                       SEXP seqlength)
    : SUBSEQdistance(normS, sequences, seqdim, seqlength), e(NULL), e1(NULL), t(NULL),
      t1(NULL), side(0), seqdur(NULL), softmatch(NULL), alphasize(0), rowe(NULL),
      rowt(NULL) {
    allocScratch();
}

NMSMSTSoftdistance::NMSMSTSoftdistance(NMSMSTSoftdistance* other)
    : SUBSEQdistance(other), e(NULL), e1(NULL), t(NULL), t1(NULL), side(0),
      seqdur(other->seqdur), softmatch(other->softmatch), alphasize(other->alphasize),
      rowe(NULL), rowt(NULL) {
    allocScratch();
}

NMSMSTSoftdistance::~NMSMSTSoftdistance() {
    freeScratch();
}

DistanceCalculator* NMSMSTSoftdistance::copy() {
    return new NMSMSTSoftdistance(this);
}

void NMSMSTSoftdistance::setParameters(SEXP params) {
    // The size of "softmatch" depends on "alphasize", read after it.
    SEXP sm = vltRequireParam(params, "softmatch", REALSXP, 1);
    seqdur = readRealMatrix(params, "seqdur", (double)nseq * (double)maxlen);
    alphasize = readAlphabet(params, sm);
    softmatch = REAL(sm);
    checkDurations(seqdur);
    // Each pair of occurrences weighs products of similarities and of
    // min(dx, dy) over its position pairs: an inner product when the
    // similarities are one and the durations are not negative. The passes'
    // stop at the first length without a similar pair then only drops values
    // that cannot make the distance negative.
    positiveKernel = durationsNonnegative(seqdur) && similarityIsPositiveKernel(softmatch, alphasize);
    SUBSEQdistance::setParameters(params);
}

void NMSMSTSoftdistance::computeattr(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const R_xlen_t ns = nseq;
    const R_xlen_t ld = side;
    const R_xlen_t as = alphasize;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const double* dx = seqdur + is;
    const double* dy = seqdur + js;

    // First length: every position pair, similar or not.
    double total = 0.0;
    for (int i = 0; i < m; i++) {
        const int xi = x[i * ns];
        const double dxi = dx[i * ns];
        for (int j = 0; j < n; j++) {
            const R_xlen_t c = i + j * ld;
            const double g = softmatch[xi + y[j * ns] * as];
            e1[c] = e[c] = g;
            t1[c] = Rf_fmin2(dxi, dy[j * ns]);
            t[c] = t1[c];
            total += t1[c];
            if (overflowGuard(total)) return;
        }
    }
    NMSMSTdistance::zeroBorders(e1, e, t1, t, ld, m, n);
    if (VLT_TRACE_ON(5)) {
        VLT_TRACE(5, "\n\ne1\n");
        dumpMatrix(e1, ld, m + 1, n + 1);
        VLT_TRACE(5, "\n\ne\n");
        dumpMatrix(e, ld, m + 1, n + 1);
        VLT_TRACE(5, "\n\nt\n");
        dumpMatrix(t, ld, m + 1, n + 1);
        VLT_TRACE(5, "\n\nt1\n");
        dumpMatrix(t1, ld, m + 1, n + 1);
    }
    kvect[0] = total;
    if (total == 0.0) return;
    if (NMSMSTdistance::shrinkingPasses(e, e1, t, t1, ld, m, n, kvect, maxlen, rowe, rowt)) {
        overflowed = true;
    }
}
