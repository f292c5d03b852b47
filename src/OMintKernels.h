// Exact integer kernels of batched optimal matching, for one instruction set.
// Compiled once per target like OMbatchKernels.h (vlttargets.h): int32 lanes
// on the portable set, int16 and int32 lanes on AVX2 (16 and 8 per register)
// and AVX-512 (32 and 16). They know nothing of the calculators: a pass is
// the plain VltIntPass of OMintPass.h.
//
// Contract. When the indel and every substitution cost the recurrence can use
// are integer multiples of one unit that is a power of two, the recurrence in
// doubles adds and compares multiples of that unit only; as long as every
// value stays below 2^31 units each sum is exact, so the double kernels and
// the per-pair code compute the exact distance, and so does the same
// recurrence in integer counts of the unit. These kernels compute it in
// int16 or int32 lanes and return the count; the caller multiplies it by the
// unit (exact) and normalizes in double as the double kernels do: the result
// is the same bits.
//
// The caller guarantees that no value overflows the lane type:
// - a substitution dearer than two indels is never chosen (a deletion and an
//   insertion cost no more, and a tie keeps the indel term), so it enters the
//   cost table as 2 * indel, which changes no cell;
// - with that, the cell (a, b) and both its candidates are at most
//   (a + b) * indel, the cost of the path of indels;
// so (m + nmax) * indel must not exceed the lane type's largest value.
//
// Each lane's distance is read at its cell (endRow, endCol): the per-pair code
// skips a common prefix and suffix, and reading the full table at the end of
// the part it computes gives its bits for the double kernels too (see
// OMbatch.cpp); here, with exact values, any cell past the end would do.

namespace VLT_NS {

#if VLT_ISA == 2

// int16: 32 lanes per register (AVX-512BW); int32: 16. Up to two registers
// of int16 lanes in flight (64 lanes, the driver's run of pairs), four of
// int32.
struct IntOps16 {
    typedef __m512i V;
    typedef std::int16_t T;
    enum { W = 32 };
    static inline V load(const T* p) { return _mm512_loadu_si512((const void*)p); }
    static inline void store(T* p, V v) { _mm512_storeu_si512((void*)p, v); }
    static inline V set(std::int32_t x) { return _mm512_set1_epi16((short)x); }
    static inline V add(V a, V b) { return _mm512_add_epi16(a, b); }
    static inline V vmin(V a, V b) { return _mm512_min_epi16(a, b); }
    // The costs of W lanes from a row of 16 byte costs, indexed by the lanes'
    // states (bytes): the row in both halves, shuffled within each.
    static inline V byteCosts(const std::uint8_t* row, const std::uint8_t* states) {
        const __m256i r = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)row));
        return _mm512_cvtepu8_epi16(_mm256_shuffle_epi8(r, _mm256_loadu_si256((const __m256i*)states)));
    }
    // The states of 16 lanes that hold 16 consecutive rows of the sequence
    // matrix, read at p, with `past` for the lanes whose sequence ended
    // (nl < b).
    static inline __m512i statesOf(const int* p, const int* nl, int b, int past) {
        const __mmask16 ended = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(b), _mm512_loadu_si512((const void*)nl));
        return _mm512_mask_blend_epi32(ended, _mm512_loadu_si512((const void*)p), _mm512_set1_epi32(past));
    }
    static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
        _mm512_storeu_si512((void*)out, statesOf(p, nl, b, past));
        _mm512_storeu_si512((void*)(out + 16), statesOf(p + 16, nl + 16, b, past));
    }
    // As bytes (every state and `past` below 16, so the truncation keeps
    // them).
    static inline void groupStateBytes(const int* p, const int* nl, int b, int past,
                                       std::uint8_t* out) {
        _mm_storeu_si128((__m128i*)out, _mm512_cvtepi32_epi8(statesOf(p, nl, b, past)));
        _mm_storeu_si128((__m128i*)(out + 16), _mm512_cvtepi32_epi8(statesOf(p + 16, nl + 16, b, past)));
    }
    enum { BYTES = 1 };
    static inline V sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    // Lane values picked from a row of PERM values by index (one register)
    // or of 2 x PERM (two registers); the indices are the lanes' states, of
    // W consecutive rows of the sequence matrix or from W ints.
    enum { PERM = 32 };
    // 16 ints as 16 lane values at p.
    static inline void storeInts(T* p, __m512i v) { _mm256_storeu_si256((__m256i*)p, _mm512_cvtepi32_epi16(v)); }
    static inline V permute(V idx, V row) { return _mm512_permutexvar_epi16(idx, row); }
    static inline V permute2(V idx, V lo, V hi) { return _mm512_permutex2var_epi16(lo, idx, hi); }
    static inline V stateIndices(const int* p, const int* nl, int b, int past) {
        const __m256i lo = _mm512_cvtepi32_epi16(statesOf(p, nl, b, past));
        const __m256i hi = _mm512_cvtepi32_epi16(statesOf(p + 16, nl + 16, b, past));
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    }
    static inline V indicesOf(const int* s) {
        const __m256i lo = _mm512_cvtepi32_epi16(_mm512_loadu_si512((const void*)s));
        const __m256i hi = _mm512_cvtepi32_epi16(_mm512_loadu_si512((const void*)(s + 16)));
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    }
    // The lanes' states as bytes in a register, the indices byteCostsOf
    // takes: from 32 consecutive rows of the sequence matrix, or from bytes
    // in memory.
    typedef __m256i StateBytes;
    static inline StateBytes stateBytes(const int* p, const int* nl, int b, int past) {
        const __m128i lo = _mm512_cvtepi32_epi8(statesOf(p, nl, b, past));
        const __m128i hi = _mm512_cvtepi32_epi8(statesOf(p + 16, nl + 16, b, past));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    static inline StateBytes loadStateBytes(const std::uint8_t* p) {
        return _mm256_loadu_si256((const __m256i*)p);
    }
    static inline V byteCostsOf(const std::uint8_t* row, StateBytes states) {
        const __m256i r = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)row));
        return _mm512_cvtepu8_epi16(_mm256_shuffle_epi8(r, states));
    }
};

