// The exact one-sweep totals of the common-subsequence counts (see
// SUBSEQexact.h).

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "SUBSEQexact.h"
#include "vlttables.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <x86intrin.h>
#endif

namespace {

// a + b + carry (0 or 1): the low limb, the carry out in `carry`.
inline uint64_t addCarry(uint64_t a, uint64_t b, uint64_t& carry) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    unsigned long long out;
    carry = _addcarry_u64((unsigned char)carry, a, b, &out);
    return out;
#elif defined(__SIZEOF_INT128__)
    const unsigned __int128 s = (unsigned __int128)a + b + carry;
    carry = (uint64_t)(s >> 64);
    return (uint64_t)s;
#else
    const uint64_t s = a + b;
    const uint64_t c1 = s < a;
    const uint64_t s2 = s + carry;
    carry = c1 | (uint64_t)(s2 < s);
    return s2;
#endif
}

// Marks the NA values of `v` as formed here, so that the compiler does not
// move their operations into the carry chains that read them.
#if defined(__GNUC__) || defined(__clang__)
#define VLT_EXACT_FORMED(v, NA)                                           \
    do {                                                                  \
        _Pragma("GCC unroll 17") for (int q_ = 0; q_ < (NA); q_++)        \
            __asm__("" : "+r"((v)[q_]));                                  \
    } while (0)
#else
#define VLT_EXACT_FORMED(v, NA) \
    do {                        \
    } while (0)
#endif

// The similarity of the row's state to column j's: equal states (KIND 0),
// a table of 0 and 1 (KIND 1), a table of whole numbers (KIND 2).
template <int KIND>
inline uint64_t similarity(const int* ys, int j, int xi, const double* gx, std::ptrdiff_t as) {
    if (KIND == 0) return ys[j] == xi;
    if (KIND == 1) return gx[ys[j] * as] != 0.0;
    return (uint64_t)gx[ys[j] * as];
}

// One row of the sweep, from the last column to the first, on the first NA
// limbs of every number (the rest are 0 in this row and the rows below it).
// r holds 1 plus the sum of the column sums right of column j (the rows
// below), so that F(i, j) = g(i, j) r; the column sum then takes F in.
// With CHECK (rows whose bound passes the limbs) the result is nonzero when
// a number outgrew them; elsewhere the bound shows that none can.
template <int NA, int KIND, bool CHECK>
uint64_t rowSweep(uint64_t* col, int stride, const int* ys, int n, int xi, const double* gx,
                  std::ptrdiff_t as, uint64_t* rEnd) {
    uint64_t r[NA];
    r[0] = 1;
#pragma GCC unroll 17
    for (int l = 1; l < NA; l++) r[l] = 0;
    uint64_t ovf = 0;
    for (int j = n - 1; j >= 0; j--) {
        uint64_t* c = col + (std::ptrdiff_t)j * stride;
        uint64_t f[NA];
        const uint64_t gj = similarity<KIND>(ys, j, xi, gx, as);
        if (KIND < 2) {
            // A mask rather than a branch: matches fall at random.
            const uint64_t mask = (uint64_t)0 - gj;
#pragma GCC unroll 17
            for (int l = 0; l < NA; l++) f[l] = r[l] & mask;
        } else {
            uint64_t k = 0;
#pragma GCC unroll 17
            for (int l = 0; l < NA; l++) f[l] = vltMulAdd(r[l], gj, 0, k);
            if (CHECK) ovf |= k;
        }
        // Two carry chains one after the other (the processor has one
        // carry flag), with f formed before them: an `and` between two
        // additions of a chain would clear the flag the next one reads.
        VLT_EXACT_FORMED(f, NA);
        uint64_t old[NA];
#pragma GCC unroll 17
        for (int l = 0; l < NA; l++) old[l] = c[l];
        uint64_t k = 0;
#pragma GCC unroll 17
        for (int l = 0; l < NA; l++) c[l] = addCarry(old[l], f[l], k);
        if (CHECK) ovf |= k;
        k = 0;
#pragma GCC unroll 17
        for (int l = 0; l < NA; l++) r[l] = addCarry(r[l], old[l], k);
        if (CHECK) ovf |= k;
    }
    // r is now 1 plus the total of the rows below this one.
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) rEnd[l] = r[l];
    return ovf;
}

