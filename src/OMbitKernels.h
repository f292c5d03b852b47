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

// The loops over the registers and words of a pass are unrolled, so that
// each register's column stays in a register.
#ifndef VLT_BIT_UNROLL
#if defined(__clang__)
#define VLT_BIT_UNROLL _Pragma("clang loop unroll(full)")
#elif defined(__GNUC__)
#define VLT_BIT_UNROLL _Pragma("GCC unroll 8")
#else
#define VLT_BIT_UNROLL
#endif
#endif

// Words of 64 bits (BitOps64) and, for shared sequences of up to 32
// positions, of 32 (BitOps32): twice the pairs per register.
#if VLT_ISA == 2

struct BitOps64 {
    typedef __m512i V;
    typedef __m512i Index;
    typedef std::uint64_t T;
    enum { W = 8, PERM = 16, BITS = 64, MASKED_CARRY = 1 };
    // The carry out of the sum s = v + u (no carry in) of each word, in a
    // mask register; and s + 1 in the words of a mask (one operation each,
    // against two for the carry as a word).
    typedef __mmask8 Mask;
    static inline Mask carryOfSum(V s, V v) { return _mm512_cmplt_epu64_mask(s, v); }
    static inline V addCarry(V s, Mask k) { return _mm512_mask_sub_epi64(s, k, s, _mm512_set1_epi64(-1)); }
    static inline V load(const T* p) { return _mm512_loadu_si512((const void*)p); }
    static inline void store(T* p, V v) { _mm512_storeu_si512((void*)p, v); }
    static inline V set(T x) { return _mm512_set1_epi64((long long)x); }
    static inline V vand(V a, V b) { return _mm512_and_si512(a, b); }
    static inline V vor(V a, V b) { return _mm512_or_si512(a, b); }
    static inline V add(V a, V b) { return _mm512_add_epi64(a, b); }
    static inline V sub(V a, V b) { return _mm512_sub_epi64(a, b); }
    static inline V shl1(V a) { return _mm512_slli_epi64(a, 1); }
    static inline V shrTop(V a) { return _mm512_srli_epi64(a, 63); }
    // a | ~(b | c) and (a ^ b) | c.
    static inline V orNor(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0xF1); }
    static inline V xorOr(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0xBE); }
    // a | (b & ~c), ~a & (b | c) and ~a & b.
    static inline V orAndNot(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0xF4); }
    static inline V notAndOr(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0x0E); }
    static inline V andNot(V a, V b) { return _mm512_andnot_si512(a, b); }
    // The bits set in each word.
    static inline V popcount(V x) {
        x = sub(x, vand(_mm512_srli_epi64(x, 1), set(0x5555555555555555ULL)));
        x = add(vand(x, set(0x3333333333333333ULL)), vand(_mm512_srli_epi64(x, 2), set(0x3333333333333333ULL)));
        x = vand(add(x, _mm512_srli_epi64(x, 4)), set(0x0F0F0F0F0F0F0F0FULL));
        return _mm512_sad_epu8(x, _mm512_setzero_si512());
    }
    // W ints, sign-extended; and stored back, truncated.
    static inline V ints(const int* p) { return _mm512_cvtepi32_epi64(_mm256_loadu_si256((const __m256i*)p)); }
    static inline void storeInts(int* p, V x) { _mm256_storeu_si256((__m256i*)p, _mm512_cvtepi64_epi32(x)); }
    // idx, with `past` where the lane ended before step b (b > nl).
    static inline V pastEnd(V idx, V nl, V b, V past) {
        return _mm512_mask_mov_epi64(idx, _mm512_cmpgt_epi64_mask(b, nl), past);
    }
    static inline Index index(V idx) { return idx; }
    struct Table {
        V lo, hi;
    };
    static inline Table table(const T* t) {
        Table r;
        r.lo = load(t);
        r.hi = load(t + 8);
        return r;
    }
    static inline V permute(const Table& t, Index i) { return _mm512_permutex2var_epi64(t.lo, i, t.hi); }
    static inline V gather(const T* t, V idx) { return _mm512_i64gather_epi64(idx, (const long long*)t, 8); }
};

