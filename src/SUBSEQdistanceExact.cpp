#define VLT_UNIT "NMSdistance"

// Where the subsequence distances take the exact sweep (SUBSEQexact.h): the
// counts whose one-sweep total is F = g (1 + S(F)) plus a start (the
// matching counts, the soft-matched counts), when every similarity is a
// whole number (at most 2^32) and the sweep serves the run (the feature
// distance, the same weight on every length the pair has). Below the
// sweep's exact range its own total is used: it is then the true count and
// w times it is exact, so the exact sweep would give the same bits.

#include <cmath>
#include <cstring>
#include <limits>

#include "SUBSEQdistance.h"
#include "vltsimd.h"

void SUBSEQdistance::exactSetup() {
    exactFree();
    if (sweepLengths <= 0 || !sweepIntegers) return;
    // The weight w = sweepMantissa 2^exactExp2.
    int e;
    double mant = std::ldexp(std::frexp(sweepWeight, &e), 53);
    int halvings = 0;
    while (std::fmod(mant, 2.0) == 0.0) {
        mant *= 0.5;
        halvings++;
    }
    exactExp2 = e - 53 + halvings;
    if (exactTimeKind != VLT_EXACT_TIME_NONE) {
        exactTimeSetup();
        return;
    }
    if (sweepKind != SWEEPS_COUNTS) return;
    double largest = 1.0;
    bool binary = true;
    exactSim = NULL;
    if (sweepSimTable != NULL) {
        // The identity is equality, which needs no table.
        largest = 0.0;
        bool identity = true;
        const R_xlen_t as = sweepAlphabet;
        for (R_xlen_t c = 0; c < as * as; c++) {
            const double v = sweepSimTable[c];
            if (v > largest) largest = v;
            if (v != 0.0 && v != 1.0) binary = false;
            if (v != (c % as == c / as ? 1.0 : 0.0)) identity = false;
        }
        if (!identity) exactSim = sweepSimTable;
    }
    // The lanes' scratch (O(maxlen limbs) per lane) where states match by
    // equality.
    exactOn = vltExactCountsAlloc(exactCounts, maxlen, largest, binary,
                                  maxlen <= VLT_EXACT_LANE_MAXLEN && exactSim == NULL);
    exactSelfUsed = 0;
}

void SUBSEQdistance::exactCopy(const SUBSEQdistance* other) {
    exactExp2 = other->exactExp2;
    exactForced = other->exactForced;
    exactSim = other->exactSim;
    exactTimeKind = other->exactTimeKind;
    if (other->exactTimeOn) {
        try {
            vltExactTimesAlloc(exactTimes, other->exactTimes.kind, other->exactTimes.maxlen,
                               other->exactTimeSim, other->exactTimeDur,
                               other->exactTimes.binary, other->exactTimes.lanes);
        } catch (...) {
            if (ownsSelf) vltFreeTable(selfattr);
            vltFreeTable(kvect);
            selfattr = kvect = NULL;
            throw;
        }
        exactTimeOn = true;
        exactTimeSim = other->exactTimeSim;
        exactTimeDur = other->exactTimeDur;
    }
    if (!other->exactOn) return;
    try {
        exactOn = vltExactCountsAlloc(exactCounts, other->exactCounts.maxlen,
                                      std::ldexp(1.0, other->exactCounts.simBits),
                                      other->exactCounts.binary, other->exactCounts.lanes);
    } catch (...) {
        // The constructor does not complete: release what it made.
        if (ownsSelf) vltFreeTable(selfattr);
        vltFreeTable(kvect);
        selfattr = kvect = NULL;
        throw;
    }
}

void SUBSEQdistance::exactFree() {
    if (exactOn) vltExactCountsFree(exactCounts);
    exactOn = false;
    if (exactTimeOn) vltExactTimesFree(exactTimes);
    exactTimeOn = false;
    vltFreeTable(exactTimeSelfA);
    vltFreeTable(exactTimeSelfCount);
    exactTimeSelfA = exactTimeSelfCount = NULL;
}

