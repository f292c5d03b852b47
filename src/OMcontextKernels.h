// Kernels of the batched edit distances whose insertions and deletions are
// priced by their context: "om_context" (OMVIdistance) and "om_path"
// (OMVI2distance). Compiled once per target after OMbatchKernels.h
// (vlttargets.h), in the same namespace, whose vector primitives (V, M,
// W, G, vload, vadd, vminf, vsel, vfmin2...) they use; see OMcontextPass.h
// for the pass they work on.
//
// Contract, as for the kernels of optimal matching: every kernel fills the
// tables of L = G*W pairs column by column, rows the positions r = 1 .. m of
// the shared sequence, columns the positions c = 1 .. nmax of the lanes'
// own sequences, and each cell gets the bits that the per-pair code stores
// in the same cell of its table. Each cell's value is the per-pair
// expression, operand for operand: a cost is looked up from a table that
// holds the very value the per-pair code computes for it (same expression,
// same operands, same order), and the cell adds it to the same neighbour.
// The order in which cells are filled differs from the per-pair code (the
// per-pair code runs along the second sequence's columns; here the shared
// sequence gives the rows whichever side of the pair it is on), which does
// not matter: a cell is a function of its three neighbours only.
//
// A step along the shared sequence alone (from the cell above) is a
// deletion when the shared sequence is the first of the pair and an
// insertion when it is the second (REV); a step along the lane's sequence
// alone (from the cell on the left) is the other one. The per-pair minima
// (strict greater-than tests keeping the first operand, vminf) and the
// path-dependent form's 1e-7 tests (strict, on the same differences, NaN
// failing every test as in C) are kept with their operands in the per-pair
// order: deletion first, then insertion.

namespace VLT_NS {

// Comparisons and mask logic. The masks of a cell's last step are kept in
// tables of doubles between columns (vmaskStore / vmaskLoad): a set mask is
// a double with its sign bit set.
#if VLT_ISA == 2
static inline M vlt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
static inline M vgt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
static inline M veq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
static inline M mand(M a, M b) { return (M)(a & b); }
static inline M mor(M a, M b) { return (M)(a | b); }
static inline M mandnot(M a, M b) { return (M)(~a & b); }  // (not a) and b
static inline M mnot(M a) { return (M)(~a); }
static inline V vmaskStore(M m) {
    return _mm512_mask_blend_pd(m, _mm512_setzero_pd(), _mm512_set1_pd(-1.0));
}
static inline M vmaskLoad(V v) {
    return _mm512_test_epi64_mask(_mm512_castpd_si512(v),
                                  _mm512_set1_epi64((long long)0x8000000000000000ULL));
}
#elif VLT_ISA == 1
static inline M vlt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
static inline M vgt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
static inline M veq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
static inline M mand(M a, M b) { return _mm256_and_pd(a, b); }
static inline M mor(M a, M b) { return _mm256_or_pd(a, b); }
static inline M mandnot(M a, M b) { return _mm256_andnot_pd(a, b); }
static inline M mnot(M a) { return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))); }
// vsel (blendv) reads the sign bit only, so a mask is its own stored form.
static inline V vmaskStore(M m) { return m; }
static inline M vmaskLoad(V v) { return v; }
#else
#define VLT_PORTABLE_CMP(name, expr)                  \
    static inline M name(V a, V b) {                  \
        M r;                                          \
        for (int k = 0; k < W; k++) {                 \
            const double x = a.v[k], y = b.v[k];      \
            r.v[k] = (expr);                          \
        }                                             \
        return r;                                     \
    }
VLT_PORTABLE_CMP(vlt, x < y)
VLT_PORTABLE_CMP(vgt, x > y)
VLT_PORTABLE_CMP(veq, x == y)
#undef VLT_PORTABLE_CMP
static inline M mand(M a, M b) {
    for (int k = 0; k < W; k++) a.v[k] = a.v[k] && b.v[k];
    return a;
}
static inline M mor(M a, M b) {
    for (int k = 0; k < W; k++) a.v[k] = a.v[k] || b.v[k];
    return a;
}
static inline M mandnot(M a, M b) {
    for (int k = 0; k < W; k++) a.v[k] = !a.v[k] && b.v[k];
    return a;
}
static inline M mnot(M a) {
    for (int k = 0; k < W; k++) a.v[k] = !a.v[k];
    return a;
}
static inline V vmaskStore(M m) {
    V r;
    for (int k = 0; k < W; k++) r.v[k] = m.v[k] ? -1.0 : 0.0;
    return r;
}
static inline M vmaskLoad(V v) {
    M r;
    for (int k = 0; k < W; k++) r.v[k] = std::signbit(v.v[k]);
    return r;
}
#endif

// After column c: the lanes whose sequence ends there have their distance
// in the last row.
static inline void contextCollect(VltContextPass& J, int c) {
    J.poll->cells((long long)J.m * J.L);
    const double* last = J.colCost + (std::ptrdiff_t)J.m * J.L;
    for (int l = 0; l < J.L; l++) {
        if (J.nl[l] == c) J.raw[l] = last[l];
    }
}

// Context-dependent indels. Per cell: the step along the shared sequence
// costs rowStepByClass[class of the row's state], the step along the lane's
// sequence colStepByPair[class of the row's pair (previous state, state)],
// the substitution subByClass[class of the row's state] (0 for equal
// states, which the per-pair code adds too).
template <bool REV>
static void contextKernel(VltContextPass& J) {
    const std::ptrdiff_t L = LANES;
    double* const col = J.colCost;
    const int* const rc = J.rowClass;
    const int* const rp = J.rowPairClass;
    for (int c = 1; c <= J.nmax; c++) {
        V up[G], dg[G];
        VLT_UNROLL for (int g = 0; g < G; g++) dg[g] = vload(col + g * W);
        J.build(J, c);
        VLT_UNROLL for (int g = 0; g < G; g++) up[g] = vload(col + g * W);
        for (int r = 1; r <= J.m; r++) {
            double* cr = col + r * L;
            const double* rowStep = J.rowStepByClass + rc[r - 1] * L;
            const double* colStep = J.colStepByPair + rp[r - 1] * L;
            const double* sub = J.subByClass + rc[r - 1] * L;
            VLT_UNROLL for (int g = 0; g < G; g++) {
                const V left = vload(cr + g * W);
                const V alongShared = vadd(up[g], vload(rowStep + g * W));
                const V alongLane = vadd(left, vload(colStep + g * W));
                const V indel = REV ? vminf(alongLane, alongShared) : vminf(alongShared, alongLane);
                const V s = vadd(dg[g], vload(sub + g * W));
                const V v = vminf(indel, s);
                vstore(cr + g * W, v);
                dg[g] = left;
                up[g] = v;
            }
        }
        contextCollect(J, c);
    }
}

