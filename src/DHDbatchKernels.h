// The counting kernels of the one-cost position-wise distances (see
// DHDbatch.h), compiled once per instruction set by vlttargets.h: no include
// guard, the code stands in VLT_NS and tests VLT_ISA.
//
// Each kernel returns, for every pair of the shared sequence with another
// one, the number of positions among the first k = min(both lengths) where
// their bytes differ: an exact integer, whatever the instruction set. The
// pairs go in runs of one k (the whole batch when the lengths are equal),
// four at a time: the shared sequence's vector is loaded once for the four,
// and four independent chains cover the latency of the compares. The vector
// kernels compare 32 or 64 bytes at once, count the equal ones in the
// compare's bit mask and return k minus that count (at the lengths of most
// sets, one to three vectors, this beats summing byte lanes, whose final
// reduction costs more than the compares); the portable one counts the
// differing bytes of 8-byte words in byte lanes. The tail of the k positions
// is a vector read past k (rows have the slack for it) with the positions
// at or past k masked out.

// The AVX-512 byte operations are AVX-512BW, and the counts of the vector
// kernels POPCNT, which the compilation of the sets (AVX-512F, AVX2) does
// not enable: each function of those sets asks for them (the dispatch runs
// them only where the processor has them).
// The loops over the P pairs unrolled, so that their counts stay in
// registers (R's -O2 does not unroll them).
#if defined(__clang__)
#define VLT_HAM_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define VLT_HAM_UNROLL _Pragma("GCC unroll 4")
#else
#define VLT_HAM_UNROLL
#endif

#if VLT_ISA == 2
#define VLT_HAM_FN __attribute__((target("avx512f,avx512bw,popcnt")))
#elif VLT_ISA == 1
#define VLT_HAM_FN __attribute__((target("avx2,popcnt")))
#else
#define VLT_HAM_FN
#endif

namespace VLT_NS {

#if VLT_ISA == 0
// 0x01 in every byte where x holds a nonzero byte, 0 elsewhere.
static inline std::uint64_t hamNonzeroBytes(std::uint64_t x) {
    const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ((((x & low7) + low7) | x) >> 7) & 0x0101010101010101ULL;
}

// Sum of the eight bytes of `lanes` (each at most 255).
static inline int hamByteSum(std::uint64_t lanes) {
    const std::uint64_t pairs = (lanes & 0x00FF00FF00FF00FFULL) + ((lanes >> 8) & 0x00FF00FF00FF00FFULL);
    return (int)((pairs * 0x0001000100010001ULL) >> 48);
}

static inline std::uint64_t hamLoad(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Mismatches of the first k positions of s against each of the P rows o[j],
// in words of 8 bytes (the tail word masked by the byte order of memory, so
// that the order within the word does not matter).
template <int P>
static inline void hamCount(const std::uint8_t* s, const std::uint8_t* const* o, int k, int* out) {
    static const std::uint8_t tailBytes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0, 0, 0, 0, 0, 0, 0, 0};
    const int full = k / 8, tail = k % 8;
    int total[P];
    VLT_HAM_UNROLL for (int j = 0; j < P; j++) total[j] = 0;
    for (int w0 = 0; w0 < full; w0 += 255) {
        const int w1 = full - w0 < 255 ? full : w0 + 255;
        std::uint64_t acc[P];
        VLT_HAM_UNROLL for (int j = 0; j < P; j++) acc[j] = 0;
        for (int w = w0; w < w1; w++) {
            const std::uint64_t x = hamLoad(s + 8 * w);
            VLT_HAM_UNROLL for (int j = 0; j < P; j++) acc[j] += hamNonzeroBytes(x ^ hamLoad(o[j] + 8 * w));
        }
        VLT_HAM_UNROLL for (int j = 0; j < P; j++) total[j] += hamByteSum(acc[j]);
    }
    if (tail) {
        const std::uint64_t mask = hamLoad(tailBytes + 8 - tail);
        const std::uint64_t x = hamLoad(s + 8 * full);
        VLT_HAM_UNROLL for (int j = 0; j < P; j++) {
            total[j] += hamByteSum(hamNonzeroBytes((x ^ hamLoad(o[j] + 8 * full)) & mask));
        }
    }
    VLT_HAM_UNROLL for (int j = 0; j < P; j++) out[j] = total[j];
}
#elif VLT_ISA == 1
// Equal bytes of the 32 at a and b among those of `mask`.
VLT_HAM_FN static inline int hamEqual(__m256i x, const std::uint8_t* b, unsigned mask) {
    const __m256i y = _mm256_loadu_si256((const __m256i*)b);
    return _mm_popcnt_u32((unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)) & mask);
}