typedef uint64_t (*RowSweep)(uint64_t*, int, const int*, int, int, const double*,
                             std::ptrdiff_t, uint64_t*);

template <int KIND, bool CHECK>
RowSweep rowSweepOf(int active) {
    switch (active) {
        case 1: return rowSweep<1, KIND, CHECK>;
        case 2: return rowSweep<2, KIND, CHECK>;
        case 3: return rowSweep<3, KIND, CHECK>;
        case 4: return rowSweep<4, KIND, CHECK>;
        case 5: return rowSweep<5, KIND, CHECK>;
        case 6: return rowSweep<6, KIND, CHECK>;
        case 7: return rowSweep<7, KIND, CHECK>;
        case 8: return rowSweep<8, KIND, CHECK>;
        case 9: return rowSweep<9, KIND, CHECK>;
        case 10: return rowSweep<10, KIND, CHECK>;
        case 11: return rowSweep<11, KIND, CHECK>;
        case 12: return rowSweep<12, KIND, CHECK>;
        case 13: return rowSweep<13, KIND, CHECK>;
        case 14: return rowSweep<14, KIND, CHECK>;
        case 15: return rowSweep<15, KIND, CHECK>;
        case 16: return rowSweep<16, KIND, CHECK>;
        default: return rowSweep<VLT_EXACT_MAX_LIMBS, KIND, CHECK>;
    }
}

template <int KIND>
RowSweep rowSweepFor(int active, bool check) {
    return check ? rowSweepOf<KIND, true>(active) : rowSweepOf<KIND, false>(active);
}

}  // namespace

bool vltExactCountsAlloc(VltExactCounts& ec, int maxlen, double largest, bool binary,
                         bool lanes) {
    std::memset(&ec, 0, sizeof ec);
    if (maxlen < 1) maxlen = 1;
    if (!(largest <= 4294967296.0)) return false;
    int simBits = 0;
    while (std::ldexp(1.0, simBits) < largest) simBits++;
    // Every number of a sweep of sequences of a and b positions is below
    // 2^(a + b + min(a, b) simBits + 1) (see vltExactCountTotal).
    const double bits = 2.0 * maxlen + (double)maxlen * simBits + 2.0;
    int limbs = (int)std::ceil(bits / 64.0);
    if (limbs > VLT_EXACT_MAX_LIMBS) limbs = VLT_EXACT_MAX_LIMBS;
    if (limbs < 1) limbs = 1;
    const double NL = VLT_EXACT_LANES;
    const double laneCells = lanes ? 1.0 : 0.0;
    // The lanes' digits: those of the longest rows, the narrowest.
    int laneDigits = 0;
    if (lanes) {
        const double laneBits = bits < VLT_EXACT_MAX_BITS ? bits : VLT_EXACT_MAX_BITS;
        laneDigits = (int)std::ceil(laneBits / vltExactDigitBits(maxlen));
        if (laneDigits < 1) laneDigits = 1;
        if (laneDigits > VLT_EXACT_LANE_MAX_DIGITS) return false;
    }
    double* col = NULL;
    double* acc = NULL;
    int* ys = NULL;
    double* laneCol = NULL;
    double* laneYs = NULL;
    double* laneX = NULL;
    double* laneEnd = NULL;
    int* laneBlockBits = NULL;
    // 8-byte cells for the limbs and the lanes' states.
    const VltTable tables[] = {
        vltDoubleTable(col, (double)maxlen * limbs),
        vltDoubleTable(acc, (double)VLT_EXACT_ACC_LIMBS),
        vltIntTable(ys, (double)maxlen),
        vltDoubleTable(laneCol, laneCells * maxlen * laneDigits * NL),
        vltDoubleTable(laneYs, laneCells * maxlen * NL),
        vltDoubleTable(laneX, laneCells * maxlen * NL),
        vltDoubleTable(laneEnd, laneCells * laneDigits * NL),
        vltIntTable(laneBlockBits, laneCells * (maxlen / VLT_EXACT_LANE_BLOCK + 1))};
    vltNewTables(tables);
    ec.maxlen = maxlen;
    ec.limbs = limbs;
    ec.simBits = simBits;
    ec.binary = binary;
    ec.lanes = lanes;
    ec.col = reinterpret_cast<uint64_t*>(col);
    ec.acc = reinterpret_cast<uint64_t*>(acc);
    ec.ys = ys;
    ec.laneDigits = laneDigits;
    ec.laneCol = reinterpret_cast<uint64_t*>(laneCol);
    ec.laneYs = reinterpret_cast<int64_t*>(laneYs);
    ec.laneX = reinterpret_cast<int64_t*>(laneX);
    ec.laneEnd = reinterpret_cast<uint64_t*>(laneEnd);
    ec.laneBits = laneBlockBits;
    return true;
}

