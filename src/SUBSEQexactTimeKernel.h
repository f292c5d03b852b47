// The exact sweeps of the duration-weighted metrics (SUBSEQexactTime.h) for
// VLT_EXACT_LANES pairs at once, one pair per lane (sharing their first
// sequence, or each a sequence with itself), equal states matching (the
// identity similarity). Limb l of sum s
// of column j of lane q sits at ((j sums + s) limbs + l) VLT_EXACT_LANES + q.
// Past a lane's end (rows or columns) its states match no state and its
// durations are 0, so its rows and columns there stay 0 and add nothing (the soft-matched times add the
// shared time of every position pair: min(dx, 0) = 0): each lane's numbers
// are the ones the one-pair sweep forms. Only rows whose bound fits the limbs
// run here (no carry out to check). SUBSEQexactTime.cpp compiles this file
// once per instruction set (vlttargets.h).

#ifndef VLT_TIME_INLINE
#if defined(__GNUC__) || defined(__clang__)
#define VLT_TIME_INLINE static inline __attribute__((always_inline))
#else
#define VLT_TIME_INLINE static inline
#endif
#endif

namespace VLT_NS {

typedef uint64_t TimeLimbs __attribute__((vector_size(8 * VLT_EXACT_LANES)));
typedef int64_t TimeInts __attribute__((vector_size(8 * VLT_EXACT_LANES)));

// Unaligned loads and stores, through copies.
VLT_TIME_INLINE void tget(TimeLimbs& v, const uint64_t* p) { std::memcpy(&v, p, sizeof v); }
VLT_TIME_INLINE void tput(uint64_t* p, const TimeLimbs& v) { std::memcpy(p, &v, sizeof v); }
VLT_TIME_INLINE void tget(TimeInts& v, const int64_t* p) { std::memcpy(&v, p, sizeof v); }
VLT_TIME_INLINE void tput(int64_t* p, const TimeInts& v) { std::memcpy(p, &v, sizeof v); }

// out = the 64-bit products of the low 32 bits of a and b, lane by lane
// (vectors by reference: none crosses a call). On AVX-512 the compiler
// turns the masked product into one unsigned 32 x 32 -> 64 multiply.
VLT_TIME_INLINE void mul32(TimeLimbs& out, const TimeLimbs& a, const TimeLimbs& b) {
#if VLT_ISA == 1
    const __m256i* pa = reinterpret_cast<const __m256i*>(&a);
    const __m256i* pb = reinterpret_cast<const __m256i*>(&b);
    __m256i* po = reinterpret_cast<__m256i*>(&out);
    _mm256_storeu_si256(po, _mm256_mul_epu32(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb)));
    _mm256_storeu_si256(po + 1,
                        _mm256_mul_epu32(_mm256_loadu_si256(pa + 1), _mm256_loadu_si256(pb + 1)));
#else
    const uint64_t m32 = 0xffffffffu;
    out = (a & m32) * (b & m32);
#endif
}

// a += b on NA limbs, the carries as masks (all ones: a carry).
template <int NA>
VLT_TIME_INLINE void tadd(TimeLimbs* a, const TimeLimbs* b) {
    TimeLimbs k = {0};
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) {
        const TimeLimbs s = a[l] + b[l];
        const TimeLimbs c1 = (TimeLimbs)(s < a[l]);
        const TimeLimbs s2 = s - k;
        k = c1 | (TimeLimbs)(s2 < s);
        a[l] = s2;
    }
}

// a += v, v one limb (each lane's value below 2^64).
template <int NA>
VLT_TIME_INLINE void taddSmall(TimeLimbs* a, const TimeLimbs& v) {
    const TimeLimbs s = a[0] + v;
    TimeLimbs k = (TimeLimbs)(s < v);
    a[0] = s;
#pragma GCC unroll 17
    for (int l = 1; l < NA; l++) {
        const TimeLimbs s2 = a[l] - k;
        k = k & (TimeLimbs)(s2 == 0);
        a[l] = s2;
    }
}

// out = a s, each lane's s below 2^32: per limb the products of its two
// halves, the carry to the next limb below 2^33.
template <int NA>
VLT_TIME_INLINE void tmul(TimeLimbs* out, const TimeLimbs* a, const TimeLimbs& s) {
    TimeLimbs cin = {0};
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) {
        TimeLimbs lo, hi;
        const TimeLimbs ah = a[l] >> 32;
        mul32(lo, a[l], s);
        mul32(hi, ah, s);
        const TimeLimbs t = lo + (hi << 32);
        const TimeLimbs c1 = (TimeLimbs)(t < lo);
        const TimeLimbs t2 = t + cin;
        const TimeLimbs c2 = (TimeLimbs)(t2 < t);
        out[l] = t2;
        cin = (hi >> 32) - c1 - c2;
    }
}