// out[q] = mismatches of the first k positions of s against the row of
// others[q], q < n, every pair of the run having this k.
VLT_HAM_FN static inline void hamRun(const std::uint8_t* s, int k, const std::uint8_t* codes,
                                     std::ptrdiff_t stride, const int* others, int n, int* out) {
    const int full = k / 32, tail = k % 32;
    const unsigned all = 0xFFFFFFFFu, mask = (1u << tail) - 1u;
    const __m256i xt = _mm256_loadu_si256((const __m256i*)(s + 32 * full));
    int q = 0;
    for (; q + 4 <= n; q += 4) {
        const std::uint8_t* r0 = codes + (std::ptrdiff_t)others[q] * stride;
        const std::uint8_t* r1 = codes + (std::ptrdiff_t)others[q + 1] * stride;
        const std::uint8_t* r2 = codes + (std::ptrdiff_t)others[q + 2] * stride;
        const std::uint8_t* r3 = codes + (std::ptrdiff_t)others[q + 3] * stride;
        int e0 = 0, e1 = 0, e2 = 0, e3 = 0;
        for (int c = 0; c < 32 * full; c += 32) {
            const __m256i x = _mm256_loadu_si256((const __m256i*)(s + c));
            e0 += hamEqual(x, r0 + c, all);
            e1 += hamEqual(x, r1 + c, all);
            e2 += hamEqual(x, r2 + c, all);
            e3 += hamEqual(x, r3 + c, all);
        }
        if (tail) {
            const int c = 32 * full;
            e0 += hamEqual(xt, r0 + c, mask);
            e1 += hamEqual(xt, r1 + c, mask);
            e2 += hamEqual(xt, r2 + c, mask);
            e3 += hamEqual(xt, r3 + c, mask);
        }
        out[q] = k - e0;
        out[q + 1] = k - e1;
        out[q + 2] = k - e2;
        out[q + 3] = k - e3;
    }
    for (; q < n; q++) {
        const std::uint8_t* r = codes + (std::ptrdiff_t)others[q] * stride;
        int e = 0;
        for (int c = 0; c < 32 * full; c += 32) {
            e += hamEqual(_mm256_loadu_si256((const __m256i*)(s + c)), r + c, all);
        }
        if (tail) e += hamEqual(xt, r + 32 * full, mask);
        out[q] = k - e;
    }
}
#else
// Equal bytes of the 64 at a and b among those of `mask`.
VLT_HAM_FN static inline int hamEqual(__m512i x, const std::uint8_t* b, __mmask64 mask) {
    const __m512i y = _mm512_loadu_si512((const void*)b);
    return (int)_mm_popcnt_u64(_mm512_mask_cmpeq_epi8_mask(mask, x, y));
}

VLT_HAM_FN static inline void hamRun(const std::uint8_t* s, int k, const std::uint8_t* codes,
                                     std::ptrdiff_t stride, const int* others, int n, int* out) {
    const int full = k / 64, tail = k % 64;
    const __mmask64 all = ~(__mmask64)0, mask = (__mmask64)((1ULL << tail) - 1ULL);
    const __m512i xt = _mm512_loadu_si512((const void*)(s + 64 * full));
    int q = 0;
    for (; q + 4 <= n; q += 4) {
        const std::uint8_t* r0 = codes + (std::ptrdiff_t)others[q] * stride;
        const std::uint8_t* r1 = codes + (std::ptrdiff_t)others[q + 1] * stride;
        const std::uint8_t* r2 = codes + (std::ptrdiff_t)others[q + 2] * stride;
        const std::uint8_t* r3 = codes + (std::ptrdiff_t)others[q + 3] * stride;
        int e0 = 0, e1 = 0, e2 = 0, e3 = 0;
        for (int c = 0; c < 64 * full; c += 64) {
            const __m512i x = _mm512_loadu_si512((const void*)(s + c));
            e0 += hamEqual(x, r0 + c, all);
            e1 += hamEqual(x, r1 + c, all);
            e2 += hamEqual(x, r2 + c, all);
            e3 += hamEqual(x, r3 + c, all);
        }
        if (tail) {
            const int c = 64 * full;
            e0 += hamEqual(xt, r0 + c, mask);
            e1 += hamEqual(xt, r1 + c, mask);
            e2 += hamEqual(xt, r2 + c, mask);
            e3 += hamEqual(xt, r3 + c, mask);
        }
        out[q] = k - e0;
        out[q + 1] = k - e1;
        out[q + 2] = k - e2;
        out[q + 3] = k - e3;
    }
    for (; q < n; q++) {
        const std::uint8_t* r = codes + (std::ptrdiff_t)others[q] * stride;
        int e = 0;
        for (int c = 0; c < 64 * full; c += 64) {
            e += hamEqual(_mm512_loadu_si512((const void*)(s + c)), r + c, all);
        }
        if (tail) e += hamEqual(xt, r + 64 * full, mask);
        out[q] = k - e;
    }
}
#endif