struct IntOps32 {
    typedef __m512i V;
    typedef std::int32_t T;
    enum { W = 16 };
    static inline V load(const T* p) { return _mm512_loadu_si512((const void*)p); }
    static inline void store(T* p, V v) { _mm512_storeu_si512((void*)p, v); }
    static inline V set(std::int32_t x) { return _mm512_set1_epi32(x); }
    static inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static inline V vmin(V a, V b) { return _mm512_min_epi32(a, b); }
    static inline V byteCosts(const std::uint8_t* row, const std::uint8_t* states) {
        const __m128i r = _mm_loadu_si128((const __m128i*)row);
        return _mm512_cvtepu8_epi32(_mm_shuffle_epi8(r, _mm_loadu_si128((const __m128i*)states)));
    }
    static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
        _mm512_storeu_si512((void*)out, IntOps16::statesOf(p, nl, b, past));
    }
    static inline void groupStateBytes(const int* p, const int* nl, int b, int past,
                                       std::uint8_t* out) {
        _mm_storeu_si128((__m128i*)out, _mm512_cvtepi32_epi8(IntOps16::statesOf(p, nl, b, past)));
    }
    enum { BYTES = 1 };
    static inline V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    enum { PERM = 16 };
    static inline void storeInts(T* p, __m512i v) { _mm512_storeu_si512((void*)p, v); }
    static inline V permute(V idx, V row) { return _mm512_permutexvar_epi32(idx, row); }
    static inline V permute2(V idx, V lo, V hi) { return _mm512_permutex2var_epi32(lo, idx, hi); }
    static inline V stateIndices(const int* p, const int* nl, int b, int past) {
        return IntOps16::statesOf(p, nl, b, past);
    }
    static inline V indicesOf(const int* s) { return _mm512_loadu_si512((const void*)s); }
    typedef __m128i StateBytes;
    static inline StateBytes stateBytes(const int* p, const int* nl, int b, int past) {
        return _mm512_cvtepi32_epi8(IntOps16::statesOf(p, nl, b, past));
    }
    static inline StateBytes loadStateBytes(const std::uint8_t* p) {
        return _mm_loadu_si128((const __m128i*)p);
    }
    static inline V byteCostsOf(const std::uint8_t* row, StateBytes states) {
        return _mm512_cvtepu8_epi32(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)row), states));
    }
};

#elif VLT_ISA == 1

