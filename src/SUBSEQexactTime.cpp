// The exact one-sweep totals of the duration-weighted common-subsequence
// values (see SUBSEQexactTime.h).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "SUBSEQexact.h"
#include "SUBSEQexactTime.h"
#include "vlttables.h"

namespace {

// Numbers of NA limbs, least significant first. Each operation returns the
// carry out of the top limb (nonzero: the number outgrew the NA limbs).

// a += b
template <int NA>
inline uint64_t addTo(uint64_t* a, const uint64_t* b) {
    uint64_t k = 0;
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) {
#if defined(__SIZEOF_INT128__)
        const unsigned __int128 s = (unsigned __int128)a[l] + b[l] + k;
        a[l] = (uint64_t)s;
        k = (uint64_t)(s >> 64);
#else
        const uint64_t s = a[l] + b[l];
        const uint64_t c1 = s < a[l];
        const uint64_t s2 = s + k;
        k = c1 | (uint64_t)(s2 < s);
        a[l] = s2;
#endif
    }
    return k;
}

// a += s (one limb)
template <int NA>
inline uint64_t addSmall(uint64_t* a, uint64_t s) {
    uint64_t k = s;
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) {
        const uint64_t v = a[l] + k;
        k = v < k;
        a[l] = v;
    }
    return k;
}

// a += b s
template <int NA>
inline uint64_t macTo(uint64_t* a, const uint64_t* b, uint64_t s) {
    uint64_t k = 0;
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) a[l] = vltMulAdd(b[l], s, a[l], k);
    return k;
}

// a = b s
template <int NA>
inline uint64_t mulInto(uint64_t* a, const uint64_t* b, uint64_t s) {
    uint64_t k = 0;
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) a[l] = vltMulAdd(b[l], s, 0, k);
    return k;
}

template <int NA>
inline void copyTo(uint64_t* a, const uint64_t* b) {
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) a[l] = b[l];
}

// Adds (lam2, h2) to the aggregate (lam, h): the longest chain, and the sum
// of h over the cells where it is longest.
// Selections rather than branches: which of the two is longer falls at
// random.
template <int NA>
inline uint64_t addLongest(int& lam, uint64_t* h, int lam2, const uint64_t* h2) {
    const uint64_t gt = (uint64_t)0 - (uint64_t)(lam2 > lam);
    const uint64_t eq = (uint64_t)0 - (uint64_t)(lam2 == lam);
    uint64_t k = 0;
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) {
        const uint64_t b = h2[l] & eq;
#if defined(__SIZEOF_INT128__)
        const unsigned __int128 t = (unsigned __int128)h[l] + b + k;
        const uint64_t sum = (uint64_t)t;
        k = (uint64_t)(t >> 64);
#else
        const uint64_t s1 = h[l] + b;
        const uint64_t c1 = s1 < b;
        const uint64_t sum = s1 + k;
        k = c1 | (uint64_t)(sum < s1);
#endif
        h[l] = (h2[l] & gt) | (sum & ~gt);
    }
    lam = lam2 > lam ? lam2 : lam;
    return k;
}