void vltExactCountsFree(VltExactCounts& ec) {
    vltFreeTable(ec.col);
    vltFreeTable(ec.acc);
    vltFreeTable(ec.ys);
    vltFreeTable(ec.laneCol);
    vltFreeTable(ec.laneYs);
    vltFreeTable(ec.laneX);
    vltFreeTable(ec.laneEnd);
    vltFreeTable(ec.laneBits);
    std::memset(&ec, 0, sizeof ec);
}

double vltExactToDouble(const uint64_t* v, int limbs, int exp2) {
    int t = limbs - 1;
    while (t >= 0 && v[t] == 0) t--;
    if (t < 0) return 0.0;
    const int lz = __builtin_clzll(v[t]);
    // The 64 leading bits of the value, its top bit at bit P of the value.
    uint64_t hi = v[t] << lz;
    bool sticky = false;
    if (t > 0) {
        uint64_t below;
        if (lz > 0) {
            hi |= v[t - 1] >> (64 - lz);
            below = v[t - 1] << lz;
        } else {
            below = v[t - 1];
        }
        sticky = below != 0;
        for (int q = t - 2; q >= 0 && !sticky; q--) sticky = v[q] != 0;
    }
    const int P = 64 * t + 63 - lz;
    // 53 bits, the one below them, and whether anything below that is set.
    uint64_t mant = hi >> 11;
    const uint64_t rest = hi & 0x7ff;
    if (rest > 0x400 || (rest == 0x400 && (sticky || (mant & 1)))) mant++;
    // mant <= 2^53 is exact in a double; the scaling rounds nothing in the
    // normal range and gives infinity past it.
    return std::ldexp((double)mant, P - 52 + exp2);
}

bool vltExactRoundWeighted(uint64_t* acc, int limbs, double mantissa, int exp2,
                           double& weighted, double& count) {
    count = vltExactToDouble(acc, limbs, 0);
    const uint64_t M = (uint64_t)mantissa;
    uint64_t k = 0;
    for (int l = 0; l < limbs; l++) acc[l] = vltMulAdd(acc[l], M, 0, k);
    acc[limbs] = k;
    weighted = vltExactToDouble(acc, limbs + 1, exp2);
    return !std::isinf(count) && !std::isinf(weighted);
}

// The whole number at acc (limbs limbs; acc holds two more, 0) plus
// `start`, then times the mantissa, each rounded; false when either lies
// past the double range.
static bool roundTotal(uint64_t* acc, int limbs, uint64_t start, double mantissa, int exp2,
                       double& weighted, double& count) {
    uint64_t k = 0;
    acc[0] = addCarry(acc[0], start, k);
    for (int l = 1; l <= limbs; l++) acc[l] = addCarry(acc[l], 0, k);
    return vltExactRoundWeighted(acc, limbs + 1, mantissa, exp2, weighted, count);
}

