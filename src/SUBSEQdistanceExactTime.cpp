#define VLT_UNIT "NMSdistance"

// Where the duration-weighted subsequence distances take the exact sweep
// (SUBSEQexactTime.h): whole durations and similarities (the coefficients
// of a cell within 64 bits), under the feature distance with the same
// weight on every length the pair has (the sweep's own conditions). Below
// the double sweep's exact range its own total is used: every value there is
// a whole number below 2^53, so it is the true total, and w times it is
// exact, the same double as the exact sweep's.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "SUBSEQdistance.h"
#include "vltsimd.h"

namespace {
// Turns exactTimeFirst off for its lifetime.
struct NoFirst {
    bool& flag;
    const bool old;
    NoFirst(bool& f, bool on) : flag(f), old(f) { flag = flag || on; }
    ~NoFirst() { flag = old; }
};
}  // namespace

void SUBSEQdistance::exactTimeSetup() {
    double largestSim = 1.0;
    bool binary = true;
    if (exactTimeKind != VLT_EXACT_TIME_MATCH) {
        if (softmatch == NULL) return;
        largestSim = 0.0;
        const R_xlen_t as = alphasize;
        for (R_xlen_t c = 0; c < as * as; c++) {
            if (softmatch[c] > largestSim) largestSim = softmatch[c];
            if (softmatch[c] != 0.0 && softmatch[c] != 1.0) binary = false;
        }
    }
    if (seqdur == NULL || !vltExactTimesFit(exactTimeKind, maxlen, largestSim, sweepDurMax)) {
        return;
    }
    // The lanes where states match by equality (the identity), with
    // durations below 2^32 (the lanes' products take 32-bit factors).
    bool identity = exactTimeKind == VLT_EXACT_TIME_MATCH;
    if (!identity) {
        identity = true;
        const R_xlen_t as = alphasize;
        for (R_xlen_t c = 0; c < as * as; c++) {
            if (softmatch[c] != (c % as == c / as ? 1.0 : 0.0)) identity = false;
        }
    }
    const bool lanes = identity && maxlen <= VLT_EXACT_TIME_LANE_MAXLEN && sweepDurMax < 0x1p32;
    vltExactTimesAlloc(exactTimes, exactTimeKind, maxlen, largestSim, sweepDurMax, binary, lanes);
    exactTimeOn = true;
    exactTimeSim = largestSim;
    exactTimeDur = sweepDurMax;
    if (lanes) exactTimeSelfLanes();
}

// The self totals that may pass 2^50 (by the bound of the structure: at
// most C(2m, m) pairs of occurrences, each of at most (m + 1)^2 g^(m + 1)
// d^2), eight at a time in lanes, sequences of close lengths together; the
// self loop of setParameters then takes them where it would run the exact
// sweep. Only with the lanes of the set-up's instruction set.
void SUBSEQdistance::exactTimeSelfLanes() {
    const int set = exactSelfSet;
    if ((set & VLT_SIMD_SET) == VLT_SIMD_PORTABLE || VLT_TRACE_ON(5) || nseq < 2) return;
    std::vector<int> order;
    for (int s = 0; s < nseq; s++) {
        const int m = seqlength[s];
        const double bits = 2.0 * m + (m + 1.0) * sweepSimLog2Max + 2.0 * std::log2(m + 1.0) +
                            2.0 * sweepDurLog2Max;
        if (m > 0 && m <= sweepLengths && m * sweepSimLog2 + 2.0 * sweepDurLog2 < 900.0 &&
            bits >= 50.0) {
            order.push_back(s);
        }
    }
    if (order.size() < 2) return;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return seqlength[a] < seqlength[b]; });
    const VltTable tables[] = {vltDoubleTable(exactTimeSelfA, (double)nseq),
                               vltDoubleTable(exactTimeSelfCount, (double)nseq)};
    vltNewTables(tables);
    for (int s = 0; s < nseq; s++) exactTimeSelfA[s] = exactTimeSelfCount[s] = R_NaN;
    VltPoll poll(stopSource);
    const int NL = VLT_EXACT_LANES;
    for (size_t q0 = 0; q0 + 1 < order.size(); q0 += NL) {
        const int used = (int)(order.size() - q0 < (size_t)NL ? order.size() - q0 : NL);
        if (used < 2) break;
        const int* x[VLT_EXACT_LANES];
        const double* dx[VLT_EXACT_LANES];
        int m[VLT_EXACT_LANES];
        double w[VLT_EXACT_LANES], c[VLT_EXACT_LANES];
        VltExactTimeResult r[VLT_EXACT_LANES];
        for (int q = 0; q < used; q++) {
            const int s = order[q0 + q];
            x[q] = sequences + s;
            dx[q] = seqdur + s;
            m[q] = seqlength[s];
        }
        if (!vltExactTimeSelfLaneTotals(exactTimes, set, x, dx, nseq, m, used, sweepMantissa,
                                        exactExp2, w, c, r, poll)) {
            continue;
        }
        for (int q = 0; q < used; q++) {
            const int s = order[q0 + q];
            if (r[q] == VLT_EXACT_TIME_OVERFLOW) {
                exactTimeSelfA[s] = R_PosInf;
                exactTimeSelfCount[s] = R_PosInf;
            } else if (r[q] == VLT_EXACT_TIME_OK) {
                exactTimeSelfA[s] = w[q];
                exactTimeSelfCount[s] = c[q];
            }
        }
    }
}

