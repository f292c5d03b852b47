// The trace names the unit "NMSdistance", the name its lines have always
// carried (the base's lines of every subsequence metric).
#define VLT_UNIT "NMSdistance"

// The base of the subsequence distances (see SUBSEQdistance.h): construction,
// parameters, the distance from the per-length vectors, the exact sweeps, the
// grids the time-weighted metrics share (the lanes: SUBSEQlanes.cpp).

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "SUBSEQdistance.h"
#include "vltsimd.h"

// 0 or 1 read from a table, not a branch (which the compiler makes of a
// conversion): matches fall at random.
static const double kZeroOne[2] = {0.0, 1.0};

// ---------------------------------------------------------------------------
// SUBSEQdistance

SUBSEQdistance::SUBSEQdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : DistanceCalculator(normS, sequences, seqdim, seqlength), selfattr(NULL), kvect(NULL),
      selfTotal(NULL), kweights(NULL), cosine(false), logTransform(false), overflowed(false), innerProduct(false),
      clampAtZero(false), clampGmean(false), innerProductPastFirst(true), sweepInputs(false), lengthLimit(0), lastWeighted(0), sweepSimLog2(0.0), sweepDurLog2(0.0),
      sweepSimLog2Max(0.0), sweepDurLog2Max(0.0), sweepDurMax(1.0),
      sweepLengths(0), sweepWeight(0.0), ownsSelf(true), shareNextCopy(false) {
    sweepPairs = sweepSelf = lanePairs = exactTotals = 0;
    exactOn = exactForced = false;
    exactTimeOn = exactTimeNoFirst = false;
    exactTimeSelfA = exactTimeSelfCount = NULL;
    exactTimeKind = VLT_EXACT_TIME_NONE;
    exactTimeSim = exactTimeDur = 0.0;
    std::memset(&exactTimes, 0, sizeof exactTimes);
    exactExp2 = 0;
    exactSim = NULL;
    std::memset(&exactCounts, 0, sizeof exactCounts);
    sweepIntegers = true;
    instructionSet = 0;
    lanePasses = false;
    batchable = false;
    batchKind = PASSES_COUNTS;
    sweepKind = SWEEPS_NONE;
    sweepStart = 0.0;
    sweepSimTable = NULL;
    sweepAlphabet = 0;
    sweepDurTable = NULL;
    std::memset(&batch, 0, sizeof batch);
    std::memset(&grid, 0, sizeof grid);
    seqdur = softmatch = NULL;
    alphasize = 0;
    sweepMantissa = 0.0;
    const size_t ml = maxlen > 0 ? (size_t)maxlen : 0;
    const size_t ns = nseq > 0 ? (size_t)nseq : 0;
    // One more column for the weighted self totals (selfTotal); keep at
    // least one element to have distinct blocks.
    const VltTable tables[] = {vltDoubleTable(selfattr, (double)(ns * (ml + 1))),
                               vltDoubleTable(kvect, (double)ml)};
    vltNewTables(tables);
    selfTotal = selfattr + ns * ml;
}