struct BitOps32 {
    typedef __m512i V;
    typedef __m512i Index;
    typedef std::uint32_t T;
    enum { W = 16, PERM = 16, BITS = 32, MASKED_CARRY = 0 };
    typedef int Mask;
    static inline V load(const T* p) { return _mm512_loadu_si512((const void*)p); }
    static inline void store(T* p, V v) { _mm512_storeu_si512((void*)p, v); }
    static inline V set(T x) { return _mm512_set1_epi32((int)x); }
    static inline V vand(V a, V b) { return _mm512_and_si512(a, b); }
    static inline V vor(V a, V b) { return _mm512_or_si512(a, b); }
    static inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static inline V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    static inline V shl1(V a) { return _mm512_slli_epi32(a, 1); }
    static inline V shrTop(V a) { return _mm512_srli_epi32(a, 31); }
    static inline V orNor(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xF1); }
    static inline V xorOr(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xBE); }
    static inline V orAndNot(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xF4); }
    static inline V notAndOr(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x0E); }
    static inline V andNot(V a, V b) { return _mm512_andnot_si512(a, b); }
    static inline V popcount(V x) {
        x = sub(x, vand(_mm512_srli_epi32(x, 1), set(0x55555555u)));
        x = add(vand(x, set(0x33333333u)), vand(_mm512_srli_epi32(x, 2), set(0x33333333u)));
        x = vand(add(x, _mm512_srli_epi32(x, 4)), set(0x0F0F0F0Fu));
        x = add(x, _mm512_srli_epi32(x, 8));
        return vand(add(x, _mm512_srli_epi32(x, 16)), set(0x3Fu));
    }
    static inline V ints(const int* p) { return _mm512_loadu_si512((const void*)p); }
    static inline void storeInts(int* p, V x) { _mm512_storeu_si512((void*)p, x); }
    static inline V pastEnd(V idx, V nl, V b, V past) {
        return _mm512_mask_mov_epi32(idx, _mm512_cmpgt_epi32_mask(b, nl), past);
    }
    static inline Index index(V idx) { return idx; }
    struct Table {
        V t;
    };
    static inline Table table(const T* t) {
        Table r;
        r.t = load(t);
        return r;
    }
    static inline V permute(const Table& t, Index i) { return _mm512_permutexvar_epi32(i, t.t); }
    static inline V gather(const T* t, V idx) { return _mm512_i32gather_epi32(idx, (const int*)t, 4); }
};

#elif VLT_ISA == 1

struct BitOps64 {
    typedef __m256i V;
    struct Index {
        __m256i pairs, high;
    };
    typedef std::uint64_t T;
    enum { W = 4, PERM = 8, BITS = 64, MASKED_CARRY = 0 };
    typedef int Mask;
    static inline V load(const T* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static inline void store(T* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static inline V set(T x) { return _mm256_set1_epi64x((long long)x); }
    static inline V vand(V a, V b) { return _mm256_and_si256(a, b); }
    static inline V vor(V a, V b) { return _mm256_or_si256(a, b); }
    static inline V add(V a, V b) { return _mm256_add_epi64(a, b); }
    static inline V sub(V a, V b) { return _mm256_sub_epi64(a, b); }
    static inline V shl1(V a) { return _mm256_slli_epi64(a, 1); }
    static inline V shrTop(V a) { return _mm256_srli_epi64(a, 63); }
    static inline V orNor(V a, V b, V c) {
        return _mm256_or_si256(a, _mm256_andnot_si256(_mm256_or_si256(b, c), set(~(T)0)));
    }
    static inline V xorOr(V a, V b, V c) { return _mm256_or_si256(_mm256_xor_si256(a, b), c); }
    static inline V orAndNot(V a, V b, V c) { return _mm256_or_si256(a, _mm256_andnot_si256(c, b)); }
    static inline V notAndOr(V a, V b, V c) { return _mm256_andnot_si256(a, _mm256_or_si256(b, c)); }
    static inline V andNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static inline V popcount(V x) {
        x = sub(x, vand(_mm256_srli_epi64(x, 1), set(0x5555555555555555ULL)));
        x = add(vand(x, set(0x3333333333333333ULL)), vand(_mm256_srli_epi64(x, 2), set(0x3333333333333333ULL)));
        x = vand(add(x, _mm256_srli_epi64(x, 4)), set(0x0F0F0F0F0F0F0F0FULL));
        return _mm256_sad_epu8(x, _mm256_setzero_si256());
    }
    static inline V ints(const int* p) { return _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i*)p)); }
    static inline void storeInts(int* p, V x) {
        const __m256i lows = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
        _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(lows));
    }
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
    static inline Table table(const T* t) {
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
    static inline V gather(const T* t, V idx) { return _mm256_i64gather_epi64((const long long*)t, idx, 8); }
};