// Path-dependent indels. Each cell also keeps how its best path ends: a
// step along the shared sequence (colAlongShared), a substitution or a tie
// of deletion and insertion (colDiagonal), or else a step along the lane's
// sequence. The cost of the next step depends on it:
//   along the shared sequence after a step along it: rowSelf[r]; after a
//   step along the lane: rowStepByClass; after a diagonal: rowStepByPair;
//   along the lane after a step along the shared sequence: colStepByClass;
//   after a step along the lane: laneSelf; after a diagonal: colStepByClass2.
// A substitution costs subByClass, or repeatFactor times it when the
// diagonal cell ended with a diagonal step and both sequences repeat their
// state (rowRepeat, laneRepeat). For equal states subByClass holds 0, so
// that the kernel adds 0 (or repeatFactor times 0, a zero too: the driver
// keeps the kernel for a finite repeatFactor only) where the per-pair code
// takes the diagonal cell as it is; adding a zero changes no cell, since no
// cell holds -0 (every cell is a sum whose first operand is a cell, and
// the origin holds +0).
// Each group of lanes carries five registers from row to row, and the
// per-lane values of the column are read from memory: with more than two
// groups the sixteen registers of AVX2 spill.
enum { PG = G < 2 ? G : 2, PATH_LANES = PG * W };

template <bool REV>
static void pathKernel(VltContextPass& J) {
    const std::ptrdiff_t L = PATH_LANES;
    double* const col = J.colCost;
    double* const kShared = J.colAlongShared;
    double* const kDiag = J.colDiagonal;
    const int* const rc = J.rowClass;
    const int* const rp = J.rowPairClass;
    const V tol = vset(1e-7);
    const V rep = vset(J.repeatFactor);
    for (int c = 1; c <= J.nmax; c++) {
        V up[PG], dg[PG];
        M upShared[PG], upDiag[PG], dgDiag[PG];
        VLT_UNROLL for (int g = 0; g < PG; g++) {
            dg[g] = vload(col + g * W);
            dgDiag[g] = vmaskLoad(vload(kDiag + g * W));
        }
        J.build(J, c);
        VLT_UNROLL for (int g = 0; g < PG; g++) {
            up[g] = vload(col + g * W);
            upShared[g] = vmaskLoad(vload(kShared + g * W));
            upDiag[g] = vmaskLoad(vload(kDiag + g * W));
        }
        for (int r = 1; r <= J.m; r++) {
            double* cr = col + r * L;
            double* ks = kShared + r * L;
            double* kd = kDiag + r * L;
            const std::ptrdiff_t cls = rc[r - 1] * L;
            const double* a1 = J.rowStepByClass + cls;
            const double* a2 = J.rowStepByPair + rp[r - 1] * L;
            const double* b1 = J.colStepByClass + cls;
            const double* b2 = J.colStepByClass2 + cls;
            const double* sb = J.subByClass + cls;
            const V rowSelf = vset(J.rowSelf[r - 1]);
            const M rowRepeat = vmaskLoad(vset(J.rowRepeat[r - 1]));
            VLT_UNROLL for (int g = 0; g < PG; g++) {
                const V left = vload(cr + g * W);
                const M leftShared = vmaskLoad(vload(ks + g * W));
                const M leftDiag = vmaskLoad(vload(kd + g * W));
                // Steps along each sequence, priced by the last step of the
                // cell they leave.
                const V costShared =
                    vsel(upDiag[g], vload(a2 + g * W), vsel(upShared[g], rowSelf, vload(a1 + g * W)));
                const V costLane =
                    vsel(leftDiag, vload(b2 + g * W), vsel(leftShared, vload(b1 + g * W), vload(J.laneSelf + g * W)));
                const V alongShared = vadd(up[g], costShared);
                const V alongLane = vadd(left, costLane);
                const V del = REV ? alongLane : alongShared;
                const V ins = REV ? alongShared : alongLane;
                // Deletion and insertion closer than 1e-7 tie (the deletion
                // is kept); otherwise the cheaper one, the deletion unless
                // it is strictly dearer.
                const M tie = vlt(vabs(vsub(del, ins)), tol);
                const M insWins = mandnot(tie, vgt(del, ins));
                const V minimum = vsel(insWins, ins, del);
                // Substitution: its cost, times repeatFactor after a
                // diagonal on repeated states.
                const V cost = vload(sb + g * W);
                const M repeated = mand(mand(dgDiag[g], rowRepeat), vmaskLoad(vload(J.laneRepeat + g * W)));
                const V s = vadd(dg[g], vsel(repeated, vmul(rep, cost), cost));
                // A substitution at most 1e-7 dearer than the minimum wins.
                const M takeSub = vlt(vsub(s, minimum), tol);
                const V v = vsel(takeSub, s, minimum);
                const M diag = mor(takeSub, tie);
                // Which indel won: the insertion is the step along the
                // shared sequence when the shared sequence is the second.
                const M alongSharedWon = REV ? mandnot(diag, insWins) : mnot(mor(diag, insWins));
                vstore(cr + g * W, v);
                vstore(ks + g * W, vmaskStore(alongSharedWon));
                vstore(kd + g * W, vmaskStore(diag));
                dg[g] = left;
                dgDiag[g] = leftDiag;
                up[g] = v;
                upShared[g] = alongSharedWon;
                upDiag[g] = diag;
            }
        }
        contextCollect(J, c);
    }
}

static void omContext(VltContextPass& J) {
    if (J.rev) contextKernel<true>(J);
    else contextKernel<false>(J);
}

static void omPath(VltContextPass& J) {
    if (J.rev) pathKernel<true>(J);
    else pathKernel<false>(J);
}

#if VLT_ISA == 2
// The builders' copies of table rows by lane index, eight lanes per
// permutation of a row of at most 16 doubles (slotCosts), for whole
// registers of lanes; the same doubles.
static bool spreadRowsVector(double* dst, const double* table, std::ptrdiff_t width, int rows, const int* idx,
                             int L) {
    if (width > 16 || L % W != 0) return false;
    for (int d = 0; d < rows; d++) {
        for (int l = 0; l < L; l += W) vstore(dst + (std::ptrdiff_t)d * L + l, slotCosts(table + d * width, width, idx + l));
    }
    return true;
}
static const VltContextKernelSet contextKernels = {LANES, omContext, PATH_LANES, omPath, spreadRowsVector};
#else
static const VltContextKernelSet contextKernels = {LANES, omContext, PATH_LANES, omPath, NULL};
#endif