template <int NA>
VLT_TIME_INLINE void tand(TimeLimbs* a, const TimeLimbs& m) {
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) a[l] &= m;
}

template <int NA>
VLT_TIME_INLINE void tload(TimeLimbs* v, const uint64_t* p) {
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) tget(v[l], p + l * VLT_EXACT_LANES);
}

template <int NA>
VLT_TIME_INLINE void tstore(uint64_t* p, const TimeLimbs* v) {
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) tput(p + l * VLT_EXACT_LANES, v[l]);
}

// The aggregate (lam, h) takes in (lam2, h2): the longest chain, and the
// sum of h over the cells where it is longest.
template <int NA>
VLT_TIME_INLINE void tlongest(TimeInts& lam, TimeLimbs* h, const TimeInts& lam2,
                            const TimeLimbs* h2) {
    const TimeLimbs gt = (TimeLimbs)(lam2 > lam);
    const TimeLimbs eq = (TimeLimbs)(lam2 == lam);
    TimeLimbs add[NA];
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) add[l] = h2[l] & eq;
    tadd<NA>(h, add);
#pragma GCC unroll 17
    for (int l = 0; l < NA; l++) h[l] = (h2[l] & gt) | (h[l] & ~gt);
    lam = (TimeInts)(((TimeLimbs)lam2 & gt) | ((TimeLimbs)lam & ~gt));
}

// The largest number of bits among the NA-limb numbers v[0..count-1], over
// every lane.
template <int NA>
VLT_TIME_INLINE int tbits(const TimeLimbs* v, int count) {
    TimeLimbs top = {0};
    for (int l = NA - 1; l >= 0; l--) {
        TimeLimbs any = {0};
        for (int c = 0; c < count; c++) any |= v[c * NA + l];
        bool nonzero = false;
        for (int q = 0; q < VLT_EXACT_LANES; q++) nonzero = nonzero || any[q] != 0;
        if (nonzero) {
            top = any;
            uint64_t high = 0;
            for (int q = 0; q < VLT_EXACT_LANES; q++) high |= top[q];
            return 64 * l + 64 - __builtin_clzll(high);
        }
    }
    return 0;
}

VLT_TIME_INLINE void tmin(TimeLimbs& out, const TimeLimbs& a, const TimeLimbs& b) {
    const TimeLimbs m = (TimeLimbs)(a < b);
    out = (a & m) | (b & ~m);
}

// Shared times, equal states matching: per column E, T.
template <int NA>
static int laneRowMatch(VltExactTimeLaneJob& J, int i) {
    const int NL = VLT_EXACT_LANES;
    const std::ptrdiff_t stride = (std::ptrdiff_t)J.limbs * NL;
    TimeLimbs R[NA], sT[NA];
    const TimeLimbs zero = {0};
    TimeLimbs one = zero;
    one += 1;
    R[0] = one;
    sT[0] = zero;
    for (int l = 1; l < NA; l++) R[l] = sT[l] = zero;
    TimeInts x;
    tget(x, J.x + (std::ptrdiff_t)i * VLT_EXACT_LANES);
    TimeLimbs dx;
    tget(dx, J.dx + (std::ptrdiff_t)i * VLT_EXACT_LANES);
    for (int j = J.cols - 1; j >= 0; j--) {
        uint64_t* pE = J.col + (std::ptrdiff_t)j * 2 * stride;
        uint64_t* pT = pE + stride;
        TimeLimbs e[NA], t[NA], f[NA], p[NA];
        tload<NA>(e, pE);
        tload<NA>(t, pT);
        TimeInts y;
        tget(y, J.ys + (std::ptrdiff_t)j * NL);
        TimeLimbs dy;
        tget(dy, J.dy + (std::ptrdiff_t)j * NL);
        const TimeLimbs match = (TimeLimbs)(y == x);
        TimeLimbs t1;
        tmin(t1, dx, dy);
        // ft = sT + t1 R, fe = R where the states match.
        tmul<NA>(p, R, t1);
        tadd<NA>(p, sT);
        tand<NA>(p, match);
        for (int l = 0; l < NA; l++) f[l] = R[l] & match;
        tadd<NA>(R, e);
        tadd<NA>(sT, t);
        tadd<NA>(e, f);
        tadd<NA>(t, p);
        tstore<NA>(pE, e);
        tstore<NA>(pT, t);
    }
    TimeLimbs ends[2 * NA];
    for (int l = 0; l < NA; l++) {
        ends[l] = R[l];
        ends[NA + l] = sT[l];
    }
    return tbits<NA>(ends, 2);
}

