// Kernels of the batched edit distances for one instruction set, compiled by
// OMbatchKernels.cpp once per target (vlttargets.h: VLT_ISA 0 portable, 1
// AVX2, 2 AVX-512, in namespace VLT_NS, with the set enabled for the
// compiler).
//
// Every kernel fills the tables of G*W pairs column by column. The rows are
// the positions of the shared sequence, the columns those of the lane's own
// sequence; `rev` says whether the shared sequence is the first of each pair
// (false) or the second (true). Each cell is computed by the expression of
// the per-pair code, operand for operand and in the same order, so a cell
// holds the bits the per-pair code would store there. Minima are strict
// greater-than tests keeping the first operand: vminf(a, b) = a > b ? b : a,
// which is what the processor's minimum instruction gives with its operands
// swapped (it returns its second operand unless the first is smaller), for
// NaN and signed zeros too.

#ifndef VLT_UNROLL
// The loops over the G groups of lanes are unrolled so that the groups'
// registers stay registers.
#if defined(__clang__)
#define VLT_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define VLT_UNROLL _Pragma("GCC unroll 8")
#else
#define VLT_UNROLL
#endif
#endif

namespace VLT_NS {

#if VLT_ISA == 2

typedef __m512d V;
typedef __mmask8 M;
enum { W = 8, G = 2 };
static const double GAIN = 3.0;
static inline V vload(const double* p) { return _mm512_loadu_pd(p); }
static inline void vstore(double* p, V v) { _mm512_storeu_pd(p, v); }
static inline V vset(double x) { return _mm512_set1_pd(x); }
static inline V vadd(V a, V b) { return _mm512_add_pd(a, b); }
static inline V vsub(V a, V b) { return _mm512_sub_pd(a, b); }
static inline V vmul(V a, V b) { return _mm512_mul_pd(a, b); }
static inline V vsqrt(V a) { return _mm512_sqrt_pd(a); }
static inline V vminf(V a, V b) { return _mm512_min_pd(b, a); }
static inline V vabs(V a) {
    return _mm512_castsi512_pd(
        _mm512_and_epi64(_mm512_castpd_si512(a), _mm512_set1_epi64(0x7fffffffffffffffLL)));
}
static inline M vmask(const double* p) {
    return _mm512_cmp_pd_mask(vload(p), _mm512_setzero_pd(), _CMP_NEQ_UQ);
}
static inline V vsel(M m, V t, V f) { return _mm512_mask_blend_pd(m, f, t); }
// R's fmin2: x + y when either is NaN, else x < y ? x : y.
static inline V vfmin2(V a, V b) {
    M nan = _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q);
    return _mm512_mask_blend_pd(nan, _mm512_min_pd(a, b), _mm512_add_pd(a, b));
}
// Costs picked from a row of up to PERMMAX costs by the lanes' states, in
// registers: one permutation instead of a table built for every column.
enum { PERMMAX = 16 };
typedef __m512i PermIdx;
static inline PermIdx permIndex(const int* y) {
    return _mm512_cvtepi32_epi64(_mm256_loadu_si256((const __m256i*)y));
}
static inline V permCost(const double* t, PermIdx i) {
    return _mm512_permutex2var_pd(vload(t), i, vload(t + 8));
}
// Costs gathered from a row of any width by the lanes' states.
enum { GATHER = 1 };
typedef __m256i GatherIdx;
static inline GatherIdx gatherIndex(const int* y) {
    return _mm256_loadu_si256((const __m256i*)y);
}
static inline V gatherCost(const double* t, GatherIdx i) { return _mm512_i32gather_pd(i, t, 8); }
static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
    const __m256i v = _mm256_loadu_si256((const __m256i*)p);
    const __m256i ended = _mm256_cmpgt_epi32(_mm256_set1_epi32(b), _mm256_loadu_si256((const __m256i*)nl));
    _mm256_storeu_si256((__m256i*)out, _mm256_blendv_epi8(v, _mm256_set1_epi32(past), ended));
}

#elif VLT_ISA == 1

