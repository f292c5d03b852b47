// Bit-parallel kernels of batched optimal matching, for one instruction set.
// Compiled once per target (vlttargets.h) by OMbitKernels.cpp. They know
// nothing of the calculators: a pass is the plain VltBitPass of OMbitPass.h.
//
// Contract. They serve two settings of the costs, in which optimal matching
// is a count of indels (the caller multiplies it by the indel):
// - the indel setting, every substitution at least twice the indel: the
//   distance is m + n - 2 LCS indels (a substitution is never cheaper than a
//   deletion and an insertion);
// - the Levenshtein setting, every substitution equal to the indel: the
//   distance is the edit distance (unit costs) times the indel.
// The shared sequence (m positions) is a column of bits, one per position,
// in words of 64 (blocks); each lane holds one pair, whose other sequence
// goes through the column one position per step. Step b turns column b - 1
// of the pair's table into column b:
// - indel setting (the longest common subsequence, after Allison and Dix,
//   and Hyyro): bit i of V is 0 where the LCS of the first i + 1 positions of
//   the shared sequence and the first b of the other grows at i; with the
//   bits M of the positions that hold the other's state b,
//   U = V & M, V = (V + U) | (V - U), the sum carried from word to word;
//   LCS = the zeros of V among the m bits;
// - Levenshtein setting (Myers' vertical deltas, in blocks as Hyyro): Pv
//   and Mv hold where the cell below is one more or one less than the cell
//   above it in the current column; the top border grows by one per step
//   (the distance to an empty prefix); the last cell of the column is
//   b + |Pv| - |Mv|.
// Every count is exact, so the distance is the per-pair code's whenever its
// sums are exact (the driver checks that).
//
// The states of a lane index its row of the match masks: by a permutation
// of registers when the table is narrow enough, else by a gather; past its
// end a lane reads the all-zero slot (`past`) in the gathering kernels,
// whereas the permuting ones read whatever the sequence matrix holds there
// (its low bits pick a slot inside the registers); a lane's result is taken
// right after its last step in both.

namespace VLT_NS {

// The loops over the registers of a pass are unrolled, so that each
// register's column stays in a register.
#ifndef VLT_BIT_UNROLL
#if defined(__clang__)
#define VLT_BIT_UNROLL _Pragma("clang loop unroll(full)")
#elif defined(__GNUC__)
#define VLT_BIT_UNROLL _Pragma("GCC unroll 8")
#else
#define VLT_BIT_UNROLL
#endif
#endif

#if VLT_ISA == 2

struct BitOps {
    typedef __m512i V;
    typedef __m512i Index;
    enum { W = 8, PERM = 16 };
    static inline V load(const std::uint64_t* p) { return _mm512_loadu_si512((const void*)p); }
    static inline void store(std::uint64_t* p, V v) { _mm512_storeu_si512((void*)p, v); }
    static inline V set(std::uint64_t x) { return _mm512_set1_epi64((long long)x); }
    static inline V vand(V a, V b) { return _mm512_and_si512(a, b); }
    static inline V vor(V a, V b) { return _mm512_or_si512(a, b); }
    static inline V add(V a, V b) { return _mm512_add_epi64(a, b); }
    static inline V sub(V a, V b) { return _mm512_sub_epi64(a, b); }
    static inline V shl1(V a) { return _mm512_slli_epi64(a, 1); }
    static inline V shr63(V a) { return _mm512_srli_epi64(a, 63); }
    // a | ~(b | c) and (a ^ b) | c.
    static inline V orNor(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0xF1); }
    static inline V xorOr(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0xBE); }
    // a + b + cin, and its carry (cin and cout hold 0 or 1).
    static inline V addCarry(V a, V b, V cin, V& cout) {
        const V t = add(a, b);
        const V s = add(t, cin);
        const __mmask8 c = _mm512_cmplt_epu64_mask(t, a) | _mm512_cmplt_epu64_mask(s, t);
        cout = _mm512_maskz_mov_epi64(c, set(1));
        return s;
    }
    // W ints, sign-extended.
    static inline V ints(const int* p) {
        return _mm512_cvtepi32_epi64(_mm256_loadu_si256((const __m256i*)p));
    }
    // idx, with `past` where the lane ended before step b (b > nl).
    static inline V pastEnd(V idx, V nl, V b, V past) {
        return _mm512_mask_mov_epi64(idx, _mm512_cmpgt_epi64_mask(b, nl), past);
    }
    static inline Index index(V idx) { return idx; }
    struct Table {
        V lo, hi;
    };
    static inline Table table(const std::uint64_t* t) {
        Table r;
        r.lo = load(t);
        r.hi = load(t + 8);
        return r;
    }
    static inline V permute(const Table& t, Index i) { return _mm512_permutex2var_epi64(t.lo, i, t.hi); }
    static inline V gather(const std::uint64_t* t, V idx) {
        return _mm512_i64gather_epi64(idx, (const long long*)t, 8);
    }
};