SUBSEQdistance::SUBSEQdistance(SUBSEQdistance* other)
    : DistanceCalculator(other), selfattr(NULL), kvect(NULL),
      selfTotal(NULL), kweights(other->kweights),
      cosine(other->cosine), logTransform(other->logTransform), overflowed(false),
      innerProduct(other->innerProduct), clampAtZero(other->clampAtZero),
      clampGmean(other->clampGmean), innerProductPastFirst(other->innerProductPastFirst),
      sweepInputs(other->sweepInputs), lengthLimit(other->lengthLimit),
      lastWeighted(other->lastWeighted), sweepSimLog2(other->sweepSimLog2),
      sweepDurLog2(other->sweepDurLog2), sweepSimLog2Max(other->sweepSimLog2Max),
      sweepDurLog2Max(other->sweepDurLog2Max), sweepDurMax(other->sweepDurMax),
      sweepLengths(other->sweepLengths), sweepWeight(other->sweepWeight),
      ownsSelf(!other->shareNextCopy), shareNextCopy(false) {
    sweepPairs = sweepSelf = lanePairs = exactTotals = 0;
    exactOn = exactForced = false;
    exactTimeOn = exactTimeNoFirst = false;
    exactTimeSelfA = exactTimeSelfCount = NULL;
    exactTimeKind = VLT_EXACT_TIME_NONE;
    exactTimeSim = exactTimeDur = 0.0;
    std::memset(&exactTimes, 0, sizeof exactTimes);
    exactExp2 = 0;
    exactSim = NULL;
    std::memset(&exactCounts, 0, sizeof exactCounts);
    sweepIntegers = other->sweepIntegers;
    instructionSet = other->instructionSet;
    lanePasses = other->lanePasses;
    batchable = other->batchable;
    batchKind = other->batchKind;
    sweepKind = other->sweepKind;
    sweepStart = other->sweepStart;
    sweepSimTable = other->sweepSimTable;
    sweepAlphabet = other->sweepAlphabet;
    sweepDurTable = other->sweepDurTable;
    std::memset(&batch, 0, sizeof batch);
    std::memset(&grid, 0, sizeof grid);
    seqdur = other->seqdur;
    softmatch = other->softmatch;
    alphasize = other->alphasize;
    sweepMantissa = other->sweepMantissa;
    const size_t ml = maxlen > 0 ? (size_t)maxlen : 0;
    const size_t ns = nseq > 0 ? (size_t)nseq : 0;
    const size_t total = ns * (ml + 1);
    if (!ownsSelf) {
        selfattr = other->selfattr;
        selfTotal = other->selfTotal;
        kvect = vltNewDoubles((double)ml);
        exactCopy(other);
        return;
    }
    const VltTable tables[] = {vltDoubleTable(selfattr, (double)total),
                               vltDoubleTable(kvect, (double)ml)};
    vltNewTables(tables);
    selfTotal = selfattr + ns * ml;
    if (total > 0) std::memcpy(selfattr, other->selfattr, total * sizeof(double));
    exactCopy(other);
}

DistanceCalculator* SUBSEQdistance::workerCopy() {
    shareNextCopy = true;
    DistanceCalculator* dup = NULL;
    try {
        dup = copy();
    } catch (...) {
        shareNextCopy = false;
        throw;
    }
    shareNextCopy = false;
    return dup;
}

SUBSEQdistance::~SUBSEQdistance() {
    freeGrid();
    freeBatch();
    exactFree();
    if (ownsSelf) vltFreeTable(selfattr);
    vltFreeTable(kvect);
}

void SUBSEQdistance::raiseOverflowError() {
    vltFail(" [!] Number of subsequences is getting too big");
}

double SUBSEQdistance::matrixCells(R_xlen_t side) {
    return (double)side * (double)side;
}

double* SUBSEQdistance::readRealMatrix(SEXP params, const char* key, double needed) {
    if (needed > 0) {
        if (needed > (double)R_XLEN_T_MAX) {
            vltFail("parameter \"%s\" would need %.0f elements", key, needed);
        }
        return vltRealArrayParam(params, key, (R_xlen_t)needed);
    }
    // Nothing is read from it (no sequence has a position), so an empty
    // matrix is fine; it must still be present and of the right type.
    SEXP value = findNamedParameter(params, key);
    if (value == R_NilValue || TYPEOF(value) != REALSXP || Rf_xlength(value) > 0) {
        value = vltRequireParam(params, key, REALSXP, 1);
    }
    return REAL(value);
}

void SUBSEQdistance::readInputs(SEXP params, bool soft, bool durations) {
    // The size of "softmatch" depends on "alphasize", read after it.
    SEXP sm = soft ? vltRequireParam(params, "softmatch", REALSXP, 1) : R_NilValue;
    if (durations) seqdur = readRealMatrix(params, "seqdur", (double)nseq * (double)maxlen);
    if (soft) {
        alphasize = readAlphabet(params, sm);
        softmatch = REAL(sm);
    }
    if (durations) checkDurations();
}

