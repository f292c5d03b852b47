#ifndef VELTRIS_SUBSEQEXACTTIME_H
#define VELTRIS_SUBSEQEXACTTIME_H

// The total over every length of the duration-weighted common-subsequence
// values of a pair, in one sweep over the grid of position pairs, in exact
// integers, for whole durations and similarities; then multiplied by the odd
// mantissa of the length weight and rounded once to the nearest double (ties
// to even): the correctly rounded true weighted total, the same on every
// build, thread and instruction set. Three sums:
//
// - shared times of matching subsequences (equal states match):
//     Fe = E (1 + S(Fe)),  Ft = E (S(Ft) + t1 (1 + S(Fe))),  total sum Ft;
// - soft-matched shared times (similarity g of every position pair; every
//   pair's shared time t1 counts at the first length):
//     Fe = g (1 + S(Fe)),  Ft = t1 + g S(Ft) + g^2 t1 S(Fe),
//   less the term of the first length without a chain of pairs of positive
//   similarity, which the per-length passes never reach (see
//   NMSMSTSoftdistance::sweepTotal);
// - soft-matched duration products, with Ec = g S(Fe):
//     Fe = g + Ec,  Fi = g dx (1 + Ec) + g S(Fi),  Fj = g dy (1 + Ec) + g S(Fj),
//     Fij = g dx dy Fe + g dx S(Fj) + g dy S(Fi) + g S(Fij),
//   total sum Fij (0 when the first length's total, sum g^2 dx dy, is 0).
// S is the strict suffix sum (over i' > i, j' > j), t1 = min(dx, dy).
//
// Every number is an unsigned integer of 64-bit limbs, the width sized once
// per run from the longest sequence, the largest similarity and the largest
// duration (at most VLT_EXACT_TIME_MAX_LIMBS); rows near the bottom of the
// grid, whose values are smaller, use fewer limbs. Scratch O(maxlen limbs);
// a sweep allocates nothing.

#include <cstddef>
#include <cstdint>

#include "SUBSEQexact.h"
#include "vltstop.h"
#include "vlttargets.h"

#define VLT_EXACT_TIME_MAX_LIMBS 17

enum VltExactTimeKind {
    VLT_EXACT_TIME_NONE = 0,
    VLT_EXACT_TIME_MATCH = 1,  // shared times, equal states matching
    VLT_EXACT_TIME_SOFT = 2,   // soft-matched shared times
    VLT_EXACT_DUR_SOFT = 3     // soft-matched duration products
};

// What a sweep found.
enum VltExactTimeResult {
    VLT_EXACT_TIME_OK = 0,        // `weighted` holds the rounded weighted total
    VLT_EXACT_TIME_OVERFLOW = 1,  // the true total (or weighted total) rounds past the double range
    VLT_EXACT_TIME_WIDE = 2       // a value outgrew the limbs: leave the pair to the passes
};

// One lane sweep: VLT_EXACT_LANES pairs sharing the first sequence, equal
// states matching (the scratch of VltExactTimes).
struct VltExactTimeLaneJob {
    int kind;
    int m;                // the first sequence's length
    int cols;             // the longest second sequence
    int limbs;            // the stride of a column's numbers
    int sums;             // numbers per column
    const int64_t* x;     // m x lanes: the first sequences' states (a value
                          // no state takes, and not the columns', past a
                          // lane's end)
    const uint64_t* dx;   // m x lanes: their durations (0 past the end)
    const int64_t* ys;    // cols x lanes: the lanes' states (a value no state
                          // takes past a lane's end)
    const uint64_t* dy;   // cols x lanes: their durations (0 past the end)
    uint64_t* col;        // cols x sums x limbs x lanes: the column sums
    int64_t* colL;        // cols x lanes: chain lengths (soft-matched times)
    uint64_t* colW;       // cols x lanes: sums of t1 (idem)
    uint64_t first[VLT_EXACT_LANES];  // duration products: a pair with dx dy > 0
    // The limbs of the rows after `a` rows done, the last row's running sums
    // being of `lastBits` bits at most.
    int (*rowLimbs)(const VltExactTimeLaneJob& job, int a, double lastBits);
    int simBits, durBits, nBits;
};
struct VltExactTimeLaneSet {
    void (*sweep)(VltExactTimeLaneJob& job, VltPoll& poll);
};
extern const VltTargets<VltExactTimeLaneSet> vltExactTimeLaneKernels;