#elif VLT_ISA == 1

struct BitOps {
    typedef __m256i V;
    struct Index {
        __m256i pairs, high;
    };
    enum { W = 4, PERM = 8 };
    static inline V load(const std::uint64_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static inline void store(std::uint64_t* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static inline V set(std::uint64_t x) { return _mm256_set1_epi64x((long long)x); }
    static inline V vand(V a, V b) { return _mm256_and_si256(a, b); }
    static inline V vor(V a, V b) { return _mm256_or_si256(a, b); }
    static inline V add(V a, V b) { return _mm256_add_epi64(a, b); }
    static inline V sub(V a, V b) { return _mm256_sub_epi64(a, b); }
    static inline V shl1(V a) { return _mm256_slli_epi64(a, 1); }
    static inline V shr63(V a) { return _mm256_srli_epi64(a, 63); }
    static inline V orNor(V a, V b, V c) {
        return _mm256_or_si256(a, _mm256_andnot_si256(_mm256_or_si256(b, c), set(~(std::uint64_t)0)));
    }
    static inline V xorOr(V a, V b, V c) { return _mm256_or_si256(_mm256_xor_si256(a, b), c); }
    // Unsigned a < b, as all ones.
    static inline V below(V a, V b) {
        const V sign = set((std::uint64_t)1 << 63);
        return _mm256_cmpgt_epi64(_mm256_xor_si256(b, sign), _mm256_xor_si256(a, sign));
    }
    static inline V addCarry(V a, V b, V cin, V& cout) {
        const V t = add(a, b);
        const V s = add(t, cin);
        cout = shr63(_mm256_or_si256(below(t, a), below(s, t)));
        return s;
    }
    static inline V ints(const int* p) { return _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i*)p)); }
    static inline V pastEnd(V idx, V nl, V b, V past) {
        return _mm256_blendv_epi8(idx, past, _mm256_cmpgt_epi64(b, nl));
    }
    // The two 32-bit halves of slot s are elements 2 s and 2 s + 1 of the
    // register that holds it (s mod 4); bit 2 of s picks the register.
    static inline Index index(V idx) {
        const V two = _mm256_slli_epi64(idx, 1);
        Index r;
        r.pairs = _mm256_or_si256(two, _mm256_slli_epi64(_mm256_add_epi64(two, set(1)), 32));
        r.high = _mm256_slli_epi64(idx, 61);
        return r;
    }
    struct Table {
        V lo, hi;
    };
    static inline Table table(const std::uint64_t* t) {
        Table r;
        r.lo = load(t);
        r.hi = load(t + 4);
        return r;
    }
    static inline V permute(const Table& t, const Index& i) {
        const __m256 lo = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t.lo, i.pairs));
        const __m256 hi = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t.hi, i.pairs));
        return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castps_pd(lo), _mm256_castps_pd(hi),
                                                     _mm256_castsi256_pd(i.high)));
    }
    static inline V gather(const std::uint64_t* t, V idx) {
        return _mm256_i64gather_epi64((const long long*)t, idx, 8);
    }
};