struct BitOps32 {
    typedef __m256i V;
    typedef __m256i Index;
    typedef std::uint32_t T;
    enum { W = 8, PERM = 8, BITS = 32, MASKED_CARRY = 0 };
    typedef int Mask;
    static inline V load(const T* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static inline void store(T* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static inline V set(T x) { return _mm256_set1_epi32((int)x); }
    static inline V vand(V a, V b) { return _mm256_and_si256(a, b); }
    static inline V vor(V a, V b) { return _mm256_or_si256(a, b); }
    static inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static inline V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static inline V shl1(V a) { return _mm256_slli_epi32(a, 1); }
    static inline V shrTop(V a) { return _mm256_srli_epi32(a, 31); }
    static inline V orNor(V a, V b, V c) {
        return _mm256_or_si256(a, _mm256_andnot_si256(_mm256_or_si256(b, c), set(~(T)0)));
    }
    static inline V xorOr(V a, V b, V c) { return _mm256_or_si256(_mm256_xor_si256(a, b), c); }
    static inline V orAndNot(V a, V b, V c) { return _mm256_or_si256(a, _mm256_andnot_si256(c, b)); }
    static inline V notAndOr(V a, V b, V c) { return _mm256_andnot_si256(a, _mm256_or_si256(b, c)); }
    static inline V andNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static inline V popcount(V x) {
        x = sub(x, vand(_mm256_srli_epi32(x, 1), set(0x55555555u)));
        x = add(vand(x, set(0x33333333u)), vand(_mm256_srli_epi32(x, 2), set(0x33333333u)));
        x = vand(add(x, _mm256_srli_epi32(x, 4)), set(0x0F0F0F0Fu));
        x = add(x, _mm256_srli_epi32(x, 8));
        return vand(add(x, _mm256_srli_epi32(x, 16)), set(0x3Fu));
    }
    static inline V ints(const int* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static inline void storeInts(int* p, V x) { _mm256_storeu_si256((__m256i*)p, x); }
    static inline V pastEnd(V idx, V nl, V b, V past) {
        return _mm256_blendv_epi8(idx, past, _mm256_cmpgt_epi32(b, nl));
    }
    static inline Index index(V idx) { return idx; }
    struct Table {
        V t;
    };
    static inline Table table(const T* t) {
        Table r;
        r.t = load(t);
        return r;
    }
    static inline V permute(const Table& t, Index i) { return _mm256_permutevar8x32_epi32(t.t, i); }
    static inline V gather(const T* t, V idx) { return _mm256_i32gather_epi32((const int*)t, idx, 4); }
};

#else

// Portable: words in plain arrays, the same expressions word by word (which
// compilers vectorize with the base instruction set).
template <class WordT, int WIDTH>
struct PlainBitOps {
    typedef WordT T;
    enum { W = WIDTH, PERM = 0, BITS = 8 * sizeof(WordT), MASKED_CARRY = 0 };
    typedef int Mask;
    struct V {
        T v[W];
    };
    typedef V Index;
    static inline V load(const T* p) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = p[k];
        return r;
    }
    static inline void store(T* p, const V& a) {
        for (int k = 0; k < W; k++) p[k] = a.v[k];
    }
    static inline V set(T x) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = x;
        return r;
    }
#define VLT_BIT_OP(name, expr)                          \
    static inline V name(const V& a, const V& b) {      \
        V r;                                            \
        for (int k = 0; k < W; k++) r.v[k] = (T)(expr); \
        return r;                                       \
    }
    VLT_BIT_OP(vand, a.v[k] & b.v[k])
    VLT_BIT_OP(vor, a.v[k] | b.v[k])
    VLT_BIT_OP(add, a.v[k] + b.v[k])
    VLT_BIT_OP(sub, a.v[k] - b.v[k])
#undef VLT_BIT_OP
    static inline V shl1(const V& a) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = (T)(a.v[k] << 1);
        return r;
    }
    static inline V shrTop(const V& a) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = a.v[k] >> (BITS - 1);
        return r;
    }
    static inline V orNor(const V& a, const V& b, const V& c) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = a.v[k] | (T) ~(b.v[k] | c.v[k]);
        return r;
    }
    static inline V xorOr(const V& a, const V& b, const V& c) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = (a.v[k] ^ b.v[k]) | c.v[k];
        return r;
    }
    static inline V orAndNot(const V& a, const V& b, const V& c) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = a.v[k] | (b.v[k] & (T)~c.v[k]);
        return r;
    }
    static inline V notAndOr(const V& a, const V& b, const V& c) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = (T)~a.v[k] & (b.v[k] | c.v[k]);
        return r;
    }
    static inline V andNot(const V& a, const V& b) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = (T)~a.v[k] & b.v[k];
        return r;
    }
    // Without a population-count instruction in the base set: the sums of
    // bit pairs, nibbles and bytes.
    static inline V popcount(const V& a) {
        V r;
        for (int k = 0; k < W; k++) {
            std::uint64_t x = a.v[k];
            x = x - ((x >> 1) & 0x5555555555555555ULL);
            x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
            x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
            r.v[k] = (T)((x * 0x0101010101010101ULL) >> 56);
        }
        return r;
    }
    static inline V ints(const int* p) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = (T)p[k];
        return r;
    }
    static inline void storeInts(int* p, const V& x) {
        for (int k = 0; k < W; k++) p[k] = (int)(typename std::make_signed<T>::type)x.v[k];
    }
    // Compares as signed ints: nl is -1 for an unused lane.
    static inline V pastEnd(const V& idx, const V& nl, const V& b, const V& past) {
        V r;
        for (int k = 0; k < W; k++) {
            r.v[k] = (long long)(typename std::make_signed<T>::type)b.v[k] >
                             (long long)(typename std::make_signed<T>::type)nl.v[k]
                         ? past.v[k]
                         : idx.v[k];
        }
        return r;
    }
    static inline Index index(const V& idx) { return idx; }
    struct Table {};
    static inline Table table(const T*) { return Table(); }
    static inline V permute(const Table&, const Index& i) { return i; }
    static inline V gather(const T* t, const V& idx) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = t[idx.v[k]];
        return r;
    }
};
typedef PlainBitOps<std::uint64_t, 4> BitOps64;
typedef PlainBitOps<std::uint32_t, 8> BitOps32;