typedef __m256d V;
typedef __m256d M;
enum { W = 4, G = 3 };
static const double GAIN = 3.0;
static inline V vload(const double* p) { return _mm256_loadu_pd(p); }
static inline void vstore(double* p, V v) { _mm256_storeu_pd(p, v); }
static inline V vset(double x) { return _mm256_set1_pd(x); }
static inline V vadd(V a, V b) { return _mm256_add_pd(a, b); }
static inline V vsub(V a, V b) { return _mm256_sub_pd(a, b); }
static inline V vmul(V a, V b) { return _mm256_mul_pd(a, b); }
static inline V vsqrt(V a) { return _mm256_sqrt_pd(a); }
static inline V vminf(V a, V b) { return _mm256_min_pd(b, a); }
static inline V vabs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
static inline M vmask(const double* p) {
    return _mm256_cmp_pd(vload(p), _mm256_setzero_pd(), _CMP_NEQ_UQ);
}
static inline V vsel(M m, V t, V f) { return _mm256_blendv_pd(f, t, m); }
static inline V vfmin2(V a, V b) {
    M nan = _mm256_cmp_pd(a, b, _CMP_UNORD_Q);
    return _mm256_blendv_pd(_mm256_min_pd(a, b), _mm256_add_pd(a, b), nan);
}
// Costs picked from a row of up to 8 costs: each half of the row permuted by
// the 32-bit halves of the states' doubles, the halves chosen by state >= 4.
enum { PERMMAX = 8 };
struct PermIdx {
    __m256i idx;
    __m256d high;
};
static inline PermIdx permIndex(const int* y) {
    const __m256i s = _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i*)y));
    const __m256i two = _mm256_add_epi64(s, s);
    PermIdx r;
    r.idx = _mm256_or_si256(two, _mm256_slli_epi64(_mm256_add_epi64(two, _mm256_set1_epi64x(1)), 32));
    r.high = _mm256_castsi256_pd(_mm256_cmpgt_epi64(s, _mm256_set1_epi64x(3)));
    return r;
}
static inline V permCost(const double* t, PermIdx p) {
    const __m256 lo = _mm256_permutevar8x32_ps(_mm256_castpd_ps(vload(t)), p.idx);
    const __m256 hi = _mm256_permutevar8x32_ps(_mm256_castpd_ps(vload(t + 4)), p.idx);
    return _mm256_blendv_pd(_mm256_castps_pd(lo), _mm256_castps_pd(hi), p.high);
}
enum { GATHER = 1 };
typedef __m128i GatherIdx;
static inline GatherIdx gatherIndex(const int* y) { return _mm_loadu_si128((const __m128i*)y); }
static inline V gatherCost(const double* t, GatherIdx i) { return _mm256_i32gather_pd(t, i, 8); }
static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
    const __m128i v = _mm_loadu_si128((const __m128i*)p);
    const __m128i ended = _mm_cmpgt_epi32(_mm_set1_epi32(b), _mm_loadu_si128((const __m128i*)nl));
    _mm_storeu_si128((__m128i*)out, _mm_blendv_epi8(v, _mm_set1_epi32(past), ended));
}

#else

// Portable: W lanes in plain doubles, the same expressions lane by lane.
enum { W = 4, G = 2 };
static const double GAIN = 1.5;
struct V {
    double v[W];
};
struct M {
    bool v[W];
};
static inline V vload(const double* p) {
    V r;
    for (int k = 0; k < W; k++) r.v[k] = p[k];
    return r;
}
static inline void vstore(double* p, V a) {
    for (int k = 0; k < W; k++) p[k] = a.v[k];
}
static inline V vset(double x) {
    V r;
    for (int k = 0; k < W; k++) r.v[k] = x;
    return r;
}
#define VLT_PORTABLE_OP(name, expr)                      \
    static inline V name(V a, V b) {                     \
        V r;                                             \
        for (int k = 0; k < W; k++) {                    \
            const double x = a.v[k], y = b.v[k];         \
            r.v[k] = (expr);                             \
        }                                                \
        return r;                                        \
    }