#else

// Portable: 64-bit words in plain arrays, the same expressions word by word.
struct BitOps {
    enum { W = 4, PERM = 0 };
    struct V {
        std::uint64_t v[W];
    };
    typedef V Index;
    static inline V load(const std::uint64_t* p) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = p[k];
        return r;
    }
    static inline void store(std::uint64_t* p, const V& a) {
        for (int k = 0; k < W; k++) p[k] = a.v[k];
    }
    static inline V set(std::uint64_t x) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = x;
        return r;
    }
#define VLT_BIT_OP(name, expr)                          \
    static inline V name(const V& a, const V& b) {      \
        V r;                                            \
        for (int k = 0; k < W; k++) r.v[k] = (expr);    \
        return r;                                       \
    }
    VLT_BIT_OP(vand, a.v[k] & b.v[k])
    VLT_BIT_OP(vor, a.v[k] | b.v[k])
    VLT_BIT_OP(add, a.v[k] + b.v[k])
    VLT_BIT_OP(sub, a.v[k] - b.v[k])
#undef VLT_BIT_OP
    static inline V shl1(const V& a) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = a.v[k] << 1;
        return r;
    }
    static inline V shr63(const V& a) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = a.v[k] >> 63;
        return r;
    }
    static inline V orNor(const V& a, const V& b, const V& c) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = a.v[k] | ~(b.v[k] | c.v[k]);
        return r;
    }
    static inline V xorOr(const V& a, const V& b, const V& c) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = (a.v[k] ^ b.v[k]) | c.v[k];
        return r;
    }
    static inline V addCarry(const V& a, const V& b, const V& cin, V& cout) {
        V r;
        for (int k = 0; k < W; k++) {
            const std::uint64_t t = a.v[k] + b.v[k];
            const std::uint64_t s = t + cin.v[k];
            cout.v[k] = (std::uint64_t)(t < a.v[k]) | (std::uint64_t)(s < t);
            r.v[k] = s;
        }
        return r;
    }
    static inline V ints(const int* p) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = (std::uint64_t)(std::int64_t)p[k];
        return r;
    }
    static inline V pastEnd(const V& idx, const V& nl, const V& b, const V& past) {
        V r;
        for (int k = 0; k < W; k++) {
            r.v[k] = (std::int64_t)b.v[k] > (std::int64_t)nl.v[k] ? past.v[k] : idx.v[k];
        }
        return r;
    }
    static inline Index index(const V& idx) { return idx; }
    struct Table {};
    static inline Table table(const std::uint64_t*) { return Table(); }
    static inline V permute(const Table&, const Index& i) { return i; }
    static inline V gather(const std::uint64_t* t, const V& idx) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = t[idx.v[k]];
        return r;
    }
};

#endif

// The lanes' states at step b (position b - 1 of their sequences): vector
// loads for registers whose lanes hold consecutive rows of the sequence
// matrix (the pairs of a distance matrix in row order), else lane by lane.
// Position b - 1 < nmax <= maxlen lies inside the sequence matrix for every
// lane; past a lane's end the gathering kernels put `past` instead.
template <bool PERM>
static inline typename BitOps::V bitStates(const VltBitPass& J, int g, bool consecutive,
                                           std::ptrdiff_t off, const typename BitOps::V& nl,
                                           const typename BitOps::V& bv,
                                           const typename BitOps::V& pastv) {
    const int W = BitOps::W;
    typename BitOps::V idx;
    if (consecutive) {
        idx = BitOps::ints(J.ys[g * W] + off);
    } else {
        int s[W];
        for (int k = 0; k < W; k++) s[k] = J.ys[g * W + k][off];
        idx = BitOps::ints(s);
    }
    return PERM ? idx : BitOps::pastEnd(idx, nl, bv, pastv);
}

