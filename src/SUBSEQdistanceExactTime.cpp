#define VLT_UNIT "NMSdistance"

// Where the duration-weighted subsequence distances take the exact sweep
// (SUBSEQexactTime.h): whole durations and similarities (the coefficients
// of a cell within 64 bits), under the feature distance with the same
// weight on every length the pair has (the sweep's own conditions). Below
// the double sweep's exact range its own total is used: every value there is
// a whole number below 2^53, so it is the true total, and w times it is
// exact, the same double as the exact sweep's.

#include <cmath>
#include <limits>

#include "SUBSEQdistance.h"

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
    vltExactTimesAlloc(exactTimes, exactTimeKind, maxlen, largestSim, sweepDurMax, binary);
    exactTimeOn = true;
    exactTimeSim = largestSim;
    exactTimeDur = sweepDurMax;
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
    if (!exactTimeOn || !exactFirst(is, js)) return false;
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
    for (int l = 0; l < count; l++) {
        if (!exactFirst(is, swJs[l])) return false;
    }
    for (int l = 0; l < count; l++) {
        double d;
        done[l] = sweepDistance(is, swJs[l], d);
        if (done[l]) out[l] = finishDistance(d);
    }
    return true;
}