bool SUBSEQdistance::exactTimeWeighted(const int& is, const int& js, double total, double bound,
                                       double& A) {
    if (!exactForced && sweepMantissa * bound < sweepExactBelow &&
        sweepWeight * total < 0x1p1000) {
        A = sweepWeight * total;
        return true;
    }
    // Totals below 2^50 that step aside for the weight's mantissa, and the
    // pairs the double sweep declined (an infinite bound), keep the passes:
    // their values are exact there, and so are their bits.
    if (!exactForced && !(bound >= sweepExactBelow && std::isfinite(bound))) return false;
    double count;
    return exactTimeSweep(is, js, A, count);
}

bool SUBSEQdistance::exactTimeSweep(const int& is, const int& js, double& A, double& count) {
    if (is == js && exactTimeSelfA != NULL && !std::isnan(exactTimeSelfA[is])) {
        A = exactTimeSelfA[is];
        count = exactTimeSelfCount[is];
        exactTotals++;
        if (std::isinf(A)) overflowed = true;
        return true;
    }
    VltPoll poll(stopSource);
    double w;
    const VltExactTimeResult r =
        vltExactTimeTotal(exactTimes, sequences + is, seqdur + is, seqlength[is], sequences + js,
                          seqdur + js, seqlength[js], nseq, softmatch, alphasize, sweepMantissa,
                          exactExp2, w, count, poll);
    // A value past the limbs' range: the passes decide.
    if (r == VLT_EXACT_TIME_WIDE) return false;
    exactTotals++;
    if (r == VLT_EXACT_TIME_OVERFLOW) {
        overflowed = true;
        A = std::numeric_limits<double>::infinity();
        return true;
    }
    A = w;
    return true;
}

// Pairs whose self totals are large (a geometric mean past 2^64 w, as for
// the counts) are likely past the double sweep's exact range: the exact
// sweep goes first. From a true total T of at least 2^53 the double sweep's
// decision follows (its bound is at least its total, which rounding keeps
// past 2^50): the exact sweep serves the pair. Below it the double sweep
// runs after all and decides as it does for every pair, so that nothing
// changes below 2^50.
bool SUBSEQdistance::exactTimeFirst(const int& is, const int& js, double& A) {
    if (!exactTimeOn || exactTimeNoFirst || !exactFirst(is, js)) return false;
    double count;
    const bool overflowBefore = overflowed;
    if (!exactTimeSweep(is, js, A, count)) return false;
    if (overflowed && !overflowBefore) return true;
    if (count >= 0x1p53) return true;
    exactTotals--;
    return false;
}

bool SUBSEQdistance::exactTimeLanesFirst(int is, int count, double* out, bool* done) {
    if (!exactTimeOn) return false;
    if (sweepKind == SWEEPS_MATCH_TIMES) {
        // No double sweep in lanes: the exact lanes for the pairs likely
        // past its range, the others pair by pair.
        int js[VLT_EXACT_LANES], slot[VLT_EXACT_LANES];
        int used = 0;
        for (int l = 0; l < count; l++) {
            done[l] = false;
            if (!exactTimeNoFirst && exactFirst(is, swJs[l])) {
                slot[used] = l;
                js[used++] = swJs[l];
            }
        }
        bool tried = false;
        if (used >= 2 && exactTimeLanesOn()) {
            double A[VLT_EXACT_LANES];
            bool ok[VLT_EXACT_LANES];
            tried = exactTimeLaneWeights(is, js, used, A, ok, true);
            if (tried) {
                for (int q = 0; q < used; q++) {
                    if (!ok[q]) continue;
                    done[slot[q]] = true;
                    sweepPairs++;
                    out[slot[q]] = finishDistance(featureDistance(is, js[q], A[q], false));
                }
            }
        }
        // The others: the double sweep pair by pair, then the exact lanes
        // for the totals past its range.
        NoFirst guard(exactTimeNoFirst, true);
        int rest[VLT_SWEEP_LANES], at[VLT_SWEEP_LANES];
        double totals[VLT_SWEEP_LANES], bounds[VLT_SWEEP_LANES], A[VLT_SWEEP_LANES];
        bool ok[VLT_SWEEP_LANES];
        int k = 0;
        for (int l = 0; l < count; l++) {
            if (done[l]) continue;
            const int js2 = swJs[l];
            if (!sweepEligible(is, js2)) continue;
            double total = 0.0, bound = R_PosInf;
            if (!sweepTotal(is, js2, total, bound)) bound = R_PosInf;
            rest[k] = js2;
            at[k] = l;
            totals[k] = total;
            bounds[k++] = bound;
        }
        exactTimeLanesPastOf(is, rest, k, totals, bounds, A, ok);
        for (int q = 0; q < k; q++) {
            if (!ok[q]) continue;
            done[at[q]] = true;
            sweepPairs++;
            out[at[q]] = finishDistance(featureDistance(is, rest[q], A[q], false));
        }
        return true;
    }
    for (int l = 0; l < count; l++) {
        if (!exactFirst(is, swJs[l])) return false;
    }
    for (int l = 0; l < count; l++) done[l] = false;
    bool tried = false;
    if (count >= 2 && exactTimeLanesOn()) {
        double A[VLT_EXACT_LANES];
        tried = exactTimeLaneWeights(is, swJs, count, A, done, true);
        if (tried) {
            for (int l = 0; l < count; l++) {
                if (!done[l]) continue;
                sweepPairs++;
                out[l] = finishDistance(featureDistance(is, swJs[l], A[l], false));
            }
        }
    }
    sweepRest(is, count, out, done, tried);
    return true;
}