inline int bitLength(uint64_t v) {
    return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

// Bits of the number of NA limbs.
template <int NA>
inline int bitsOf(const uint64_t* v) {
    for (int l = NA - 1; l >= 0; l--) {
        if (v[l] != 0) return 64 * l + bitLength(v[l]);
    }
    return 0;
}

// A duration or similarity, a whole number below 2^63 (vltExactTimesFit).
inline uint64_t whole(double v) {
    return (uint64_t)(int64_t)v;
}

// The inputs of one row, as whole numbers: the row's state and duration;
// per column the second sequence's state, the similarity of the two states
// and the shared time min(dx, dy) (the similarities and times only where
// the kind reads them), and the second sequence's durations.
struct Row {
    int n;
    int L;  // the stride of a column's numbers
    const int* ys;
    const uint64_t* g;
    const uint64_t* t1;
    const uint64_t* dy;
    int xi;
    uint64_t dx;
};

// Shared times, equal states matching. Per column: E (the sums of Fe), T
// (of Ft). R = 1 + S(Fe) and sT = S(Ft) run along the row from the right.
// Returns the carries (nonzero: outgrown); `bits` the bits of the largest
// running sum at the row's end (the totals of the rows below plus one).
template <int NA>
uint64_t rowMatch(uint64_t* col, const Row& w, int& bits) {
    uint64_t R[NA], sT[NA];
    R[0] = 1;
    sT[0] = 0;
#pragma GCC unroll 17
    for (int l = 1; l < NA; l++) R[l] = sT[l] = 0;
    uint64_t ovf = 0;
    for (int j = w.n - 1; j >= 0; j--) {
        uint64_t* cE = col + (std::ptrdiff_t)j * 2 * w.L;
        uint64_t* cT = cE + w.L;
        if (w.ys[j] == w.xi) {
            const uint64_t t1 = w.dx < w.dy[j] ? w.dx : w.dy[j];
            // sT' = sT + T; T' = T + sT + t1 R = sT' + t1 R; R' = R + E = E'.
            ovf |= addTo<NA>(sT, cT);
            copyTo<NA>(cT, sT);
            ovf |= macTo<NA>(cT, R, t1);
            ovf |= addTo<NA>(cE, R);
            copyTo<NA>(R, cE);
        } else {
            ovf |= addTo<NA>(R, cE);
            ovf |= addTo<NA>(sT, cT);
        }
    }
    const int b1 = bitsOf<NA>(R), b2 = bitsOf<NA>(sT);
    bits = b1 > b2 ? b1 : b2;
    return ovf;
}

// Soft-matched shared times. Per column: E, T, H (the longest-chain
// aggregate's sum), and beside them W (sums of t1) and the aggregate's
// length. Running: sE = S(Fe), sT, sW, (sL, sH).
template <int NA, bool BIN>
uint64_t rowTimeSoft(uint64_t* col, uint64_t* colW, int* colL, const Row& w, int& bits) {
    uint64_t sE[NA], sT[NA], sH[NA];
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) sE[l] = sT[l] = sH[l] = 0;
    uint64_t sW = 0;
    int sL = 0;
    uint64_t ovf = 0;
    for (int j = w.n - 1; j >= 0; j--) {
        uint64_t* cE = col + (std::ptrdiff_t)j * 3 * w.L;
        uint64_t* cT = cE + w.L;
        uint64_t* cH = cT + w.L;
        const uint64_t t1 = w.t1[j];
        const uint64_t g = w.g[j];
        if (g == 0) {
            // fe = 0, ft = t1, no chain starts here.
            ovf |= addTo<NA>(sE, cE);
            ovf |= addTo<NA>(sT, cT);
            sW += colW[j];
            ovf |= addLongest<NA>(sL, sH, colL[j], cH);
            ovf |= addSmall<NA>(cT, t1);
            colW[j] += t1;
            continue;
        }
        // fe = g sE + g; ft = t1 + g sT + g^2 t1 sE; the chain aggregate
        // (1 + sL, g (sL == 0 ? W : sH)).
        uint64_t fe[NA], ft[NA], h[NA];
        if (BIN) {
            // g = 1: fe = 1 + sE, ft = sT + t1 fe.
            copyTo<NA>(fe, sE);
            ovf |= addSmall<NA>(fe, 1);
            copyTo<NA>(ft, sT);
            ovf |= macTo<NA>(ft, fe, t1);
        } else {
            ovf |= mulInto<NA>(fe, sE, g);
            ovf |= addSmall<NA>(fe, g);
            ft[0] = t1;
#pragma GCC unroll 17
            for (int l = 1; l < NA; l++) ft[l] = 0;
            ovf |= macTo<NA>(ft, sT, g);
            ovf |= macTo<NA>(ft, sE, g * g * t1);
        }
        if (BIN && sL != 0) {
            copyTo<NA>(h, sH);
        } else if (sL == 0) {
            uint64_t k = 0;
            h[0] = vltMulAdd(sW, g, 0, k);
            if (NA > 1) {
                h[1 < NA ? 1 : 0] = k;
            } else {
                ovf |= k;
            }
#pragma GCC unroll 17
            for (int l = 2; l < NA; l++) h[l] = 0;
        } else {
            ovf |= mulInto<NA>(h, sH, g);
        }
        const int lam = 1 + sL;
        ovf |= addTo<NA>(sE, cE);
        ovf |= addTo<NA>(sT, cT);
        sW += colW[j];
        ovf |= addLongest<NA>(sL, sH, colL[j], cH);
        ovf |= addTo<NA>(cE, fe);
        ovf |= addTo<NA>(cT, ft);
        colW[j] += t1;
        ovf |= addLongest<NA>(colL[j], cH, lam, h);
    }
    int b = bitsOf<NA>(sE) + 1;
    const int b2 = bitsOf<NA>(sT), b3 = bitsOf<NA>(sH);
    if (b2 > b) b = b2;
    if (b3 > b) b = b3;
    bits = b;
    return ovf;
}