// The total of the n column sums (limb l of column j at col[j stride + l],
// the first L limbs), one limb wider than the numbers, then rounded.
static bool finishTotal(VltExactCounts& ec, const uint64_t* col, int stride, int L, int n,
                        uint64_t start, double mantissa, int exp2, double& weighted,
                        double& count) {
    uint64_t* acc = ec.acc;
    for (int l = 0; l < L + 3; l++) acc[l] = 0;
    for (int j = 0; j < n; j++) {
        const uint64_t* c = col + (std::ptrdiff_t)j * stride;
        uint64_t k = 0;
        for (int l = 0; l < L; l++) acc[l] = addCarry(acc[l], c[l], k);
        acc[L] += k;
    }
    return roundTotal(acc, L + 1, start, mantissa, exp2, weighted, count);
}

bool vltExactCountTotal(VltExactCounts& ec, const int* x, std::ptrdiff_t xstep, int m,
                        const int* y, std::ptrdiff_t ystep, int n, const double* sim,
                        int alphasize, uint64_t start, double mantissa, int exp2,
                        double& weighted, double& count, VltPoll& poll) {
    const int L = ec.limbs;
    uint64_t* col = ec.col;
    int* ys = ec.ys;
    const std::ptrdiff_t as = alphasize;
    for (int j = 0; j < n; j++) ys[j] = y[j * ystep];
    std::memset(col, 0, (size_t)n * L * sizeof(uint64_t));
    // Bound of a row's numbers. With a = m - i rows done, the column sums,
    // the sums along the row and F are parts of the total of the rows done,
    // at most the number of pairs of occurrences of equal length in a and n
    // positions, C(a + n, a) - 1 < 2^(a + n), times the largest similarity
    // to the power of the longest length, min(a, n); one more for r. And
    // the total S' after a row is at most S + n G (1 + S), S the total
    // before it (which a row sweep leaves in r, plus one): each row adds at
    // most bits(n G) + 1 bits to it, which bounds the next two rows from
    // the r of the last one.
    uint64_t* acc = ec.acc;
    int nBits = 0;
    while (nBits < 62 && (std::ldexp(1.0, nBits) < (double)n * std::ldexp(1.0, ec.simBits))) {
        nBits++;
    }
    double lastBits = 1.0;  // bits of 1 + the total two rows up, at most
    uint64_t ovf = 0;
    int used = 1;  // limbs of the last row
    for (int i = m - 1; i >= 0; i--) {
        poll.cells(n);
        const int a = m - i;
        double bits = (double)a + n + (double)(a < n ? a : n) * ec.simBits + 2.0;
        const double grown = lastBits + 2.0 * (nBits + 1.0) + 1.0;
        if (grown < bits) bits = grown;
        int active = (int)std::ceil(bits / 64.0);
        const bool check = active > L;
        if (check) active = L;
        const int xi = x[i * xstep];
        const double* gx = sim == NULL ? NULL : sim + xi;
        const RowSweep row = sim == NULL ? rowSweepFor<0>(active, check)
                             : ec.binary ? rowSweepFor<1>(active, check)
                                         : rowSweepFor<2>(active, check);
        ovf |= row(col, L, ys, n, xi, gx, as, acc);
        used = active;
        int top = active - 1;
        while (top > 0 && acc[top] == 0) top--;
        lastBits = 64.0 * top + (64 - __builtin_clzll(acc[top] | 1));
    }
    return finishTotal(ec, col, L, used, n, start, mantissa, exp2, weighted, count) && ovf == 0;
}