template <int G, bool LEV, bool PERM>
static void bitKernel(VltBitPass& J) {
    typedef BitOps O;
    typedef typename O::V V;
    const int W = O::W;
    const int L = G * W;
    const int m = J.m;
    const int B = J.blocks;
    std::uint64_t* words = J.words;
    // The used lanes by the step after which their result is read.
    int order[VLT_BIT_MAXLANES];
    int used = 0;
    for (int l = 0; l < L; l++) {
        if (J.nl[l] < 0) continue;
        int p = used++;
        while (p > 0 && J.nl[order[p - 1]] > J.nl[l]) {
            order[p] = order[p - 1];
            p--;
        }
        order[p] = l;
    }
    const std::uint64_t lastMask =
        m % 64 == 0 ? ~(std::uint64_t)0 : (((std::uint64_t)1 << (m % 64)) - 1);
    // The result of lane l from the words of its column (Pv, or V, at
    // words[k * L + l], Mv after them).
    auto finish = [&](int l) {
        int pv = 0, mv = 0;
        for (int k = 0; k < B; k++) {
            const std::uint64_t mask = k == B - 1 ? lastMask : ~(std::uint64_t)0;
            pv += __builtin_popcountll(words[(std::ptrdiff_t)k * L + l] & mask);
            if (LEV) mv += __builtin_popcountll(words[(std::ptrdiff_t)(B + k) * L + l] & mask);
        }
        // LCS = m - pv: m + n - 2 LCS.
        J.steps[l] = LEV ? J.nl[l] + pv - mv : J.nl[l] - m + 2 * pv;
    };
    int next = 0;
    if (B == 0) {
        for (int k = 0; k < used; k++) J.steps[order[k]] = J.nl[order[k]];
        return;
    }
    bool consecutive[G];
    V nlv[G];
    VLT_BIT_UNROLL
    for (int g = 0; g < G; g++) {
        consecutive[g] = true;
        for (int k = 1; k < W; k++) consecutive[g] = consecutive[g] && J.ys[g * W + k] == J.ys[g * W] + k;
        nlv[g] = O::ints(J.nl + g * W);
    }
    const V ones = O::set(~(std::uint64_t)0);
    const V zero = O::set(0);
    const V one = O::set(1);
    const V pastv = O::set((std::uint64_t)J.past);

    if (B == 1) {
        // One word per lane: the columns stay in registers.
        V v[G], mv[G];
        VLT_BIT_UNROLL
        for (int g = 0; g < G; g++) {
            v[g] = ones;
            mv[g] = zero;
        }
        auto collect = [&](int b) {
            if (next >= used || J.nl[order[next]] != b) return;
            VLT_BIT_UNROLL
            for (int g = 0; g < G; g++) {
                O::store(words + g * W, v[g]);
                if (LEV) O::store(words + L + g * W, mv[g]);
            }
            while (next < used && J.nl[order[next]] == b) finish(order[next++]);
        };
        collect(0);
        const typename O::Table T = O::table(J.matchMasks);
        for (int b = 1; b <= J.nmax && next < used; b++) {
            J.poll->cells(L);
            const std::ptrdiff_t off = (std::ptrdiff_t)(b - 1) * J.step;
            const V bv = O::set((std::uint64_t)b);
            VLT_BIT_UNROLL
            for (int g = 0; g < G; g++) {
                const V idx = bitStates<PERM>(J, g, consecutive[g], off, nlv[g], bv, pastv);
                const V eq = PERM ? O::permute(T, O::index(idx)) : O::gather(J.matchMasks, idx);
                if (!LEV) {
                    const V u = O::vand(v[g], eq);
                    v[g] = O::vor(O::add(v[g], u), O::sub(v[g], u));
                } else {
                    const V pv = v[g];
                    const V xv = O::vor(eq, mv[g]);
                    const V xh = O::xorOr(O::add(O::vand(eq, pv), pv), pv, eq);
                    const V ph = O::orNor(mv[g], xh, pv);
                    const V mh = O::vand(pv, xh);
                    const V phs = O::vor(O::shl1(ph), one);
                    const V mhs = O::shl1(mh);
                    v[g] = O::orNor(mhs, xv, phs);
                    mv[g] = O::vand(phs, xv);
                }
            }
            collect(b);
        }
        return;
    }

    // Several words per lane: the columns in `words`, word k of every lane
    // after word k - 1, the carries between words in registers.
    for (int k = 0; k < B; k++) {
        for (int l = 0; l < L; l++) {
            words[(std::ptrdiff_t)k * L + l] = ~(std::uint64_t)0;
            if (LEV) words[(std::ptrdiff_t)(B + k) * L + l] = 0;
        }
    }
    while (next < used && J.nl[order[next]] == 0) finish(order[next++]);
    std::uint64_t* mwords = words + (std::ptrdiff_t)B * L;
    for (int b = 1; b <= J.nmax && next < used; b++) {
        J.poll->cells((long long)B * L);
        const std::ptrdiff_t off = (std::ptrdiff_t)(b - 1) * J.step;
        const V bv = O::set((std::uint64_t)b);
        V idx[G];
        typename O::Index ix[G];
        // LCS: the carry of the sum; Levenshtein: the horizontal deltas
        // (+1 or -1) entering each word at its lowest bit, +1 at the top border.
        V c1[G], c2[G];
        VLT_BIT_UNROLL
        for (int g = 0; g < G; g++) {
            idx[g] = bitStates<PERM>(J, g, consecutive[g], off, nlv[g], bv, pastv);
            ix[g] = O::index(idx[g]);
            c1[g] = LEV ? one : zero;
            c2[g] = zero;
        }
        for (int k = 0; k < B; k++) {
            const std::uint64_t* masks = J.matchMasks + (std::ptrdiff_t)k * J.tableWidth;
            const typename O::Table T = O::table(masks);
            std::uint64_t* wk = words + (std::ptrdiff_t)k * L;
            std::uint64_t* mk = mwords + (std::ptrdiff_t)k * L;
            VLT_BIT_UNROLL
            for (int g = 0; g < G; g++) {
                const V eq = PERM ? O::permute(T, ix[g]) : O::gather(masks, idx[g]);
                const V pv = O::load(wk + g * W);
                if (!LEV) {
                    const V u = O::vand(pv, eq);
                    const V s = O::addCarry(pv, u, c1[g], c1[g]);
                    O::store(wk + g * W, O::vor(s, O::sub(pv, u)));
                } else {
                    const V mv = O::load(mk + g * W);
                    const V xv = O::vor(eq, mv);
                    const V e = O::vor(eq, c2[g]);
                    const V xh = O::xorOr(O::add(O::vand(e, pv), pv), pv, e);
                    const V ph = O::orNor(mv, xh, pv);
                    const V mh = O::vand(pv, xh);
                    const V phs = O::vor(O::shl1(ph), c1[g]);
                    const V mhs = O::vor(O::shl1(mh), c2[g]);
                    c1[g] = O::shr63(ph);
                    c2[g] = O::shr63(mh);
                    O::store(wk + g * W, O::orNor(mhs, xv, phs));
                    O::store(mk + g * W, O::vand(phs, xv));
                }
            }
        }
        while (next < used && J.nl[order[next]] == b) finish(order[next++]);
    }
}

#define VLT_BIT_KERNELS(LEV, PERM) \
    { bitKernel<1, LEV, PERM>, bitKernel<2, LEV, PERM>, bitKernel<4, LEV, PERM>, bitKernel<8, LEV, PERM> }
static const VltBitKernelSet bitKernels = {
    BitOps::W,
    BitOps::PERM,
    {{VLT_BIT_KERNELS(false, false), VLT_BIT_KERNELS(false, (BitOps::PERM > 0))},
     {VLT_BIT_KERNELS(true, false), VLT_BIT_KERNELS(true, (BitOps::PERM > 0))}}};
#undef VLT_BIT_KERNELS

}  // namespace VLT_NS
