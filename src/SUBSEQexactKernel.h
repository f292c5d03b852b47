// The exact sweep (SUBSEQexact.h) for VLT_EXACT_LANES pairs at once that
// share their first sequence, one pair per lane, with similarities of 0 and
// 1. SUBSEQexact.cpp compiles this file once per instruction set
// (vlttargets.h).
//
// Limb l of column j's sum of lane q sits at (j stride + l) VLT_EXACT_LANES
// + q. A lane whose second sequence is shorter than the longest holds a
// state that no first state equals past its end, so its columns there stay
// 0 and add nothing: each lane's numbers are the ones the one-pair sweep
// forms, limb for limb, whatever the lanes beside it.

namespace VLT_NS {

// The lanes' limbs, aligned to 8 bytes only: met through get() and put(),
// copies that compile to unaligned loads and stores, never through a pointer
// cast; both take the vector by reference (no vector crosses a call).
typedef uint64_t ExactLimbs __attribute__((vector_size(8 * VLT_EXACT_LANES)));
typedef int64_t ExactStates __attribute__((vector_size(8 * VLT_EXACT_LANES)));

static inline void get(ExactLimbs& v, const uint64_t* p) { std::memcpy(&v, p, sizeof v); }
static inline void put(uint64_t* p, const ExactLimbs& v) { std::memcpy(p, &v, sizeof v); }
static inline void get(ExactStates& v, const int64_t* p) { std::memcpy(&v, p, sizeof v); }

// One row, on the first NA limbs (see rowSweep in SUBSEQexact.cpp): a + b
// with the carry in and out as masks (all ones for a carry), every limb of
// every lane at once.
template <int NA, bool CHECK>
static void exactLaneRow(uint64_t* col, int stride, const int64_t* ys, int cols, int64_t xi,
                         uint64_t* rEnd, uint64_t* ovfOut) {
    const int NL = VLT_EXACT_LANES;
    ExactLimbs r[NA];
    const ExactLimbs zero = {0};
    ExactLimbs one = zero;
    one += 1;
    r[0] = one;
    for (int l = 1; l < NA; l++) r[l] = zero;
    ExactStates x = {0};
    x += xi;
    ExactLimbs ovf = zero;
    for (int j = cols - 1; j >= 0; j--) {
        uint64_t* c = col + (std::ptrdiff_t)j * stride * NL;
        ExactStates y;
        get(y, ys + (std::ptrdiff_t)j * NL);
        const ExactLimbs mask = (ExactLimbs)(y == x);
        ExactLimbs k1 = zero, k2 = zero;
#pragma GCC unroll 17
        for (int l = 0; l < NA; l++) {
            ExactLimbs old;
            get(old, c + l * NL);
            const ExactLimbs f = r[l] & mask;
            const ExactLimbs s = old + f;
            const ExactLimbs s1 = s - k1;
            k1 = (ExactLimbs)(s < old) | (ExactLimbs)(s1 < s);
            put(c + l * NL, s1);
            const ExactLimbs t = r[l] + old;
            const ExactLimbs t1 = t - k2;
            k2 = (ExactLimbs)(t < old) | (ExactLimbs)(t1 < t);
            r[l] = t1;
        }
        if (CHECK) ovf |= k1 | k2;
    }
    for (int l = 0; l < NA; l++) put(rEnd + l * NL, r[l]);
    put(ovfOut, ovf);
}

typedef void (*ExactLaneRow)(uint64_t*, int, const int64_t*, int, int64_t, uint64_t*,
                             uint64_t*);

template <bool CHECK>
static ExactLaneRow exactLaneRowOf(int active) {
    switch (active) {
        case 1: return exactLaneRow<1, CHECK>;
        case 2: return exactLaneRow<2, CHECK>;
        case 3: return exactLaneRow<3, CHECK>;
        case 4: return exactLaneRow<4, CHECK>;
        case 5: return exactLaneRow<5, CHECK>;
        case 6: return exactLaneRow<6, CHECK>;
        case 7: return exactLaneRow<7, CHECK>;
        case 8: return exactLaneRow<8, CHECK>;
        case 9: return exactLaneRow<9, CHECK>;
        case 10: return exactLaneRow<10, CHECK>;
        case 11: return exactLaneRow<11, CHECK>;
        case 12: return exactLaneRow<12, CHECK>;
        case 13: return exactLaneRow<13, CHECK>;
        case 14: return exactLaneRow<14, CHECK>;
        case 15: return exactLaneRow<15, CHECK>;
        case 16: return exactLaneRow<16, CHECK>;
        default: return exactLaneRow<VLT_EXACT_MAX_LIMBS, CHECK>;
    }
}

// Every row of the lanes' sweep, from the last to the first, as the one-pair
// sweep does, with the limbs of a row the largest any lane may need.
static void exactLaneSweep(VltExactLaneJob& J, VltPoll& poll) {
    const int NL = VLT_EXACT_LANES;
    const int L = J.limbs;
    std::memset(J.col, 0, (size_t)J.cols * L * NL * sizeof(uint64_t));
    std::memset(J.ovf, 0, NL * sizeof(uint64_t));
    double lastBits = 1.0;
    for (int i = J.m - 1; i >= 0; i--) {
        poll.cells((long long)J.cols * NL);
        const int a = J.m - i;
        double bits = (double)a + J.cols + (double)(a < J.cols ? a : J.cols) * J.simBits + 2.0;
        const double grown = lastBits + 2.0 * (J.nBits + 1.0) + 1.0;
        if (grown < bits) bits = grown;
        int active = (int)std::ceil(bits / 64.0);
        const bool check = active > L;
        if (check) active = L;
        uint64_t ovf[VLT_EXACT_LANES];
        (check ? exactLaneRowOf<true>(active) : exactLaneRowOf<false>(active))(
            J.col, L, J.ys, J.cols, J.x[i], J.rEnd, ovf);
        for (int q = 0; q < NL; q++) J.ovf[q] |= ovf[q];
        int top = active - 1;
        for (; top > 0; top--) {
            bool nonzero = false;
            for (int q = 0; q < NL; q++) nonzero = nonzero || J.rEnd[top * NL + q] != 0;
            if (nonzero) break;
        }
        uint64_t high = 1;
        for (int q = 0; q < NL; q++) high |= J.rEnd[top * NL + q];
        lastBits = 64.0 * top + (64 - __builtin_clzll(high));
    }
}

static const VltExactLaneSet exactLanes = {exactLaneSweep};

}  // namespace VLT_NS