void SUBSEQdistance::checkDurations() const {
    for (int s = 0; s < nseq; s++) {
        for (int p = 0; p < seqlength[s]; p++) {
            if (ISNAN(seqdur[s + (R_xlen_t)p * nseq])) {
                vltFail("parameter \"seqdur\" holds NA or NaN for sequence %d at position %d",
                         s + 1, p + 1);
            }
        }
    }
}

int SUBSEQdistance::readAlphabet(SEXP params, SEXP softmatchS) {
    int alphasize = vltIntParam(params, "alphasize");
    if (alphasize == NA_INTEGER || alphasize < 0) {
        vltFail("parameter \"alphasize\" must be a count of at least 0");
    }
    double needed = (double)alphasize * (double)alphasize;
    if ((double)Rf_xlength(softmatchS) < needed) {
        vltFail("parameter \"softmatch\" has %.0f elements, but alphasize^2 = %.0f are needed",
                 (double)Rf_xlength(softmatchS), needed);
    }
    const double* sm = REAL(softmatchS);
    for (R_xlen_t k = 0; k < (R_xlen_t)needed; k++) {
        if (ISNAN(sm[k])) {
            vltFail("parameter \"softmatch\" holds NA or NaN at row %d, column %d",
                     (int)(k % alphasize) + 1, (int)(k / alphasize) + 1);
        }
    }
    checkStateCodes(alphasize);
    return alphasize;
}

bool SUBSEQdistance::durationsNonnegative() const {
    for (int s = 0; s < nseq; s++) {
        for (int p = 0; p < seqlength[s]; p++) {
            if (!(seqdur[s + (R_xlen_t)p * nseq] >= 0.0)) return false;
        }
    }
    return true;
}

const double SUBSEQdistance::sweepExactBelow = 0x1p50;
// 64 units in the last place of 1: what rounding leaves below 0 is a few
// of them (at most 2 in random checks of every subsequence method with
// fractional weights, similarities and durations), a real negative value
// (a log transform, similarities that are no inner product) far more.
const double SUBSEQdistance::roundingSlack = 0x1p-46;

bool SUBSEQdistance::sweepTotal(const int&, const int&, double&, double&) {
    return false;
}

int SUBSEQdistance::passLimitFor(const int& is, const int& js, int L) {
    if (lastWeighted >= L || VLT_TRACE_ON(5)) return maxlen;
    // A bound on every length's total, none of whose terms is negative:
    // at most C(m + n, m) <= 2^(m + n) pairs of occurrences over all lengths,
    // each weighing at most max(1, g)^(L + 1) (L + 1)^2 max(1, d)^2 (g the
    // largest similarity, d the largest duration; the shared times of the
    // duration-weighted metrics and the duration products of the last one
    // are below that). Below 2^1000 no total reaches the largest double, so
    // the overflow error cannot fire past the last weighted length.
    const double bound = (double)seqlength[is] + (double)seqlength[js] +
                         (L + 1.0) * sweepSimLog2Max + 2.0 * sweepDurLog2Max +
                         2.0 * std::log2(L + 1.0);
    return bound < 1000.0 ? lastWeighted : maxlen;
}

// log2(1 / v) for the smallest positive v of `n` values read by `at`, at
// least 0; false when a value is negative, NaN or infinite.
// Also log2 of the largest value, at least 0.
// Also log2 of the largest value, at least 0, the largest value (at least
// 1), and whether every value is an integer.
template <class At>
static bool positiveRange(R_xlen_t n, At at, double& log2range, double& log2max,
                          double& top, bool& integral) {
    double smallest = 1.0, largest = 1.0;
    integral = true;
    for (R_xlen_t c = 0; c < n; c++) {
        const double v = at(c);
        if (!(v >= 0.0) || !std::isfinite(v)) return false;
        if (v > 0.0 && v < smallest) smallest = v;
        if (v > largest) largest = v;
        if (v != std::floor(v)) integral = false;
    }
    log2range = -std::log2(smallest);
    log2max = std::log2(largest);
    top = largest;
    return true;
}