#if VLT_ISA == 2
// The per-column set-up of the integer lanes in vector code, sixteen lanes
// at a time (AVX-512; eight on AVX2, below): each lane's state at the column (-1 past its end),
// the slot of its cost tables (A past the end), the index of the pair of its
// previous and current states (A * A past the end), and the lookups in
// small tables by those indices, the same integers as the scalar set-up.

enum { SETUP_LANES = 16 };

// The states of 16 lanes at column c, -1 past a lane's end; `on` the lanes
// that have column c.
static inline __m512i laneStates16(const int* const* ys, const int* nl, int l0, bool consecutive,
                                   std::ptrdiff_t off, int c, __mmask16* on) {
    *on = _mm512_cmple_epi32_mask(_mm512_set1_epi32(c), _mm512_loadu_si512((const void*)(nl + l0)));
    if (consecutive) return _mm512_mask_loadu_epi32(_mm512_set1_epi32(-1), *on, ys[l0] + off);
    alignas(64) int t[16];
    for (int k = 0; k < 16; k++) t[k] = c <= nl[l0 + k] ? ys[l0 + k][off] : -1;
    return _mm512_load_si512((const void*)t);
}

// table[idx] for 16 lanes, from a table of n int32 values (every index
// below n): a permutation of one register when it holds the table, else a
// gather.
static inline __mmask16 firstLanes16(std::ptrdiff_t n) {
    return n >= 16 ? (__mmask16)0xFFFF : n <= 0 ? (__mmask16)0 : (__mmask16)((1u << n) - 1u);
}
static inline __m512i tableLookup16(const std::int32_t* table, std::ptrdiff_t n, __m512i idx) {
    if (n <= 16) return _mm512_permutexvar_epi32(idx, _mm512_maskz_loadu_epi32(firstLanes16(n), table));
    if (n <= 32) {
        return _mm512_permutex2var_epi32(_mm512_loadu_si512((const void*)table), idx,
                                         _mm512_maskz_loadu_epi32(firstLanes16(n - 16), table + 16));
    }
    return _mm512_i32gather_epi32(idx, table, 4);
}

// Rows of int32 tables of width n <= 64 packed once per pass into 64 int16
// values (two registers), for the lookups of 32 lanes by one permutation.
struct PackedRows16 {
    __m512i lo, hi;
};
static inline PackedRows16 packRow16(const std::int32_t* row, std::ptrdiff_t n) {
    __m256i q[4];
    for (int k = 0; k < 4; k++) {
        q[k] = _mm512_cvtepi32_epi16(_mm512_maskz_loadu_epi32(firstLanes16(n - 16 * k), row + 16 * k));
    }
    PackedRows16 r;
    r.lo = _mm512_inserti64x4(_mm512_castsi256_si512(q[0]), q[1], 1);
    r.hi = _mm512_inserti64x4(_mm512_castsi256_si512(q[2]), q[3], 1);
    return r;
}
// The 32 int16 indices of lanes l0 .. l0 + 31.
static inline __m512i indices16(const int* idx, int l0) {
    const __m256i a = _mm512_cvtepi32_epi16(_mm512_loadu_si512((const void*)(idx + l0)));
    const __m256i b = _mm512_cvtepi32_epi16(_mm512_loadu_si512((const void*)(idx + l0 + 16)));
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

// dst[d * L + l] = table[d * w + idx[l]] for d < rows, the lanes' values of
// each row of a table of width w by their indices, in int16 or int32 lanes:
// by permutations of the rows where two registers hold them, wider ones
// lane by lane.
template <int L>
static inline void rowsByIndex(std::int16_t* dst, const std::int32_t* table, std::ptrdiff_t w, int rows,
                               const int* idx) {
    if (w <= 64) {
        __m512i ix[L / 32];
        for (int q = 0; q < L / 32; q++) ix[q] = indices16(idx, 32 * q);
        for (int d = 0; d < rows; d++) {
            const PackedRows16 r = packRow16(table + d * w, w);
            for (int q = 0; q < L / 32; q++) {
                _mm512_storeu_si512((void*)(dst + (std::ptrdiff_t)d * L + 32 * q),
                                    _mm512_permutex2var_epi16(r.lo, ix[q], r.hi));
            }
        }
        return;
    }
    // Wider tables lane by lane.
    for (int d = 0; d < rows; d++) {
        const std::int32_t* t = table + d * w;
        std::int16_t* o = dst + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) o[l] = (std::int16_t)t[idx[l]];
    }
}
template <int L>
static inline void rowsByIndex(std::int32_t* dst, const std::int32_t* table, std::ptrdiff_t w, int rows,
                               const int* idx) {
    for (int d = 0; d < rows; d++) {
        const std::int32_t* t = table + d * w;
        if (w <= 32) {
            const __m512i lo = _mm512_maskz_loadu_epi32(firstLanes16(w), t);
            const __m512i hi = _mm512_maskz_loadu_epi32(firstLanes16(w - 16), t + 16);
            for (int q = 0; q < L / 16; q++) {
                _mm512_storeu_si512((void*)(dst + (std::ptrdiff_t)d * L + 16 * q),
                                    _mm512_permutex2var_epi32(lo, _mm512_loadu_si512((const void*)(idx + 16 * q)), hi));
            }
        } else {
            std::int32_t* o = dst + (std::ptrdiff_t)d * L;
            for (int l = 0; l < L; l++) o[l] = t[idx[l]];
        }
    }
}

// Row 0 of 16 lanes: dg = the cell before the step, the cell += add.
static inline void rowZeroStep16(std::int16_t* col, std::int16_t* dg, int l0, __m512i add) {
    const __m256i v = _mm256_loadu_si256((const __m256i*)(col + l0));
    _mm256_storeu_si256((__m256i*)(dg + l0), v);
    _mm256_storeu_si256((__m256i*)(col + l0), _mm256_add_epi16(v, _mm512_cvtepi32_epi16(add)));
}
static inline void rowZeroStep16(std::int32_t* col, std::int32_t* dg, int l0, __m512i add) {
    const __m512i v = _mm512_loadu_si512((const void*)(col + l0));
    _mm512_storeu_si512((void*)(dg + l0), v);
    _mm512_storeu_si512((void*)(col + l0), _mm512_add_epi32(v, add));
}