#endif

// The lanes' states at step b (position b - 1 of their sequences): one
// vector load for a register whose lanes hold consecutive rows of the
// sequence matrix (J.consecutive, set by the driver only where the whole
// register's load lies inside the matrix), else lane by lane. Position
// b - 1 < maxlen lies inside the sequence matrix for every lane; past
// a lane's end the gathering kernels put `past` instead.
template <class O, bool PERM>
static inline typename O::V bitStates(const VltBitPass& J, bool contiguous, const int* ys0, int g,
                                      std::ptrdiff_t off, const typename O::V& nl, const typename O::V& bv,
                                      const typename O::V& pastv) {
    const int W = O::W;
    typename O::V idx;
    if (contiguous) {
        idx = O::ints(ys0 + g * W + off);
    } else if (J.consecutive[g]) {
        idx = O::ints(J.ys[g * W] + off);
    } else {
        int s[W];
        for (int k = 0; k < W; k++) s[k] = J.ys[g * W + k][off];
        idx = O::ints(s);
    }
    return PERM ? idx : O::pastEnd(idx, nl, bv, pastv);
}

// Sets without mask registers keep their carries in words (MASKED_CARRY 0):
// these stand in for the mask operations, never called.
template <class O>
static inline typename O::Mask bitCarryOfSum(const typename O::V& s, const typename O::V& v, std::true_type) {
    return O::carryOfSum(s, v);
}
template <class O>
static inline typename O::Mask bitCarryOfSum(const typename O::V&, const typename O::V&, std::false_type) {
    return 0;
}
template <class O>
static inline typename O::V bitAddCarry(const typename O::V& s, typename O::Mask k, std::true_type) {
    return O::addCarry(s, k);
}
template <class O>
static inline typename O::V bitAddCarry(const typename O::V& s, typename O::Mask, std::false_type) {
    return s;
}

// One step of word k (of B) of a register of lanes: v (and mv) hold its
// column, eq the match masks of the lanes' states; c1 and c2 carry between
// the words of the step (the sum's carry; in the Levenshtein setting the
// complement of the horizontal delta +1, which enters word 0 as 0 from the
// top border, and the delta -1).
template <class O, bool LEV>
static inline void bitWord(typename O::V& v, typename O::V& mv, const typename O::V& eq,
                           typename O::V& c1, typename O::V& c2, typename O::Mask& kc, bool first,
                           bool second, bool last) {
    typedef typename O::V V;
    typedef std::integral_constant<bool, (O::MASKED_CARRY != 0)> masked;
    if (!LEV) {
        // s = v + u + carry; as u lies within v, the carry out of the top
        // bit is the top bit of u | (v & ~s); and v - u = v & ~eq. With
        // mask registers the first word's carry (of v + u alone, s < v)
        // goes to the second in a mask.
        const V u = O::vand(v, eq);
        V s = O::add(v, u);
        if (masked::value && second) s = bitAddCarry<O>(s, kc, masked());
        else if (!first) s = O::add(s, c1);
        if (!last) {
            if (masked::value && first) kc = bitCarryOfSum<O>(s, v, masked());
            else c1 = O::shrTop(O::orAndNot(u, v, s));
        }
#if VLT_ISA == 0
        // (The portable words: v - u, which compilers vectorize better
        // than the complement.)
        v = O::vor(s, O::sub(v, u));
#else
        v = O::orAndNot(s, v, eq);
#endif
        return;
    }
    // Myers' step, with the complement of the horizontal +1 deltas (nph)
    // in place of the deltas: (ph << 1) | in is ~((nph << 1) | ~in).
    const V pv = v;
    const V xv = O::vor(eq, mv);
    const V e = first ? eq : O::vor(eq, c2);
    const V xh = O::xorOr(O::add(O::vand(e, pv), pv), pv, e);
    const V nph = O::notAndOr(mv, xh, pv);
    const V mh = O::vand(pv, xh);
    const V nphs = first ? O::shl1(nph) : O::vor(O::shl1(nph), c1);
    const V mhs = first ? O::shl1(mh) : O::vor(O::shl1(mh), c2);
    if (!last) {
        c1 = O::shrTop(nph);
        c2 = O::shrTop(mh);
    }
    v = O::orAndNot(mhs, nphs, xv);
    mv = O::andNot(nphs, xv);
}