// The lanes' sweep of `count` pairs (x[q], y[q]) of m[q] and n[q] states,
// with what vltExactLaneTotals returns.
static void laneTotals(VltExactCounts& ec, int set, const int* const* x, std::ptrdiff_t xstep,
                       const int* m, const int* const* y, std::ptrdiff_t ystep, const int* n,
                       int count, uint64_t start, double mantissa, int exp2, double* weighted,
                       double* counts, bool* ok, VltPoll& poll) {
    const int NL = VLT_EXACT_LANES;
    VltExactLaneJob J;
    J.m = 0;
    J.cols = 0;
    for (int q = 0; q < count; q++) {
        if (m[q] > J.m) J.m = m[q];
        if (n[q] > J.cols) J.cols = n[q];
    }
    J.digitBits = vltExactDigitBits(J.cols);
    J.simBits = ec.simBits;
    // The digits of this sweep: its numbers are below 2^(m + cols + 1 +
    // min(m, cols) simBits) (see vltExactCountTotal), or past the limbs' reach.
    const int rows = J.m;
    double bits = (double)rows + J.cols + (double)(rows < J.cols ? rows : J.cols) * ec.simBits + 2.0;
    if (bits > VLT_EXACT_MAX_BITS) bits = VLT_EXACT_MAX_BITS;
    J.digits = (int)std::ceil(bits / J.digitBits);
    if (J.digits > ec.laneDigits) J.digits = ec.laneDigits;
    // Past a lane's end (and in the lanes without a pair), values that no
    // state (an int) takes, different in the rows and the columns.
    for (int i = 0; i < J.m; i++) {
        for (int q = 0; q < NL; q++) {
            ec.laneX[(std::ptrdiff_t)i * NL + q] =
                (q < count && i < m[q]) ? (int64_t)x[q][i * xstep] : INT64_MAX;
        }
    }
    for (int j = 0; j < J.cols; j++) {
        for (int q = 0; q < NL; q++) {
            ec.laneYs[(std::ptrdiff_t)j * NL + q] =
                (q < count && j < n[q]) ? (int64_t)y[q][j * ystep] : INT64_MIN;
        }
    }
    J.x = ec.laneX;
    J.ys = ec.laneYs;
    J.col = ec.laneCol;
    J.r = ec.laneEnd;
    J.blockBits = ec.laneBits;
    vltExactLaneKernels.forSetting(set).sweep(J, poll);
    // Each lane's total from its digits (each below 2^64): digit l adds at
    // bit d l, over two limbs, the carry running up.
    const int d = J.digitBits;
    const int limbs = (d * (J.used - 1) + 65) / 64 + 1;
    uint64_t* acc = ec.acc;
    for (int q = 0; q < count; q++) {
        for (int l = 0; l < limbs + 2; l++) acc[l] = 0;
        for (int l = 0; l < J.used; l++) {
            const uint64_t u = J.r[l * NL + q];
            const int at = d * l / 64, sh = d * l % 64;
            uint64_t k = 0;
            acc[at] = addCarry(acc[at], u << sh, k);
            acc[at + 1] = addCarry(acc[at + 1], sh == 0 ? 0 : u >> (64 - sh), k);
            for (int p = at + 2; k != 0 && p < limbs; p++) acc[p] = addCarry(acc[p], 0, k);
        }
        ok[q] = roundTotal(acc, limbs, start, mantissa, exp2, weighted[q], counts[q]) &&
                J.ovf[q] == 0;
    }
}

void vltExactLaneTotals(VltExactCounts& ec, int set, const int* x, std::ptrdiff_t xstep, int m,
                        const int* const* y, std::ptrdiff_t ystep, const int* n, int count,
                        uint64_t start, double mantissa, int exp2, double* weighted,
                        double* counts, bool* ok, VltPoll& poll) {
    const int* xs[VLT_EXACT_LANES];
    int ms[VLT_EXACT_LANES];
    for (int q = 0; q < count; q++) {
        xs[q] = x;
        ms[q] = m;
    }
    laneTotals(ec, set, xs, xstep, ms, y, ystep, n, count, start, mantissa, exp2, weighted,
               counts, ok, poll);
}

void vltExactLaneSelfTotals(VltExactCounts& ec, int set, const int* const* x,
                            std::ptrdiff_t xstep, const int* m, int count, uint64_t start,
                            double mantissa, int exp2, double* weighted, double* counts,
                            bool* ok, VltPoll& poll) {
    laneTotals(ec, set, x, xstep, m, x, xstep, m, count, start, mantissa, exp2, weighted, counts,
               ok, poll);
}

// The lanes' kernels, once per instruction set.
VLT_NO_FP_CONTRACTION

#define VLT_TARGET_INCLUDE "SUBSEQexactKernel.h"
#include "vlttargets.h"

const VltTargets<VltExactLaneSet> vltExactLaneKernels = VLT_TARGET_TABLE(exactLanes);

