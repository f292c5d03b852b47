// The counting kernels of the one-cost position-wise distances (see
// DHDbatch.h), compiled once per instruction set by vlttargets.h: no include
// guard, the code stands in VLT_NS and tests VLT_ISA.
//
// Each kernel returns, for every pair of the shared sequence with another
// one, the number of positions among the first k = min(both lengths) where
// their bytes differ: an exact integer, whatever the instruction set. Four
// pairs of one k go together (the shared sequence's vector is loaded once
// for the four, and four independent chains cover the latency of the
// compares); a pair whose k differs from its neighbours' goes alone. The
// vector kernels compare 32 or 64 bytes at once, count the equal ones in the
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
    for (int j = 0; j < P; j++) total[j] = 0;
    for (int w0 = 0; w0 < full; w0 += 255) {
        const int w1 = full - w0 < 255 ? full : w0 + 255;
        std::uint64_t acc[P];
        for (int j = 0; j < P; j++) acc[j] = 0;
        for (int w = w0; w < w1; w++) {
            const std::uint64_t x = hamLoad(s + 8 * w);
            for (int j = 0; j < P; j++) acc[j] += hamNonzeroBytes(x ^ hamLoad(o[j] + 8 * w));
        }
        for (int j = 0; j < P; j++) total[j] += hamByteSum(acc[j]);
    }
    if (tail) {
        const std::uint64_t mask = hamLoad(tailBytes + 8 - tail);
        const std::uint64_t x = hamLoad(s + 8 * full);
        for (int j = 0; j < P; j++) {
            total[j] += hamByteSum(hamNonzeroBytes((x ^ hamLoad(o[j] + 8 * full)) & mask));
        }
    }
    for (int j = 0; j < P; j++) out[j] = total[j];
}
#elif VLT_ISA == 1
template <int P>
VLT_HAM_FN static inline void hamCount(const std::uint8_t* s, const std::uint8_t* const* o, int k,
                                       int* out) {
    const int full = k / 32, tail = k % 32;
    int equal[P];
    for (int j = 0; j < P; j++) equal[j] = 0;
    for (int c = 0; c < full; c++) {
        const __m256i x = _mm256_loadu_si256((const __m256i*)(s + 32 * c));
        for (int j = 0; j < P; j++) {
            const __m256i y = _mm256_loadu_si256((const __m256i*)(o[j] + 32 * c));
            equal[j] += _mm_popcnt_u32((unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
        }
    }
    if (tail) {
        const unsigned mask = (1u << tail) - 1u;
        const __m256i x = _mm256_loadu_si256((const __m256i*)(s + 32 * full));
        for (int j = 0; j < P; j++) {
            const __m256i y = _mm256_loadu_si256((const __m256i*)(o[j] + 32 * full));
            equal[j] += _mm_popcnt_u32((unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)) & mask);
        }
    }
    for (int j = 0; j < P; j++) out[j] = k - equal[j];
}
#else
template <int P>
VLT_HAM_FN static inline void hamCount(const std::uint8_t* s, const std::uint8_t* const* o, int k,
                                       int* out) {
    const int full = k / 64, tail = k % 64;
    long long equal[P];
    for (int j = 0; j < P; j++) equal[j] = 0;
    for (int c = 0; c < full; c++) {
        const __m512i x = _mm512_loadu_si512((const void*)(s + 64 * c));
        for (int j = 0; j < P; j++) {
            const __m512i y = _mm512_loadu_si512((const void*)(o[j] + 64 * c));
            equal[j] += _mm_popcnt_u64(_mm512_cmpeq_epi8_mask(x, y));
        }
    }
    if (tail) {
        const __mmask64 mask = (__mmask64)((1ULL << tail) - 1ULL);
        const __m512i x = _mm512_loadu_si512((const void*)(s + 64 * full));
        for (int j = 0; j < P; j++) {
            const __m512i y = _mm512_loadu_si512((const void*)(o[j] + 64 * full));
            equal[j] += _mm_popcnt_u64(_mm512_mask_cmpeq_epi8_mask(mask, x, y));
        }
    }
    for (int j = 0; j < P; j++) out[j] = k - (int)equal[j];
}
#endif

VLT_HAM_FN static void hamMismatches(const std::uint8_t* shared, int sharedLength,
                                     const std::uint8_t* codes, std::ptrdiff_t stride,
                                     const int* lengths, const int* others, int count, int* out) {
    for (int i = 0; i < count;) {
        const int* o = others + i;
        int k[4];
        const int ahead = count - i < 4 ? count - i : 4;
        for (int j = 0; j < ahead; j++) k[j] = lengths[o[j]] < sharedLength ? lengths[o[j]] : sharedLength;
        const std::uint8_t* rows[4];
        if (ahead == 4 && k[1] == k[0] && k[2] == k[0] && k[3] == k[0]) {
            for (int j = 0; j < 4; j++) rows[j] = codes + (std::ptrdiff_t)o[j] * stride;
            hamCount<4>(shared, rows, k[0], out + i);
            i += 4;
        } else {
            rows[0] = codes + (std::ptrdiff_t)o[0] * stride;
            hamCount<1>(shared, rows, k[0], out + i);
            i += 1;
        }
    }
}

const VltHammingKernelSet hammingKernels = {hamMismatches};

}  // namespace VLT_NS

#undef VLT_HAM_FN