// Where the totals may stay below 2^50 the double sweep, faster, goes
// first. Past it (likely when the self totals' geometric mean is past 2^64 w)
// the exact sweep alone: from its total T the double sweep's decision and
// value follow, bit for bit. Below 2^53 the double sweep's values are all
// exact, so its total is T and its bound too; it serves the pair with w T
// when M T < 2^50 (exact: the same double as the rounded w T) and
// w T < 2^1000, else leaves it to the passes when T < 2^50, else to the
// exact sweep.
bool SUBSEQdistance::exactFirst(int a, int b) const {
    const double large = 0x1p64 * sweepWeight;
    return selfTotal[a] / large * (selfTotal[b] / large) >= 1.0;
}

bool SUBSEQdistance::exactLanesOn() const {
    return exactOn && exactCounts.lanes && exactSim == NULL &&
           (instructionSet & VLT_SIMD_SET) != VLT_SIMD_PORTABLE && !VLT_TRACE_ON(5);
}

void SUBSEQdistance::exactLaneWeights(int is, const int* js, int used, double* A, bool* done) {
    const int* y[VLT_EXACT_LANES];
    int n[VLT_EXACT_LANES];
    double w[VLT_EXACT_LANES], c[VLT_EXACT_LANES];
    bool ok[VLT_EXACT_LANES];
    for (int q = 0; q < used; q++) {
        y[q] = sequences + js[q];
        n[q] = seqlength[js[q]];
    }
    VltPoll poll(stopSource);
    vltExactLaneTotals(exactCounts, instructionSet, sequences + is, nseq, seqlength[is], y, nseq,
                       n, used, (uint64_t)sweepStart, sweepMantissa, exactExp2, w, c, ok, poll);
    lanePairs += used;
    exactLaneDecide(used, w, c, ok, A, done);
}

// From the exact totals, what sweepWeighted would give: below 2^53 the
// double sweep's total and bound are the exact count c.
void SUBSEQdistance::exactLaneDecide(int used, const double* w, const double* c, const bool* ok,
                                     double* A, bool* done) {
    for (int l = 0; l < used; l++) {
        A[l] = w[l];
        done[l] = true;
        if (!ok[l]) {
            overflowed = true;
            A[l] = std::numeric_limits<double>::infinity();
            exactTotals++;
        } else if (!exactForced && sweepMantissa * c[l] < sweepExactBelow &&
                   sweepWeight * c[l] < 0x1p1000) {
            A[l] = sweepWeight * c[l];
        } else if (!exactForced && c[l] < sweepExactBelow) {
            done[l] = false;
        } else {
            exactTotals++;
        }
    }
}

// A sequence of m positions has at least 2^m - 1 pairs of occurrences with
// itself (every set of positions with itself, each state matching itself):
// from 51 positions on its self total is past 2^50, where the double sweep
// hands it to the exact one.
bool SUBSEQdistance::exactSelfFirst(int s) const {
    return sweepEligible(s, s) && (exactForced || seqlength[s] > 50);
}