struct VltExactTimes {
    int kind;
    int maxlen;
    int limbs;      // the width of every number
    int simBits;    // 2^simBits >= the largest similarity
    int durBits;    // 2^durBits >= the largest duration
    bool binary;    // every similarity is 0 or 1
    uint64_t* col;  // maxlen x limbs x sums: the column sums of the rows done
    uint64_t* acc;  // limbs + 2: the total, then times the mantissa
    uint64_t* colW; // maxlen: column sums of t1 (soft-matched shared times)
    int* colL;      // maxlen: longest positive chain aggregate (idem)
    int* ys;        // maxlen: the second sequence's states, contiguous
    uint64_t* dys;  // maxlen: its durations, contiguous
    uint64_t* gRow; // maxlen: a row's similarities
    uint64_t* tRow; // maxlen: a row's shared times
    bool lanes;     // the lanes' scratch is there
    // The lanes' scratch: the job's tables, maxlen long.
    uint64_t* laneCol;
    int64_t* laneColL;
    uint64_t* laneColW;
    int64_t* laneX;
    uint64_t* laneDx;
    int64_t* laneYs;
    uint64_t* laneDy;
};

// True when the inputs fit the sweep of `kind`: similarities of at most
// `largestSim` and durations of at most `largestDur` (whole numbers, at
// least 0) whose coefficients (g^2 dx dy and the like) fit 64 bits.
bool vltExactTimesFit(int kind, int maxlen, double largestSim, double largestDur);
// The scratch, all or nothing (std::bad_alloc); call only when the inputs
// fit. `binary`: every similarity is 0 or 1. With `lanes`, the lanes'
// scratch too (for the identity similarity, durations below 2^32).
void vltExactTimesAlloc(VltExactTimes& et, int kind, int maxlen, double largestSim,
                        double largestDur, bool binary, bool lanes);
void vltExactTimesFree(VltExactTimes& et);

// The sweep of the pair: x holds m states, y n states, dx and dy their
// durations, all `step` apart (m, n at least 1, at most maxlen); `sim` the
// similarities of `alphasize` states, state a in x to b in y at
// a + b alphasize (unused for VLT_EXACT_TIME_MATCH). `mantissa` (odd, below
// 2^53) and `exp2` give the weight mantissa 2^exp2. `weighted` receives the
// rounded weighted total, `count` the rounded unweighted one.
VltExactTimeResult vltExactTimeTotal(VltExactTimes& et, const int* x, const double* dx, int m,
                                     const int* y, const double* dy, int n, std::ptrdiff_t step,
                                     const double* sim, int alphasize, double mantissa, int exp2,
                                     double& weighted, double& count, VltPoll& poll);

// The same for `count` (2 .. VLT_EXACT_LANES) pairs at once that share the
// first sequence x, y[q] of n[q] states (durations dy[q]), equal states
// matching, through the lanes' kernels of instruction set `set` (et.lanes
// must hold); weighted[q], counts[q] and the result res[q] as in
// vltExactTimeTotal. False, with nothing done, when the pairs' numbers may
// outgrow the limbs (the one-pair sweep then checks them).
bool vltExactTimeLaneTotals(VltExactTimes& et, int set, const int* x, const double* dx, int m,
                            const int* const* y, const double* const* dy, std::ptrdiff_t step,
                            const int* n, int count, double mantissa, int exp2, double* weighted,
                            double* counts, VltExactTimeResult* res, VltPoll& poll);

// The self totals of `count` (2 .. VLT_EXACT_LANES) sequences x[q] of m[q]
// states (durations dx[q]), each with itself, through the lanes; as
// vltExactTimeLaneTotals.
bool vltExactTimeSelfLaneTotals(VltExactTimes& et, int set, const int* const* x,
                                const double* const* dx, std::ptrdiff_t step, const int* m,
                                int count, double mantissa, int exp2, double* weighted,
                                double* counts, VltExactTimeResult* res, VltPoll& poll);

// The longest sequences whose pairs go through the lanes.
#define VLT_EXACT_TIME_LANE_MAXLEN 1024

#endif
