// Adds up, for each position present in both sequences, a cost looked up by the two state codes
// and the position, then normalizes the sum. setParameters has to succeed before distance is
// called: it stores the borrowed cost array and checks that the indices will fit in it. Copies
// point to the same array.
#define VLT_UNIT "DHDdistance"

#include "DHDdistance.h"

DHDdistance::DHDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : DistanceCalculator(normS, sequences, seqdim, seqlength), scost(NULL), alphasize(0),
      maxdist(0.0) {}

DHDdistance::DHDdistance(DHDdistance* other)
    : DistanceCalculator(other), scost(other->scost), alphasize(other->alphasize),
      maxdist(other->maxdist) {}

DHDdistance::~DHDdistance() {}

void DHDdistance::setParameters(SEXP params) {
    // The size of "scost" depends on "alphasize", read after it: check the
    // key's presence and type first, its size once alphasize is known.
    SEXP costs = vltRequireParam(params, "scost", REALSXP, 1);
    alphasize = vltIntParam(params, "alphasize");
    if (alphasize < 0) {
        vltFail("parameter \"alphasize\" must not be negative");
    }
    // Multiplied in double, since alphasize * alphasize can overflow an int, as 50000 * 50000
    // does.
    double needed = (double)alphasize * alphasize * maxlen;
    if ((double)Rf_xlength(costs) < needed) {
        vltFail("parameter \"scost\" has %.0f elements, but alphasize^2 * maxlen = %.0f "
                 "are needed",
                 (double)Rf_xlength(costs), needed);
    }
    scost = REAL(costs);
    maxdist = vltRealParam(params, "maxdist");
    checkStateCodes(alphasize);
}

double DHDdistance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const int k = m < n ? m : n;
    const R_xlen_t a = alphasize;
    const R_xlen_t a2 = a * a;
    double d = 0.0;
    for (int p = 0; p < k; p++) {
        const R_xlen_t off = (R_xlen_t)p * nseq;
        // With a = 3, codes 1 and 2 at p = 1 read scost[1 + 3 * 2 + 9 * 1], element 16.
        d += scost[sequences[is + off] + a * sequences[js + off] + a2 * p];
    }
    VLT_TRACE(5, "DHD distance");
    return normalizeDistance(d, maxdist, (double)m, (double)n);
}

DistanceCalculator* DHDdistance::copy() {
    return new DHDdistance(this);
}