// Soft-matched duration products. Per column: E, I, J, IJ; running sE, sI,
// sJ, sIJ. `first` is set when a position pair has g dx dy > 0.
template <int NA, bool BIN>
uint64_t rowDurSoft(uint64_t* col, const Row& w, bool& first, int& bits) {
    uint64_t s[4][NA];
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) s[0][l] = s[1][l] = s[2][l] = s[3][l] = 0;
    uint64_t ovf = 0;
    const uint64_t dx = w.dx;
    for (int j = w.n - 1; j >= 0; j--) {
        uint64_t* c = col + (std::ptrdiff_t)j * 4 * w.L;
        const uint64_t g = w.g[j];
        if (g != 0) {
            const uint64_t dy = w.dy[j];
            if (dx != 0 && dy != 0) first = true;
            const uint64_t gdx = g * dx, gdy = g * dy, gdxdy = gdx * dy;
            uint64_t ec[NA], fe[NA], f[4][NA];
            if (BIN) {
                // g = 1: fe = 1 + sE, fi = dx fe + sI, fj = dy fe + sJ,
                // fij = dx dy fe + dx sJ + dy sI + sIJ.
                copyTo<NA>(f[0], s[0]);
                ovf |= addSmall<NA>(f[0], 1);
                copyTo<NA>(f[1], s[1]);
                ovf |= macTo<NA>(f[1], f[0], dx);
                copyTo<NA>(f[2], s[2]);
                ovf |= macTo<NA>(f[2], f[0], dy);
                copyTo<NA>(f[3], s[3]);
                ovf |= macTo<NA>(f[3], f[0], gdxdy);
                ovf |= macTo<NA>(f[3], s[2], dx);
                ovf |= macTo<NA>(f[3], s[1], dy);
#pragma GCC unroll 4
                for (int q = 0; q < 4; q++) {
                    ovf |= addTo<NA>(s[q], c + q * w.L);
                    ovf |= addTo<NA>(c + q * w.L, f[q]);
                }
                continue;
            }
            ovf |= mulInto<NA>(ec, s[0], g);
            copyTo<NA>(fe, ec);
            ovf |= addSmall<NA>(fe, g);
            // fe = Ec + g; 1 + Ec in ec.
            ovf |= addSmall<NA>(ec, 1);
            copyTo<NA>(f[0], fe);
            ovf |= mulInto<NA>(f[1], ec, gdx);
            ovf |= macTo<NA>(f[1], s[1], g);
            ovf |= mulInto<NA>(f[2], ec, gdy);
            ovf |= macTo<NA>(f[2], s[2], g);
            ovf |= mulInto<NA>(f[3], fe, gdxdy);
            ovf |= macTo<NA>(f[3], s[2], gdx);
            ovf |= macTo<NA>(f[3], s[1], gdy);
            ovf |= macTo<NA>(f[3], s[3], g);
#pragma GCC unroll 4
            for (int q = 0; q < 4; q++) {
                ovf |= addTo<NA>(s[q], c + q * w.L);
                ovf |= addTo<NA>(c + q * w.L, f[q]);
            }
        } else {
#pragma GCC unroll 4
            for (int q = 0; q < 4; q++) ovf |= addTo<NA>(s[q], c + q * w.L);
        }
    }
    int b = bitsOf<NA>(s[0]) + 1;
    for (int q = 1; q < 4; q++) {
        const int bq = bitsOf<NA>(s[q]);
        if (bq > b) b = bq;
    }
    bits = b;
    return ovf;
}