// int16: 16 lanes per register; int32: 8. Up to four registers in flight
// (64 int16 lanes, the driver's run of pairs).
struct IntOps16 {
    typedef __m256i V;
    typedef std::int16_t T;
    enum { W = 16 };
    static inline V load(const T* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static inline void store(T* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static inline V set(std::int32_t x) { return _mm256_set1_epi16((short)x); }
    static inline V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static inline V vmin(V a, V b) { return _mm256_min_epi16(a, b); }
    // The costs of W lanes from a row of 16 byte costs, indexed by the lanes'
    // states (bytes).
    static inline V byteCosts(const std::uint8_t* row, const std::uint8_t* states) {
        const __m128i r = _mm_loadu_si128((const __m128i*)row);
        return _mm256_cvtepu8_epi16(_mm_shuffle_epi8(r, _mm_loadu_si128((const __m128i*)states)));
    }
    // The states of W lanes that hold W consecutive rows of the sequence
    // matrix, read at p, with `past` for the lanes whose sequence ended
    // (nl < b): as ints, or as bytes (every state below 16).
    static inline __m256i statesOf(const int* p, const int* nl, int b, int past) {
        const __m256i ended = _mm256_cmpgt_epi32(_mm256_set1_epi32(b), _mm256_loadu_si256((const __m256i*)nl));
        return _mm256_blendv_epi8(_mm256_loadu_si256((const __m256i*)p), _mm256_set1_epi32(past), ended);
    }
    static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
        _mm256_storeu_si256((__m256i*)out, statesOf(p, nl, b, past));
        _mm256_storeu_si256((__m256i*)(out + 8), statesOf(p + 8, nl + 8, b, past));
    }
    static inline void groupStateBytes(const int* p, const int* nl, int b, int past,
                                       std::uint8_t* out) {
        // packs works within each half of the register: the permutations
        // restore the lanes' order.
        const __m256i w = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(statesOf(p, nl, b, past), statesOf(p + 8, nl + 8, b, past)), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
        _mm_storeu_si128((__m128i*)out, _mm256_castsi256_si128(bytes));
    }
    enum { BYTES = 1 };
};

struct IntOps32 {
    typedef __m256i V;
    typedef std::int32_t T;
    enum { W = 8 };
    static inline V load(const T* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static inline void store(T* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static inline V set(std::int32_t x) { return _mm256_set1_epi32(x); }
    static inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static inline V vmin(V a, V b) { return _mm256_min_epi32(a, b); }
    static inline V byteCosts(const std::uint8_t* row, const std::uint8_t* states) {
        const __m128i r = _mm_loadu_si128((const __m128i*)row);
        return _mm256_cvtepu8_epi32(_mm_shuffle_epi8(r, _mm_loadl_epi64((const __m128i*)states)));
    }
    static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
        _mm256_storeu_si256((__m256i*)out, IntOps16::statesOf(p, nl, b, past));
    }
    static inline void groupStateBytes(const int* p, const int* nl, int b, int past,
                                       std::uint8_t* out) {
        const __m256i v = IntOps16::statesOf(p, nl, b, past);
        const __m256i w = _mm256_packs_epi32(v, v);
        // Bytes of lanes 0-3 in the first 32 bits of each half, 4-7 in the
        // first 32 bits of the second half.
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, w),
                                                          _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
        _mm_storel_epi64((__m128i*)out, _mm256_castsi256_si128(bytes));
    }
    enum { BYTES = 1 };
};

#else

// Portable: int32 in plain arrays, the same expressions lane by lane (which
// compilers vectorize with the base instruction set).
struct IntOps32 {
    enum { W = 8 };
    typedef std::int32_t T;
    struct V {
        T v[W];
    };
    static inline V load(const T* p) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = p[k];
        return r;
    }
    static inline void store(T* p, V a) {
        for (int k = 0; k < W; k++) p[k] = a.v[k];
    }
    static inline V set(std::int32_t x) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = x;
        return r;
    }
    static inline V add(V a, V b) {
        for (int k = 0; k < W; k++) a.v[k] += b.v[k];
        return a;
    }
    static inline V vmin(V a, V b) {
        for (int k = 0; k < W; k++) a.v[k] = b.v[k] < a.v[k] ? b.v[k] : a.v[k];
        return a;
    }
    static inline V byteCosts(const std::uint8_t* row, const std::uint8_t* states) {
        V r;
        for (int k = 0; k < W; k++) r.v[k] = row[states[k]];
        return r;
    }
    static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
        for (int k = 0; k < W; k++) out[k] = b <= nl[k] ? p[k] : past;
    }
    static inline void groupStateBytes(const int* p, const int* nl, int b, int past,
                                       std::uint8_t* out) {
        for (int k = 0; k < W; k++) out[k] = (std::uint8_t)(b <= nl[k] ? p[k] : past);
    }
    enum { BYTES = 0 };
};
typedef IntOps32 IntOps16;  // no int16 kernel: the portable set uses int32 lanes

#endif