// The lanes of a column of the context kernel: states, table slots (and
// their bytes), pair indices, and row 0 moved by the step of its state.
template <class T, int L>
static inline void contextColumnSetup(const VltContextIntPass& P, const bool* consecutive, int c,
                                      int* state, int* pairIdx, std::uint8_t* slotBytes, T* col, T* dgRow0) {
    const int A = P.alphasize;
    const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
    const __m512i vA = _mm512_set1_epi32(A), vAA = _mm512_set1_epi32(A * A);
    for (int q = 0; q < L / 16; q++) {
        const int l0 = 16 * q;
        __mmask16 on;
        const __m512i t = laneStates16(P.ys, P.nl, l0, consecutive[q], off, c, &on);
        const __m512i p = c == 1 ? t : _mm512_loadu_si512((const void*)(state + l0));
        _mm512_storeu_si512((void*)(state + l0), t);
        const __m512i slot = _mm512_mask_blend_epi32(on, vA, t);
        _mm512_storeu_si512((void*)(pairIdx + l0),
                            _mm512_mask_blend_epi32(on, vAA, _mm512_add_epi32(_mm512_mullo_epi32(p, vA), t)));
        _mm_storeu_si128((__m128i*)(slotBytes + l0), _mm512_cvtepi32_epi8(slot));
        rowZeroStep16(col, dgRow0, l0, tableLookup16(P.rowZero, (std::ptrdiff_t)A + 1, slot));
    }
}

// 16 lanes' values into lanes of the kernel's type.
static inline void storeLanes16(std::int16_t* dst, __m512i v) {
    _mm256_storeu_si256((__m256i*)dst, _mm512_cvtepi32_epi16(v));
}
static inline void storeLanes16(std::int32_t* dst, __m512i v) { _mm512_storeu_si512((void*)dst, v); }

// The lanes of a column of the path kernel: as for the context kernel, and
// the lane's step after a step along it (selfTable by the pair of its
// states, 0 in column 1 and past its end), whether it repeats its state,
// and row 0 with its masks.
template <class T, int L>
static inline void pathColumnSetup(const VltContextIntPass& P, const bool* consecutive, int c, int* state,
                                   int* pairIdx, std::uint8_t* slotBytes, T* col, T* dgRow0, T* laneSelf,
                                   T* laneRepeat, T* kShared, T* kNotDiagonal) {
    const int A = P.alphasize;
    const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
    const __m512i vA = _mm512_set1_epi32(A), vAA = _mm512_set1_epi32(A * A);
    for (int q = 0; q < L / 16; q++) {
        const int l0 = 16 * q;
        __mmask16 on;
        const __m512i t = laneStates16(P.ys, P.nl, l0, consecutive[q], off, c, &on);
        const __m512i p = c == 1 ? t : _mm512_loadu_si512((const void*)(state + l0));
        _mm512_storeu_si512((void*)(state + l0), t);
        const __m512i slot = _mm512_mask_blend_epi32(on, vA, t);
        const __m512i pair = _mm512_add_epi32(_mm512_mullo_epi32(p, vA), t);
        _mm512_storeu_si512((void*)(pairIdx + l0), _mm512_mask_blend_epi32(on, vAA, pair));
        _mm_storeu_si128((__m128i*)(slotBytes + l0), _mm512_cvtepi32_epi8(slot));
        const __mmask16 live = c > 1 ? on : (__mmask16)0;
        const __m512i self = _mm512_maskz_mov_epi32(
            live, tableLookup16(P.selfTable, (std::ptrdiff_t)A * A, _mm512_maskz_mov_epi32(live, pair)));
        storeLanes16(laneSelf + l0, self);
        storeLanes16(laneRepeat + l0,
                     _mm512_maskz_mov_epi32(live & _mm512_cmpeq_epi32_mask(p, t), _mm512_set1_epi32(-1)));
        rowZeroStep16(col, dgRow0, l0, c == 1 ? tableLookup16(P.rowZero, (std::ptrdiff_t)A + 1, slot) : self);
        storeLanes16(kShared + l0, _mm512_setzero_si512());
        storeLanes16(kNotDiagonal + l0, _mm512_set1_epi32(-1));
    }
}
#elif VLT_ISA == 1
// The same set-up on AVX2, eight lanes at a time: masks are lanes of all
// bits set, tables of up to 8 values one permutation, wider ones gathers.
enum { SETUP_LANES = 8 };