template <int NA>
uint64_t sweepRow(VltExactTimes& et, const Row& w, bool& first, int& bits) {
    if (et.kind == VLT_EXACT_TIME_MATCH) return rowMatch<NA>(et.col, w, bits);
    if (et.kind == VLT_EXACT_TIME_SOFT) {
        return et.binary ? rowTimeSoft<NA, true>(et.col, et.colW, et.colL, w, bits)
                         : rowTimeSoft<NA, false>(et.col, et.colW, et.colL, w, bits);
    }
    return et.binary ? rowDurSoft<NA, true>(et.col, w, first, bits)
                     : rowDurSoft<NA, false>(et.col, w, first, bits);
}

typedef uint64_t (*SweepRow)(VltExactTimes&, const Row&, bool&, int&);

SweepRow sweepRowOf(int active) {
    switch (active) {
        case 1: return sweepRow<1>;
        case 2: return sweepRow<2>;
        case 3: return sweepRow<3>;
        case 4: return sweepRow<4>;
        case 5: return sweepRow<5>;
        case 6: return sweepRow<6>;
        case 7: return sweepRow<7>;
        case 8: return sweepRow<8>;
        case 9: return sweepRow<9>;
        case 10: return sweepRow<10>;
        case 11: return sweepRow<11>;
        case 12: return sweepRow<12>;
        case 13: return sweepRow<13>;
        case 14: return sweepRow<14>;
        case 15: return sweepRow<15>;
        case 16: return sweepRow<16>;
        default: return sweepRow<VLT_EXACT_TIME_MAX_LIMBS>;
    }
}

int sumsOf(int kind) {
    return kind == VLT_EXACT_TIME_MATCH ? 2 : kind == VLT_EXACT_TIME_SOFT ? 3 : 4;
}

// The smallest b >= 0 with 2^b >= v.
int bitsFor(double v) {
    if (!(v > 1.0)) return 0;
    int e;
    const double f = std::frexp(v, &e);
    return f == 0.5 ? e - 1 : e;
}

// Bits of every value of a sweep after `a` rows of a sequences of `a` and
// `n` positions: the pairs of occurrences of equal length, C(a + n, a) - 1 <
// 2^(a + n), each weighing at most g^(k + 1) times k D (shared times) or
// k^2 D^2 (duration products), k <= min(a, n).
double structureBits(const VltExactTimes& et, int a, int n) {
    const int k = a < n ? a : n;
    return (double)a + n + (k + 1.0) * et.simBits + 2.0 * bitsFor(k + 1.0) + 2.0 * et.durBits +
           3.0;
}

