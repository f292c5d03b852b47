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

const VltHammingKernelSet hammingKernels = {hamMismatches};

}  // namespace VLT_NS

#undef VLT_HAM_FN
#undef VLT_HAM_UNROLL