VLT_PORTABLE_OP(vadd, x + y)
VLT_PORTABLE_OP(vsub, x - y)
VLT_PORTABLE_OP(vmul, x * y)
VLT_PORTABLE_OP(vminf, (x > y) ? y : x)
VLT_PORTABLE_OP(vfmin2, (std::isnan(x) || std::isnan(y)) ? x + y : ((x < y) ? x : y))
#undef VLT_PORTABLE_OP
static inline V vsqrt(V a) {
    for (int k = 0; k < W; k++) a.v[k] = std::sqrt(a.v[k]);
    return a;
}
static inline V vabs(V a) {
    for (int k = 0; k < W; k++) a.v[k] = std::fabs(a.v[k]);
    return a;
}
static inline M vmask(const double* p) {
    M r;
    for (int k = 0; k < W; k++) r.v[k] = p[k] != 0.0;
    return r;
}
static inline V vsel(M m, V t, V f) {
    for (int k = 0; k < W; k++) f.v[k] = m.v[k] ? t.v[k] : f.v[k];
    return f;
}
// No permutation: the costs always come from the table of the column.
enum { PERMMAX = 0 };
struct PermIdx {};
static inline PermIdx permIndex(const int*) { return PermIdx(); }
static inline V permCost(const double* t, PermIdx) { return vload(t); }
enum { GATHER = 0 };
struct GatherIdx {};
static inline GatherIdx gatherIndex(const int*) { return GatherIdx(); }
static inline V gatherCost(const double* t, GatherIdx) { return vload(t); }
static inline void groupStates(const int* p, const int* nl, int b, int past, int* out) {
    for (int k = 0; k < W; k++) out[k] = b <= nl[k] ? p[k] : past;
}

#endif

enum { LANES = G * W };

// Optimal matching keeps only two registers per group in flight (the cell
// above and the diagonal), so it runs up to four groups where the registers
// allow: four hide the latency of the add better than three (12 % at L = 40
// on AVX2). A pass holds 1, 2 or OMG groups, the narrowest that holds what is
// left of a run of pairs.
#if VLT_ISA == 0
enum { OMG = 2 };
#else
enum { OMG = 4 };
#endif
enum { OMLANES = OMG * W };

// Optimal matching (cell = min(min(left, up) + indel, diag + cost)).
// The costs of a row come from J.costByClass, the cost of every class of the
// shared sequence against every lane's state in the current column, built
// once per column: by the column builder (SRC = FROM_COLUMN), by permuting
// the class's row of J.permCostRows with the lanes' states in registers
// (FROM_PERM), or by gathering from the class's row of J.costTable
// (FROM_GATHER). A column has no more classes than rows, so the last two do
// no more permutations or gathers than picking the costs row by row would,
// and every row is the same load, add, min, add, min. The costs are the same
// values whichever way the table is built.
enum { FROM_COLUMN = 0, FROM_PERM = 1, FROM_GATHER = 2 };

template <bool REV, int SRC, int NG>
static void omKernel(VltEditPass& J) {
    enum { PL = NG * W };
    const bool PERM = SRC == FROM_PERM;
    const bool GATH = SRC == FROM_GATHER;
    double* const col = J.laneColumns;
    double* const cc = J.costByClass;
    const double* const ptab = J.permCostRows;
    const double* const gtab = J.costTable;
    const std::ptrdiff_t gw = J.costTableWidth;
    const int* const xc = J.classOfPosition;
    const int m = J.m, nmax = J.nmax, nclass = J.classCount;
    const int past = (int)J.alphasize;
    const V vind = vset(J.indel);
    // Column 0: the shared sequence's border.
    for (int a = 0; a <= m; a++) {
        const V v = vset(J.topRow[a]);
        VLT_UNROLL for (int g = 0; g < NG; g++) vstore(col + (std::ptrdiff_t)a * PL + g * W, v);
    }
    // Lanes by the column at which their distance is read (unused lanes,
    // endCol -1, first and never read).
    int order[PL];
    int next = vltLaneOrder(J.endCol, PL, order, -1);
    while (next < PL && J.endCol[order[next]] == 0) {
        const int l = order[next++];
        J.rawDistance[l] = col[(std::ptrdiff_t)J.endRow[l] * PL + l];
    }
    // Groups whose lanes hold W consecutive rows of the sequence matrix (the
    // usual case: the pairs of a distance matrix in row order) read their
    // states with one load.
    bool consecutive[NG];
    for (int g = 0; g < NG; g++) consecutive[g] = vltLanesConsecutive<W>(J.ys, g * W);
    int y[PL];
    for (int b = 1; b <= nmax && next < PL; b++) {
        J.poll->cells((long long)m * PL);
        V up[NG], dg[NG];
        VLT_UNROLL for (int g = 0; g < NG; g++) dg[g] = vload(col + g * W);
        if (PERM || GATH) {
            // Position b - 1 < nmax <= maxlen lies inside the sequence matrix
            // for every lane: read without a branch, replaced past the end.
            const std::ptrdiff_t off = (std::ptrdiff_t)(b - 1) * J.step;
            VLT_UNROLL for (int g = 0; g < NG; g++) {
                if (consecutive[g]) {
                    groupStates(J.ys[g * W] + off, J.nl + g * W, b, past, y + g * W);
                } else {
                    for (int l = g * W; l < (g + 1) * W; l++) {
                        const int v = J.ys[l][off];
                        y[l] = b <= J.nl[l] ? v : past;
                    }
                }
            }
            VLT_UNROLL for (int g = 0; g < NG; g++) {
                if (PERM) {
                    const PermIdx pi = permIndex(y + g * W);
                    for (int d = 0; d < nclass; d++) {
                        vstore(cc + (std::ptrdiff_t)d * PL + g * W, permCost(ptab + d * PERMMAX, pi));
                    }
                } else {
                    const GatherIdx gi = gatherIndex(y + g * W);
                    for (int d = 0; d < nclass; d++) {
                        vstore(cc + (std::ptrdiff_t)d * PL + g * W, gatherCost(gtab + d * gw, gi));
                    }
                }
            }
            const V top = vset(J.topRow[b]);
            VLT_UNROLL for (int g = 0; g < NG; g++) {
                vstore(col + g * W, top);
                up[g] = top;
            }
        } else {
            J.build(J, b);
            VLT_UNROLL for (int g = 0; g < NG; g++) up[g] = vload(col + g * W);
        }
        double* ca = col + PL;
        for (int a = 1; a <= m; a++, ca += PL) {
            const double* cst = cc + (std::ptrdiff_t)xc[a - 1] * PL;
            VLT_UNROLL for (int g = 0; g < NG; g++) {
                const V left = vload(ca + g * W);
                const V s = vadd(dg[g], vload(cst + g * W));
                V t = REV ? vminf(up[g], left) : vminf(left, up[g]);
                t = vadd(t, vind);
                const V v = vminf(t, s);
                vstore(ca + g * W, v);
                dg[g] = left;
                up[g] = v;
            }
        }
        while (next < PL && J.endCol[order[next]] == b) {
            const int l = order[next++];
            J.rawDistance[l] = col[(std::ptrdiff_t)J.endRow[l] * PL + l];
        }
    }
}