// The total of the column sums of the last sum (T or IJ) of n columns,
// limb l of sum q of column j at col[((j sums + q) limbs + l) lanes], one
// limb wider; less the chain tail of the soft-matched times (chain lengths
// at colL[j lanes]); 0 for the duration products without a first-length
// term. Then times the mantissa, each rounded.
template <class Len>
VltExactTimeResult finishTotal(VltExactTimes& et, const uint64_t* col, int lanes, const Len* colL,
                               int n, bool first, double mantissa, int exp2, double& weighted,
                               double& count) {
    const int L = et.limbs;
    const int S = sumsOf(et.kind);
    uint64_t* acc = et.acc;
    uint64_t* tail = et.acc + L + 2;
    for (int l = 0; l < L + 2; l++) acc[l] = tail[l] = 0;
    const int last = S == 3 ? 1 : S - 1;
    long long longest = 0;
    for (int j = 0; j < n; j++) {
        const uint64_t* c = col + ((std::ptrdiff_t)j * S + last) * L * lanes;
        uint64_t k = 0;
        for (int l = 0; l < L; l++) {
            const uint64_t s = acc[l] + c[l * lanes];
            const uint64_t c1 = s < acc[l];
            const uint64_t s2 = s + k;
            k = c1 | (uint64_t)(s2 < s);
            acc[l] = s2;
        }
        acc[L] += k;
        if (et.kind == VLT_EXACT_TIME_SOFT) {
            const uint64_t* h = col + ((std::ptrdiff_t)j * S + 2) * L * lanes;
            const long long lam = colL[(std::ptrdiff_t)j * lanes];
            if (lam > longest) {
                longest = lam;
                for (int l = 0; l < L; l++) tail[l] = h[l * lanes];
                tail[L] = 0;
            } else if (lam == longest) {
                uint64_t kk = 0;
                for (int l = 0; l < L; l++) {
                    const uint64_t s = tail[l] + h[l * lanes];
                    const uint64_t c1 = s < tail[l];
                    const uint64_t s2 = s + kk;
                    kk = c1 | (uint64_t)(s2 < s);
                    tail[l] = s2;
                }
                tail[L] += kk;
            }
        }
    }
    if (et.kind == VLT_EXACT_TIME_SOFT && longest >= 1) {
        // acc -= tail (the tail is a part of the sum).
        uint64_t b = 0;
        for (int l = 0; l < L + 1; l++) {
            const uint64_t d = acc[l] - tail[l];
            const uint64_t b1 = acc[l] < tail[l];
            const uint64_t d2 = d - b;
            b = b1 | (uint64_t)(d < b);
            acc[l] = d2;
        }
    }
    if (et.kind == VLT_EXACT_DUR_SOFT && !first) {
        for (int l = 0; l < L + 1; l++) acc[l] = 0;
    }
    return vltExactRoundWeighted(acc, L + 1, mantissa, exp2, weighted, count)
               ? VLT_EXACT_TIME_OK
               : VLT_EXACT_TIME_OVERFLOW;
}

// The lanes' rows: the limbs of a row from its bounds (as in
// vltExactTimeTotal, which shares the formulas).
int laneRowLimbs(const VltExactTimeLaneJob& J, int a, double lastBits) {
    const int k = a < J.cols ? a : J.cols;
    double bits = (double)a + J.cols + (k + 1.0) * J.simBits + 2.0 * bitsFor(k + 1.0) +
                  2.0 * J.durBits + 3.0;
    const double grow = J.nBits + 2.0 * J.simBits + 2.0 * J.durBits + 3.0;
    const double grown = lastBits + 2.0 * grow + 1.0;
    if (grown < bits) bits = grown;
    int active = (int)std::ceil(bits / 64.0);
    if (active < 1) active = 1;
    return active;
}

}  // namespace

bool vltExactTimesFit(int kind, int maxlen, double largestSim, double largestDur) {
    if (kind == VLT_EXACT_TIME_NONE || maxlen < 1) return false;
    if (!(largestSim >= 0.0 && largestSim <= 4294967296.0)) return false;
    if (!(largestDur >= 0.0 && largestDur <= 9007199254740992.0)) return false;
    const int sb = bitsFor(largestSim), db = bitsFor(largestDur);
    // The coefficients of a cell: t1 (match), g^2 t1 and g W with W <= m n
    // D (soft-matched times), g dx dy (duration products).
    if (kind == VLT_EXACT_TIME_MATCH) return db <= 62;
    if (kind == VLT_EXACT_TIME_SOFT) {
        return 2 * sb + db <= 63 && 2 * bitsFor((double)maxlen) + db <= 63;
    }
    return sb + 2 * db <= 63;
}