// Stores what lanes first .. end - 1 of a pass count, from their columns in
// `words` (word k of lane l at words[k * L + l], in the Levenshtein setting
// the words of Mv after those of Pv).
template <class O, bool LEV>
static inline void bitCollect(VltBitPass& J, const typename O::T* words, int B, int L, int first, int end) {
    typedef typename O::V V;
    typedef typename O::T T;
    const int W = O::W;
    const int m = J.m;
    const T lastMask = m % O::BITS == 0 ? (T)~(T)0 : (T)(((T)1 << (m % O::BITS)) - 1);
    const V lastv = O::set(lastMask);
    for (int g = first / W; g * W < end; g++) {
        V pc = O::set(0);
        for (int k = 0; k < B; k++) {
            const std::ptrdiff_t at = (std::ptrdiff_t)k * L + g * W;
            V x = O::load(words + at);
            if (k == B - 1) x = O::vand(x, lastv);
            pc = O::add(pc, O::popcount(x));
            if (LEV) {
                V y = O::load(words + (std::ptrdiff_t)B * L + at);
                if (k == B - 1) y = O::vand(y, lastv);
                pc = O::sub(pc, O::popcount(y));
            }
        }
        // LCS = m - |V|: m + n - 2 LCS; or n + |Pv| - |Mv|. A register
        // without lanes read before is stored whole (lanes past `end` are
        // written again when their turn comes).
        const V nl = O::ints(J.nl + g * W);
        const V steps = LEV ? O::add(nl, pc) : O::sub(O::add(nl, O::add(pc, pc)), O::set((T)m));
        if (g * W >= first) {
            O::storeInts(J.steps + g * W, steps);
        } else {
            int part[W];
            O::storeInts(part, steps);
            const int hi = end < (g + 1) * W ? end : (g + 1) * W;
            for (int l = first; l < hi; l++) J.steps[l] = part[l - g * W];
        }
    }
}