// Time warp edit distance: the step along the lane's sequence costs its
// per-lane value, the step along the shared sequence its per-row value, the
// match the class cost plus the gap cost of |a - b|.
#if VLT_ISA >= 1
// costTable[s] for W lanes of table slots s (each below w): one permutation
// of the row where a register or two hold it (AVX-512), else a gather;
// either reads no double past the row.
static inline V slotCosts(const double* t, std::ptrdiff_t w, const int* s) {
#if VLT_ISA == 2
    if (w <= 16) {
        const __m512i i = _mm512_cvtepi32_epi64(_mm256_loadu_si256((const __m256i*)s));
        const __mmask8 lo = w >= 8 ? (__mmask8)0xFF : (__mmask8)((1u << w) - 1u);
        const __mmask8 hi = w <= 8 ? (__mmask8)0 : w >= 16 ? (__mmask8)0xFF : (__mmask8)((1u << (w - 8)) - 1u);
        return _mm512_permutex2var_pd(_mm512_maskz_loadu_pd(lo, t), i, _mm512_maskz_loadu_pd(hi, t + 8));
    }
#endif
    (void)w;
    return gatherCost(t, gatherIndex(s));
}

// The column builder of the time warp distance where the costs come from
// the tables by class (vltBuildTWED, the same values): the lanes' states
// one by one, then the costs of every class in vector code. The match cost
// of a class is its state's cost plus its predecessor's, one addition of
// the same operands, or 0 for the class's own (state, predecessor).
static void buildTwedColumn(VltEditPass& J, int b) {
    const int L = J.L;
    const double top = (double)b * J.indel;
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize, w = J.costTableWidth;
    alignas(64) int s[VLT_BATCH_MAXLANES], ps[VLT_BATCH_MAXLANES];
    alignas(64) double sd[VLT_BATCH_MAXLANES], psd[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        J.laneColumns[l] = top;
        const int y = laneState(J, l, b);
        const int py = y < 0 ? -1 : (b == 1 ? 1 : J.ys[l][(std::ptrdiff_t)(b - 2) * J.step]);
        J.laneValues[l] = y < 0 ? 0.0 : sc[y + py * A];
        s[l] = y < 0 ? (int)A : y;
        ps[l] = y < 0 ? (int)A : py;
        sd[l] = (double)s[l];
        psd[l] = (double)ps[l];
    }
    for (int d = 0; d < J.classCount; d++) {
        const double* t1 = J.costTable + d * w;
        const double* t2 = J.predCostTable + d * w;
        const V x = vset((double)J.classStates[2 * d]), px = vset((double)J.classStates[2 * d + 1]);
        for (int l = 0; l < L; l += W) {
            const V v = vadd(slotCosts(t1, w, s + l), slotCosts(t2, w, ps + l));
#if VLT_ISA == 2
            const M same = (M)(_mm512_cmp_pd_mask(vload(sd + l), x, _CMP_EQ_OQ) &
                               _mm512_cmp_pd_mask(vload(psd + l), px, _CMP_EQ_OQ));
#else
            const M same = _mm256_and_pd(_mm256_cmp_pd(vload(sd + l), x, _CMP_EQ_OQ),
                                         _mm256_cmp_pd(vload(psd + l), px, _CMP_EQ_OQ));
#endif
            vstore(J.costByClass + (std::ptrdiff_t)d * L + l, vsel(same, vset(0.0), v));
        }
    }
}
#endif