#if VLT_ISA < 2
// One pass of G * W pairs that share the rows (G = 1, 2 or 4 registers in
// flight: the driver takes the narrowest pass that holds what is left of a
// run of pairs). Cells: min(min(left, up) + indel, diag + cost); for
// integers the order of the operands of a minimum does not matter, so one
// kernel serves both sides of the pairs.
template <class O, int G>
static void omIntKernel(VltIntPass& J) {
    typedef typename O::V V;
    typedef typename O::T T;
    enum { W = O::W, L = O::W * G };
    T* const col = static_cast<T*>(J.laneColumns);
    T* const cc = static_cast<T*>(J.costByClass);
    const int m = J.m;
    const int* const xc = J.classOfPosition;
    const V vind = O::set(J.indel);
    std::uint8_t yb[L];
    int ys[L];
    const int past = (int)J.costTableWidth - 1;
    const bool bytes = O::BYTES && J.byteCostRows != NULL;

    // Column 0: a * indel.
    for (int a = 0; a <= m; a++) {
        const V v = O::set(a * J.indel);
        for (int g = 0; g < G; g++) O::store(col + (std::ptrdiff_t)a * L + g * W, v);
    }
    // Lanes by the column at which their distance is read (unused lanes,
    // endCol -1, first and never read).
    int order[L];
    int next = vltLaneOrder(J.endCol, L, order, -1);
    // Registers whose lanes hold W consecutive rows of the sequence matrix
    // (the pairs of a distance matrix in row order) read their states with
    // vector loads.
    bool consecutive[G];
    for (int g = 0; g < G; g++) consecutive[g] = vltLanesConsecutive<W>(J.ys, g * W);
#define VLT_INT_COLLECT(b)                                                            \
    while (next < L && J.endCol[order[next]] == (b)) {                                \
        const int l_ = order[next++];                                                 \
        J.raw[l_] = (std::int32_t)col[(std::ptrdiff_t)J.endRow[l_] * L + l_];         \
    }
    VLT_INT_COLLECT(0)
    for (int b = 1; b <= J.nmax && next < L; b++) {
        J.poll->cells((long long)m * L);
        // The lanes' states and the cost of every class against them.
        // Position b - 1 < nmax <= maxlen lies inside the sequence matrix for
        // every lane, so it is read without a branch and replaced past the
        // lane's end.
        const std::ptrdiff_t off = (std::ptrdiff_t)(b - 1) * J.step;
        if (bytes) {
            for (int g = 0; g < G; g++) {
                if (consecutive[g]) {
                    O::groupStateBytes(J.ys[g * W] + off, J.nl + g * W, b, past, yb + g * W);
                    continue;
                }
                for (int l = g * W; l < (g + 1) * W; l++) {
                    const int v = J.ys[l][off];
                    yb[l] = (std::uint8_t)(b <= J.nl[l] ? v : past);
                }
            }
            for (int d = 0; d < J.classCount; d++) {
                const std::uint8_t* row = J.byteCostRows + 16 * d;
                for (int g = 0; g < G; g++) {
                    O::store(cc + (std::ptrdiff_t)d * L + g * W, O::byteCosts(row, yb + g * W));
                }
            }
        } else {
            for (int g = 0; g < G; g++) {
                if (consecutive[g]) {
                    O::groupStates(J.ys[g * W] + off, J.nl + g * W, b, past, ys + g * W);
                    continue;
                }
                for (int l = g * W; l < (g + 1) * W; l++) {
                    const int v = J.ys[l][off];
                    ys[l] = b <= J.nl[l] ? v : past;
                }
            }
            for (int d = 0; d < J.classCount; d++) {
                const std::int32_t* t = J.costTable + d * J.costTableWidth;
                T* c = cc + (std::ptrdiff_t)d * L;
                for (int l = 0; l < L; l++) c[l] = (T)t[ys[l]];
            }
        }
        // Named registers rather than arrays, so that the compiler keeps
        // every group's values in registers.
        const V top = O::set(b * J.indel);
        V up0 = top, up1 = top, up2 = top, up3 = top;
        V dg0 = O::load(col), dg1 = top, dg2 = top, dg3 = top;
        if (G > 1) dg1 = O::load(col + W);
        if (G > 2) dg2 = O::load(col + 2 * W);
        if (G > 3) dg3 = O::load(col + 3 * W);
        for (int g = 0; g < G; g++) O::store(col + g * W, top);
        T* ca = col + L;
        for (int a = 1; a <= m; a++, ca += L) {
            const T* cst = cc + (std::ptrdiff_t)xc[a - 1] * L;
#define VLT_INT_CELL(g, up, dg)                                 \
    {                                                           \
        const V left = O::load(ca + (g) * W);                   \
        const V s = O::add(dg, O::load(cst + (g) * W));         \
        const V t = O::add(O::vmin(left, up), vind);            \
        up = O::vmin(t, s);                                     \
        O::store(ca + (g) * W, up);                             \
        dg = left;                                              \
    }
            VLT_INT_CELL(0, up0, dg0)
            if (G > 1) VLT_INT_CELL(1, up1, dg1)
            if (G > 2) VLT_INT_CELL(2, up2, dg2)
            if (G > 3) VLT_INT_CELL(3, up3, dg3)
#undef VLT_INT_CELL
        }
        VLT_INT_COLLECT(b)
    }
#undef VLT_INT_COLLECT
}
#endif

