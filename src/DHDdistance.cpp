#define VLT_UNIT "DHDdistance"

#include "DHDdistance.h"
#include "vltsimd.h"

DHDdistance::DHDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : DistanceCalculator(normS, sequences, seqdim, seqlength), scost(NULL), alphasize(0),
      maxdist(0.0), instructionSet(0), kernelPairs(0.0), sameLengthDistance(NULL),
      sameLengthOf(-1) {}

DHDdistance::DHDdistance(DHDdistance* other)
    : DistanceCalculator(other), scost(other->scost), alphasize(other->alphasize),
      maxdist(other->maxdist), oneCost(other->oneCost), instructionSet(other->instructionSet),
      kernelPairs(0.0), sameLengthDistance(NULL), sameLengthOf(-1) {
    if (oneCost) allocateKernelTables();
}

DHDdistance::~DHDdistance() {
    vltFreeTable(sameLengthDistance);
}

void DHDdistance::allocateKernelTables() {
    vltFreeTable(sameLengthDistance);
    sameLengthDistance = NULL;
    sameLengthOf = -1;
    sameLengthDistance = vltNewDoubles((double)(maxlen > 0 ? maxlen : 0) + 1.0);
}

void DHDdistance::setParameters(SEXP params) {
    // The size of "scost" depends on "alphasize", read after it: check the
    // key's presence and type first, its size once alphasize is known.
    SEXP costs = vltRequireParam(params, "scost", REALSXP, 1);
    alphasize = vltIntParam(params, "alphasize");
    if (alphasize < 0) {
        vltFail("parameter \"alphasize\" must not be negative");
    }
    double needed = (double)alphasize * alphasize * maxlen;
    if ((double)Rf_xlength(costs) < needed) {
        vltFail("parameter \"scost\" has %.0f elements, but alphasize^2 * maxlen = %.0f "
                 "are needed",
                 (double)Rf_xlength(costs), needed);
    }
    scost = REAL(costs);
    maxdist = vltRealParam(params, "maxdist");
    checkStateCodes(alphasize);
    oneCost.reset();
    const double cost = findOneCost();
    if (cost >= 0.0 && alphasize <= VltHammingCodes::maxStates) {
        // Without the memory for the packed set, the per-pair code does the
        // same work.
        try {
            oneCost.reset(new VltHammingCodes(sequences, nseq, seqlength, maxlen, cost));
            allocateKernelTables();
            // What each worker's copy allocates.
            scratchBytes = 8.0 * ((double)maxlen + 1.0);
        } catch (std::bad_alloc&) {
            oneCost.reset();
        }
    }
}

double DHDdistance::findOneCost() const {
    // An array without a pair of different states: any cost will do, none
    // is ever added.
    const double cost = alphasize > 1 && maxlen > 0 ? scost[1] : 0.0;
    if (!(cost >= 0.0)) return -1.0;
    const std::ptrdiff_t a = alphasize;
    const std::ptrdiff_t cells = a * a * (std::ptrdiff_t)maxlen;
    for (std::ptrdiff_t c = 0; c < cells; c++) {
        const std::ptrdiff_t x = c % a, y = (c / a) % a;
        // == keeps -0 with 0: the per-pair sums start at +0, and adding
        // either zero to them changes nothing.
        if (scost[c] != (x == y ? 0.0 : cost)) return -1.0;
    }
    return cost;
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
        d += scost[sequences[is + off] + a * sequences[js + off] + a2 * p];
    }
    VLT_TRACE(5, "DHD distance");
    return normalizeDistance(d, maxdist, (double)m, (double)n);
}

// The per-pair code stays for the lane setting "double" (the tests compare
// the two in one run) and for the traces of distance().
bool DHDdistance::useKernels() const {
    return oneCost && (instructionSet & VLT_LANES_DOUBLE) == 0 && !VLT_TRACE_ON(2);
}

void DHDdistance::finishCounts(int m, bool sharedFirst, const int* others, const int* counts,
                               int count, double* out) {
    const double* sums = oneCost->sums;
    if (sameLengthOf != m && count > 0 && seqlength[others[0]] == m) {
        // Pairs of one length, as in every set of equal lengths: their
        // distances by count, once.
        for (int c = 0; c <= m; c++) {
            sameLengthDistance[c] = normalizeDistance(sums[c], maxdist, (double)m, (double)m);
        }
        sameLengthOf = m;
    }
    for (int k = 0; k < count; k++) {
        const int n = seqlength[others[k]];
        if (n == m && m == sameLengthOf) {
            out[k] = sameLengthDistance[counts[k]];
        } else if (sharedFirst) {
            out[k] = normalizeDistance(sums[counts[k]], maxdist, (double)m, (double)n);
        } else {
            out[k] = normalizeDistance(sums[counts[k]], maxdist, (double)n, (double)m);
        }
    }
}

void DHDdistance::distanceBatch(int is, const int* js, int count, double* out) {
    if (!useKernels()) {
        DistanceCalculator::distanceBatch(is, js, count, out);
        return;
    }
    const VltHammingCodes& C = *oneCost;
    const VltHammingKernelSet& K = vltHammingKernels(instructionSet);
    const int m = seqlength[is];
    int counts[64];
    for (int k0 = 0; k0 < count; k0 += 64) {
        const int n = count - k0 < 64 ? count - k0 : 64;
        K.mismatches(C.codes + is * C.stride, m, C.codes, C.stride, seqlength, js + k0, n, counts);
        finishCounts(m, true, js + k0, counts, n, out + k0);
    }
    kernelPairs += count;
}

void DHDdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    if (!useKernels()) {
        DistanceCalculator::distanceBatchTo(is, js, count, out);
        return;
    }
    const VltHammingCodes& C = *oneCost;
    const VltHammingKernelSet& K = vltHammingKernels(instructionSet);
    const int m = seqlength[js];
    int counts[64];
    for (int k0 = 0; k0 < count; k0 += 64) {
        const int n = count - k0 < 64 ? count - k0 : 64;
        K.mismatches(C.codes + js * C.stride, m, C.codes, C.stride, seqlength, is + k0, n, counts);
        finishCounts(m, false, is + k0, counts, n, out + k0);
    }
    kernelPairs += count;
}

DistanceCalculator* DHDdistance::copy() {
    return new DHDdistance(this);
}
