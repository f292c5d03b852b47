// The exact sweep (SUBSEQexact.h) for VLT_EXACT_LANES pairs at once that
// share their first sequence (or pairs of a sequence with itself), one pair
// per lane, with similarities of 0 and 1. SUBSEQexact.cpp compiles this file once per instruction set
// (vlttargets.h).
//
// Digit l of column j's sum of lane q sits at (j stride + l) VLT_EXACT_LANES
// + q. A lane whose second sequence is shorter than the longest holds a
// state that no first state equals past its end, so its columns there stay
// 0 and add nothing; a lane whose first sequence is shorter holds past its
// end a state that no second state (nor the columns' filler) equals, so its
// rows there add nothing either: each lane's numbers are the ones of its own
// pair, whatever the lanes beside it.
//
// Numbers are held in digits of d bits, each in a 64-bit cell (see
// VLT_EXACT_LANE_MAX_DIGITS): a cell adds without a carry, and a column sum
// takes one carry step from the digit below when it is written. With cols
// columns every column digit stays at most 2^d + cols + 1 and every digit of
// the row's running sum at most 1 + cols (2^d + cols + 1), below 2^63 for the
// width vltExactDigitBits(cols) gives. The value a digit vector stands for,
// the sum of digit l times 2^(d l), is exact throughout: a column sum's top
// digit carries nothing out while the value fits in the digits it is given
// (every digit is at least 0), and where that is not proven the carry out
// is kept as the lane's overflow.
//
// The digits a number needs grow from the right end of a row to the left
// and from the last row to the first. A row is cut in blocks of
// VLT_EXACT_LANE_BLOCK columns from its right end; after each block the
// bits of the running sum there are kept, and the same block of the next
// row but one is bounded from them (see exactLaneSweep), so that each block
// works on the digits it may need and no more.