template <bool REV>
static void twedKernel(VltEditPass& J) {
    const std::ptrdiff_t L = LANES;
    double* col = J.laneColumns;
    const V vnu = vset(J.nu), vlam = vset(J.lambda);
#if VLT_ISA >= 1
    void (*const build)(VltEditPass&, int) = J.costTable ? buildTwedColumn : J.build;
#else
    void (*const build)(VltEditPass&, int) = J.build;
#endif
    for (int b = 1; b <= J.nmax; b++) {
        V up[G], dg[G], lv[G];
        VLT_UNROLL for (int g = 0; g < G; g++) dg[g] = vload(col + g * W);
        build(J, b);
        VLT_UNROLL for (int g = 0; g < G; g++) {
            up[g] = vload(col + g * W);
            lv[g] = vload(J.laneValues + g * W);
        }
        for (int a = 1; a <= J.m; a++) {
            double* ca = col + a * L;
            const double* cst = J.costByClass + J.classOfPosition[a - 1] * L;
            const V ra = vset(J.sharedStepCost[a - 1]);
            const V gp = vset(J.timeGapCost[a > b ? a - b : b - a]);
            VLT_UNROLL for (int g = 0; g < G; g++) {
                const V left = vload(ca + g * W);
                const V tl = vadd(vadd(vadd(left, lv[g]), vnu), vlam);
                const V tu = vadd(vadd(vadd(up[g], ra), vnu), vlam);
                const V t3 = vadd(vadd(dg[g], vload(cst + g * W)), gp);
                const V t = REV ? vminf(tu, tl) : vminf(tl, tu);
                const V v = vminf(t, t3);
                vstore(ca + g * W, v);
                dg[g] = left;
                up[g] = v;
            }
        }
        vltBatchCollect(J, b);
    }
}

// Duration-scaled costs: indels cost indel times the duration, a
// substitution its cost times the weight of LINK (1 sum, 2 minimum, 0 square
// root of the product) of the two durations. Per row: sharedStepCost =
// indel * d, sharedDuration = d of the shared sequence; per lane:
// laneValues[0] = indel * d, laneValues[1] = d.
template <bool REV, int LINK>
static inline V spellWeight(V dA, V dB) {
    if (LINK == 1) return vadd(dA, dB);
    if (LINK == 2) return vfmin2(dA, dB);
    return vsqrt(vmul(dA, dB));
}

template <bool REV, int LINK>
static void omvKernel(VltEditPass& J) {
    const std::ptrdiff_t L = LANES;
    double* col = J.laneColumns;
    for (int b = 1; b <= J.nmax; b++) {
        V up[G], dg[G], li[G], ld[G];
        VLT_UNROLL for (int g = 0; g < G; g++) dg[g] = vload(col + g * W);
        J.build(J, b);
        VLT_UNROLL for (int g = 0; g < G; g++) {
            up[g] = vload(col + g * W);
            li[g] = vload(J.laneValues + g * W);
            ld[g] = vload(J.laneValues + L + g * W);
        }
        for (int a = 1; a <= J.m; a++) {
            double* ca = col + a * L;
            const double* cst = J.costByClass + J.classOfPosition[a - 1] * L;
            const V ri = vset(J.sharedStepCost[a - 1]);
            const V rd = vset(J.sharedDuration[a - 1]);
            VLT_UNROLL for (int g = 0; g < G; g++) {
                const V left = vload(ca + g * W);
                const V tl = vadd(left, li[g]);
                const V tu = vadd(up[g], ri);
                const V gh = REV ? vminf(tu, tl) : vminf(tl, tu);
                const V w = REV ? spellWeight<REV, LINK>(ld[g], rd)
                                : spellWeight<REV, LINK>(rd, ld[g]);
                const V sub = vadd(dg[g], vmul(vload(cst + g * W), w));
                const V v = vminf(gh, sub);
                vstore(ca + g * W, v);
                dg[g] = left;
                up[g] = v;
            }
        }
        vltBatchCollect(J, b);
    }
}