// A pass of G registers of lanes. NB > 0: the shared sequence holds NB
// words and the columns stay in registers; NB == 0: any number of words, the
// columns in J.words.
template <class O, int G, int NB, bool LEV, bool PERM>
static void bitKernel(VltBitPass& J) {
    typedef typename O::V V;
    typedef typename O::T T;
    const int W = O::W;
    const int L = G * W;
    const int BITS = O::BITS;
    const int B = NB > 0 ? NB : J.blocks;
    const int used = J.used;
    const T* masks = reinterpret_cast<const T*>(BITS == 32 ? (const void*)J.matchMasks32
                                                           : (const void*)J.matchMasks);
    // The columns: in J.words (NB == 0), or copied here from the registers
    // when a lane's result is read.
    T kept[2 * (NB > 0 ? NB : 1) * L];
    T* words = NB > 0 ? kept : reinterpret_cast<T*>(J.words);
    if (B == 0) {
        for (int k = 0; k < used; k++) J.steps[k] = J.nl[k];
        return;
    }
    // The used lanes come first, by the step after which their result is
    // read (the order of the pass).
    int next = 0;
    const bool uniform = J.uniform;
    const bool contiguous = J.contiguous;
    const int* const ys0 = J.ys[0];
    V nlv[G];
    VLT_BIT_UNROLL
    for (int g = 0; g < G; g++) nlv[g] = O::ints(J.nl + g * W);
    const V ones = O::set((T)~(T)0);
    const V zero = O::set(0);
    const V pastv = O::set((T)J.past);
    const std::ptrdiff_t tw = J.tableWidth;

    if (NB > 0) {
        const int K = NB > 0 ? NB : 1;
        V v[K][G], mv[K][G];
        VLT_BIT_UNROLL
        for (int k = 0; k < K; k++) {
            VLT_BIT_UNROLL
            for (int g = 0; g < G; g++) {
                v[k][g] = ones;
                mv[k][g] = zero;
            }
        }
        // (A macro rather than a lambda, which would hold the columns in
        // memory.) The registers of the lanes whose result is read after
        // step b go to `kept`.
#define VLT_BIT_COLLECT(b)                                                                     \
    if (J.nl[next] == (b)) {                                                                   \
        int end = uniform ? used : next + 1;                                                   \
        while (end < used && J.nl[end] == (b)) end++;                                          \
        VLT_BIT_UNROLL for (int g = 0; g < G; g++) {                                           \
            if ((g + 1) * W > next && g * W < end) {                                           \
                VLT_BIT_UNROLL for (int k = 0; k < K; k++) {                                   \
                    O::store(words + (std::ptrdiff_t)k * L + g * W, v[k][g]);                  \
                    if (LEV) O::store(words + (std::ptrdiff_t)(K + k) * L + g * W, mv[k][g]);  \
                }                                                                              \
            }                                                                                  \
        }                                                                                      \
        bitCollect<O, LEV>(J, words, K, L, next, end);                                         \
        next = end;                                                                            \
    }
        VLT_BIT_COLLECT(0)
        for (int b = 1; next < used; b++) {
            J.poll->cells((long long)K * L);
            const std::ptrdiff_t off = (std::ptrdiff_t)(b - 1) * J.step;
            const V bv = O::set((T)b);
            V idx[G], c1[G], c2[G];
            typename O::Mask kc[G];
            typename O::Index ix[G];
            VLT_BIT_UNROLL
            for (int g = 0; g < G; g++) {
                idx[g] = bitStates<O, PERM>(J, contiguous, ys0, g, off, nlv[g], bv, pastv);
                ix[g] = O::index(idx[g]);
                c1[g] = zero;
                c2[g] = zero;
                kc[g] = 0;
            }
            VLT_BIT_UNROLL
            for (int k = 0; k < K; k++) {
                const T* row = masks + k * tw;
                const typename O::Table Tb = O::table(row);
                VLT_BIT_UNROLL
                for (int g = 0; g < G; g++) {
                    const V eq = PERM ? O::permute(Tb, ix[g]) : O::gather(row, idx[g]);
                    bitWord<O, LEV>(v[k][g], mv[k][g], eq, c1[g], c2[g], kc[g], k == 0, k == 1, k == K - 1);
                }
            }
            VLT_BIT_COLLECT(b)
        }
#undef VLT_BIT_COLLECT
        return;
    }

    // Any number of words: the columns in `words`, word k of every lane
    // after word k - 1, the carries between words in registers.
    for (int k = 0; k < B; k++) {
        for (int l = 0; l < L; l++) {
            words[(std::ptrdiff_t)k * L + l] = (T)~(T)0;
            if (LEV) words[(std::ptrdiff_t)(B + k) * L + l] = 0;
        }
    }
    T* mwords = words + (std::ptrdiff_t)B * L;
    for (int b = 0; next < used; b++) {
        if (b > 0) {
            J.poll->cells((long long)B * L);
            const std::ptrdiff_t off = (std::ptrdiff_t)(b - 1) * J.step;
            const V bv = O::set((T)b);
            V idx[G], c1[G], c2[G];
            typename O::Mask kc[G];
            typename O::Index ix[G];
            VLT_BIT_UNROLL
            for (int g = 0; g < G; g++) {
                idx[g] = bitStates<O, PERM>(J, contiguous, ys0, g, off, nlv[g], bv, pastv);
                ix[g] = O::index(idx[g]);
                c1[g] = zero;
                c2[g] = zero;
                kc[g] = 0;
            }
            for (int k = 0; k < B; k++) {
                const T* row = masks + (std::ptrdiff_t)k * tw;
                const typename O::Table Tb = O::table(row);
                T* wk = words + (std::ptrdiff_t)k * L;
                T* mk = mwords + (std::ptrdiff_t)k * L;
                VLT_BIT_UNROLL
                for (int g = 0; g < G; g++) {
                    const V eq = PERM ? O::permute(Tb, ix[g]) : O::gather(row, idx[g]);
                    V pv = O::load(wk + g * W);
                    V mv = LEV ? O::load(mk + g * W) : zero;
                    // Every word but the first takes the carries, every one but
                    // the last hands them on (harmless past the last).
                    if (k == 0) bitWord<O, LEV>(pv, mv, eq, c1[g], c2[g], kc[g], true, false, false);
                    else if (k == 1) bitWord<O, LEV>(pv, mv, eq, c1[g], c2[g], kc[g], false, true, false);
                    else bitWord<O, LEV>(pv, mv, eq, c1[g], c2[g], kc[g], false, false, false);
                    O::store(wk + g * W, pv);
                    if (LEV) O::store(mk + g * W, mv);
                }
            }
        }
        if (J.nl[next] == b) {
            int end = uniform ? used : next + 1;
            while (end < used && J.nl[end] == b) end++;
            bitCollect<O, LEV>(J, words, B, L, next, end);
            next = end;
        }
    }
}