#if VLT_ISA == 2
// AVX-512: the same integers in another form. The table holds every cell
// (a, b) less (a + b) * indel, the cost of the path of indels to it, so that
// the borders are 0 and an indel adds nothing:
//   d(a, b) = min(d(a - 1, b), min(d(a, b - 1), d(a - 1, b - 1) + cost - 2 * indel)),
// three operations per cell, one of them (the last minimum) on the chain
// down a column. Two columns go down together, the second one row behind
// the first: its left and diagonal cells are the first column's, still in
// registers, so that the first column is never written and only the second
// is. Every value lies in -(m + nmax) * indel .. 0 (a cell is at least 0 and
// at most the cost of the path of indels), inside the lane type under the
// driver's bound, and so does every sum (a cost is at most 2 * indel).

// The costs less two indels of every class against the lanes' states at the
// C columns b[0 .. C-1] (position b - 1), into cc[0 .. C-1] (classCount x L
// each). With a table of up to 2 x PERM states, each class's row of costs
// (rows: 2 x PERM values per class) is picked by the lanes' states with a
// permutation; else lane by lane.
template <class O, int G, int C>
static inline void omIntColumnCosts(const VltIntPass& J, const bool* consecutive, const int* b,
                                    const typename O::T* rows, typename O::T* const* cc) {
    typedef typename O::V V;
    typedef typename O::T T;
    enum { W = O::W, L = O::W * G, P = O::PERM };
    const int past = (int)J.costTableWidth - 1;
    if (J.costTableWidth <= 2 * P) {
        V idx[C * G];
        for (int c = 0; c < C; c++) {
            // Position b - 1 < nmax <= maxlen lies inside the sequence
            // matrix for every lane, so it is read without a branch and
            // replaced past the lane's end.
            const std::ptrdiff_t off = (std::ptrdiff_t)(b[c] - 1) * J.step;
            for (int g = 0; g < G; g++) {
                if (consecutive[g]) {
                    idx[c * G + g] = O::stateIndices(J.ys[g * W] + off, J.nl + g * W, b[c], past);
                    continue;
                }
                int ys[W];
                for (int k = 0; k < W; k++) {
                    const int l = g * W + k;
                    ys[k] = b[c] <= J.nl[l] ? J.ys[l][off] : past;
                }
                idx[c * G + g] = O::indicesOf(ys);
            }
        }
        if (J.costTableWidth <= P) {
            for (int d = 0; d < J.classCount; d++) {
                const V row = O::load(rows + (std::ptrdiff_t)d * 2 * P);
                for (int c = 0; c < C; c++) {
                    for (int g = 0; g < G; g++) {
                        O::store(cc[c] + (std::ptrdiff_t)d * L + g * W, O::permute(idx[c * G + g], row));
                    }
                }
            }
        } else {
            for (int d = 0; d < J.classCount; d++) {
                const V lo = O::load(rows + (std::ptrdiff_t)d * 2 * P);
                const V hi = O::load(rows + (std::ptrdiff_t)d * 2 * P + P);
                for (int c = 0; c < C; c++) {
                    for (int g = 0; g < G; g++) {
                        O::store(cc[c] + (std::ptrdiff_t)d * L + g * W, O::permute2(idx[c * G + g], lo, hi));
                    }
                }
            }
        }
        return;
    }
    for (int c = 0; c < C; c++) {
        const std::ptrdiff_t off = (std::ptrdiff_t)(b[c] - 1) * J.step;
        int ys[L];
        for (int l = 0; l < L; l++) ys[l] = b[c] <= J.nl[l] ? J.ys[l][off] : past;
        for (int d = 0; d < J.classCount; d++) {
            const std::int32_t* t = J.costTable + d * J.costTableWidth;
            T* out = cc[c] + (std::ptrdiff_t)d * L;
            for (int l = 0; l < L; l++) out[l] = (T)(t[ys[l]] - 2 * J.indel);
        }
    }
}

