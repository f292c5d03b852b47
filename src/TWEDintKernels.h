// Exact integer kernel of the batched time warp edit distance, for one
// instruction set. Compiled by OMbatchKernels.cpp once per target after
// OMintKernels.h and OMcontextKernels.h (whose IntOps and IntMasks it uses).
//
// Contract: when every substitution cost, nu, lambda and the indel are
// non-negative whole multiples of one power of two and the values of a pass
// stay below the lane type's largest value (the driver's bound), every sum
// of the recurrence is exact in doubles: the per-pair code then computes the
// exact least cost whatever the order of its additions, and this kernel the
// same count of the unit. Per cell: min(min(left + laneStep, up + rowStep),
// diagonal + match + gapCost[|r - c|]), the match being the cost of the two
// states plus that of their predecessors, or 0 when both are equal.

namespace VLT_NS {

#if VLT_ISA == 2
// The per-column set-up of the lanes in vector code, sixteen at a time
// (AVX-512; eight on AVX2, below; with the helpers of OMcontextKernels.h): each lane's state and
// predecessor (A past its end) as bytes and in the lanes' type, and its
// step, stepTable[predecessor * A + state] (0 past its end), the same
// integers as the scalar set-up.
template <class T, int L>
static inline void twedColumnSetup(const VltTwedIntPass& P, const bool* consecutive, const std::int32_t* stepTable,
                                   int c, int* prev, std::uint8_t* tb, std::uint8_t* pb, T* laneState,
                                   T* lanePred, T* laneStep) {
    const int A = P.alphasize;
    const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
    const __m512i vA = _mm512_set1_epi32(A);
    for (int q = 0; q < L / 16; q++) {
        const int l0 = 16 * q;
        __mmask16 on;
        const __m512i raw = laneStates16(P.ys, P.nl, l0, consecutive[q], off, c, &on);
        const __m512i s = _mm512_mask_blend_epi32(on, vA, raw);
        const __m512i ps = _mm512_mask_blend_epi32(on, vA, _mm512_loadu_si512((const void*)(prev + l0)));
        _mm512_storeu_si512((void*)(prev + l0), s);
        _mm_storeu_si128((__m128i*)(tb + l0), _mm512_cvtepi32_epi8(s));
        _mm_storeu_si128((__m128i*)(pb + l0), _mm512_cvtepi32_epi8(ps));
        storeLanes16(laneState + l0, s);
        storeLanes16(lanePred + l0, ps);
        const __m512i idx = _mm512_maskz_add_epi32(on, _mm512_mullo_epi32(ps, vA), s);
        storeLanes16(laneStep + l0, _mm512_maskz_mov_epi32(on, tableLookup16(stepTable, (std::ptrdiff_t)A * A, idx)));
    }
}
#elif VLT_ISA == 1
// The same on AVX2, eight lanes at a time.
template <class T, int L>
static inline void twedColumnSetup(const VltTwedIntPass& P, const bool* consecutive, const std::int32_t* stepTable,
                                   int c, int* prev, std::uint8_t* tb, std::uint8_t* pb, T* laneState,
                                   T* lanePred, T* laneStep) {
    const int A = P.alphasize;
    const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
    const __m256i vA = _mm256_set1_epi32(A);
    for (int q = 0; q < L / 8; q++) {
        const int l0 = 8 * q;
        __m256i on;
        const __m256i raw = laneStates8(P.ys, P.nl, l0, consecutive[q], off, c, &on);
        const __m256i s = _mm256_blendv_epi8(vA, raw, on);
        const __m256i ps = _mm256_blendv_epi8(vA, _mm256_loadu_si256((const __m256i*)(prev + l0)), on);
        _mm256_storeu_si256((__m256i*)(prev + l0), s);
        storeBytes8(tb + l0, s);
        storeBytes8(pb + l0, ps);
        storeLanes8(laneState + l0, s);
        storeLanes8(lanePred + l0, ps);
        const __m256i idx = _mm256_and_si256(on, _mm256_add_epi32(_mm256_mullo_epi32(ps, vA), s));
        storeLanes8(laneStep + l0, _mm256_and_si256(on, tableLookup8(stepTable, (std::ptrdiff_t)A * A, idx)));
    }
}
#endif

template <class O, int G>
static void twedIntKernel(VltTwedIntPass& P) {
    typedef typename O::V V;
    typedef typename O::T T;
    typedef IntMasks<O> K;
    enum { W = O::W, L = O::W * G };
    T* const col = static_cast<T*>(P.laneColumns);
    T* const cc = static_cast<T*>(P.costByClass);
    T* const laneStep = static_cast<T*>(P.laneValues);
    T* const laneState = laneStep + L;
    T* const lanePred = laneState + L;
    const int m = P.m, A = P.alphasize;
    alignas(64) std::uint8_t tb[L];
    alignas(64) std::uint8_t pb[L];
    alignas(64) int prev[L];
    for (int a = 0; a <= m; a++) {
        const V v = O::set(a * P.indel);
        for (int g = 0; g < G; g++) O::store(col + (std::ptrdiff_t)a * L + g * W, v);
    }
    for (int l = 0; l < L; l++) {
        prev[l] = 1;
        if (P.nl[l] == 0) P.raw[l] = m * P.indel;
    }
    int order[L];
    int next = vltLaneOrder(P.nl, L, order, 0);
#if VLT_ISA >= 1
    bool consecutive[L / SETUP_LANES];
    for (int q = 0; q < L / SETUP_LANES; q++) consecutive[q] = vltLanesConsecutive<SETUP_LANES>(P.ys, SETUP_LANES * q);
    // The lane's step by (predecessor, state), A x A (A < 16: the byte rows).
    std::int32_t stepTable[15 * 15];
    for (int pt = 0; pt < A; pt++) {
        for (int t = 0; t < A; t++) stepTable[pt * A + t] = P.laneStepBytes[16 * pt + t] + P.nuLambda;
    }
#endif
    for (int c = 1; c <= P.nmax; c++) {
#if VLT_ISA >= 1
        twedColumnSetup<T, L>(P, consecutive, stepTable, c, prev, tb, pb, laneState, lanePred, laneStep);
#else
        const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
        for (int l = 0; l < L; l++) {
            const bool on = c <= P.nl[l];
            const int t = on ? P.ys[l][off] : A;
            const int pt = on ? prev[l] : A;
            prev[l] = t;
            tb[l] = (std::uint8_t)t;
            pb[l] = (std::uint8_t)pt;
            laneState[l] = (T)t;
            lanePred[l] = (T)pt;
            laneStep[l] = (T)(on ? P.laneStepBytes[16 * pt + t] + P.nuLambda : 0);
        }
#endif
        // The match cost of every class against the lanes.
        if (P.rowBytes != NULL) {
            T* const bs = static_cast<T*>(P.byState);
            T* const bp = bs + (std::ptrdiff_t)A * L;
            for (int x = 0; x < A; x++) {
                VLT_UNROLL for (int g = 0; g < G; g++) {
                    O::store(bs + (std::ptrdiff_t)x * L + g * W, O::byteCosts(P.rowBytes + 16 * x, tb + g * W));
                    O::store(bp + (std::ptrdiff_t)x * L + g * W, O::byteCosts(P.rowBytes + 16 * x, pb + g * W));
                }
            }
            for (int d = 0; d < P.classCount; d++) {
                const T* a = bs + (std::ptrdiff_t)P.classState[d] * L;
                const T* b = bp + (std::ptrdiff_t)P.classPred[d] * L;
                VLT_UNROLL for (int g = 0; g < G; g++) {
                    O::store(cc + (std::ptrdiff_t)d * L + g * W, O::add(O::load(a + g * W), O::load(b + g * W)));
                }
            }
        }
        for (int d = 0; d < P.classCount && P.rowBytes == NULL; d++) {
            const V x = O::set(P.classState[d]), px = O::set(P.classPred[d]);
            VLT_UNROLL for (int g = 0; g < G; g++) {
                const V cost = O::add(O::byteCosts(P.stateBytes + 16 * d, tb + g * W),
                                      O::byteCosts(P.predBytes + 16 * d, pb + g * W));
                const V same = K::mand(K::eq(O::load(laneState + g * W), x),
                                       K::eq(O::load(lanePred + g * W), px));
                O::store(cc + (std::ptrdiff_t)d * L + g * W, K::mandnot(same, cost));
            }
        }
        const V top = O::set(c * P.indel);
        V up[G], dg[G], ls[G];
        VLT_UNROLL for (int g = 0; g < G; g++) {
            dg[g] = O::load(col + g * W);
            up[g] = top;
            ls[g] = O::load(laneStep + g * W);
            O::store(col + g * W, top);
        }
        T* ca = col + L;
        for (int a = 1; a <= m; a++, ca += L) {
            const T* cst = cc + (std::ptrdiff_t)P.classOfPosition[a - 1] * L;
            const V rs = O::set(P.rowStep[a - 1]);
            const V gp = O::set(P.gapCost[a > c ? a - c : c - a]);
            VLT_UNROLL for (int g = 0; g < G; g++) {
                const V left = O::load(ca + g * W);
                const V s = O::add(O::add(dg[g], O::load(cst + g * W)), gp);
#if VLT_ISA == 2
                // min(up + rowStep, min(left + laneStep, s)): the same
                // integer, two operations on the chain down the column
                // instead of three.
                up[g] = O::vmin(O::add(up[g], rs), O::vmin(O::add(left, ls[g]), s));
#else
                const V t = O::vmin(O::add(left, ls[g]), O::add(up[g], rs));
                up[g] = O::vmin(t, s);
#endif
                O::store(ca + g * W, up[g]);
                dg[g] = left;
            }
        }
        P.poll->cells((long long)m * L);
        const T* last = col + (std::ptrdiff_t)m * L;
        while (next < L && P.nl[order[next]] == c) {
            P.raw[order[next]] = last[order[next]];
            next++;
        }
    }
}

#if VLT_ISA >= 1
static void twed16x1(VltTwedIntPass& P) { twedIntKernel<IntOps16, 1>(P); }
static void twed16x2(VltTwedIntPass& P) { twedIntKernel<IntOps16, 2>(P); }
#endif
#if VLT_ISA == 1
static void twed16x4(VltTwedIntPass& P) { twedIntKernel<IntOps16, 4>(P); }
#endif
static void twed32x1(VltTwedIntPass& P) { twedIntKernel<IntOps32, 1>(P); }
static void twed32x2(VltTwedIntPass& P) { twedIntKernel<IntOps32, 2>(P); }
static void twed32x4(VltTwedIntPass& P) { twedIntKernel<IntOps32, 4>(P); }

#if VLT_ISA == 2
// Two registers of 32 int16 lanes hold the driver's run of 64 pairs.
static const VltTwedIntKernelSet twedIntKernels = {
    IntOps16::W, IntOps32::W, {twed16x1, twed16x2, twed16x2}, {twed32x1, twed32x2, twed32x4}};
#elif VLT_ISA == 1
static const VltTwedIntKernelSet twedIntKernels = {
    IntOps16::W, IntOps32::W, {twed16x1, twed16x2, twed16x4}, {twed32x1, twed32x2, twed32x4}};
#else
static const VltTwedIntKernelSet twedIntKernels = {
    0, IntOps32::W, {NULL, NULL, NULL}, {twed32x1, twed32x2, twed32x4}};
#endif

}  // namespace VLT_NS