bool SUBSEQdistance::exactSelf(int s, double& A) {
    if (!exactOn || !exactCounts.lanes || exactSim != NULL ||
        (exactSelfSet & VLT_SIMD_SET) == VLT_SIMD_PORTABLE || VLT_TRACE_ON(5)) {
        return false;
    }
    for (int q = 0; q < exactSelfUsed; q++) {
        if (exactSelfIdx[q] == s) {
            A = exactSelfA[q];
            if (exactSelfDone[q] && std::isinf(A)) overflowed = true;
            return exactSelfDone[q];
        }
    }
    exactSelfUsed = 0;
    if (!exactSelfFirst(s)) return false;
    // s and the next ones the self loop will ask for.
    const int* x[VLT_EXACT_LANES];
    int m[VLT_EXACT_LANES];
    int used = 0;
    for (int t = s; t < nseq && used < VLT_EXACT_LANES; t++) {
        if (!exactSelfFirst(t)) continue;
        x[used] = sequences + t;
        m[used] = seqlength[t];
        exactSelfIdx[used++] = t;
    }
    if (used < 2) return false;
    double w[VLT_EXACT_LANES], c[VLT_EXACT_LANES];
    bool ok[VLT_EXACT_LANES];
    VltPoll poll(stopSource);
    vltExactLaneSelfTotals(exactCounts, exactSelfSet, x, nseq, m, used, (uint64_t)sweepStart,
                           sweepMantissa, exactExp2, w, c, ok, poll);
    exactLaneDecide(used, w, c, ok, exactSelfA, exactSelfDone);
    // The overflow is raised when the loop reaches the sequence.
    overflowed = false;
    exactSelfUsed = used;
    A = exactSelfA[0];
    if (exactSelfDone[0] && std::isinf(A)) overflowed = true;
    return exactSelfDone[0];
}

// One pair: from the exact count T the double sweep's decision follows, as
// in the lanes (exactLaneDecide); where it would leave the pair to the
// passes the double sweep runs after all and says so. One pair's exact
// sweep costs about twice its double sweep, so it goes first only where the
// self totals' geometric mean is past 2^80 w (with an inner product of the
// states the pair's count is at most that mean; this only chooses the order),
// where nearly every count is past 2^50.
bool SUBSEQdistance::exactCountsFirst(const int& is, const int& js, double& A) {
    if (!exactOn) return false;
    const double large = 0x1p80 * sweepWeight;
    if (!(selfTotal[is] / large * (selfTotal[js] / large) >= 1.0)) return false;
    VltPoll poll(stopSource);
    double w, c;
    const bool ok = vltExactCountTotal(exactCounts, sequences + is, nseq, seqlength[is],
                                       sequences + js, nseq, seqlength[js], exactSim,
                                       sweepAlphabet, (uint64_t)sweepStart, sweepMantissa,
                                       exactExp2, w, c, poll);
    bool done;
    exactLaneDecide(1, &w, &c, &ok, &A, &done);
    return done;
}

bool SUBSEQdistance::exactLanesFirst(int is, int count, double* out, bool* done) {
    if (count < 2 || !exactLanesOn()) return false;
    for (int l = 0; l < count; l++) {
        if (!exactFirst(is, swJs[l])) return false;
    }
    double A[VLT_EXACT_LANES];
    exactLaneWeights(is, swJs, count, A, done);
    for (int l = 0; l < count; l++) {
        if (!done[l]) continue;
        sweepPairs++;
        out[l] = finishDistance(featureDistance(is, swJs[l], A[l], false));
    }
    return true;
}

bool SUBSEQdistance::exactBatch(int shared, const int* others, int count, bool rev,
                                double* out) {
    if (count < 2 || sweepLengths <= 0 || !exactLanesOn()) return false;
    // Equal states match: the total of (x, y) is the one of (y, x), so the
    // shared sequence is the first of every sweep, either way round.
    int slot[VLT_EXACT_LANES], js[VLT_EXACT_LANES];
    double A[VLT_EXACT_LANES];
    bool done[VLT_EXACT_LANES];
    int used = 0;
    for (int k = 0; k <= count; k++) {
        if (k < count) {
            const int o = others[k];
            const int a = rev ? o : shared, b = rev ? shared : o;
            if (seqlength[a] == 0 || seqlength[b] == 0 || !sweepEligible(a, b) ||
                !exactFirst(a, b)) {
                out[k] = distance(a, b);
                continue;
            }
            slot[used] = k;
            js[used] = o;
            used++;
            if (used < VLT_EXACT_LANES) continue;
        }
        if (used == 1) {
            const int o = js[0];
            out[slot[0]] = rev ? distance(o, shared) : distance(shared, o);
        } else if (used > 1) {
            exactLaneWeights(shared, js, used, A, done);
            for (int q = 0; q < used; q++) {
                const int o = js[q];
                const int a = rev ? o : shared, b = rev ? shared : o;
                if (done[q]) {
                    sweepPairs++;
                    out[slot[q]] = finishDistance(featureDistance(a, b, A[q], false));
                } else {
                    out[slot[q]] = passesDistance(a, b);
                }
            }
        }
        used = 0;
    }
    return true;
}