void vltExactTimesAlloc(VltExactTimes& et, int kind, int maxlen, double largestSim,
                        double largestDur, bool binary, bool lanes) {
    std::memset(&et, 0, sizeof et);
    et.kind = kind;
    et.maxlen = maxlen;
    et.simBits = bitsFor(largestSim);
    et.binary = binary;
    et.durBits = bitsFor(largestDur);
    int limbs = (int)std::ceil(structureBits(et, maxlen, maxlen) / 64.0);
    if (limbs > VLT_EXACT_TIME_MAX_LIMBS) limbs = VLT_EXACT_TIME_MAX_LIMBS;
    if (limbs < 1) limbs = 1;
    et.limbs = limbs;
    const double soft = kind == VLT_EXACT_TIME_SOFT ? 1.0 : 0.0;
    double* col = NULL;
    double* acc = NULL;
    double* colW = NULL;
    int* colL = NULL;
    int* ys = NULL;
    double* dys = NULL;
    double* gRow = NULL;
    double* tRow = NULL;
    double* laneCol = NULL;
    double* laneColL = NULL;
    double* laneColW = NULL;
    double* laneX = NULL;
    double* laneDx = NULL;
    double* laneYs = NULL;
    double* laneDy = NULL;
    const double NL = VLT_EXACT_LANES;
    const double lc = lanes ? 1.0 : 0.0;
    const VltTable tables[] = {vltDoubleTable(col, (double)maxlen * limbs * sumsOf(kind)),
                               vltDoubleTable(acc, 2.0 * (limbs + 2.0)),
                               vltDoubleTable(colW, soft * maxlen),
                               vltIntTable(colL, soft * maxlen),
                               vltIntTable(ys, (double)maxlen),
                               vltDoubleTable(dys, (double)maxlen),
                               vltDoubleTable(gRow, (double)maxlen),
                               vltDoubleTable(tRow, (double)maxlen),
                               vltDoubleTable(laneCol, lc * maxlen * limbs * sumsOf(kind) * NL),
                               vltDoubleTable(laneColL, lc * soft * maxlen * NL),
                               vltDoubleTable(laneColW, lc * soft * maxlen * NL),
                               vltDoubleTable(laneX, lc * maxlen * NL),
                               vltDoubleTable(laneDx, lc * maxlen * NL),
                               vltDoubleTable(laneYs, lc * maxlen * NL),
                               vltDoubleTable(laneDy, lc * maxlen * NL)};
    vltNewTables(tables);
    et.col = reinterpret_cast<uint64_t*>(col);
    et.acc = reinterpret_cast<uint64_t*>(acc);
    et.colW = reinterpret_cast<uint64_t*>(colW);
    et.colL = colL;
    et.ys = ys;
    et.dys = reinterpret_cast<uint64_t*>(dys);
    et.gRow = reinterpret_cast<uint64_t*>(gRow);
    et.tRow = reinterpret_cast<uint64_t*>(tRow);
    et.lanes = lanes;
    et.laneCol = reinterpret_cast<uint64_t*>(laneCol);
    et.laneColL = reinterpret_cast<int64_t*>(laneColL);
    et.laneColW = reinterpret_cast<uint64_t*>(laneColW);
    et.laneX = reinterpret_cast<int64_t*>(laneX);
    et.laneDx = reinterpret_cast<uint64_t*>(laneDx);
    et.laneYs = reinterpret_cast<int64_t*>(laneYs);
    et.laneDy = reinterpret_cast<uint64_t*>(laneDy);
}

void vltExactTimesFree(VltExactTimes& et) {
    vltFreeTable(et.col);
    vltFreeTable(et.acc);
    vltFreeTable(et.colW);
    vltFreeTable(et.colL);
    vltFreeTable(et.ys);
    vltFreeTable(et.dys);
    vltFreeTable(et.gRow);
    vltFreeTable(et.tRow);
    vltFreeTable(et.laneCol);
    vltFreeTable(et.laneColL);
    vltFreeTable(et.laneColW);
    vltFreeTable(et.laneX);
    vltFreeTable(et.laneDx);
    vltFreeTable(et.laneYs);
    vltFreeTable(et.laneDy);
    std::memset(&et, 0, sizeof et);
}