#if VLT_ISA == 0
static inline void hamRun(const std::uint8_t* s, int k, const std::uint8_t* codes,
                          std::ptrdiff_t stride, const int* others, int n, int* out) {
    int q = 0;
    for (; q + 4 <= n; q += 4) {
        const std::uint8_t* rows[4];
        VLT_HAM_UNROLL for (int j = 0; j < 4; j++) rows[j] = codes + (std::ptrdiff_t)others[q + j] * stride;
        hamCount<4>(s, rows, k, out + q);
    }
    for (; q < n; q++) {
        const std::uint8_t* row = codes + (std::ptrdiff_t)others[q] * stride;
        hamCount<1>(s, &row, k, out + q);
    }
}
#endif

// Blocks: out[l] = mismatches of the first k positions of s against lane l
// of a block of 64 sequences (position p of lane l at block[64 * p + l]),
// every lane at least k long, k < 65536. One compare covers the 64 lanes of
// a position, counting equal bytes in byte lanes, widened to 16 bits at
// least every 254 positions; two counts alternate positions so that the
// additions of consecutive positions do not wait on each other.
#if VLT_ISA == 2
VLT_HAM_FN static void hamBlock(const std::uint8_t* s, int k, const std::uint8_t* block, int* out) {
    const __m512i zero = _mm512_setzero_si512(), minusOne = _mm512_set1_epi8(-1);
    __m512i low = zero, high = zero;  // 16-bit counts of lanes 0-31 and 32-63
    for (int p = 0; p < k;) {
        const int end = k - p < 254 ? k : p + 254;
        __m512i even = zero, odd = zero;
        for (; p + 1 < end; p += 2) {
            const __m512i x0 = _mm512_set1_epi8((char)s[p]), x1 = _mm512_set1_epi8((char)s[p + 1]);
            const __mmask64 e0 = _mm512_cmpeq_epi8_mask(x0, _mm512_loadu_si512((const void*)(block + 64 * p)));
            const __mmask64 e1 =
                _mm512_cmpeq_epi8_mask(x1, _mm512_loadu_si512((const void*)(block + 64 * (p + 1))));
            even = _mm512_mask_sub_epi8(even, e0, even, minusOne);
            odd = _mm512_mask_sub_epi8(odd, e1, odd, minusOne);
        }
        if (p < end) {
            const __m512i x0 = _mm512_set1_epi8((char)s[p]);
            const __mmask64 e0 = _mm512_cmpeq_epi8_mask(x0, _mm512_loadu_si512((const void*)(block + 64 * p)));
            even = _mm512_mask_sub_epi8(even, e0, even, minusOne);
            p++;
        }
        const __m512i both = _mm512_add_epi8(even, odd);
        low = _mm512_add_epi16(low, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(both)));
        high = _mm512_add_epi16(high, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(both, 1)));
    }
    const __m512i kk = _mm512_set1_epi32(k);
    const __m512i counts[2] = {low, high};
    for (int h = 0; h < 2; h++) {
        const __m512i lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(counts[h]));
        const __m512i hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(counts[h], 1));
        _mm512_storeu_si512((void*)(out + 32 * h), _mm512_sub_epi32(kk, lo));
        _mm512_storeu_si512((void*)(out + 32 * h + 16), _mm512_sub_epi32(kk, hi));
    }
}
#elif VLT_ISA == 1
VLT_HAM_FN static void hamBlock(const std::uint8_t* s, int k, const std::uint8_t* block, int* out) {
    const __m256i zero = _mm256_setzero_si256();
    // 16-bit counts of lanes 0-15, 16-31, 32-47, 48-63.
    __m256i wide[4] = {zero, zero, zero, zero};
    for (int p = 0; p < k;) {
        const int end = k - p < 254 ? k : p + 254;
        __m256i a0 = zero, a1 = zero, b0 = zero, b1 = zero;
        for (; p + 1 < end; p += 2) {
            const __m256i x0 = _mm256_set1_epi8((char)s[p]), x1 = _mm256_set1_epi8((char)s[p + 1]);
            const std::uint8_t* r0 = block + 64 * p;
            const std::uint8_t* r1 = r0 + 64;
            a0 = _mm256_sub_epi8(a0, _mm256_cmpeq_epi8(x0, _mm256_loadu_si256((const __m256i*)r0)));
            a1 = _mm256_sub_epi8(a1, _mm256_cmpeq_epi8(x0, _mm256_loadu_si256((const __m256i*)(r0 + 32))));
            b0 = _mm256_sub_epi8(b0, _mm256_cmpeq_epi8(x1, _mm256_loadu_si256((const __m256i*)r1)));
            b1 = _mm256_sub_epi8(b1, _mm256_cmpeq_epi8(x1, _mm256_loadu_si256((const __m256i*)(r1 + 32))));
        }
        if (p < end) {
            const __m256i x0 = _mm256_set1_epi8((char)s[p]);
            const std::uint8_t* r0 = block + 64 * p;
            a0 = _mm256_sub_epi8(a0, _mm256_cmpeq_epi8(x0, _mm256_loadu_si256((const __m256i*)r0)));
            a1 = _mm256_sub_epi8(a1, _mm256_cmpeq_epi8(x0, _mm256_loadu_si256((const __m256i*)(r0 + 32))));
            p++;
        }
        const __m256i h0 = _mm256_add_epi8(a0, b0), h1 = _mm256_add_epi8(a1, b1);
        wide[0] = _mm256_add_epi16(wide[0], _mm256_cvtepu8_epi16(_mm256_castsi256_si128(h0)));
        wide[1] = _mm256_add_epi16(wide[1], _mm256_cvtepu8_epi16(_mm256_extracti128_si256(h0, 1)));
        wide[2] = _mm256_add_epi16(wide[2], _mm256_cvtepu8_epi16(_mm256_castsi256_si128(h1)));
        wide[3] = _mm256_add_epi16(wide[3], _mm256_cvtepu8_epi16(_mm256_extracti128_si256(h1, 1)));
    }
    const __m256i kk = _mm256_set1_epi32(k);
    for (int q = 0; q < 4; q++) {
        const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(wide[q]));
        const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(wide[q], 1));
        _mm256_storeu_si256((__m256i*)(out + 16 * q), _mm256_sub_epi32(kk, lo));
        _mm256_storeu_si256((__m256i*)(out + 16 * q + 8), _mm256_sub_epi32(kk, hi));
    }
}
#else
static void hamBlock(const std::uint8_t* s, int k, const std::uint8_t* block, int* out) {
    for (int l = 0; l < 64; l++) out[l] = 0;
    for (int p = 0; p < k;) {
        const int end = k - p < 255 ? k : p + 255;
        std::uint64_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (; p < end; p++) {
            const std::uint64_t x = (std::uint64_t)s[p] * 0x0101010101010101ULL;
            for (int w = 0; w < 8; w++) acc[w] += hamNonzeroBytes(x ^ hamLoad(block + 64 * p + 8 * w));
        }
        // Byte b of word w, in the byte order of memory, is lane 8 w + b.
        for (int w = 0; w < 8; w++) {
            std::uint8_t bytes[8];
            std::memcpy(bytes, &acc[w], sizeof bytes);
            for (int b = 0; b < 8; b++) out[8 * w + b] += bytes[b];
        }
    }
}
#endif

// The pairs in runs of one k (all of them when the lengths are equal).
VLT_HAM_FN static void hamMismatches(const std::uint8_t* shared, int sharedLength,
                                     const std::uint8_t* codes, std::ptrdiff_t stride,
                                     const int* lengths, const int* others, int count, int* out) {
    for (int i = 0; i < count;) {
        const int k = lengths[others[i]] < sharedLength ? lengths[others[i]] : sharedLength;
        int j = i + 1;
        while (j < count && (lengths[others[j]] < sharedLength ? lengths[others[j]] : sharedLength) == k) j++;
        hamRun(shared, k, codes, stride, others + i, j - i, out + i);
        i = j;
    }
}

const VltHammingKernelSet hammingKernels = {hamMismatches, hamBlock};

}  // namespace VLT_NS

#undef VLT_HAM_FN
#undef VLT_HAM_UNROLL