namespace VLT_NS {

// The lanes' digits, aligned to 8 bytes only: met through get() and put(),
// copies that compile to unaligned loads and stores, never through a pointer
// cast; both take the vector by reference (no vector crosses a call).
typedef uint64_t ExactLimbs __attribute__((vector_size(8 * VLT_EXACT_LANES)));
typedef int64_t ExactStates __attribute__((vector_size(8 * VLT_EXACT_LANES)));

static inline void get(ExactLimbs& v, const uint64_t* p) { std::memcpy(&v, p, sizeof v); }
static inline void put(uint64_t* p, const ExactLimbs& v) { std::memcpy(p, &v, sizeof v); }
static inline void get(ExactStates& v, const int64_t* p) { std::memcpy(&v, p, sizeof v); }

// The bit length of the largest lane's value of NA digits (of d bits,
// brought below 2^d, at t) plus carry 2^(d NA).
static inline int exactLaneBits(const uint64_t* t, const uint64_t* carry, int NA, int d) {
    const int NL = VLT_EXACT_LANES;
    uint64_t o = 0;
    for (int q = 0; q < NL; q++) o |= carry[q];
    if (o != 0) return d * NA + 64 - __builtin_clzll(o);
    for (int l = NA - 1; l >= 0; l--) {
        for (int q = 0; q < NL; q++) o |= t[l * NL + q];
        if (o != 0) return d * l + 64 - __builtin_clzll(o);
    }
    return 0;
}

// Columns hi - 1 down to lo of one row (whose states are at xrow, one per
// lane) on the first NA digits, the running
// sum in and out at rio (NA digits x lanes; above them the row's digits are
// 0). The columns are the blocks `block` on from the right end at column
// `right` (the block of column j: (right - 1 - j) / VLT_EXACT_LANE_BLOCK);
// at the left end of each block the bits of the running sum go to
// blockBits[block]. With CHECK the carries out of the top digit go into
// ovfOut (elsewhere they are proven 0).
template <int NA, bool CHECK>
static void exactLaneCols(uint64_t* col, int stride, const int64_t* ys, int lo, int hi,
                          int right, const int64_t* xrow, int d, uint64_t* rio,
                          int* blockBits, uint64_t* ovfOut) {
    const int NL = VLT_EXACT_LANES;
    const int W = VLT_EXACT_LANE_BLOCK;
    ExactLimbs r[NA];
#pragma GCC unroll 24
    for (int l = 0; l < NA; l++) get(r[l], rio + l * NL);
    const ExactLimbs zero = {0};
    ExactLimbs M = zero;
    M += ((uint64_t)1 << d) - 1;
    ExactStates x;
    get(x, xrow);
    ExactLimbs ovf = zero;
    int j = hi - 1;
    while (j >= lo) {
        // The block of column j ends (on the left) at column `end`.
        const int block = (right - 1 - j) / W;
        int end = right - (block + 1) * W;
        if (end < lo) end = lo;
        for (; j >= end; j--) {
            uint64_t* c = col + (std::ptrdiff_t)j * stride * NL;
            ExactStates y;
            get(y, ys + (std::ptrdiff_t)j * NL);
            const ExactStates match = y == x;
            ExactLimbs carry = zero;
#pragma GCC unroll 24
            for (int l = 0; l < NA; l++) {
                ExactLimbs old;
                get(old, c + l * NL);
                const ExactLimbs s = match ? old + r[l] : old;
                r[l] += old;
                put(c + l * NL, (s & M) + carry);
                carry = s >> d;
            }
            if (CHECK) ovf |= carry;
        }
        // The running sum's digits carried through (in a copy).
        uint64_t t[NA * VLT_EXACT_LANES], top[VLT_EXACT_LANES];
        ExactLimbs k = zero;
#pragma GCC unroll 24
        for (int l = 0; l < NA; l++) {
            const ExactLimbs v = r[l] + k;
            put(t + l * NL, v & M);
            k = v >> d;
        }
        put(top, k);
        blockBits[block] = exactLaneBits(t, top, NA, d);
    }
#pragma GCC unroll 24
    for (int l = 0; l < NA; l++) put(rio + l * NL, r[l]);
    if (CHECK) {
        uint64_t o[VLT_EXACT_LANES];
        put(o, ovf);
        for (int q = 0; q < NL; q++) ovfOut[q] |= o[q];
    }
}

typedef void (*ExactLaneCols)(uint64_t*, int, const int64_t*, int, int, int, const int64_t*,
                              int, uint64_t*, int*, uint64_t*);

template <bool CHECK>
static ExactLaneCols exactLaneColsOf(int active) {
    switch (active) {
        case 1: return exactLaneCols<1, CHECK>;
        case 2: return exactLaneCols<2, CHECK>;
        case 3: return exactLaneCols<3, CHECK>;
        case 4: return exactLaneCols<4, CHECK>;
        case 5: return exactLaneCols<5, CHECK>;
        case 6: return exactLaneCols<6, CHECK>;
        case 7: return exactLaneCols<7, CHECK>;
        case 8: return exactLaneCols<8, CHECK>;
        case 9: return exactLaneCols<9, CHECK>;
        case 10: return exactLaneCols<10, CHECK>;
        case 11: return exactLaneCols<11, CHECK>;
        case 12: return exactLaneCols<12, CHECK>;
        case 13: return exactLaneCols<13, CHECK>;
        case 14: return exactLaneCols<14, CHECK>;
        case 15: return exactLaneCols<15, CHECK>;
        case 16: return exactLaneCols<16, CHECK>;
        case 17: return exactLaneCols<17, CHECK>;
        case 18: return exactLaneCols<18, CHECK>;
        case 19: return exactLaneCols<19, CHECK>;
        case 20: return exactLaneCols<20, CHECK>;
        case 21: return exactLaneCols<21, CHECK>;
        case 22: return exactLaneCols<22, CHECK>;
        case 23: return exactLaneCols<23, CHECK>;
        default: return exactLaneCols<VLT_EXACT_LANE_MAX_DIGITS, CHECK>;
    }
}

// Every row of the lanes' sweep, from the last to the first.
//
// The bound of a block: before row i, with A rows below it done, let T(A, b)
// be the total of those rows over the last b columns. At the left end j0 of
// a block (b0 = right - j0 columns to its right, itself included) the row's
// running sum is 1 + T(A, b0), and every number the block of row i forms is
// at most 1 + T(A + 1, b0): a row adds at most b0 G (1 + T) to T over b0
// columns (G the largest similarity), so 1 + T(A + 1, b0) <= (1 + T(A - 1,
// b0)) (1 + b0 G)^2, where 1 + T(A - 1, b0) is the running sum kept at the
// same block of the row before. It is also below 2^(a + b0 + min(a, b0)
// simBits + 1) with a = A + 1 rows (see vltExactCountTotal). Both grow from
// row to row and to the left, so a column's digit count never shrinks and
// the digits above it stay 0.
static void exactLaneSweep(VltExactLaneJob& J, VltPoll& poll) {
    const int NL = VLT_EXACT_LANES;
    const int W = VLT_EXACT_LANE_BLOCK;
    const int D = J.digits;
    const int d = J.digitBits;
    const int cols = J.cols;
    const int blocks = (cols + W - 1) / W;
    std::memset(J.col, 0, (size_t)cols * D * NL * sizeof(uint64_t));
    std::memset(J.ovf, 0, NL * sizeof(uint64_t));
    // Before the first row: T = 0, a running sum of 1.
    int b0[(VLT_EXACT_LANE_MAXLEN + VLT_EXACT_LANE_BLOCK - 1) / VLT_EXACT_LANE_BLOCK];
    int slack[(VLT_EXACT_LANE_MAXLEN + VLT_EXACT_LANE_BLOCK - 1) / VLT_EXACT_LANE_BLOCK];
    int digitsOf[(VLT_EXACT_LANE_MAXLEN + VLT_EXACT_LANE_BLOCK - 1) / VLT_EXACT_LANE_BLOCK];
    for (int k = 0; k < blocks; k++) {
        J.blockBits[k] = 1;
        b0[k] = (k + 1) * W < cols ? (k + 1) * W : cols;
        int gBits = 0;  // 2^gBits >= b0 G
        while (((long long)1 << gBits) < b0[k]) gBits++;
        slack[k] = 2 * (gBits + J.simBits + 1) + 1;
    }
    // The digits of a number of `bits` bits; D + 1 past the digits (their
    // last row then keeps the carries).
    unsigned char digitsFor[VLT_EXACT_LANE_MAX_DIGITS * 64 + 2];
    const int most = D * d + 1;
    for (int b = 0, q = 0; b <= most; b++) {
        if (b > q * d) q++;
        digitsFor[b] = (unsigned char)q;
    }
    for (int i = J.m - 1; i >= 0; i--) {
        poll.cells((long long)cols * NL);
        const int a = J.m - i;
        for (int k = 0; k < blocks; k++) {
            int bits = a + b0[k] + (a < b0[k] ? a : b0[k]) * J.simBits + 2;
            const int grown = J.blockBits[k] + slack[k];
            if (grown < bits) bits = grown;
            digitsOf[k] = digitsFor[bits < most ? bits : most];
        }
        std::memset(J.r, 0, (size_t)D * NL * sizeof(uint64_t));
        for (int q = 0; q < NL; q++) J.r[q] = 1;
        int hi = cols;
        for (int k = 0; k < blocks;) {
            int k2 = k;
            while (k2 + 1 < blocks && digitsOf[k2 + 1] == digitsOf[k]) k2++;
            const int lo = cols - (k2 + 1) * W > 0 ? cols - (k2 + 1) * W : 0;
            const bool check = digitsOf[k] > D;
            (check ? exactLaneColsOf<true>(D) : exactLaneColsOf<false>(digitsOf[k]))(
                J.col, D, J.ys, lo, hi, cols, J.x + (std::ptrdiff_t)i * NL, d, J.r, J.blockBits,
                J.ovf);
            hi = lo;
            k = k2 + 1;
        }
    }
    // The lanes' totals: the column sums added up, digit by digit (each sum
    // is at most cols (2^d + cols + 1), below 2^64).
    int used = 1;
    if (J.m > 0 && blocks > 0) used = digitsOf[blocks - 1] > D ? D : digitsOf[blocks - 1];
    for (int l = 0; l < used; l++) {
        ExactLimbs s = {0};
        for (int j = 0; j < cols; j++) {
            ExactLimbs v;
            get(v, J.col + ((std::ptrdiff_t)j * D + l) * NL);
            s += v;
        }
        put(J.r + l * NL, s);
    }
    J.used = used;
}

static const VltExactLaneSet exactLanes = {exactLaneSweep};

}  // namespace VLT_NS