template <class O, int G>
static void omIntKernelPaired(VltIntPass& J) {
    typedef typename O::V V;
    typedef typename O::T T;
    enum { W = O::W, L = O::W * G };
    static_assert(G >= 1 && G <= 4, "one to four registers of lanes");
    T* const col = static_cast<T*>(J.laneColumns);
    // The costs of the two columns of a step.
    T* const ccA = static_cast<T*>(J.costByClass);
    T* const ccB = static_cast<T*>(J.costByClassNext);
    const int m = J.m;
    const int* const xc = J.classOfPosition;
    const std::int32_t indel = J.indel;
    const V zero = O::set(0);
    // The rows of costs less two indels that the permutations pick from
    // (omIntColumnCosts), for the tables of up to 2 x PERM states: as many
    // classes as states but the slot past the end.
    enum { P = O::PERM };
    alignas(64) T rows[(2 * P - 1) * 2 * P];
    if (J.costTableWidth <= 2 * P) {
        // The registers' worth that the permutations read, 16 values at a
        // time (-2 * indel past the table: never picked). 2 * indel fits:
        // the lanes hold (m + n) * indel and the pairs they take have m and
        // n both at least 1.
        const int w = (int)J.costTableWidth;
        const int width = w <= P ? P : 2 * P;
        const __m512i vi = _mm512_set1_epi32(2 * indel);
        for (int d = 0; d < J.classCount; d++) {
            const std::int32_t* t = J.costTable + d * J.costTableWidth;
            T* r = rows + (std::ptrdiff_t)d * 2 * P;
            for (int y = 0; y < width; y += 16) {
                const int left = w - y;
                const __mmask16 k = left >= 16 ? (__mmask16)0xFFFF
                                    : left > 0 ? (__mmask16)((1u << left) - 1u) : (__mmask16)0;
                O::storeInts(r + y, _mm512_sub_epi32(_mm512_maskz_loadu_epi32(k, t + y), vi));
            }
        }
    }

    // Column 0: a * indel, held as 0.
    for (int a = 0; a <= m; a++) {
        for (int g = 0; g < G; g++) O::store(col + (std::ptrdiff_t)a * L + g * W, zero);
    }
    // Lanes by the column at which their distance is read (unused lanes,
    // endCol -1, first and never read).
    int order[L];
    int next = vltLaneOrder(J.endCol, L, order, -1);
    // Registers whose lanes hold W consecutive rows of the sequence matrix
    // (the pairs of a distance matrix in row order) read their states with
    // vector loads.
    bool consecutive[G];
    for (int g = 0; g < G; g++) consecutive[g] = vltLanesConsecutive<W>(J.ys, g * W);
#define VLT_INT_COLLECT(b)                                                                \
    while (next < L && J.endCol[order[next]] == (b)) {                                    \
        const int l_ = order[next++];                                                     \
        J.raw[l_] = (std::int32_t)((std::int64_t)col[(std::ptrdiff_t)J.endRow[l_] * L + l_] + \
                                   (std::int64_t)(J.endRow[l_] + (b)) * indel);                 \
    }
    VLT_INT_COLLECT(0)
    // Named registers rather than arrays, so that the compiler keeps every
    // group's values in registers.
#define VLT_INT_GROUPS(X) \
    X(0)                  \
    if (G > 1) X(1)       \
    if (G > 2) X(2)       \
    if (G > 3) X(3)
    int b = 1;
    while (b <= J.nmax && next < L) {
        // Two columns unless the first of them is read (it is not written)
        // or it is the last.
        if (b < J.nmax && J.endCol[order[next]] > b) {
            J.poll->cells(2LL * m * L);
            {
                const int bs[2] = {b, b + 1};
                T* const out[2] = {ccA, ccB};
                omIntColumnCosts<O, G, 2>(J, consecutive, bs, rows, out);
            }
            // In each group (the names of the registers alternate from one
            // row to the next, so that no value is copied): za / zb the
            // column before the two (from the table), at the row of the
            // first column and the row above; xp / xq the first column at
            // the row above and two rows above; y the second column at the
            // row above its own.
            V za0 = zero, za1 = zero, za2 = zero, za3 = zero, zb0 = zero, zb1 = zero, zb2 = zero,
              zb3 = zero, xp0 = zero, xp1 = zero, xp2 = zero, xp3 = zero, xq0 = zero, xq1 = zero,
              xq2 = zero, xq3 = zero, y0 = zero, y1 = zero, y2 = zero, y3 = zero;
            // Row 0 of the first column (xq) and of the second (y) is 0;
            // row 1 of the first column alone: xp = x(1), zb = z(1), za =
            // z(0).
#define VLT_INT_FIRST(g)                                                                  \
    {                                                                                     \
        za##g = O::load(col + (g) * W);                                                   \
        O::store(col + (g) * W, zero);                                                    \
        if (m >= 1) {                                                                     \
            zb##g = O::load(col + L + (g) * W);                                           \
            const V t = O::vmin(zb##g, O::add(za##g, O::load(ca + (g) * W)));             \
            xp##g = O::vmin(xq##g, t);                                                    \
        }                                                                                 \
    }
            {
                const T* ca = ccA + (std::ptrdiff_t)(m >= 1 ? xc[0] : 0) * L;
                VLT_INT_GROUPS(VLT_INT_FIRST)
            }
#undef VLT_INT_FIRST
            // Row a of the first column and row a - 1 of the second, from
            // ZU = z(a - 1), XU = x(a - 1) and XD = x(a - 2): ZL = z(a) and
            // XD = x(a) after it.
#define VLT_INT_STEP(g, ZU, ZL, XU, XD)                                                   \
    {                                                                                     \
        ZL##g = O::load(row + (g) * W);                                                   \
        const V t = O::vmin(ZL##g, O::add(ZU##g, O::load(ca + (g) * W)));                 \
        const V u = O::vmin(XU##g, O::add(XD##g, O::load(cb + (g) * W)));                 \
        XD##g = O::vmin(XU##g, t);                                                        \
        y##g = O::vmin(y##g, u);                                                          \
        O::store(row - L + (g) * W, y##g);                                                \
    }
#define VLT_INT_STEP_A(g) VLT_INT_STEP(g, zb, za, xp, xq)
#define VLT_INT_STEP_B(g) VLT_INT_STEP(g, za, zb, xq, xp)
            T* row = col + 2 * L;
            int a = 2;
            for (; a < m; a += 2) {
                {
                    const T* ca = ccA + (std::ptrdiff_t)xc[a - 1] * L;
                    const T* cb = ccB + (std::ptrdiff_t)xc[a - 2] * L;
                    VLT_INT_GROUPS(VLT_INT_STEP_A)
                    row += L;
                }
                {
                    const T* ca = ccA + (std::ptrdiff_t)xc[a] * L;
                    const T* cb = ccB + (std::ptrdiff_t)xc[a - 1] * L;
                    VLT_INT_GROUPS(VLT_INT_STEP_B)
                    row += L;
                }
            }
            // Row m of the second column, from x(m) and x(m - 1).
#define VLT_INT_LAST(g, XU, XD)                                                           \
    {                                                                                     \
        const V u = O::vmin(XU##g, O::add(XD##g, O::load(cb + (g) * W)));                 \
        O::store(last + (g) * W, O::vmin(y##g, u));                                       \
    }
#define VLT_INT_LAST_P(g) VLT_INT_LAST(g, xp, xq)
#define VLT_INT_LAST_Q(g) VLT_INT_LAST(g, xq, xp)
            if (m >= 1) {
                if (a == m) {
                    // One row of the first column left (m even).
                    const T* ca = ccA + (std::ptrdiff_t)xc[a - 1] * L;
                    const T* cb = ccB + (std::ptrdiff_t)xc[a - 2] * L;
                    VLT_INT_GROUPS(VLT_INT_STEP_A)
                }
                const T* cb = ccB + (std::ptrdiff_t)xc[m - 1] * L;
                T* last = col + (std::ptrdiff_t)m * L;
                // After the rows 2 .. m in pairs (m odd) x(m) is in xp,
                // after one more (m even) in xq.
                if (m % 2 == 1) {
                    VLT_INT_GROUPS(VLT_INT_LAST_P)
                } else {
                    VLT_INT_GROUPS(VLT_INT_LAST_Q)
                }
            }
#undef VLT_INT_LAST_P
#undef VLT_INT_LAST_Q
#undef VLT_INT_LAST
#undef VLT_INT_STEP_A
#undef VLT_INT_STEP_B
#undef VLT_INT_STEP
            VLT_INT_COLLECT(b + 1)
            b += 2;
            continue;
        }
        // One column.
        J.poll->cells((long long)m * L);
        {
            T* const out[1] = {ccA};
            omIntColumnCosts<O, G, 1>(J, consecutive, &b, rows, out);
        }
        V za0 = zero, za1 = zero, za2 = zero, za3 = zero, zb0 = zero, zb1 = zero, zb2 = zero,
          zb3 = zero, x0 = zero, x1 = zero, x2 = zero, x3 = zero;
#define VLT_INT_TOP(g)                                   \
    {                                                    \
        za##g = O::load(col + (g) * W);                  \
        O::store(col + (g) * W, zero);                   \
    }
        VLT_INT_GROUPS(VLT_INT_TOP)
#undef VLT_INT_TOP
        // Row a from ZU = z(a - 1) and x = x(a - 1): ZL = z(a), x = x(a).
#define VLT_INT_CELL(g, ZU, ZL)                                                           \
    {                                                                                     \
        ZL##g = O::load(row + (g) * W);                                                   \
        const V t = O::vmin(ZL##g, O::add(ZU##g, O::load(ca + (g) * W)));                 \
        x##g = O::vmin(x##g, t);                                                          \
        O::store(row + (g) * W, x##g);                                                    \
    }
#define VLT_INT_CELL_A(g) VLT_INT_CELL(g, za, zb)
#define VLT_INT_CELL_B(g) VLT_INT_CELL(g, zb, za)
        T* row = col + L;
        int a = 1;
        for (; a < m; a += 2) {
            {
                const T* ca = ccA + (std::ptrdiff_t)xc[a - 1] * L;
                VLT_INT_GROUPS(VLT_INT_CELL_A)
                row += L;
            }
            {
                const T* ca = ccA + (std::ptrdiff_t)xc[a] * L;
                VLT_INT_GROUPS(VLT_INT_CELL_B)
                row += L;
            }
        }
        if (a == m) {
            const T* ca = ccA + (std::ptrdiff_t)xc[a - 1] * L;
            VLT_INT_GROUPS(VLT_INT_CELL_A)
        }
#undef VLT_INT_CELL_A
#undef VLT_INT_CELL_B
#undef VLT_INT_CELL
        VLT_INT_COLLECT(b)
        b++;
    }
#undef VLT_INT_GROUPS
#undef VLT_INT_COLLECT
}
#endif

#if VLT_ISA == 2
static void omInt16x1(VltIntPass& J) { omIntKernelPaired<IntOps16, 1>(J); }
static void omInt16x2(VltIntPass& J) { omIntKernelPaired<IntOps16, 2>(J); }
static void omInt32x1(VltIntPass& J) { omIntKernelPaired<IntOps32, 1>(J); }
static void omInt32x2(VltIntPass& J) { omIntKernelPaired<IntOps32, 2>(J); }
static void omInt32x4(VltIntPass& J) { omIntKernelPaired<IntOps32, 4>(J); }
#else
#if VLT_ISA == 1
static void omInt16x1(VltIntPass& J) { omIntKernel<IntOps16, 1>(J); }
static void omInt16x2(VltIntPass& J) { omIntKernel<IntOps16, 2>(J); }
static void omInt16x4(VltIntPass& J) { omIntKernel<IntOps16, 4>(J); }
#endif
static void omInt32x1(VltIntPass& J) { omIntKernel<IntOps32, 1>(J); }
static void omInt32x2(VltIntPass& J) { omIntKernel<IntOps32, 2>(J); }
static void omInt32x4(VltIntPass& J) { omIntKernel<IntOps32, 4>(J); }
#endif

#if VLT_ISA == 2
// Two registers of 32 int16 lanes hold the driver's run of 64 pairs: the
// pass of four is never asked for.
static const VltIntKernelSet intKernels = {
    IntOps16::W, IntOps32::W, 14.0, 8.0,
    {omInt16x1, omInt16x2, omInt16x2}, {omInt32x1, omInt32x2, omInt32x4}};
#elif VLT_ISA == 1
static const VltIntKernelSet intKernels = {
    IntOps16::W, IntOps32::W, 10.0, 6.0,
    {omInt16x1, omInt16x2, omInt16x4}, {omInt32x1, omInt32x2, omInt32x4}};
#else
static const VltIntKernelSet intKernels = {
    0, IntOps32::W, 0.0, 2.0, {NULL, NULL, NULL}, {omInt32x1, omInt32x2, omInt32x4}};
#endif

}  // namespace VLT_NS
