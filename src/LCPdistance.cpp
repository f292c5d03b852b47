// Scores a pair by counting equal states from one end up to the first mismatch; single and batched
// calls share pair(), which reads the sign that setParameters stores and copies inherit.
#define VLT_UNIT "LCPdistance"

#include "LCPdistance.h"

LCPdistance::LCPdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : DistanceCalculator(normS, sequences, seqdim, seqlength), sign(0) {}

LCPdistance::LCPdistance(LCPdistance* other) : DistanceCalculator(other), sign(other->sign) {}

LCPdistance::~LCPdistance() {}

void LCPdistance::setParameters(SEXP params) {
    sign = vltIntParam(params, "sign");
}

// The distance of rows is and js (both from 0).
inline double LCPdistance::pair(int is, int js) const {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const int k = m < n ? m : n;
    const int* x = sequences + is;
    const int* y = sequences + js;
    // Positions of one sequence lie nseq elements apart; the R_xlen_t type keeps L * step out of
    // int arithmetic.
    const R_xlen_t step = nseq;
    int L = 0;
    // Suffixes align at each sequence's own end: lengths 5 and 3 first compare positions 4 and 2.
    if (sign > 0) {
        while (L < k && x[L * step] == y[L * step]) L++;
    } else {
        while (L < k && x[(m - 1 - L) * step] == y[(n - 1 - L) * step]) L++;
    }
    const double m1 = m, n1 = n;
    // Lengths 5 and 3 with L = 2 give 4; no match gives the maximum, m + n.
    const double d = (m1 + n1) - 2.0 * L;
    return normalizeDistance(d, m1 + n1, m1, n1);
}

double LCPdistance::distance(const int& is, const int& js) {
    return pair(is, js);
}

void LCPdistance::distanceBatch(int is, const int* js, int count, double* out) {
    for (int k = 0; k < count; k++) out[k] = pair(is, js[k]);
}

void LCPdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    for (int k = 0; k < count; k++) out[k] = pair(is[k], js);
}

DistanceCalculator* LCPdistance::copy() {
    return new LCPdistance(this);
}