void SUBSEQdistance::sweepWeightedLanes(int is, int count, const double* totals,
                                        const double* bounds, double* A, bool* done) {
    if (exactTimeOn) {
        exactTimeLanesPast(is, count, totals, bounds, A, done);
        return;
    }
    int need[VLT_SWEEP_LANES];
    int k = 0;
    for (int l = 0; l < count; l++) {
        done[l] = true;
        if (!(exactForced && exactOn) && sweepMantissa * bounds[l] < sweepExactBelow &&
            sweepWeight * totals[l] < 0x1p1000) {
            A[l] = sweepWeight * totals[l];
        } else if (!exactOn || (!exactForced && bounds[l] < sweepExactBelow)) {
            done[l] = false;
        } else {
            need[k++] = l;
        }
    }
    const bool lanes = k >= 2 && exactCounts.lanes && exactSim == NULL &&
                       (instructionSet & VLT_SIMD_SET) != VLT_SIMD_PORTABLE;
    if (!lanes) {
        for (int q = 0; q < k; q++) sweepWeighted(is, swJs[need[q]], totals[need[q]], bounds[need[q]], A[need[q]]);
        return;
    }
    const int* y[VLT_EXACT_LANES];
    int n[VLT_EXACT_LANES];
    double w[VLT_EXACT_LANES], c[VLT_EXACT_LANES];
    bool ok[VLT_EXACT_LANES];
    for (int q0 = 0; q0 < k; q0 += VLT_EXACT_LANES) {
        const int used = k - q0 < VLT_EXACT_LANES ? k - q0 : VLT_EXACT_LANES;
        for (int q = 0; q < used; q++) {
            y[q] = sequences + swJs[need[q0 + q]];
            n[q] = seqlength[swJs[need[q0 + q]]];
        }
        VltPoll poll(stopSource);
        vltExactLaneTotals(exactCounts, instructionSet, sequences + is, nseq, seqlength[is], y,
                           nseq, n, used, (uint64_t)sweepStart, sweepMantissa, exactExp2, w, c,
                           ok, poll);
        for (int q = 0; q < used; q++) {
            A[need[q0 + q]] = w[q];
            if (!ok[q]) {
                overflowed = true;
                A[need[q0 + q]] = std::numeric_limits<double>::infinity();
            }
            exactTotals++;
        }
    }
}

bool SUBSEQdistance::sweepWeighted(const int& is, const int& js, double total, double bound,
                                   double& A) {
    if (exactTimeOn) return exactTimeWeighted(is, js, total, bound, A);
    if (!(exactForced && exactOn) && sweepMantissa * bound < sweepExactBelow &&
        sweepWeight * total < 0x1p1000) {
        A = sweepWeight * total;
        return true;
    }
    // Counts below the bound that step aside for the weight's mantissa keep
    // the passes: their counts are exact there, and so are their bits.
    if (!exactOn || (!exactForced && bound < sweepExactBelow)) return false;
    VltPoll poll(stopSource);
    double count;
    if (!vltExactCountTotal(exactCounts, sequences + is, nseq, seqlength[is], sequences + js,
                            nseq, seqlength[js], exactSim, sweepAlphabet,
                            (uint64_t)sweepStart, sweepMantissa, exactExp2, A, count, poll)) {
        overflowed = true;
        A = std::numeric_limits<double>::infinity();
    }
    exactTotals++;
    return true;
}