// Soft-matched shared times with the identity: per column E, T, H; beside
// them W (the sums of t1) and the chain aggregate's length.
template <int NA>
static int laneRowTimeSoft(VltExactTimeLaneJob& J, int i) {
    const int NL = VLT_EXACT_LANES;
    const std::ptrdiff_t stride = (std::ptrdiff_t)J.limbs * NL;
    const TimeLimbs zero = {0};
    TimeLimbs sE[NA], sT[NA], sH[NA];
    for (int l = 0; l < NA; l++) sE[l] = sT[l] = sH[l] = zero;
    TimeLimbs sW = zero;
    TimeInts sL = {0};
    TimeLimbs one = zero;
    one += 1;
    TimeInts x;
    tget(x, J.x + (std::ptrdiff_t)i * VLT_EXACT_LANES);
    TimeLimbs dx;
    tget(dx, J.dx + (std::ptrdiff_t)i * VLT_EXACT_LANES);
    for (int j = J.cols - 1; j >= 0; j--) {
        uint64_t* pE = J.col + (std::ptrdiff_t)j * 3 * stride;
        uint64_t* pT = pE + stride;
        uint64_t* pH = pT + stride;
        TimeLimbs e[NA], t[NA], h[NA], fe[NA], ft[NA], hn[NA];
        tload<NA>(e, pE);
        tload<NA>(t, pT);
        tload<NA>(h, pH);
        TimeLimbs cW, dy;
        tget(cW, J.colW + (std::ptrdiff_t)j * NL);
        tget(dy, J.dy + (std::ptrdiff_t)j * NL);
        TimeInts cL, y;
        tget(cL, J.colL + (std::ptrdiff_t)j * NL);
        tget(y, J.ys + (std::ptrdiff_t)j * NL);
        const TimeLimbs match = (TimeLimbs)(y == x);
        TimeLimbs t1;
        tmin(t1, dx, dy);
        // fe = 1 + sE, ft = t1 + sT + t1 sE where the states match; t1
        // elsewhere.
        for (int l = 0; l < NA; l++) fe[l] = sE[l];
        taddSmall<NA>(fe, one);
        tand<NA>(fe, match);
        tmul<NA>(ft, sE, t1);
        tadd<NA>(ft, sT);
        tand<NA>(ft, match);
        taddSmall<NA>(ft, t1);
        // The chain from here: 1 + sL long, its h g (sL == 0 ? W : sH).
        const TimeLimbs pick = (TimeLimbs)(sL == 0);
        hn[0] = ((sW & pick) | (sH[0] & ~pick)) & match;
        for (int l = 1; l < NA; l++) hn[l] = sH[l] & ~pick & match;
        const TimeInts lam = (TimeInts)((TimeLimbs)(sL + 1) & match);
        tadd<NA>(sE, e);
        tadd<NA>(sT, t);
        sW += cW;
        tlongest<NA>(sL, sH, cL, h);
        tadd<NA>(e, fe);
        tadd<NA>(t, ft);
        cW += t1;
        tlongest<NA>(cL, h, lam, hn);
        tstore<NA>(pE, e);
        tstore<NA>(pT, t);
        tstore<NA>(pH, h);
        tput(J.colW + (std::ptrdiff_t)j * NL, cW);
        tput(J.colL + (std::ptrdiff_t)j * NL, cL);
    }
    TimeLimbs ends[3 * NA];
    TimeLimbs e1[NA];
    for (int l = 0; l < NA; l++) e1[l] = sE[l];
    taddSmall<NA>(e1, one);
    for (int l = 0; l < NA; l++) {
        ends[l] = e1[l];
        ends[NA + l] = sT[l];
        ends[2 * NA + l] = sH[l];
    }
    return tbits<NA>(ends, 3);
}