// Spells with a time cost. Per row: sharedStepCost = timecost * d,
// sharedDuration = d of the shared sequence; per lane: laneValues[0] =
// timecost * d, laneValues[1] = d; sameStateByClass marks equal states,
// costByClass holds the substitution costs.
template <bool REV>
static void omperKernel(VltEditPass& J) {
    const std::ptrdiff_t L = LANES;
    double* col = J.laneColumns;
    const V vid = vset(J.indel), vtc = vset(J.timecost);
    for (int b = 1; b <= J.nmax; b++) {
        V up[G], dg[G], lt[G], ld[G];
        VLT_UNROLL for (int g = 0; g < G; g++) dg[g] = vload(col + g * W);
        J.build(J, b);
        VLT_UNROLL for (int g = 0; g < G; g++) {
            up[g] = vload(col + g * W);
            lt[g] = vload(J.laneValues + g * W);
            ld[g] = vload(J.laneValues + L + g * W);
        }
        for (int a = 1; a <= J.m; a++) {
            double* ca = col + a * L;
            const std::ptrdiff_t c = J.classOfPosition[a - 1] * L;
            const V rt = vset(J.sharedStepCost[a - 1]);
            const V rd = vset(J.sharedDuration[a - 1]);
            VLT_UNROLL for (int g = 0; g < G; g++) {
                const V left = vload(ca + g * W);
                const V tl = vadd(vadd(left, vid), lt[g]);
                const V tu = vadd(vadd(up[g], vid), rt);
                const V gh = REV ? vminf(tu, tl) : vminf(tl, tu);
                const V dA = REV ? ld[g] : rd;
                const V dB = REV ? rd : ld[g];
                const V same = vadd(dg[g], vmul(vtc, vabs(vsub(dA, dB))));
                const V other =
                    vadd(vadd(dg[g], vload(J.costByClass + c + g * W)), vmul(vtc, vadd(dA, dB)));
                const V sub = vsel(vmask(J.sameStateByClass + c + g * W), same, other);
                const V v = vminf(gh, sub);
                vstore(ca + g * W, v);
                dg[g] = left;
                up[g] = v;
            }
        }
        vltBatchCollect(J, b);
    }
}

template <int SRC, int NG>
static void omPass(VltEditPass& J) {
    if (J.rev) omKernel<true, SRC, NG>(J);
    else omKernel<false, SRC, NG>(J);
}

// Passes of 1, 2 and OMG groups of lanes (OMbatchPass.h).
template <int NG>
static void om(VltEditPass& J) {
    if (PERMMAX > 0 && J.permCostRows) omPass<PERMMAX != 0 ? FROM_PERM : FROM_COLUMN, NG>(J);
    else if (GATHER && J.gatherRows) omPass<GATHER ? FROM_GATHER : FROM_COLUMN, NG>(J);
    else omPass<FROM_COLUMN, NG>(J);
}

static void twed(VltEditPass& J) {
    if (J.rev) twedKernel<true>(J);
    else twedKernel<false>(J);
}

static void omv(VltEditPass& J) {
    switch (J.sublink) {
    case 1:
        if (J.rev) omvKernel<true, 1>(J);
        else omvKernel<false, 1>(J);
        break;
    case 2:
        if (J.rev) omvKernel<true, 2>(J);
        else omvKernel<false, 2>(J);
        break;
    default:
        if (J.rev) omvKernel<true, 0>(J);
        else omvKernel<false, 0>(J);
        break;
    }
}

static void omper(VltEditPass& J) {
    if (J.rev) omperKernel<true>(J);
    else omperKernel<false>(J);
}

static const VltKernelSet kernels = {LANES, PERMMAX, GATHER, GAIN, W, OMG,
                                     {om<1>, om<2>, OMG == 4 ? om<OMG> : NULL},
                                     twed, omv, omper};

}  // namespace VLT_NS