bool SUBSEQdistance::sweepDurations(const double* seqdur) {
    for (int s = 0; s < nseq; s++) {
        double r = 0.0, top = 0.0, largest = 1.0;
        bool integral = true;
        const double* d = seqdur + s;
        const R_xlen_t ns = nseq;
        if (!positiveRange(seqlength[s], [&](R_xlen_t p) { return d[p * ns]; }, r, top, largest,
                           integral)) {
            return false;
        }
        if (r > sweepDurLog2) sweepDurLog2 = r;
        if (top > sweepDurLog2Max) sweepDurLog2Max = top;
        if (largest > sweepDurMax) sweepDurMax = largest;
        if (!integral) sweepIntegers = false;
    }
    return true;
}

bool SUBSEQdistance::sweepSimilarities(const double* sm, int alphasize) {
    double largest = 1.0;
    bool integral = true;
    const bool ok = positiveRange((R_xlen_t)alphasize * alphasize,
                                  [&](R_xlen_t c) { return sm[c]; }, sweepSimLog2,
                                  sweepSimLog2Max, largest, integral);
    if (!integral) sweepIntegers = false;
    return ok;
}

bool SUBSEQdistance::similarityIsInnerProduct(const double* sm, int alphasize) {
    const R_xlen_t a = alphasize;
    double maxdiag = 0.0;
    bool dominant = true;
    for (R_xlen_t r = 0; r < a; r++) {
        double off = 0.0;
        for (R_xlen_t c = 0; c < a; c++) {
            const double v = sm[r + c * a];
            // Symmetric up to rounding: matrices built as (p_ab + p_ba) / 2
            // from a transition table differ from their transpose in the
            // last bit, which moves the distance by no more than rounding.
            const double vt = sm[c + r * a];
            if (!(v >= 0.0) || !(std::fabs(v - vt) <= 1e-14 * std::fmax(v, vt))) return false;
            if (c != r) off += v;
        }
        if (off > sm[r + r * a]) dominant = false;
        if (sm[r + r * a] > maxdiag) maxdiag = sm[r + r * a];
    }
    if (dominant) return true;
    if (a > 500) return false;
    // Cholesky factor, row by row, in a scratch copy of the lower triangle.
    std::vector<double> low;
    try {
        low.assign((size_t)(a * a), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double tol = 1e-9 * maxdiag;
    for (R_xlen_t r = 0; r < a; r++) {
        for (R_xlen_t c = 0; c <= r; c++) {
            double v = sm[r + c * a];
            for (R_xlen_t q = 0; q < c; q++) v -= low[r * a + q] * low[c * a + q];
            if (c == r) {
                if (!(v > tol)) return false;
                low[r * a + r] = std::sqrt(v);
            } else {
                low[r * a + c] = v / low[c * a + c];
            }
        }
    }
    return true;
}

void SUBSEQdistance::setParameters(SEXP params) {
    // Lanes past their pair hold zeros, whose products with finite sums are 0.
    batchable = lanePasses && sweepInputs && batch.e != NULL;
    kweights = vltRealArrayParam(params, "kweights", maxlen > 0 ? maxlen : 1);
    cosine = vltIntParam(params, "distMethod") == 1;
    logTransform = vltIntParam(params, "distTransform") != 0;
    // The log transform keeps the feature distance's sign, since
    // (1 + I)(1 + J) >= (1 + sqrt(I J))^2 >= (1 + A)^2, but not the bound of
    // "gmean": log1p(A) can exceed sqrt(log1p(I) log1p(J)), so that a value
    // below 0 there is the formula's own.
    clampAtZero = innerProduct;
    for (int k = 0; k < maxlen; k++) {
        if (!(kweights[k] >= 0.0) || (k > 0 && !innerProductPastFirst && kweights[k] != 0.0)) {
            clampAtZero = false;
        }
    }
    clampGmean = clampAtZero && !logTransform;
    // The option "veltris.subseq" = "passes" turns the sweep off, "exact"
    // has the exact sweep serve every total it can (the tests compare the
    // computations with it).
    bool sweepAllowed = true;
    exactForced = false;
    SEXP opt = Rf_GetOption1(Rf_install("veltris.subseq"));
    if (opt != R_NilValue) {
        if (TYPEOF(opt) != STRSXP || Rf_xlength(opt) != 1 || STRING_ELT(opt, 0) == NA_STRING ||
            (std::strcmp(R_CHAR(STRING_ELT(opt, 0)), "auto") != 0 &&
             std::strcmp(R_CHAR(STRING_ELT(opt, 0)), "passes") != 0 &&
             std::strcmp(R_CHAR(STRING_ELT(opt, 0)), "exact") != 0)) {
            vltFail("option \"veltris.subseq\" must be \"auto\", \"passes\" or \"exact\"");
        }
        sweepAllowed = std::strcmp(R_CHAR(STRING_ELT(opt, 0)), "passes") != 0;
        exactForced = std::strcmp(R_CHAR(STRING_ELT(opt, 0)), "exact") == 0;
    }
    lengthLimit = maxlen;
    lastWeighted = maxlen;
    if (sweepAllowed && sweepInputs) {
        while (lastWeighted > 1 && kweights[lastWeighted - 1] == 0.0) lastWeighted--;
    }
    sweepLengths = 0;
    sweepWeight = 0.0;
    if (sweepAllowed && sweepInputs && !cosine && maxlen > 0) {
        // The weights past the pair's lengths multiply values that are 0 and
        // must not be NaN or infinite.
        // The weight must be a normal number (no product with it is then
        // subnormal) and the similarities and durations integers.
        const double w0 = kweights[0];
        bool ok = sweepIntegers && w0 >= DBL_MIN && std::isfinite(w0);
        for (int k = 0; ok && k < maxlen; k++) {
            if (!std::isfinite(kweights[k])) ok = false;
        }
        if (ok) {
            int k = 0;
            while (k < maxlen && kweights[k] == w0) k++;
            sweepLengths = k;
            sweepWeight = w0;
            // w0 = M 2^e with M an odd integer below 2^53.
            int e;
            double mant = std::ldexp(std::frexp(w0, &e), 53);
            while (std::fmod(mant, 2.0) == 0.0) mant *= 0.5;
            sweepMantissa = mant;
        }
    }
    exactSetup();
    const R_xlen_t ns = nseq;
    const bool tracing = VLT_TRACE_ON(5);
    for (int s = 0; s < nseq; s++) {
        const int m = seqlength[s];
        // A self vector whose lengths all carry the sweep's weight needs
        // only its weighted total, which the sweep gives (its per-length
        // values are then left at 0: the feature distance reads the total
        // alone, the cosine method and the traces take the passes).
        if (sweepLengths > 0 && m > 0 && m <= sweepLengths &&
            m * sweepSimLog2 + 2.0 * sweepDurLog2 < 900.0 && !tracing) {
            double total, bound, A;
            if (exactSelf(s, A) ||
                (sweepTotal(s, s, total, bound) && sweepWeighted(s, s, total, bound, A))) {
                if (overflowed) {
                    overflowed = false;
                    raiseOverflowError();
                }
                for (int k = 0; k < maxlen; k++) selfattr[s + k * ns] = 0.0;
                selfTotal[s] = A;
                sweepSelf++;
                continue;
            }
        }
        for (int k = 0; k < maxlen; k++) kvect[k] = 0.0;
        if (m > 0) {
            lengthLimit = tracing ? maxlen : passLimitFor(s, s, m);
            computeattr(s, s);
            lengthLimit = maxlen;
            if (overflowed) {
                overflowed = false;
                raiseOverflowError();
            }
        }
        // The weighted total, summed as the feature distance always has.
        double total = 0.0;
        for (int k = 0; k < maxlen; k++) {
            selfattr[s + k * ns] = kvect[k];
            if (kweights[k] != 0.0) total += kweights[k] * kvect[k];
        }
        selfTotal[s] = total;
    }
}

double SUBSEQdistance::distance(const int& is, const int& js) {
    return finishDistance(computeDistance(is, js));
}

double SUBSEQdistance::finishDistance(double d) {
    if (overflowed) {
        overflowed = false;
        raiseOverflowError();
    }
    return d;
}

bool SUBSEQdistance::sweepEligible(const int& is, const int& js) const {
    const int L = vltImin2(seqlength[is], seqlength[js]);
    return sweepLengths > 0 && L > 0 && L <= sweepLengths &&
           L * sweepSimLog2 + 2.0 * sweepDurLog2 < 900.0 && !VLT_TRACE_ON(5);
}

bool SUBSEQdistance::sweepDistance(const int& is, const int& js, double& d) {
    if (sweepEligible(is, js)) {
        double total, bound, A;
        if (exactCountsFirst(is, js, A) || exactTimeFirst(is, js, A) ||
            (sweepTotal(is, js, total, bound) && sweepWeighted(is, js, total, bound, A))) {
            sweepPairs++;
            d = featureDistance(is, js, A, false);
            return true;
        }
    }
    return false;
}

double SUBSEQdistance::computeDistance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    double d;
    if (sweepDistance(is, js, d)) return d;
    for (int k = 0; k < maxlen; k++) kvect[k] = 0.0;
    if (m > 0 && n > 0) {
        lengthLimit = passLimitFor(is, js, vltImin2(m, n));
        computeattr(is, js);
        lengthLimit = maxlen;
        if (overflowed) return R_NaN;
    }
    return kvectDistance(is, js);
}

double SUBSEQdistance::kvectDistance(const int& is, const int& js) {
    const R_xlen_t ns = nseq;
    const double* selfI = selfattr + is;
    const double* selfJ = selfattr + js;

    if (cosine) {
        // Weighted mean of the per-length cosine similarities
        // A_k / (sqrt(I_k) sqrt(J_k)).
        //
        // A self value of 0 means the sequence has no subsequence of that
        // length (typically a length beyond its own). When both self values
        // are 0 the length says nothing about the pair and is left out of
        // both sums, as a zero weight would be; when only one is 0, one
        // sequence has subsequences of that length and the other none, so
        // the similarity there is 0 (the length counts, with a term of 0).
        // This keeps d(x, x) = 0, keeps the result independent of how far
        // maxlen exceeds the two lengths, and agrees with the feature
        // distance, which adds nothing for the first case and the whole self
        // total for the second.
        //
        // When no length is left (every weight 0, or both sequences without
        // subsequences at every weighted length) the two sequences cannot be
        // told apart and the distance is 0, as under the feature distance
        // (where I = J = A = 0).
        double P = 0.0, Q = 0.0;
        for (int k = 0; k < maxlen; k++) {
            const double w = kweights[k];
            if (w == 0.0) continue;
            VLT_TRACE(5, "kval(%d)=%g\n", k, kvect[k]);
            const double Ik = selfI[k * ns];
            const double Jk = selfJ[k * ns];
            // The total of the longest length a pass reaches is not guarded
            // inside computeattr; an infinite value there has overflowed.
            if (std::isinf(kvect[k]) || std::isinf(Ik) || std::isinf(Jk)) {
                overflowed = true;
                return R_NaN;
            }
            if (Ik == 0.0 || Jk == 0.0) {
                if (Ik == 0.0 && Jk == 0.0) continue;
                P += w;
                continue;
            }
            P += w;
            // Equal values (the same sequence twice) give a similarity of
            // exactly 1, so that d(x, x) is exactly 0 rather than a rounding
            // residue of either sign.
            if (kvect[k] == Ik && Ik == Jk) {
                Q += w;
            } else {
                Q += w * ((kvect[k] / std::sqrt(Ik)) / std::sqrt(Jk));
            }
        }
        VLT_TRACE(5, "s tot:%f\n", Q);
        // Huge weights can overflow the weighted sums though every term is
        // finite; Inf / Inf would be a NaN.
        if (std::isinf(P) || std::isinf(Q)) {
            overflowed = true;
            return R_NaN;
        }
        if (P == 0.0) return 0.0;
        const double cosdist = 1.0 - Q / P;
        return (clampAtZero && cosdist < 0.0 && cosdist >= -roundingSlack) ? 0.0 : cosdist;
    }

    return featureDistance(is, js, 0.0, true);
}

double SUBSEQdistance::featureDistance(const int& is, const int& js, double Aval,
                                       bool fromKvect) {
    const R_xlen_t ns = nseq;
    const double* selfI = selfattr + is;
    const double* selfJ = selfattr + js;
    double Ival = selfTotal[is], Jval = selfTotal[js];
    if (fromKvect) {
        for (int k = 0; k < maxlen; k++) {
            const double w = kweights[k];
            if (w == 0.0) continue;
            VLT_TRACE(5, "kval(%d)=%g\n", k, kvect[k]);
            VLT_TRACE(5, "ival(%d)=%g\n", k, selfI[k * ns]);
            VLT_TRACE(5, "Jval(%d)=%g\n", k, selfJ[k * ns]);
            Aval += w * kvect[k];
        }
    }
    // Each length's value is finite, but their weighted sum may not be: the
    // distance would then come out as Inf - Inf = NaN. Reported like every
    // other overflow of the counts.
    if (std::isinf(Ival) || std::isinf(Jval) || std::isinf(Aval)) {
        overflowed = true;
        return R_NaN;
    }
    if (logTransform) {
        Ival = log1p(Ival);
        Jval = log1p(Jval);
        Aval = log1p(Aval);
    }
    double maxdist = Ival + Jval;
    double dist = maxdist - 2.0 * Aval;
    // The three totals may each be finite while their sum or 2A is not (a
    // huge weight): the distance would be Inf or Inf - Inf.
    if (std::isinf(maxdist) || std::isinf(2.0 * Aval)) {
        overflowed = true;
        return R_NaN;
    }
    if (clampAtZero && dist < 0.0 && dist >= -roundingSlack * maxdist) dist = 0.0;
    VLT_TRACE(2, "Coord (is=%d, js=%d) dist %g, maxdist %g, Aval %g, Ival %g, Jval%g\n",
              is + 1, js + 1, dist, maxdist, Aval, Ival, Jval);
    if (norm == VLT_NORM_YUJIANBO) {
        // Normalized on the unsquared feature distance, which a negative
        // one does not have: an error rather than a NaN in the result,
        // unless it is within rounding of 0 (similarities that are an inner
        // product the tests above cannot prove, a singular one for example).
        if (dist < 0.0) {
            if (dist < -roundingSlack * maxdist) failNegativeFeatureDistance(is, js, dist);
            dist = 0.0;
        }
        dist = std::sqrt(dist);
        maxdist = std::sqrt(maxdist);
        if (dist == 0.0) return 0.0;
        if (maxdist == 0.0) return 1.0;
        return (2.0 * dist) / (dist + maxdist);
    }
    // The weighted self totals stand in the places of the two lengths.
    // Under "gmean", 1 - A / sqrt(I J) is not negative either when the
    // measure is an inner product (Cauchy-Schwarz).
    const double normed = normalizeDistance(dist, maxdist, Jval, Ival);
    return (clampGmean && normed < 0.0 && normed >= -roundingSlack) ? 0.0 : normed;
}

void SUBSEQdistance::failNegativeFeatureDistance(int is, int js, double dist) const {
    vltFail("the feature distance of the distinct sequences %d and %d is negative (%.6g), and "
            "norm = \"yujianbo\" takes its square root: %s. Use norm = \"maxdist\" or "
            "kmethod = \"cosine\"",
            is + 1, js + 1, dist,
            "the similarities of softmatch do not make it an inner product");
}

// ---------------------------------------------------------------------------
// The grids of the time-weighted metrics

void SUBSEQdistance::allocGrid(PassKind kind, int rowBlocks, bool passes) {
    const R_xlen_t side = maxlen + 1;
    const double cells = matrixCells(side);
    VltTable tables[6];
    int count = 0;
    tables[count++] = vltDoubleTable(grid.e1, cells);
    tables[count++] = vltDoubleTable(grid.e, cells);
    if (kind != PASSES_COUNTS) {
        tables[count++] = vltDoubleTable(grid.t1, cells);
        tables[count++] = vltDoubleTable(grid.t, cells);
    }
    if (kind == PASSES_DURATIONS) tables[count++] = vltDoubleTable(grid.tij, cells);
    tables[count++] = vltDoubleTable(grid.rows, (double)rowBlocks * (double)side);
    vltNewTables(tables, count);
    grid.side = side;
    try {
        allocBatch(kind, passes);
    } catch (...) {
        freeGrid();
        throw;
    }
}

void SUBSEQdistance::freeGrid() {
    vltFreeTable(grid.e1);
    vltFreeTable(grid.e);
    vltFreeTable(grid.t1);
    vltFreeTable(grid.t);
    vltFreeTable(grid.tij);
    vltFreeTable(grid.rows);
    std::memset(&grid, 0, sizeof grid);
}

void SUBSEQdistance::zeroBorders(int m, int n) {
    const R_xlen_t ld = grid.side;
    double* const tables[] = {grid.e1, grid.e, grid.t1, grid.t, grid.tij};
    for (double* T : tables) {
        if (T == NULL) continue;
        for (int i = 0; i < m; i++) T[i + n * ld] = 0.0;
        for (int j = 0; j <= n; j++) T[m + j * ld] = 0.0;
    }
}

void SUBSEQdistance::traceTimes(int m, int n) const {
    const R_xlen_t ld = grid.side;
    VLT_TRACE(5, "\n\ne1\n");
    vltTraceTable(NULL, 0, grid.e1, ld, m + 1, n + 1);
    VLT_TRACE(5, "\n\ne\n");
    vltTraceTable(NULL, 0, grid.e, ld, m + 1, n + 1);
    VLT_TRACE(5, "\n\nt\n");
    vltTraceTable(NULL, 0, grid.t, ld, m + 1, n + 1);
    VLT_TRACE(5, "\n\nt1\n");
    vltTraceTable(NULL, 0, grid.t1, ld, m + 1, n + 1);
}

bool SUBSEQdistance::shrinkingPasses(double* e, const double* e1, double* t, const double* t1,
                                     R_xlen_t ld, int m, int n, double* kvect, int maxlen,
                                     double* rowe, double* rowt, VltPoll& poll) {
    int R = m + 1;
    int C = n + 1;
    for (int k = 2;; k++) {
        // No length beyond maxlen (or the last one asked for) is computed.
        if (k > maxlen) return false;
        // Row pass: each cell takes the sum of the cells strictly to its
        // right. The rows are independent, so they are swept together, one
        // column at a time, each with its own running sums.
        for (int i = 0; i < R; i++) rowe[i] = rowt[i] = 0.0;
        for (int j = C - 1; j >= 0; j--) {
            poll.cells(R);
            double* ej = e + j * ld;
            double* tj = t + j * ld;
            for (int i = 0; i < R; i++) {
                const double oe = ej[i];
                const double ot = tj[i];
                ej[i] = rowe[i];
                tj[i] = rowt[i];
                rowe[i] = rowe[i] + oe;
                rowt[i] = rowt[i] + ot;
            }
        }
        // Column pass, fused with the update: v and u are the sums of the
        // previous length's e and t over the cells below and to the right.
        double Q = 0.0, P = 0.0;
        for (int j = 0; j < C; j++) {
            poll.cells(R);
            double* ej = e + j * ld;
            double* tj = t + j * ld;
            const double* e1j = e1 + j * ld;
            const double* t1j = t1 + j * ld;
            double v = 0.0, u = 0.0;
            for (int i = R - 1; i >= 0; i--) {
                const double E = ej[i];
                const double T = tj[i];
                const double g = e1j[i];
                const double ne = v * g;
                const double nt = (u + v * g * t1j[i]) * g;
                ej[i] = ne;
                tj[i] = nt;
                v = E + v;
                u = T + u;
                Q += ne;
                P += nt;
            }
        }
        if (Q == 0.0) return false;
        kvect[k - 1] = P;
        if (vltCountOverflow(P)) return true;
        C = C - 1;
        if (C == 0) return false;
        if (R - 1 == 0) return false;
        R = R - 1;
    }
}
