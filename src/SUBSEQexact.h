#ifndef VELTRIS_SUBSEQEXACT_H
#define VELTRIS_SUBSEQEXACT_H

// The total over every length of the common-subsequence counts of a pair, in
// one sweep over the grid of position pairs, in exact integers: the sum of
// F over the grid, where F(i, j) = g(i, j) (1 + S(F)(i, j)), g the whole
// similarity of the two positions' states (1 or 0 for equal or different
// states without a similarity table) and S the strict suffix sum (over
// i' > i, j' > j), plus a whole start value; then multiplied by the odd
// mantissa of the length weight and rounded once to the nearest double (ties
// to even). The result is the correctly rounded true weighted total, the
// same on every build, thread and instruction set.
//
// In the one-pair sweep every number is a fixed-width unsigned integer of
// `limbs` 64-bit limbs, sized once from the longest sequence and the largest
// similarity; rows near the bottom of the grid, whose values are smaller,
// use fewer. The lanes' sweep holds its numbers in digits with room for the
// carries (VLT_EXACT_LANE_MAX_DIGITS), as many as each block of a row may
// need. The scratch is O(maxlen x limbs); a sweep allocates nothing.

#include <cstddef>
#include <cstdint>

#include "vltstop.h"
#include "vlttargets.h"

// Limbs at most: 1088 bits, past the double range (2^1024) with room to spare.
#define VLT_EXACT_MAX_LIMBS 17
#define VLT_EXACT_MAX_BITS (64 * VLT_EXACT_MAX_LIMBS)
// The limbs of a total and of its product with the weight's mantissa (a
// lanes' total in digits reaches 64 bits past the top digit's place).
#define VLT_EXACT_ACC_LIMBS (VLT_EXACT_MAX_LIMBS + 5)

// Pairs in the lanes of the vector sweep.
#define VLT_EXACT_LANES 8
// The longest sequences whose pairs go through the lanes (their scratch is
// maxlen x digits x lanes 64-bit cells: 5.9 MB at this length).
#define VLT_EXACT_LANE_MAXLEN 4096
// The lanes' numbers are held in digits of d bits (d = vltExactDigitBits of
// the longest second sequence), one per 64-bit cell, with room above them
// for the sums of a row: no carry chain runs from cell to cell, and a
// column's sums are brought back below 2^d + cols + 2 per digit by one
// carry step each time they are written. Digits at most (1088 bits at the
// narrowest digits, those of VLT_EXACT_LANE_MAXLEN positions).
#define VLT_EXACT_LANE_MAX_DIGITS 24
// Columns of a block, the unit of a row whose digit count is chosen from the
// row before it (counted from the right end).
#define VLT_EXACT_LANE_BLOCK 16

// The digit width for rows of `cols` columns: with k = ceil(log2(cols + 4))
// and d = 62 - k, every sum a row forms, (cols + 1) (2^d + cols + 1) + 1,
// stays below 2^63.
inline int vltExactDigitBits(int cols) {
    int k = 0;
    while (((long long)1 << k) < (long long)cols + 4) k++;
    return 62 - k;
}

// One lane sweep: VLT_EXACT_LANES pairs sharing the first sequence, equal
// states matching (the lanes' scratch of VltExactCounts).
struct VltExactLaneJob {
    int m;                // the first sequence's length
    int cols;             // the longest second sequence
    int digits;           // the most digits of a number (the stride of col)
    int digitBits;        // d, the width of a digit
    int simBits;
    const int64_t* x;     // m x lanes: the lanes' first states (a value no
                          // second state takes past a lane's end)
    const int64_t* ys;    // cols x lanes: the lanes' states (a value no state
                          // takes past a lane's end)
    uint64_t* col;        // cols x digits x lanes: the column sums
    uint64_t* r;          // digits x lanes: the running sum of a row; on
                          // return the lanes' totals, `used` digits (each
                          // below 2^64, not brought below 2^d)
    int* blockBits;       // ceil(cols / block): scratch
    int used;
    uint64_t ovf[VLT_EXACT_LANES];  // nonzero: the lane outgrew the digits
};
struct VltExactLaneSet {
    void (*sweep)(VltExactLaneJob& job, VltPoll& poll);
};
extern const VltTargets<VltExactLaneSet> vltExactLaneKernels;