VltExactTimeResult vltExactTimeTotal(VltExactTimes& et, const int* x, const double* dx, int m,
                                     const int* y, const double* dy, int n, std::ptrdiff_t step,
                                     const double* sim, int alphasize, double mantissa, int exp2,
                                     double& weighted, double& count, VltPoll& poll) {
    const int L = et.limbs;
    const int S = sumsOf(et.kind);
    for (int j = 0; j < n; j++) {
        et.ys[j] = y[j * step];
        et.dys[j] = whole(dy[j * step]);
    }
    std::memset(et.col, 0, (size_t)n * S * L * sizeof(uint64_t));
    if (et.kind == VLT_EXACT_TIME_SOFT) {
        std::memset(et.colW, 0, (size_t)n * sizeof(uint64_t));
        std::memset(et.colL, 0, (size_t)n * sizeof(int));
    }
    // A row adds at most n 5 g^2 D^2 times the largest running sum X (at
    // least 1) to every total: at most bits(n) + 2 simBits + 2 durBits + 3
    // bits per row. The running sums at a row's end are the totals of the
    // rows below it, so the next row's values are bounded two rows on.
    const double grow = bitsFor((double)n) + 2.0 * et.simBits + 2.0 * et.durBits + 3.0;
    double lastBits = 1.0;
    bool first = false;
    uint64_t ovf = 0;
    Row w;
    w.n = n;
    w.L = L;
    w.ys = et.ys;
    w.dy = et.dys;
    w.g = et.gRow;
    w.t1 = et.tRow;
    const std::ptrdiff_t as = alphasize;
    for (int i = m - 1; i >= 0; i--) {
        poll.cells(n);
        double bits = structureBits(et, m - i, n);
        const double grown = lastBits + 2.0 * grow + 1.0;
        if (grown < bits) bits = grown;
        int active = (int)std::ceil(bits / 64.0);
        const bool check = active > L;
        if (check) active = L;
        w.xi = x[i * step];
        w.dx = whole(dx[i * step]);
        if (et.kind != VLT_EXACT_TIME_MATCH) {
            const double* gx = sim + w.xi;
            for (int j = 0; j < n; j++) et.gRow[j] = whole(gx[et.ys[j] * as]);
        }
        if (et.kind == VLT_EXACT_TIME_SOFT) {
            for (int j = 0; j < n; j++) et.tRow[j] = w.dx < et.dys[j] ? w.dx : et.dys[j];
        }
        int endBits = 0;
        const uint64_t k = sweepRowOf(active)(et, w, first, endBits);
        // Rows sized from the bounds cannot carry out.
        if (check) ovf |= k;
        if (ovf != 0) return VLT_EXACT_TIME_WIDE;
        lastBits = endBits > 1 ? endBits : 1.0;
    }
    return finishTotal(et, et.col, 1, et.colL, n, first, mantissa, exp2, weighted, count);
}


// The lanes' sweep of job J, whose rows and columns are in et's lane
// scratch, and each lane's total rounded (lens: the lanes' column counts).
static void sweepLanes(VltExactTimes& et, int set, VltExactTimeLaneJob& J, const int* lens,
                       int count, double mantissa, int exp2, double* weighted, double* counts,
                       VltExactTimeResult* res, VltPoll& poll) {
    const int NL = VLT_EXACT_LANES;
    J.limbs = et.limbs;
    J.sums = sumsOf(et.kind);
    J.simBits = et.simBits;
    J.durBits = et.durBits;
    J.nBits = bitsFor((double)J.cols);
    J.rowLimbs = laneRowLimbs;
    J.x = et.laneX;
    J.dx = et.laneDx;
    J.ys = et.laneYs;
    J.dy = et.laneDy;
    J.col = et.laneCol;
    J.colL = et.laneColL;
    J.colW = et.laneColW;
    vltExactTimeLaneKernels.forSetting(set).sweep(J, poll);
    for (int q = 0; q < count; q++) {
        res[q] = finishTotal(et, et.laneCol + q, NL, et.laneColL + q, lens[q], J.first[q] != 0,
                             mantissa, exp2, weighted[q], counts[q]);
    }
}