void SUBSEQdistance::sweepRest(int is, int count, double* out, bool* done, bool tried) {
    NoFirst guard(exactTimeNoFirst, tried);
    for (int l = 0; l < count; l++) {
        if (done[l]) continue;
        double d;
        done[l] = sweepDistance(is, swJs[l], d);
        if (done[l]) out[l] = finishDistance(d);
    }
}

bool SUBSEQdistance::exactTimeLanesOn() const {
    return exactTimeOn && exactTimes.lanes &&
           (instructionSet & VLT_SIMD_SET) != VLT_SIMD_PORTABLE && !VLT_TRACE_ON(5);
}

bool SUBSEQdistance::exactTimeLaneWeights(int is, const int* js, int used, double* A, bool* done,
                                          bool decide) {
    const int* y[VLT_EXACT_LANES];
    const double* dy[VLT_EXACT_LANES];
    int n[VLT_EXACT_LANES];
    double w[VLT_EXACT_LANES], c[VLT_EXACT_LANES];
    VltExactTimeResult r[VLT_EXACT_LANES];
    for (int q = 0; q < used; q++) {
        y[q] = sequences + js[q];
        dy[q] = seqdur + js[q];
        n[q] = seqlength[js[q]];
    }
    VltPoll poll(stopSource);
    if (!vltExactTimeLaneTotals(exactTimes, instructionSet, sequences + is, seqdur + is,
                                seqlength[is], y, dy, nseq, n, used, sweepMantissa, exactExp2, w,
                                c, r, poll)) {
        return false;
    }
    lanePairs += used;
    for (int q = 0; q < used; q++) {
        done[q] = true;
        if (r[q] == VLT_EXACT_TIME_OVERFLOW) {
            overflowed = true;
            A[q] = std::numeric_limits<double>::infinity();
        } else if (decide && c[q] < 0x1p53) {
            // Possibly within the double sweep's range: it decides.
            done[q] = false;
            continue;
        } else {
            A[q] = w[q];
        }
        exactTotals++;
    }
    return true;
}

void SUBSEQdistance::exactTimeLanesPast(int is, int count, const double* totals,
                                        const double* bounds, double* A, bool* done) {
    exactTimeLanesPastOf(is, swJs, count, totals, bounds, A, done);
}

void SUBSEQdistance::exactTimeLanesPastOf(int is, const int* ls, int count, const double* totals,
                                          const double* bounds, double* A, bool* done) {
    int need[VLT_SWEEP_LANES], js[VLT_SWEEP_LANES];
    int k = 0;
    for (int l = 0; l < count; l++) {
        // The pairs the exact sweep serves (exactTimeWeighted's test).
        const bool doubleServes = !exactForced && sweepMantissa * bounds[l] < sweepExactBelow &&
                                  sweepWeight * totals[l] < 0x1p1000;
        const bool passes =
            !exactForced && !(bounds[l] >= sweepExactBelow && std::isfinite(bounds[l]));
        if (!doubleServes && !passes) {
            need[k] = l;
            js[k++] = ls[l];
        } else {
            done[l] = exactTimeWeighted(is, ls[l], totals[l], bounds[l], A[l]);
        }
    }
    if (k >= 2 && exactTimeLanesOn()) {
        double Aq[VLT_SWEEP_LANES];
        bool ok[VLT_SWEEP_LANES];
        if (exactTimeLaneWeights(is, js, k, Aq, ok, false)) {
            for (int q = 0; q < k; q++) {
                A[need[q]] = Aq[q];
                done[need[q]] = ok[q];
            }
            return;
        }
    }
    for (int q = 0; q < k; q++) {
        const int l = need[q];
        done[l] = exactTimeWeighted(is, ls[l], totals[l], bounds[l], A[l]);
    }
}