static inline __m256i firstLanes8(std::ptrdiff_t n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32((int)(n < 0 ? 0 : n > 8 ? 8 : n)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

static inline __m256i laneStates8(const int* const* ys, const int* nl, int l0, bool consecutive,
                                  std::ptrdiff_t off, int c, __m256i* on) {
    *on = _mm256_cmpgt_epi32(_mm256_loadu_si256((const __m256i*)(nl + l0)), _mm256_set1_epi32(c - 1));
    if (consecutive) {
        // Lanes past their end read nothing.
        const __m256i v = _mm256_maskload_epi32(ys[l0] + off, *on);
        return _mm256_blendv_epi8(_mm256_set1_epi32(-1), v, *on);
    }
    alignas(32) int t[8];
    for (int k = 0; k < 8; k++) t[k] = c <= nl[l0 + k] ? ys[l0 + k][off] : -1;
    return _mm256_load_si256((const __m256i*)t);
}

// table[idx] for 8 lanes (every index below n).
static inline __m256i tableLookup8(const std::int32_t* table, std::ptrdiff_t n, __m256i idx) {
    if (n <= 8) return _mm256_permutevar8x32_epi32(_mm256_maskload_epi32(table, firstLanes8(n)), idx);
    return _mm256_i32gather_epi32(table, idx, 4);
}

// 8 lanes' values (each fitting the lane type) into lanes of the kernel's
// type, and as bytes (each below 256).
static inline __m128i lanesInt16(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
}
static inline void storeLanes8(std::int16_t* dst, __m256i v) { _mm_storeu_si128((__m128i*)dst, lanesInt16(v)); }
static inline void storeLanes8(std::int32_t* dst, __m256i v) { _mm256_storeu_si256((__m256i*)dst, v); }
static inline void storeBytes8(std::uint8_t* dst, __m256i v) {
    const __m128i b = _mm_packus_epi16(lanesInt16(v), lanesInt16(v));
    _mm_storel_epi64((__m128i*)dst, b);
}

static inline void rowZeroStep8(std::int16_t* col, std::int16_t* dg, int l0, __m256i add) {
    const __m128i v = _mm_loadu_si128((const __m128i*)(col + l0));
    _mm_storeu_si128((__m128i*)(dg + l0), v);
    _mm_storeu_si128((__m128i*)(col + l0), _mm_add_epi16(v, lanesInt16(add)));
}
static inline void rowZeroStep8(std::int32_t* col, std::int32_t* dg, int l0, __m256i add) {
    const __m256i v = _mm256_loadu_si256((const __m256i*)(col + l0));
    _mm256_storeu_si256((__m256i*)(dg + l0), v);
    _mm256_storeu_si256((__m256i*)(col + l0), _mm256_add_epi32(v, add));
}

// By permutations for tables of up to 8 values; wider ones lane by lane,
// which AVX2's gathers do not beat.
template <int L, class T>
static inline void rowsByIndex(T* dst, const std::int32_t* table, std::ptrdiff_t w, int rows, const int* idx) {
    for (int d = 0; d < rows; d++) {
        const std::int32_t* t = table + d * w;
        T* o = dst + (std::ptrdiff_t)d * L;
        if (w > 8) {
            for (int l = 0; l < L; l++) o[l] = (T)t[idx[l]];
            continue;
        }
        for (int q = 0; q < L / 8; q++) {
            storeLanes8(o + 8 * q, tableLookup8(t, w, _mm256_loadu_si256((const __m256i*)(idx + 8 * q))));
        }
    }
}

template <class T, int L>
static inline void contextColumnSetup(const VltContextIntPass& P, const bool* consecutive, int c,
                                      int* state, int* pairIdx, std::uint8_t* slotBytes, T* col, T* dgRow0) {
    const int A = P.alphasize;
    const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
    const __m256i vA = _mm256_set1_epi32(A), vAA = _mm256_set1_epi32(A * A);
    for (int q = 0; q < L / 8; q++) {
        const int l0 = 8 * q;
        __m256i on;
        const __m256i t = laneStates8(P.ys, P.nl, l0, consecutive[q], off, c, &on);
        const __m256i p = c == 1 ? t : _mm256_loadu_si256((const __m256i*)(state + l0));
        _mm256_storeu_si256((__m256i*)(state + l0), t);
        const __m256i slot = _mm256_blendv_epi8(vA, t, on);
        _mm256_storeu_si256((__m256i*)(pairIdx + l0),
                            _mm256_blendv_epi8(vAA, _mm256_add_epi32(_mm256_mullo_epi32(p, vA), t), on));
        storeBytes8(slotBytes + l0, slot);
        rowZeroStep8(col, dgRow0, l0, tableLookup8(P.rowZero, (std::ptrdiff_t)A + 1, slot));
    }
}

template <class T, int L>
static inline void pathColumnSetup(const VltContextIntPass& P, const bool* consecutive, int c, int* state,
                                   int* pairIdx, std::uint8_t* slotBytes, T* col, T* dgRow0, T* laneSelf,
                                   T* laneRepeat, T* kShared, T* kNotDiagonal) {
    const int A = P.alphasize;
    const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
    const __m256i vA = _mm256_set1_epi32(A), vAA = _mm256_set1_epi32(A * A);
    for (int q = 0; q < L / 8; q++) {
        const int l0 = 8 * q;
        __m256i on;
        const __m256i t = laneStates8(P.ys, P.nl, l0, consecutive[q], off, c, &on);
        const __m256i p = c == 1 ? t : _mm256_loadu_si256((const __m256i*)(state + l0));
        _mm256_storeu_si256((__m256i*)(state + l0), t);
        const __m256i slot = _mm256_blendv_epi8(vA, t, on);
        const __m256i pair = _mm256_add_epi32(_mm256_mullo_epi32(p, vA), t);
        _mm256_storeu_si256((__m256i*)(pairIdx + l0), _mm256_blendv_epi8(vAA, pair, on));
        storeBytes8(slotBytes + l0, slot);
        const __m256i live = c > 1 ? on : _mm256_setzero_si256();
        const __m256i self = _mm256_and_si256(
            live, tableLookup8(P.selfTable, (std::ptrdiff_t)A * A, _mm256_and_si256(live, pair)));
        storeLanes8(laneSelf + l0, self);
        storeLanes8(laneRepeat + l0, _mm256_and_si256(live, _mm256_cmpeq_epi32(p, t)));
        rowZeroStep8(col, dgRow0, l0, c == 1 ? tableLookup8(P.rowZero, (std::ptrdiff_t)A + 1, slot) : self);
        storeLanes8(kShared + l0, _mm256_setzero_si256());
        storeLanes8(kNotDiagonal + l0, _mm256_set1_epi32(-1));
    }
}
#endif

// Context-dependent indels in integer lanes (the IntOps of OMintKernels.h):
// the cells of contextKernel in counts of the unit. Every sum is exact and
// every value the same multiple of the unit as in doubles, so the minima
// (whose operand order only matters for equal values, which are then the
// same number) give the same count. G registers of W lanes.
template <class O, int G>
static void contextIntKernel(VltContextIntPass& P) {
    typedef typename O::V V;
    typedef typename O::T T;
    enum { W = O::W, L = O::W * G };
    T* const col = static_cast<T*>(P.laneColumns);
    T* const rowStep = static_cast<T*>(P.rowStep);
    T* const sub = static_cast<T*>(P.sub);
    T* const colStep = static_cast<T*>(P.colStep);
    const int m = P.m, A = P.alphasize;
    const std::ptrdiff_t w1 = (std::ptrdiff_t)A + 1, w2 = (std::ptrdiff_t)A * A + 1;
    const bool bytes = O::BYTES && P.colStepBytes != NULL;
    alignas(64) int state[L];
    alignas(64) int pairIdx[L];
    alignas(64) std::uint8_t stateBytes[L];
    for (int l = 0; l < L; l++) {
        const std::int32_t* f = P.firstColumn + (std::ptrdiff_t)P.y0[l] * (m + 1);
        for (int r = 0; r <= m; r++) col[(std::ptrdiff_t)r * L + l] = (T)f[r];
        state[l] = -1;
        if (P.nl[l] == 0) P.raw[l] = f[m];
    }
    int order[L];
    int next = vltLaneOrder(P.nl, L, order, 0);
#if VLT_ISA >= 1
    bool consecutive[L / SETUP_LANES];
    for (int q = 0; q < L / SETUP_LANES; q++) consecutive[q] = vltLanesConsecutive<SETUP_LANES>(P.ys, SETUP_LANES * q);
#endif
    for (int c = 1; c <= P.nmax; c++) {
        // The lanes' states (the last slot past the end), the pair of the
        // previous and current ones, row 0, and the costs of the column.
        // Row 0 before the step: the diagonal of row 1.
        alignas(64) T dgRow0[L];
#if VLT_ISA >= 1
        contextColumnSetup<T, L>(P, consecutive, c, state, pairIdx, stateBytes, col, dgRow0);
#else
        const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
        for (int l = 0; l < L; l++) {
            const int t = c <= P.nl[l] ? P.ys[l][off] : -1;
            const int p = c == 1 ? t : state[l];
            state[l] = t;
            const int t1 = t < 0 ? A : t;
            pairIdx[l] = t < 0 ? A * A : p * A + t;
            stateBytes[l] = (std::uint8_t)t1;
            dgRow0[l] = col[l];
            col[l] = (T)(col[l] + P.rowZero[t1]);
        }
#endif
        if (bytes) {
            for (int e = 0; e < P.pairCount; e++) {
                const std::uint8_t* row = P.colStepBytes + 16 * e;
                VLT_UNROLL for (int g = 0; g < G; g++) {
                    O::store(colStep + (std::ptrdiff_t)e * L + g * W, O::byteCosts(row, stateBytes + g * W));
                }
            }
            for (int d = 0; d < P.classCount; d++) {
                const std::uint8_t* row = P.subBytes + 16 * d;
                VLT_UNROLL for (int g = 0; g < G; g++) {
                    O::store(sub + (std::ptrdiff_t)d * L + g * W, O::byteCosts(row, stateBytes + g * W));
                }
            }
        } else {
            for (int e = 0; e < P.pairCount; e++) {
                const std::int32_t* t = P.colStepTable + e * w1;
                T* o = colStep + (std::ptrdiff_t)e * L;
                for (int l = 0; l < L; l++) o[l] = (T)t[stateBytes[l]];
            }
            for (int d = 0; d < P.classCount; d++) {
                const std::int32_t* t = P.subTable + d * w1;
                T* o = sub + (std::ptrdiff_t)d * L;
                for (int l = 0; l < L; l++) o[l] = (T)t[stateBytes[l]];
            }
        }
#if VLT_ISA >= 1
        rowsByIndex<L>(rowStep, P.rowStepTable, w2, P.classCount, pairIdx);
#else
        for (int d = 0; d < P.classCount; d++) {
            const std::int32_t* t = P.rowStepTable + d * w2;
            T* o = rowStep + (std::ptrdiff_t)d * L;
            for (int l = 0; l < L; l++) o[l] = (T)t[pairIdx[l]];
        }
#endif
        V up0 = O::load(col), up1 = up0, up2 = up0, up3 = up0;
        V dg0 = O::load(dgRow0), dg1 = dg0, dg2 = dg0, dg3 = dg0;
        if (G > 1) { up1 = O::load(col + W); dg1 = O::load(dgRow0 + W); }
        if (G > 2) { up2 = O::load(col + 2 * W); dg2 = O::load(dgRow0 + 2 * W); }
        if (G > 3) { up3 = O::load(col + 3 * W); dg3 = O::load(dgRow0 + 3 * W); }
        T* cr = col + L;
        for (int r = 1; r <= m; r++, cr += L) {
            const T* rs = rowStep + (std::ptrdiff_t)P.rowClass[r - 1] * L;
            const T* cs = colStep + (std::ptrdiff_t)P.rowPairClass[r - 1] * L;
            const T* sb = sub + (std::ptrdiff_t)P.rowClass[r - 1] * L;
#if VLT_ISA == 2
            // min(up + rowStep, min(left + colStep, dg + sub)): the same
            // integer, with two operations instead of three on the chain from
            // a cell to the one below it.
#define VLT_CTX_INT_CELL(g, up, dg)                                                    \
    {                                                                                  \
        const V left = O::load(cr + (g) * W);                                          \
        const V t = O::vmin(O::add(left, O::load(cs + (g) * W)),                       \
                            O::add(dg, O::load(sb + (g) * W)));                        \
        up = O::vmin(O::add(up, O::load(rs + (g) * W)), t);                            \
        O::store(cr + (g) * W, up);                                                    \
        dg = left;                                                                     \
    }
#else
#define VLT_CTX_INT_CELL(g, up, dg)                                                    \
    {                                                                                  \
        const V left = O::load(cr + (g) * W);                                          \
        const V indel = O::vmin(O::add(up, O::load(rs + (g) * W)),                     \
                                O::add(left, O::load(cs + (g) * W)));                  \
        up = O::vmin(indel, O::add(dg, O::load(sb + (g) * W)));                        \
        O::store(cr + (g) * W, up);                                                    \
        dg = left;                                                                     \
    }
#endif
            VLT_CTX_INT_CELL(0, up0, dg0)
            if (G > 1) VLT_CTX_INT_CELL(1, up1, dg1)
            if (G > 2) VLT_CTX_INT_CELL(2, up2, dg2)
            if (G > 3) VLT_CTX_INT_CELL(3, up3, dg3)
#undef VLT_CTX_INT_CELL
        }
        P.poll->cells((long long)m * L);
        const T* last = col + (std::ptrdiff_t)m * L;
        while (next < L && P.nl[order[next]] == c) {
            P.raw[order[next]] = last[order[next]];
            next++;
        }
    }
}

// Masks of the integer lanes: 0 or every bit set, per lane.
template <class O>
struct IntMasks;
#if VLT_ISA == 2
// Comparisons give a mask register, spread here to every bit of the lanes;
// a selection is one bitwise operation (A ? B : C, bit by bit).
template <>
struct IntMasks<IntOps16> {
    typedef __m512i V;
    static inline V eq(V a, V b) { return _mm512_maskz_mov_epi16(_mm512_cmpeq_epi16_mask(a, b), _mm512_set1_epi16(-1)); }
    static inline V gt(V a, V b) { return _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(a, b), _mm512_set1_epi16(-1)); }
    static inline V mand(V a, V b) { return _mm512_and_si512(a, b); }
    static inline V mandnot(V a, V b) { return _mm512_andnot_si512(a, b); }  // (not a) and b
    static inline V sel(V m, V t, V f) { return _mm512_ternarylogic_epi64(m, t, f, 0xCA); }
};
template <>
struct IntMasks<IntOps32> {
    typedef __m512i V;
    static inline V eq(V a, V b) { return _mm512_maskz_mov_epi32(_mm512_cmpeq_epi32_mask(a, b), _mm512_set1_epi32(-1)); }
    static inline V gt(V a, V b) { return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(a, b), _mm512_set1_epi32(-1)); }
    static inline V mand(V a, V b) { return _mm512_and_si512(a, b); }
    static inline V mandnot(V a, V b) { return _mm512_andnot_si512(a, b); }
    static inline V sel(V m, V t, V f) { return _mm512_ternarylogic_epi64(m, t, f, 0xCA); }
};
#elif VLT_ISA == 1
template <>
struct IntMasks<IntOps16> {
    typedef __m256i V;
    static inline V eq(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    static inline V gt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static inline V mand(V a, V b) { return _mm256_and_si256(a, b); }
    static inline V mandnot(V a, V b) { return _mm256_andnot_si256(a, b); }  // (not a) and b
    static inline V sel(V m, V t, V f) { return _mm256_blendv_epi8(f, t, m); }
};
template <>
struct IntMasks<IntOps32> {
    typedef __m256i V;
    static inline V eq(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    static inline V gt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static inline V mand(V a, V b) { return _mm256_and_si256(a, b); }
    static inline V mandnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static inline V sel(V m, V t, V f) { return _mm256_blendv_epi8(f, t, m); }
};
#else
template <>
struct IntMasks<IntOps32> {
    typedef IntOps32::V V;
    enum { W = IntOps32::W };
#define VLT_INT_MASK_OP(name, expr)         \
    static inline V name(V a, V b) {        \
        V r;                                \
        for (int k = 0; k < W; k++) {       \
            const std::int32_t x = a.v[k];  \
            const std::int32_t y = b.v[k];  \
            r.v[k] = (expr);                \
        }                                   \
        return r;                           \
    }
    VLT_INT_MASK_OP(eq, x == y ? -1 : 0)
    VLT_INT_MASK_OP(gt, x > y ? -1 : 0)
    VLT_INT_MASK_OP(mand, x & y)
    VLT_INT_MASK_OP(mandnot, ~x & y)
#undef VLT_INT_MASK_OP
    static inline V sel(V m, V t, V f) {
        for (int k = 0; k < W; k++) f.v[k] = m.v[k] ? t.v[k] : f.v[k];
        return f;
    }
};
#endif

// Costs of the lanes from `rows` rows of a table of width w1 in units (or
// of 16 bytes), by the lanes' indices.
template <class O, int G>
static inline void intSpread(typename O::T* dst, const std::int32_t* table, std::ptrdiff_t w1,
                             const std::uint8_t* bytes, int rows, const std::uint8_t* idx) {
    enum { W = O::W, L = O::W * G };
    if (O::BYTES && bytes != NULL) {
        for (int d = 0; d < rows; d++) {
            VLT_UNROLL for (int g = 0; g < G; g++) {
                O::store(dst + (std::ptrdiff_t)d * L + g * W, O::byteCosts(bytes + 16 * d, idx + g * W));
            }
        }
        return;
    }
    for (int d = 0; d < rows; d++) {
        const std::int32_t* t = table + d * w1;
        typename O::T* o = dst + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) o[l] = (typename O::T)t[idx[l]];
    }
}

// Path-dependent indels in integer lanes: the cells of pathKernel in counts
// of the unit, all of them exact. With whole counts (the unit being above
// 1e-7), two candidates closer than 1e-7 are equal and a substitution at
// most 1e-7 dearer than the minimum is one at most equal to it: a tie is
// del == ins, the insertion wins when del > ins, the substitution when s <=
// minimum; each value is then the minimum of the three. The masks of the
// cells are kept as "ended along the shared sequence" and "did not end with
// a diagonal" (the complement, so that the tests need no negation).
template <class O, int G, bool REV>
static void pathIntKernel(VltContextIntPass& P) {
    typedef typename O::V V;
    typedef typename O::T T;
    typedef IntMasks<O> K;
    enum { W = O::W, L = O::W * G };
    T* const col = static_cast<T*>(P.laneColumns);
    T* const ksh = static_cast<T*>(P.laneShared);
    T* const knd = static_cast<T*>(P.laneNotDiagonal);
    T* const a1 = static_cast<T*>(P.step1);
    T* const a2 = static_cast<T*>(P.colStep);
    T* const b1 = static_cast<T*>(P.step3);
    T* const b2 = static_cast<T*>(P.rowStep);
    T* const sb = static_cast<T*>(P.sub);
    T* const sr = static_cast<T*>(P.subRep);
    T* const laneSelf = static_cast<T*>(P.laneValues);
    T* const laneRepeat = laneSelf + L;
    const int m = P.m, A = P.alphasize;
    const std::ptrdiff_t w1 = (std::ptrdiff_t)A + 1, w2 = (std::ptrdiff_t)A * A + 1;
    alignas(64) int state[L];
    alignas(64) std::uint8_t idx1[L];
    alignas(64) int pairIdx[L];
    alignas(64) T dgRow0[L];
    for (int l = 0; l < L; l++) {
        const std::int32_t* f = P.firstColumn + (std::ptrdiff_t)P.y0[l] * (m + 1);
        for (int r = 0; r <= m; r++) {
            col[(std::ptrdiff_t)r * L + l] = (T)f[r];
            ksh[(std::ptrdiff_t)r * L + l] = (T)(r > 0 ? -1 : 0);
            knd[(std::ptrdiff_t)r * L + l] = (T)-1;
        }
        state[l] = -1;
        if (P.nl[l] == 0) P.raw[l] = f[m];
    }
    const V ones = O::set(-1);
    int order[L];
    int next = vltLaneOrder(P.nl, L, order, 0);
#if VLT_ISA >= 1
    bool consecutive[L / SETUP_LANES];
    for (int q = 0; q < L / SETUP_LANES; q++) consecutive[q] = vltLanesConsecutive<SETUP_LANES>(P.ys, SETUP_LANES * q);
#endif
    for (int c = 1; c <= P.nmax; c++) {
#if VLT_ISA >= 1
        pathColumnSetup<T, L>(P, consecutive, c, state, pairIdx, idx1, col, dgRow0, laneSelf, laneRepeat, ksh,
                              knd);
#else
        const std::ptrdiff_t off = (std::ptrdiff_t)(c - 1) * P.step;
        for (int l = 0; l < L; l++) {
            const int t = c <= P.nl[l] ? P.ys[l][off] : -1;
            const int p = c == 1 ? t : state[l];
            state[l] = t;
            idx1[l] = (std::uint8_t)(t < 0 ? A : t);
            pairIdx[l] = t < 0 ? A * A : p * A + t;
            const bool on = t >= 0 && c > 1;
            const std::int32_t self = on ? P.selfTable[p * A + t] : 0;
            laneSelf[l] = (T)self;
            laneRepeat[l] = (T)(on && p == t ? -1 : 0);
            // Row 0: a step along the lane's sequence, after one (c > 1).
            dgRow0[l] = col[l];
            col[l] = (T)(col[l] + (c == 1 ? P.rowZero[idx1[l]] : self));
            ksh[l] = 0;
            knd[l] = (T)-1;
        }
#endif
        intSpread<O, G>(a1, P.step1Table, w1, P.step1Bytes, P.classCount, idx1);
        intSpread<O, G>(a2, P.colStepTable, w1, P.colStepBytes, P.pairCount, idx1);
        intSpread<O, G>(b1, P.step3Table, w1, P.step3Bytes, P.classCount, idx1);
        intSpread<O, G>(sb, P.subTable, w1, P.subBytes, P.classCount, idx1);
        intSpread<O, G>(sr, P.subRepTable, w1, P.subRepBytes, P.classCount, idx1);
#if VLT_ISA >= 1
        rowsByIndex<L>(b2, P.rowStepTable, w2, P.classCount, pairIdx);
#else
        for (int d = 0; d < P.classCount; d++) {
            const std::int32_t* t = P.rowStepTable + d * w2;
            T* o = b2 + (std::ptrdiff_t)d * L;
            for (int l = 0; l < L; l++) o[l] = (T)t[pairIdx[l]];
        }
#endif
        // The substitution after a diagonal on a row that repeats its state:
        // repeated where the lane repeats its state too (sr then holds it).
        for (int d = 0; d < P.classCount; d++) {
            T* o = sr + (std::ptrdiff_t)d * L;
            VLT_UNROLL for (int g = 0; g < G; g++) {
                O::store(o + g * W, K::sel(O::load(laneRepeat + g * W), O::load(o + g * W),
                                           O::load(sb + (std::ptrdiff_t)d * L + g * W)));
            }
        }
        V up[G], upSh[G], upNd[G], dg[G], dgNd[G];
        VLT_UNROLL for (int g = 0; g < G; g++) {
            up[g] = O::load(col + g * W);
            dg[g] = O::load(dgRow0 + g * W);
            upSh[g] = O::set(0);
            upNd[g] = ones;
            dgNd[g] = ones;
        }
        for (int r = 1; r <= m; r++) {
            T* cr = col + (std::ptrdiff_t)r * L;
            T* ks = ksh + (std::ptrdiff_t)r * L;
            T* kn = knd + (std::ptrdiff_t)r * L;
            const std::ptrdiff_t cls = (std::ptrdiff_t)P.rowClass[r - 1] * L;
            const T* ra1 = a1 + cls;
            const T* ra2 = a2 + (std::ptrdiff_t)P.rowPairClass[r - 1] * L;
            const T* rb1 = b1 + cls;
            const T* rb2 = b2 + cls;
            const T* rsb = sb + cls;
            // After a diagonal: repeated costs only on a row that repeats.
            const T* rsr = P.rowRepeat[r - 1] ? sr + cls : rsb;
            const V rowSelf = O::set(P.rowSelf[r - 1]);
            VLT_UNROLL for (int g = 0; g < G; g++) {
                const V left = O::load(cr + g * W);
                const V leftSh = O::load(ks + g * W);
                const V leftNd = O::load(kn + g * W);
                const V costShared = K::sel(upNd[g], K::sel(upSh[g], rowSelf, O::load(ra1 + g * W)),
                                            O::load(ra2 + g * W));
                const V costLane = K::sel(leftNd,
                                          K::sel(leftSh, O::load(rb1 + g * W), O::load(laneSelf + g * W)),
                                          O::load(rb2 + g * W));
                const V alongShared = O::add(up[g], costShared);
                const V alongLane = O::add(left, costLane);
                const V del = REV ? alongLane : alongShared;
                const V ins = REV ? alongShared : alongLane;
                const V tie = K::eq(del, ins);
                const V insWins = K::gt(del, ins);
                const V minimum = O::vmin(del, ins);
                const V s = O::add(dg[g], K::sel(dgNd[g], O::load(rsb + g * W), O::load(rsr + g * W)));
                const V v = O::vmin(s, minimum);
                // Not a diagonal: the substitution lost and no tie.
                const V notDiag = K::mandnot(tie, K::gt(s, minimum));
                const V sharedWon = REV ? K::mand(notDiag, insWins) : K::mandnot(insWins, notDiag);
                O::store(cr + g * W, v);
                O::store(ks + g * W, sharedWon);
                O::store(kn + g * W, notDiag);
                dg[g] = left;
                dgNd[g] = leftNd;
                up[g] = v;
                upSh[g] = sharedWon;
                upNd[g] = notDiag;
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

template <class O, int G>
static void pathInt(VltContextIntPass& P) {
    if (P.rev) pathIntKernel<O, G, true>(P);
    else pathIntKernel<O, G, false>(P);
}

#if VLT_ISA >= 1
static void context16x1(VltContextIntPass& P) { contextIntKernel<IntOps16, 1>(P); }
static void context16x2(VltContextIntPass& P) { contextIntKernel<IntOps16, 2>(P); }
#endif
#if VLT_ISA == 1
static void context16x4(VltContextIntPass& P) { contextIntKernel<IntOps16, 4>(P); }
#endif
static void context32x1(VltContextIntPass& P) { contextIntKernel<IntOps32, 1>(P); }
static void context32x2(VltContextIntPass& P) { contextIntKernel<IntOps32, 2>(P); }
static void context32x4(VltContextIntPass& P) { contextIntKernel<IntOps32, 4>(P); }

#if VLT_ISA >= 1
static void path16x1(VltContextIntPass& P) { pathInt<IntOps16, 1>(P); }
static void path16x2(VltContextIntPass& P) { pathInt<IntOps16, 2>(P); }
#endif
static void path32x1(VltContextIntPass& P) { pathInt<IntOps32, 1>(P); }
static void path32x2(VltContextIntPass& P) { pathInt<IntOps32, 2>(P); }

#if VLT_ISA == 2
// Two registers of 32 int16 lanes hold the driver's run of 64 pairs.
static const VltContextIntKernelSet contextIntKernels = {
    IntOps16::W, IntOps32::W, {context16x1, context16x2, context16x2},
    {context32x1, context32x2, context32x4}, {path16x1, path16x2, path16x2},
    {path32x1, path32x2, path32x2}};
#elif VLT_ISA == 1
static const VltContextIntKernelSet contextIntKernels = {
    IntOps16::W, IntOps32::W, {context16x1, context16x2, context16x4},
    {context32x1, context32x2, context32x4}, {path16x1, path16x2, path16x2},
    {path32x1, path32x2, path32x2}};
#else
static const VltContextIntKernelSet contextIntKernels = {
    0, IntOps32::W, {NULL, NULL, NULL}, {context32x1, context32x2, context32x4},
    {NULL, NULL, NULL}, {path32x1, path32x2, path32x2}};
#endif

}  // namespace VLT_NS