// The batch: whether v[0 .. count - 1] is from, from + step, from + 2 step,
// ... (step 0 or 1).
static inline bool bitIsRun(const int* v, int count, int from, int step) {
    int k = 0;
    int apart = 0;
#if VLT_ISA == 2
    const __m512i by = step ? _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                            : _mm512_setzero_si512();
    __m512i acc = _mm512_setzero_si512();
    for (; k + 16 <= count; k += 16) {
        const __m512i want = _mm512_add_epi32(_mm512_set1_epi32(from + k * step), by);
        acc = _mm512_or_si512(acc, _mm512_xor_si512(_mm512_loadu_si512((const void*)(v + k)), want));
    }
    apart = _mm512_test_epi32_mask(acc, acc) != 0;
#elif VLT_ISA == 1
    const __m256i by = step ? _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7) : _mm256_setzero_si256();
    __m256i acc = _mm256_setzero_si256();
    for (; k + 8 <= count; k += 8) {
        const __m256i want = _mm256_add_epi32(_mm256_set1_epi32(from + k * step), by);
        acc = _mm256_or_si256(acc, _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(v + k)), want));
    }
    apart = !_mm256_testz_si256(acc, acc);
#endif
    for (; k < count; k++) apart |= v[k] ^ (from + k * step);
    return apart == 0;
}

// nl[l] = n for l < used, -1 for used <= l < VLT_BIT_MAXLANES.
static inline void bitFillLengths(int* nl, int used, int n) {
#if VLT_ISA == 2
    const __m512i by = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int l = 0; l < VLT_BIT_MAXLANES; l += 16) {
        const __mmask16 in = _mm512_cmplt_epi32_mask(_mm512_add_epi32(by, _mm512_set1_epi32(l)),
                                                     _mm512_set1_epi32(used));
        _mm512_storeu_si512((void*)(nl + l), _mm512_mask_blend_epi32(in, _mm512_set1_epi32(-1), _mm512_set1_epi32(n)));
    }
#elif VLT_ISA == 1
    const __m256i by = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int l = 0; l < VLT_BIT_MAXLANES; l += 8) {
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(used), _mm256_add_epi32(by, _mm256_set1_epi32(l)));
        _mm256_storeu_si256((__m256i*)(nl + l), _mm256_blendv_epi8(_mm256_set1_epi32(-1), _mm256_set1_epi32(n), in));
    }
#else
    for (int l = 0; l < VLT_BIT_MAXLANES; l++) nl[l] = l < used ? n : -1;
#endif
}

// out[l] = (steps[l] * indelUnits) * unit for l < count: two roundings,
// exact here, as the scalar products.
static inline void bitRawDistances(double* out, const int* steps, int count, double indelUnits, double unit) {
    int l = 0;
#if VLT_ISA == 2
    const __m512d iu = _mm512_set1_pd(indelUnits), u = _mm512_set1_pd(unit);
    for (; l + 8 <= count; l += 8) {
        const __m512d d = _mm512_cvtepi32_pd(_mm256_loadu_si256((const __m256i*)(steps + l)));
        _mm512_storeu_pd(out + l, _mm512_mul_pd(_mm512_mul_pd(d, iu), u));
    }
#elif VLT_ISA == 1
    const __m256d iu = _mm256_set1_pd(indelUnits), u = _mm256_set1_pd(unit);
    for (; l + 4 <= count; l += 4) {
        const __m256d d = _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(steps + l)));
        _mm256_storeu_pd(out + l, _mm256_mul_pd(_mm256_mul_pd(d, iu), u));
    }
#endif
    for (; l < count; l++) out[l] = ((double)steps[l] * indelUnits) * unit;
}