// Soft-matched duration products with the identity: per column E, I, J, IJ.
template <int NA>
static int laneRowDurSoft(VltExactTimeLaneJob& J, int i) {
    const int NL = VLT_EXACT_LANES;
    const std::ptrdiff_t stride = (std::ptrdiff_t)J.limbs * NL;
    const TimeLimbs zero = {0};
    TimeLimbs s[4][NA];
    for (int q = 0; q < 4; q++) {
        for (int l = 0; l < NA; l++) s[q][l] = zero;
    }
    TimeLimbs one = zero;
    one += 1;
    TimeInts x;
    tget(x, J.x + (std::ptrdiff_t)i * VLT_EXACT_LANES);
    TimeLimbs dx;
    tget(dx, J.dx + (std::ptrdiff_t)i * VLT_EXACT_LANES);
    TimeLimbs first = zero;
    for (int j = J.cols - 1; j >= 0; j--) {
        uint64_t* c = J.col + (std::ptrdiff_t)j * 4 * stride;
        TimeLimbs v[4][NA], f[4][NA];
        for (int q = 0; q < 4; q++) tload<NA>(v[q], c + q * stride);
        TimeInts y;
        tget(y, J.ys + (std::ptrdiff_t)j * NL);
        TimeLimbs dy;
        tget(dy, J.dy + (std::ptrdiff_t)j * NL);
        const TimeLimbs match = (TimeLimbs)(y == x);
        first |= match & (TimeLimbs)(dx != 0) & (TimeLimbs)(dy != 0);
        // fe = 1 + sE; fi = dx fe + sI; fj = dy fe + sJ;
        // fij = dx dy fe + dx sJ + dy sI + sIJ = dx fj + dy sI + sIJ.
        TimeLimbs p[NA];
        for (int l = 0; l < NA; l++) f[0][l] = s[0][l];
        taddSmall<NA>(f[0], one);
        tmul<NA>(f[1], f[0], dx);
        tadd<NA>(f[1], s[1]);
        tmul<NA>(f[2], f[0], dy);
        tadd<NA>(f[2], s[2]);
        tmul<NA>(f[3], f[2], dx);
        tmul<NA>(p, s[1], dy);
        tadd<NA>(f[3], p);
        tadd<NA>(f[3], s[3]);
        for (int q = 0; q < 4; q++) {
            tand<NA>(f[q], match);
            tadd<NA>(s[q], v[q]);
            tadd<NA>(v[q], f[q]);
            tstore<NA>(c + q * stride, v[q]);
        }
    }
    for (int q = 0; q < VLT_EXACT_LANES; q++) J.first[q] |= first[q];
    TimeLimbs ends[4 * NA];
    taddSmall<NA>(s[0], one);
    for (int q = 0; q < 4; q++) {
        for (int l = 0; l < NA; l++) ends[q * NA + l] = s[q][l];
    }
    return tbits<NA>(ends, 4);
}

typedef int (*TimeLaneRow)(VltExactTimeLaneJob&, int);

template <int NA>
static TimeLaneRow timeLaneRowFor(int kind) {
    return kind == VLT_EXACT_TIME_MATCH  ? laneRowMatch<NA>
           : kind == VLT_EXACT_TIME_SOFT ? laneRowTimeSoft<NA>
                                         : laneRowDurSoft<NA>;
}

static TimeLaneRow timeLaneRowOf(int kind, int active) {
    switch (active) {
        case 1: return timeLaneRowFor<1>(kind);
        case 2: return timeLaneRowFor<2>(kind);
        case 3: return timeLaneRowFor<3>(kind);
        case 4: return timeLaneRowFor<4>(kind);
        case 5: return timeLaneRowFor<5>(kind);
        case 6: return timeLaneRowFor<6>(kind);
        case 7: return timeLaneRowFor<7>(kind);
        case 8: return timeLaneRowFor<8>(kind);
        case 9: return timeLaneRowFor<9>(kind);
        case 10: return timeLaneRowFor<10>(kind);
        case 11: return timeLaneRowFor<11>(kind);
        case 12: return timeLaneRowFor<12>(kind);
        case 13: return timeLaneRowFor<13>(kind);
        case 14: return timeLaneRowFor<14>(kind);
        case 15: return timeLaneRowFor<15>(kind);
        case 16: return timeLaneRowFor<16>(kind);
        default: return timeLaneRowFor<VLT_EXACT_TIME_MAX_LIMBS>(kind);
    }
}

// Every row, from the last to the first, with the limbs of a row the
// largest any lane may need (J.rowBits gives the bound from the row count
// and the bits of the last row's running sums).
static void timeLaneSweep(VltExactTimeLaneJob& J, VltPoll& poll) {
    const int NL = VLT_EXACT_LANES;
    std::memset(J.col, 0, (size_t)J.cols * J.sums * J.limbs * NL * sizeof(uint64_t));
    if (J.kind == VLT_EXACT_TIME_SOFT) {
        std::memset(J.colW, 0, (size_t)J.cols * NL * sizeof(uint64_t));
        std::memset(J.colL, 0, (size_t)J.cols * NL * sizeof(int64_t));
    }
    std::memset(J.first, 0, sizeof J.first);
    double lastBits = 1.0;
    for (int i = J.m - 1; i >= 0; i--) {
        poll.cells((long long)J.cols * NL);
        int active = J.rowLimbs(J, J.m - i, lastBits);
        const int bits = timeLaneRowOf(J.kind, active)(J, i);
        lastBits = bits > 1 ? bits : 1.0;
    }
}

static const VltExactTimeLaneSet exactTimeLanes = {timeLaneSweep};

}  // namespace VLT_NS
