// Kernels of the batched edit distances whose insertions and deletions are
// priced by their context: "om_context" (OMVIdistance) and "om_path"
// (OMVI2distance). Included once per instruction set right after
// OMbatchKernels.h, inside the same namespace, whose vector primitives (V, M,
// W, G, vload, vadd, vminf, vsel, vfmin2...) they use; see OMcontextJob.h
// for the job they work on.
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
static inline void contextCollect(VltContextJob& J, int c) {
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
static void contextKernel(VltContextJob& J) {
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
static void pathKernel(VltContextJob& J) {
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

static void omContext(VltContextJob& J) {
    if (J.rev) contextKernel<true>(J);
    else contextKernel<false>(J);
}

static void omPath(VltContextJob& J) {
    if (J.rev) pathKernel<true>(J);
    else pathKernel<false>(J);
}

static const VltContextKernelSet contextKernels = {LANES, omContext, PATH_LANES, omPath};

}  // namespace VLT_NS