// The passes of a batch (VltBitBatch). A batch of consecutive rows of one
// length (the rows of a distance matrix) fills its lanes in vector code and
// loads their states a register at a time; any other goes lane by lane, its
// lanes sorted by length (a lane's result is read right after its last
// step).
static void bitBatch(VltBitPass& J, const VltBitBatch& A) {
    const int W = A.width;
    const int perPass = A.maxRegisters * W;
    const int count = A.count;
    if (count <= 0) return;
    const int first = A.others[0];
    const bool run = (double)first + (double)count <= (double)A.nseq && bitIsRun(A.others, count, first, 1);
    const int n0 = A.seqlength[first];
    const bool same = run && bitIsRun(A.seqlength + first, count, n0, 0);
    int order[VLT_BIT_MAXLANES];
    for (int k0 = 0; k0 < count; k0 += perPass) {
        const int cnt = count - k0 < perPass ? count - k0 : perPass;
        const int* others = A.others + k0;
        int registers = 1;
        while (registers < A.maxRegisters && registers * W < cnt) registers *= 2;
        const int lanes = registers * W;
        if (same) {
            bitFillLengths(J.nl, cnt, n0);
            J.ys[0] = A.sequences + first + k0;
            J.uniform = true;
            J.contiguous = first + k0 + lanes <= A.nseq;
            if (!J.contiguous) {
                for (int l = 1; l < cnt; l++) J.ys[l] = J.ys[0] + l;
            }
        } else {
            bool sorted = true;
            for (int l = 0; l < cnt; l++) {
                order[l] = l;
                J.nl[l] = A.seqlength[others[l]];
                if (l > 0 && J.nl[l] < J.nl[l - 1]) sorted = false;
            }
            if (!sorted) {
                // Insertion sort by length, stable.
                for (int l = 1; l < cnt; l++) {
                    const int o = order[l], n = J.nl[l];
                    int q = l;
                    while (q > 0 && J.nl[q - 1] > n) {
                        J.nl[q] = J.nl[q - 1];
                        order[q] = order[q - 1];
                        q--;
                    }
                    J.nl[q] = n;
                    order[q] = o;
                }
            }
            for (int l = cnt; l < lanes; l++) J.nl[l] = -1;
            for (int l = 0; l < cnt; l++) J.ys[l] = A.sequences + others[order[l]];
            J.uniform = J.nl[0] == J.nl[cnt - 1];
            J.contiguous = false;
        }
        if (!J.contiguous) {
            for (int l = cnt; l < lanes; l++) J.ys[l] = J.ys[0];
            for (int g = 0; g < registers; g++) {
                const int* base = J.ys[g * W];
                bool one = base - A.sequences + W <= A.nseq;
                for (int k = 1; k < W && one && g * W + k < cnt; k++) one = J.ys[g * W + k] == base + k;
                J.consecutive[g] = one ? 1 : 0;
            }
        }
        J.used = cnt;
        A.kernels[registers == 8 ? 3 : registers == 4 ? 2 : registers - 1](J);
        if (same) {
            bitRawDistances(A.out + k0, J.steps, cnt, A.indelUnits, A.unit);
        } else {
            for (int l = 0; l < cnt; l++) A.out[k0 + order[l]] = ((double)J.steps[l] * A.indelUnits) * A.unit;
        }
    }
}

#define VLT_BIT_BY_REGISTERS(O, NB, LEV, PERM) \
    { bitKernel<O, 1, NB, LEV, PERM>, bitKernel<O, 2, NB, LEV, PERM>, bitKernel<O, 4, NB, LEV, PERM>, bitKernel<O, 8, NB, LEV, PERM> }
#define VLT_BIT_BY_WORDS(LEV, PERM)                                                                   \
    { VLT_BIT_BY_REGISTERS(BitOps64, 0, LEV, PERM), VLT_BIT_BY_REGISTERS(BitOps64, 1, LEV, PERM),     \
      VLT_BIT_BY_REGISTERS(BitOps64, 2, LEV, PERM), VLT_BIT_BY_REGISTERS(BitOps64, 3, LEV, PERM),     \
      VLT_BIT_BY_REGISTERS(BitOps64, 4, LEV, PERM) }
static const VltBitKernelSet bitKernels = {
    BitOps64::W,
    BitOps64::PERM,
    BitOps32::W,
    BitOps32::PERM,
    VLT_ISA == 2 ? 32 : 16,
    {{VLT_BIT_BY_WORDS(false, false), VLT_BIT_BY_WORDS(false, (BitOps64::PERM > 0))},
     {VLT_BIT_BY_WORDS(true, false), VLT_BIT_BY_WORDS(true, (BitOps64::PERM > 0))}},
    {{VLT_BIT_BY_REGISTERS(BitOps32, 1, false, false), VLT_BIT_BY_REGISTERS(BitOps32, 1, false, (BitOps32::PERM > 0))},
     {VLT_BIT_BY_REGISTERS(BitOps32, 1, true, false), VLT_BIT_BY_REGISTERS(BitOps32, 1, true, (BitOps32::PERM > 0))}},
    bitBatch};
#undef VLT_BIT_BY_WORDS
#undef VLT_BIT_BY_REGISTERS

}  // namespace VLT_NS
