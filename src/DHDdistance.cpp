#define VLT_UNIT "DHDdistance"

#include "DHDdistance.h"
#include "vltmemory.h"
#include "vltsimd.h"

DHDdistance::DHDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : DistanceCalculator(normS, sequences, seqdim, seqlength), scost(NULL), alphasize(0),
      maxdist(0.0), instructionSet(0), kernelPairs(0.0), sameLengthDistance(NULL),
      sameLengthOf(-1) {}

DHDdistance::DHDdistance(DHDdistance* other)
    : DistanceCalculator(other), scost(other->scost), alphasize(other->alphasize),
      maxdist(other->maxdist), oneCost(other->oneCost), instructionSet(other->instructionSet),
      kernelPairs(0.0), sameLengthDistance(NULL), sameLengthOf(-1), blockOf(-1),
      blockShared(-1) {
    if (oneCost) allocateKernelTables();
}

DHDdistance::~DHDdistance() {
    vltFreeTable(sameLengthDistance);
}

void DHDdistance::allocateKernelTables() {
    vltFreeTable(sameLengthDistance);
    sameLengthDistance = NULL;
    sameLengthOf = -1;
    blockOf = blockShared = -1;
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
    sharedBytes = 0.0;
    const double cost = findOneCost();
    if (cost >= 0.0 && alphasize <= VltHammingCodes::maxStates) {
        // The packed set is weighed whole against the memory available
        // before any of it is allocated: a refusal (VltTooBig) ends the run
        // with the bytes, like any scratch table. When the allocation fails
        // all the same, the per-pair code does the same work.
        try {
            oneCost.reset(new VltHammingCodes(sequences, nseq, seqlength, maxlen, cost));
            allocateKernelTables();
            // The workers' copies share it.
            sharedBytes = oneCost->bytes;
        } catch (VltTooBig&) {
            oneCost.reset();
            throw;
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
        // With a = 3, codes 1 and 2 at p = 1 read scost[1 + 3 * 2 + 9 * 1], element 16.
        d += scost[sequences[is + off] + a * sequences[js + off] + a2 * p];
    }
    VLT_TRACE(5, "DHD distance");
    return normalizeDistance(d, maxdist, (double)m, (double)n);
}

// The kernels run under the lane setting "auto" only: the others ("int16",
// "int32", "double") keep the per-pair code, as they keep the other
// families' kernels without the bit-parallel ones (the benchmarks and tests
// compare the two in one run); so do the traces of distance().
bool DHDdistance::useKernels() const {
    const int narrowed = VLT_LANES_INT32 | VLT_LANES_DOUBLE | VLT_LANES_NOBITS;
    return oneCost && (instructionSet & narrowed) == 0 && !VLT_TRACE_ON(2);
}

void DHDdistance::fillSameLength(int m) {
    // Pairs of one length, as in every set of equal lengths: their distances
    // by count, once per length.
    const double* sums = oneCost->sums;
    for (int c = 0; c <= m; c++) {
        sameLengthDistance[c] = normalizeDistance(sums[c], maxdist, (double)m, (double)m);
    }
    sameLengthOf = m;
}

void DHDdistance::finishCounts(int m, bool sharedFirst, const int* others, const int* counts,
                               int count, double* out) const {
    const double* sums = oneCost->sums;
    for (int k = 0; k < count; k++) {
        const int n = seqlength[others[k]];
        if (n == m) {
            out[k] = sameLengthDistance[counts[k]];
        } else if (sharedFirst) {
            out[k] = normalizeDistance(sums[counts[k]], maxdist, (double)m, (double)n);
        } else {
            out[k] = normalizeDistance(sums[counts[k]], maxdist, (double)n, (double)m);
        }
    }
}

// Whether others[0 .. count-1] are consecutive sequences.
static bool consecutive(const int* others, int count) {
    for (int k = 1; k < count; k++) {
        if (others[k] != others[0] + k) return false;
    }
    return true;
}

void DHDdistance::batch(int shared, const int* others, int count, bool sharedFirst, double* out) {
    const VltHammingCodes& C = *oneCost;
    const VltHammingKernelSet& K = vltHammingKernels(instructionSet);
    const int m = seqlength[shared];
    const std::uint8_t* s = C.codes + (std::ptrdiff_t)shared * C.stride;
    if (sameLengthOf != m) fillSameLength(m);
    int counts[64];
    for (int k0 = 0; k0 < count;) {
        const int* o = others + k0;
        double* d = out + k0;
        int n = count - k0 < 64 ? count - k0 : 64;
        if (consecutive(o, n)) {
            // The part of the run in one block of 64 sequences.
            const int b = o[0] / 64, lane = o[0] % 64;
            if (n > 64 - lane) n = 64 - lane;
            // A whole block costs about as much as a dozen pairs by rows:
            // worth it for a part longer than that, or when it is at hand.
            const bool cached = blockOf == b && blockShared == shared;
            if (cached ||
                (n >= 16 && C.blockShortest[b] >= m && m <= VltHammingCodes::maxBlockLength)) {
                if (!cached) {
                    K.blockMismatches(s, m, C.blocks + b * C.blockStride, blockCounts);
                    blockOf = b;
                    blockShared = shared;
                }
                const int* c = blockCounts + lane;
                if (C.blockShortest[b] == m && C.blockLongest[b] == m) {
                    for (int k = 0; k < n; k++) d[k] = sameLengthDistance[c[k]];
                } else {
                    finishCounts(m, sharedFirst, o, c, n, d);
                }
                k0 += n;
                continue;
            }
        }
        K.mismatches(s, m, C.codes, C.stride, seqlength, o, n, counts);
        finishCounts(m, sharedFirst, o, counts, n, d);
        k0 += n;
    }
    kernelPairs += count;
}

void DHDdistance::distanceBatch(int is, const int* js, int count, double* out) {
    if (useKernels()) batch(is, js, count, true, out);
    else DistanceCalculator::distanceBatch(is, js, count, out);
}

void DHDdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    if (useKernels()) batch(js, is, count, false, out);
    else DistanceCalculator::distanceBatchTo(is, js, count, out);
}

DistanceCalculator* DHDdistance::copy() {
    return new DHDdistance(this);
}