struct VltExactCounts {
    int maxlen;         // the longest sequence
    int limbs;          // the width of every number, in 64-bit limbs
    int simBits;        // bits of the largest similarity (2^simBits >= it)
    bool binary;        // every similarity is 0 or 1
    bool lanes;         // the lanes' scratch is there
    uint64_t* col;      // maxlen x limbs: the column sums of the rows done
    uint64_t* acc;      // VLT_EXACT_ACC_LIMBS: the total, then times the mantissa
    int* ys;            // maxlen: the second sequence's states, contiguous
    // The lanes' scratch: maxlen x laneDigits x lanes, maxlen x lanes (twice),
    // laneDigits x lanes, maxlen / block + 1.
    int laneDigits;
    uint64_t* laneCol;
    int64_t* laneYs;
    int64_t* laneX;
    uint64_t* laneEnd;
    int* laneBits;
};

// The scratch for sequences of up to `maxlen` positions and similarities of
// at most `largest` (a whole number), with the lanes' scratch when `lanes`,
// all or nothing (std::bad_alloc). False, with nothing allocated, when a
// similarity is too large for the limbs (above 2^32): such sets keep the
// other computations.
bool vltExactCountsAlloc(VltExactCounts& ec, int maxlen, double largest, bool binary,
                         bool lanes);
void vltExactCountsFree(VltExactCounts& ec);

// The sweep of the pair: x holds m states, `xstep` apart, y n states,
// `ystep` apart (m, n at least 1, at most maxlen); `sim` the similarities of
// `alphasize` states, of state a in x to state b in y at a + b * alphasize
// (NULL: equality). `mantissa` (an odd whole number below 2^53) and `exp2`
// are the weight, mantissa * 2^exp2. Sets `weighted` to the rounded
// weighted total and `count` to the rounded unweighted one (start
// included); returns false when the true total or the weighted one lies past
// the double range (either rounds to infinity).
bool vltExactCountTotal(VltExactCounts& ec, const int* x, std::ptrdiff_t xstep, int m,
                        const int* y, std::ptrdiff_t ystep, int n, const double* sim,
                        int alphasize, uint64_t start, double mantissa, int exp2,
                        double& weighted, double& count, VltPoll& poll);

// The same for `count` (2 .. VLT_EXACT_LANES) pairs at once that share the
// first sequence x, y[q] of n[q] states, equal states matching, through the
// lanes' kernels of instruction set `set` (ec.lanes must hold); weighted[q],
// counts[q] and ok[q] as in vltExactCountTotal.
void vltExactLaneTotals(VltExactCounts& ec, int set, const int* x, std::ptrdiff_t xstep, int m,
                        const int* const* y, std::ptrdiff_t ystep, const int* n, int count,
                        uint64_t start, double mantissa, int exp2, double* weighted,
                        double* counts, bool* ok, VltPoll& poll);

// The same for `count` (2 .. VLT_EXACT_LANES) self pairs at once, each of
// sequence x[q] (m[q] states) with itself.
void vltExactLaneSelfTotals(VltExactCounts& ec, int set, const int* const* x,
                            std::ptrdiff_t xstep, const int* m, int count, uint64_t start,
                            double mantissa, int exp2, double* weighted, double* counts,
                            bool* ok, VltPoll& poll);

// The unsigned integer of `limbs` 64-bit limbs (least significant first)
// rounded to the nearest double, ties to even; infinity past the range.
// (For the tests too.)
double vltExactToDouble(const uint64_t* v, int limbs, int exp2);

// The whole total at acc (`limbs` limbs; acc holds one more) rounded into
// `count`, then acc times the weight's odd mantissa (in place, into limbs + 1
// limbs) rounded and scaled by 2^exp2 into `weighted`; false when either
// lies past the double range.
bool vltExactRoundWeighted(uint64_t* acc, int limbs, double mantissa, int exp2,
                           double& weighted, double& count);

// a * b + c + carry: the low limb, the high one in `carry`.
inline uint64_t vltMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& carry) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = (unsigned __int128)a * b + c + carry;
    carry = (uint64_t)(p >> 64);
    return (uint64_t)p;
#else
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
    const uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    uint64_t lo = (p00 & 0xffffffffu) | (mid << 32);
    uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    lo += c;
    hi += lo < c;
    lo += carry;
    hi += lo < carry;
    carry = hi;
    return lo;
#endif
}

#endif