bool vltExactTimeLaneTotals(VltExactTimes& et, int set, const int* x, const double* dx, int m,
                            const int* const* y, const double* const* dy, std::ptrdiff_t step,
                            const int* n, int count, double mantissa, int exp2, double* weighted,
                            double* counts, VltExactTimeResult* res, VltPoll& poll) {
    const int NL = VLT_EXACT_LANES;
    VltExactTimeLaneJob J;
    std::memset(&J, 0, sizeof J);
    J.kind = et.kind;
    J.m = m;
    for (int q = 0; q < count; q++) {
        if (n[q] > J.cols) J.cols = n[q];
    }
    // Only where no number can outgrow the limbs: no carry is checked.
    if (structureBits(et, m, J.cols) > 64.0 * et.limbs) return false;
    for (int i = 0; i < m; i++) {
        const int64_t xi = x[i * step];
        const uint64_t di = whole(dx[i * step]);
        for (int q = 0; q < NL; q++) {
            et.laneX[(std::ptrdiff_t)i * NL + q] = xi;
            et.laneDx[(std::ptrdiff_t)i * NL + q] = di;
        }
    }
    // Past a lane's end (and in the lanes without a pair), a value that no
    // state (an int) takes, and durations 0.
    for (int j = 0; j < J.cols; j++) {
        for (int q = 0; q < NL; q++) {
            const bool in = q < count && j < n[q];
            et.laneYs[(std::ptrdiff_t)j * NL + q] = in ? (int64_t)y[q][j * step] : INT64_MIN;
            et.laneDy[(std::ptrdiff_t)j * NL + q] = in ? whole(dy[q][j * step]) : 0;
        }
    }
    sweepLanes(et, set, J, n, count, mantissa, exp2, weighted, counts, res, poll);
    return true;
}

bool vltExactTimeSelfLaneTotals(VltExactTimes& et, int set, const int* const* x,
                                const double* const* dx, std::ptrdiff_t step, const int* m,
                                int count, double mantissa, int exp2, double* weighted,
                                double* counts, VltExactTimeResult* res, VltPoll& poll) {
    const int NL = VLT_EXACT_LANES;
    VltExactTimeLaneJob J;
    std::memset(&J, 0, sizeof J);
    J.kind = et.kind;
    for (int q = 0; q < count; q++) {
        if (m[q] > J.m) J.m = m[q];
    }
    J.cols = J.m;
    if (structureBits(et, J.m, J.cols) > 64.0 * et.limbs) return false;
    // Past a lane's end, rows and columns of states that match nothing
    // (two values no state takes, different from each other), durations 0.
    for (int p = 0; p < J.m; p++) {
        for (int q = 0; q < NL; q++) {
            const bool in = q < count && p < m[q];
            const std::ptrdiff_t c = (std::ptrdiff_t)p * NL + q;
            et.laneX[c] = in ? (int64_t)x[q][p * step] : INT64_MIN + 1;
            et.laneDx[c] = in ? whole(dx[q][p * step]) : 0;
            et.laneYs[c] = in ? (int64_t)x[q][p * step] : INT64_MIN;
            et.laneDy[c] = et.laneDx[c];
        }
    }
    sweepLanes(et, set, J, m, count, mantissa, exp2, weighted, counts, res, poll);
    return true;
}

// The lanes' kernels, once per instruction set.
#define VLT_TARGET_INCLUDE "SUBSEQexactTimeKernel.h"
#include "vlttargets.h"

const VltTargets<VltExactTimeLaneSet> vltExactTimeLaneKernels = VLT_TARGET_TABLE(exactTimeLanes);
