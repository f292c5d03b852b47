#define VLT_UNIT "OMbatch"

// Batched edit distances: OMdistance, TWEDdistance, OMvdistance and
// OMPerdistance compute several pairs that share one sequence at once, one
// pair per SIMD lane (see OMbatch.h and OMbatchKernels.h).

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

// The AVX2 and AVX-512 kernels are built with GCC or clang on x86 outside
// Windows, whose 64-bit ABI does not keep the stack aligned for the 32- and
// 64-byte registers those compilers may spill there.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#if defined(__GNUC__) || defined(__clang__)
#define VLT_HAVE_X86_KERNELS 1
#include <immintrin.h>
#endif
#endif

#include "OMbatch.h"
#include "OMdistance.h"
#include "OMvdistance.h"
#include "OMPerdistance.h"
#include "TWEDdistance.h"
#include "distancefunctionsOO.h"

// A product followed by a sum must stay two roundings, as in the per-pair
// code, also where the instruction set offers a fused multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// ---------------------------------------------------------------------------
// Choice of the instruction set

int vltSimdActive = VLT_SIMD_PORTABLE;

int vltSimdBest() {
#ifdef VLT_HAVE_X86_KERNELS
    static int best = -1;
    if (best < 0) {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) best = VLT_SIMD_AVX512;
        else if (__builtin_cpu_supports("avx2")) best = VLT_SIMD_AVX2;
        else best = VLT_SIMD_PORTABLE;
    }
    return best;
#else
    return VLT_SIMD_PORTABLE;
#endif
}

static const char* simdName(int level) {
    switch (level) {
    case VLT_SIMD_AVX512: return "avx512";
    case VLT_SIMD_AVX2: return "avx2";
    default: return "portable";
    }
}

// The level a setting asks for; -1 for "auto", -2 for an unknown value.
static int simdRequest(const char* v) {
    if (v == NULL || v[0] == '\0' || std::strcmp(v, "auto") == 0) return -1;
    if (std::strcmp(v, "portable") == 0) return VLT_SIMD_PORTABLE;
    if (std::strcmp(v, "avx2") == 0) return VLT_SIMD_AVX2;
    if (std::strcmp(v, "avx512") == 0) return VLT_SIMD_AVX512;
    return -2;
}

void vltSimdConfigure() {
    const char* source = "option \"veltris.simd\"";
    const char* value = NULL;
    SEXP opt = Rf_GetOption1(Rf_install("veltris.simd"));
    if (opt != R_NilValue) {
        if (TYPEOF(opt) != STRSXP || Rf_xlength(opt) != 1 || STRING_ELT(opt, 0) == NA_STRING) {
            Rf_error("option \"veltris.simd\" must be one of \"auto\", \"portable\", \"avx2\", "
                     "\"avx512\"");
        }
        value = R_CHAR(STRING_ELT(opt, 0));
    } else {
        source = "environment variable VELTRIS_SIMD";
        value = std::getenv("VELTRIS_SIMD");
    }
    int want = simdRequest(value);
    if (want == -2) {
        Rf_error("%s must be one of \"auto\", \"portable\", \"avx2\", \"avx512\", not \"%s\"",
                 source, value);
    }
    int best = vltSimdBest();
    if (want > best) {
        Rf_error("%s asks for \"%s\", which this processor does not run (best: \"%s\")",
                 source, value, simdName(best));
    }
    vltSimdActive = want < 0 ? best : want;
}

// ---------------------------------------------------------------------------
// Scratch

VltBatchScratch::VltBatchScratch()
    : col(NULL), cc(NULL), cm(NULL), lanev(NULL), raw(NULL), rowA(NULL), rowB(NULL),
      border(NULL), gapt(NULL), ctab(NULL), ptab(NULL), xc(NULL), ux(NULL), nclass(0),
      cachedShared(-1), cachedRev(0), cachedPerm(0), tabled(false), permuted(false),
      eligible(0), lanePairs(0.0), maxlen(0) {}

// The tables come from vltNewDoubles / vltNewInts (calloc), so they go back
// through vltFreeTable (free), never delete[].
VltBatchScratch::~VltBatchScratch() {
    vltFreeTable(col);
    vltFreeTable(cc);
    vltFreeTable(cm);
    vltFreeTable(lanev);
    vltFreeTable(raw);
    vltFreeTable(rowA);
    vltFreeTable(rowB);
    vltFreeTable(border);
    vltFreeTable(gapt);
    vltFreeTable(ctab);
    vltFreeTable(ptab);
    vltFreeTable(xc);
    vltFreeTable(ux);
}

void VltBatchScratch::allocate(int len) {
    if (len < 0) len = 0;
    maxlen = len;
    const double lanes = VLT_BATCH_MAXLANES;
    const double n1 = (double)len + 1.0;
    col = vltNewDoubles(n1 * lanes);
    cc = vltNewDoubles(n1 * lanes);
    cm = vltNewDoubles(n1 * lanes);
    lanev = vltNewDoubles(2.0 * lanes);
    raw = vltNewDoubles(lanes);
    rowA = vltNewDoubles(n1);
    rowB = vltNewDoubles(n1);
    border = vltNewDoubles(n1);
    gapt = vltNewDoubles(n1);
    ctab = vltNewDoubles(2.0 * n1 * lanes);
    ptab = vltNewDoubles(16.0 * n1);
    xc = vltNewInts(n1);
    ux = vltNewInts(2.0 * n1);
}

// ---------------------------------------------------------------------------
// One kernel pass

struct VltBatchJob;
typedef void (*VltColumnBuilder)(VltBatchJob& J, int b);
typedef void (*VltKernel)(VltBatchJob& J);

struct VltBatchJob {
    // The shared sequence: m positions, the class of each, per-row values.
    int m;
    const int* xc;
    const int* ux;
    int nclass;
    const double* rowA;
    const double* rowB;
    const double* gapt;
    // When not null, the cost of class d against lane state s is
    // tab[d * tabw + s] (tab2 likewise for the predecessors of the time-warp
    // distance), state alphasize standing for a lane past its end (cost 0).
    const double* tab;
    const double* tab2;
    std::ptrdiff_t tabw;
    // When not null, optimal matching picks the costs of a row from the
    // class's row of ptab (permmax costs by lane state) in registers, and
    // the column builder only writes the lanes' states (ylane).
    const double* ptab;
    // When set, it gathers them from the class's row of tab instead.
    bool gatherRows;
    int ylane[VLT_BATCH_MAXLANES];
    // Lanes: L of them (the kernel's width), lane l holds a sequence of nl[l]
    // positions (-1 for an unused lane); position p of it is ys[l][p * step],
    // its duration ds[l][p * step].
    int L;
    int nmax;
    int nl[VLT_BATCH_MAXLANES];
    const int* ys[VLT_BATCH_MAXLANES];
    const double* ds[VLT_BATCH_MAXLANES];
    std::ptrdiff_t step;
    // Tables (scratch of the calculator).
    double* col;
    double* cc;
    double* cm;
    double* lanev;
    double* raw;
    // Costs and parameters.
    const double* scost;
    std::ptrdiff_t alphasize;
    bool rev;
    double indel;
    double p1;  // TWED: nu; OMPer: timecost
    double p2;  // TWED: lambda
    int link;   // OMv: sublink
    VltColumnBuilder build;
};

struct VltKernelSet {
    int lanes;
    int permmax;  // widest cost row the kernel of optimal matching permutes
    int gather;   // nonzero: the kernel of optimal matching gathers wider rows
    // How many times faster a lane computes a cell than the per-pair code of
    // optimal matching, roughly (measured by bench/om.R): a pair goes to the
    // per-pair code when that is cheaper.
    double gain;
    VltKernel om;
    VltKernel twed;
    VltKernel omv;
    VltKernel omper;
};

// After column b: the lanes whose sequence ends there have their distance
// in the last row.
static inline void vltBatchCollect(VltBatchJob& J, int b) {
    const double* last = J.col + (std::ptrdiff_t)J.m * J.L;
    for (int l = 0; l < J.L; l++) {
        if (J.nl[l] == b) J.raw[l] = last[l];
    }
}

#define VLT_ISA 0
#define VLT_NS vlt_portable
#include "OMbatchKernels.h"
#undef VLT_NS
#undef VLT_ISA

#ifdef VLT_HAVE_X86_KERNELS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define VLT_ISA 1
#define VLT_NS vlt_avx2
#include "OMbatchKernels.h"
#undef VLT_NS
#undef VLT_ISA
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
#define VLT_ISA 2
#define VLT_NS vlt_avx512
#include "OMbatchKernels.h"
#undef VLT_NS
#undef VLT_ISA
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

static const VltKernelSet& kernelSet() {
#ifdef VLT_HAVE_X86_KERNELS
    if (vltSimdActive == VLT_SIMD_AVX512) return vlt_avx512::kernels;
    if (vltSimdActive == VLT_SIMD_AVX2) return vlt_avx2::kernels;
#endif
    return vlt_portable::kernels;
}

// ---------------------------------------------------------------------------
// Column builders: the row-0 cell of every lane's new column (in col[0 .. L-1],
// which holds the previous one on entry), the per-lane values and the cost of
// every class of the shared sequence against the lane's state.

// State of lane l at column b (from 1), or -1 past its end.
static inline int laneState(const VltBatchJob& J, int l, int b) {
    return b <= J.nl[l] ? J.ys[l][(std::ptrdiff_t)(b - 1) * J.step] : -1;
}

static void buildOMStates(VltBatchJob& J, int b) {
    const double top = (double)b * J.indel;
    const int past = (int)J.alphasize;
    for (int l = 0; l < J.L; l++) {
        J.col[l] = top;
        const int s = laneState(J, l, b);
        J.ylane[l] = s < 0 ? past : s;
    }
}

static void buildOM(VltBatchJob& J, int b) {
    const int L = J.L;
    const double top = (double)b * J.indel;
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    int y[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        J.col[l] = top;
        y[l] = laneState(J, l, b);
    }
    if (J.tab) {
        for (int l = 0; l < L; l++) {
            const double* t = J.tab + (y[l] < 0 ? A : y[l]);
            for (int d = 0; d < J.nclass; d++) J.cc[(std::ptrdiff_t)d * L + l] = t[d * J.tabw];
        }
        return;
    }
    for (int d = 0; d < J.nclass; d++) {
        const int x = J.ux[d];
        double* c = J.cc + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) {
            const int s = y[l];
            if (s < 0 || s == x) c[l] = 0.0;
            else c[l] = J.rev ? sc[s + x * A] : sc[x + s * A];
        }
    }
}

static void buildTWED(VltBatchJob& J, int b) {
    const int L = J.L;
    const double top = (double)b * J.indel;
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    int y[VLT_BATCH_MAXLANES], py[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        J.col[l] = top;
        y[l] = laneState(J, l, b);
        py[l] = y[l] < 0 ? -1 : (b == 1 ? 1 : J.ys[l][(std::ptrdiff_t)(b - 2) * J.step]);
        J.lanev[l] = y[l] < 0 ? 0.0 : sc[y[l] + py[l] * A];
    }
    if (J.tab) {
        for (int l = 0; l < L; l++) {
            const int s = y[l] < 0 ? (int)A : y[l], ps = y[l] < 0 ? (int)A : py[l];
            const double* t1 = J.tab + s;
            const double* t2 = J.tab2 + ps;
            for (int d = 0; d < J.nclass; d++) {
                const double v = t1[d * J.tabw] + t2[d * J.tabw];
                J.cc[(std::ptrdiff_t)d * L + l] = (J.ux[2 * d] == s && J.ux[2 * d + 1] == ps) ? 0.0 : v;
            }
        }
        return;
    }
    for (int d = 0; d < J.nclass; d++) {
        const int x = J.ux[2 * d], px = J.ux[2 * d + 1];
        double* c = J.cc + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) {
            const int s = y[l], ps = py[l];
            if (s < 0 || (s == x && ps == px)) c[l] = 0.0;
            else if (J.rev) c[l] = sc[s + x * A] + sc[ps + px * A];
            else c[l] = sc[x + s * A] + sc[px + ps * A];
        }
    }
}

// Shared part of the two spell builders: lane states, durations, costs and
// equal-state masks.
template <bool PER>
static void buildSpells(VltBatchJob& J, int b) {
    const int L = J.L;
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    const double f = PER ? J.p1 : J.indel;
    int y[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        y[l] = laneState(J, l, b);
        if (y[l] < 0) {
            J.lanev[l] = 0.0;
            J.lanev[L + l] = 0.0;
            continue;
        }
        const double d = J.ds[l][(std::ptrdiff_t)(b - 1) * J.step];
        J.lanev[l] = f * d;
        J.lanev[L + l] = d;
        // Row 0 of the lane's table: the durations summed as the per-pair
        // code sums them.
        if (PER) J.col[l] = f * d + J.indel + J.col[l];
        else J.col[l] = f * d + J.col[l];
    }
    if (J.tab) {
        for (int l = 0; l < L; l++) {
            const int s = y[l] < 0 ? (int)A : y[l];
            const double* t = J.tab + s;
            for (int d = 0; d < J.nclass; d++) {
                J.cc[(std::ptrdiff_t)d * L + l] = t[d * J.tabw];
                J.cm[(std::ptrdiff_t)d * L + l] = (J.ux[d] == s) ? 1.0 : 0.0;
            }
        }
        return;
    }
    for (int d = 0; d < J.nclass; d++) {
        const int x = J.ux[d];
        double* c = J.cc + (std::ptrdiff_t)d * L;
        double* e = J.cm + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) {
            const int s = y[l];
            if (s < 0) {
                c[l] = 0.0;
                e[l] = 0.0;
            } else {
                c[l] = J.rev ? sc[s + x * A] : sc[x + s * A];
                e[l] = (s == x) ? 1.0 : 0.0;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The driver of the kernels, common to the four calculators

enum Metric { M_OM, M_TWED, M_OMV, M_OMPER };

// What one calculator brings to a batch.
struct VltBatchCalc {
    Metric metric;
    DistanceCalculator* calc;  // for the pairs computed one by one
    OMdistance* om;
    VltBatchScratch* S;
    const double* seqdur;
    double p1, p2;
    int link;
};

static inline int stateAt(const OMdistance* c, int s, int p) {
    return c->sequences[s + (std::ptrdiff_t)p * c->nseq];
}

// Classes, per-row values and the first column of the shared sequence.
static void prepareShared(const VltBatchCalc& B, int shared, bool rev, int permmax) {
    VltBatchScratch& S = *B.S;
    if (S.cachedShared == shared && S.cachedRev == (rev ? 2 : 1) && S.cachedPerm == permmax) return;
    const OMdistance* c = B.om;
    const int m = c->seqlength[shared];
    const std::ptrdiff_t A = c->alphasize;
    const bool pairs = B.metric == M_TWED;
    int nclass = 0;
    for (int a = 0; a < m; a++) {
        const int x = stateAt(c, shared, a);
        const int px = pairs ? (a == 0 ? 1 : stateAt(c, shared, a - 1)) : 0;
        int k = 0;
        if (pairs) {
            while (k < nclass && !(S.ux[2 * k] == x && S.ux[2 * k + 1] == px)) k++;
        } else {
            while (k < nclass && S.ux[k] != x) k++;
        }
        if (k == nclass) {
            if (pairs) {
                S.ux[2 * k] = x;
                S.ux[2 * k + 1] = px;
            } else {
                S.ux[k] = x;
            }
            nclass++;
        }
        S.xc[a] = k;
    }
    S.nclass = nclass;

    const double indel = c->indel;
    S.border[0] = 0.0 * indel;
    for (int a = 1; a <= m; a++) {
        const int x = stateAt(c, shared, a - 1);
        switch (B.metric) {
        case M_OM:
            S.border[a] = (double)a * indel;
            break;
        case M_TWED: {
            const int px = a == 1 ? 1 : stateAt(c, shared, a - 2);
            S.rowA[a - 1] = c->scost[x + px * A];
            S.border[a] = (double)a * indel;
            break;
        }
        case M_OMV: {
            const double d = B.seqdur[shared + (std::ptrdiff_t)(a - 1) * c->nseq];
            S.rowA[a - 1] = indel * d;
            S.rowB[a - 1] = d;
            S.border[a] = indel * d + S.border[a - 1];
            break;
        }
        case M_OMPER: {
            const double d = B.seqdur[shared + (std::ptrdiff_t)(a - 1) * c->nseq];
            S.rowA[a - 1] = B.p1 * d;
            S.rowB[a - 1] = d;
            S.border[a] = B.p1 * d + indel + S.border[a - 1];
            break;
        }
        }
    }
    if (B.metric == M_TWED) {
        for (int k = 0; k <= c->maxlen; k++) S.gapt[k] = 2.0 * B.p1 * (double)k;
    }

    // Cost table of the classes by lane state, when it fits: for the time
    // warp distance the cost of the states and that of the predecessors,
    // otherwise the substitution cost (0 for equal states under optimal
    // matching, whose per-pair code ignores the diagonal).
    const std::ptrdiff_t w = A + 1;
    const double cap = 2.0 * ((double)S.maxlen + 1.0) * VLT_BATCH_MAXLANES;
    S.tabled = 2.0 * (double)nclass * (double)w <= cap;
    if (S.tabled) {
        const double* sc = c->scost;
        double* t2 = S.ctab + nclass * w;
        for (int d = 0; d < nclass; d++) {
            double* t = S.ctab + d * w;
            const int x = pairs ? S.ux[2 * d] : S.ux[d];
            for (std::ptrdiff_t y = 0; y < A; y++) {
                double v = rev ? sc[y + x * A] : sc[x + y * A];
                if (B.metric == M_OM && y == x) v = 0.0;
                t[y] = v;
            }
            t[A] = 0.0;
            if (pairs) {
                const int px = S.ux[2 * d + 1];
                for (std::ptrdiff_t y = 0; y < A; y++) {
                    t2[d * w + y] = rev ? sc[y + px * A] : sc[px + y * A];
                }
                t2[d * w + A] = 0.0;
            }
        }
    }
    // Rows of costs for the permuting kernel of optimal matching.
    S.permuted = B.metric == M_OM && permmax > 0 && A + 1 <= permmax;
    if (S.permuted) {
        const double* sc = c->scost;
        for (int d = 0; d < nclass; d++) {
            double* t = S.ptab + (std::ptrdiff_t)d * permmax;
            const int x = S.ux[d];
            for (int y = 0; y < permmax; y++) {
                t[y] = (y >= A || y == x) ? 0.0 : (rev ? sc[y + x * A] : sc[x + y * A]);
            }
        }
    }
    S.cachedShared = shared;
    S.cachedRev = rev ? 2 : 1;
    S.cachedPerm = permmax;
}

// The per-pair code skips a common prefix and suffix; when they leave a small
// part of the table it is cheaper than a lane of the full table.
static bool omCheaperAlone(const OMdistance* c, int is, int js, double gain) {
    const int m = c->seqlength[is], n = c->seqlength[js];
    const int k = m < n ? m : n;
    if (k == 0) return true;
    int prefix = 0;
    while (prefix < k && stateAt(c, is, prefix) == stateAt(c, js, prefix)) prefix++;
    if (prefix == k) return true;
    int ms = m, ns = n;
    while (ms > prefix && ns > prefix && stateAt(c, is, ms - 1) == stateAt(c, js, ns - 1)) {
        ms--;
        ns--;
    }
    const double left = (double)(ms - prefix) * (double)(ns - prefix);
    return gain * left <= (double)m * (double)n;
}

// True when the batched optimal matching may replace the per-pair code: the
// latter skips common prefixes and suffixes, which gives the full table's
// value only when no cost is negative (or NaN); infinite costs are left to it
// as well.
static bool omEligible(const OMdistance* c) {
    const double v = c->indel;
    if (!std::isfinite(v) || std::signbit(v)) return false;
    const std::ptrdiff_t A = c->alphasize;
    for (std::ptrdiff_t y = 0; y < A; y++) {
        for (std::ptrdiff_t x = 0; x < A; x++) {
            if (x == y) continue;
            const double s = c->scost[x + y * A];
            if (!std::isfinite(s) || std::signbit(s)) return false;
        }
    }
    return true;
}

static double finishPair(const VltBatchCalc& B, double raw, int m, int n) {
    const OMdistance* c = B.om;
    double maxd;
    if (B.metric == M_TWED) {
        maxd = B.p2 * (double)(n > m ? n - m : m - n) + c->maxscost * Rf_fmin2((double)m, (double)n);
    } else {
        maxd = c->maxDistance(m, n);
    }
    return vltNormalizeDistance(c->norm, raw, maxd, (double)m, (double)n);
}

static inline double pairAlone(const VltBatchCalc& B, int shared, int other, bool rev) {
    return rev ? B.calc->distance(other, shared) : B.calc->distance(shared, other);
}

// out[k] = distance(shared, others[k]), or with `rev` distance(others[k], shared).
static void runBatch(const VltBatchCalc& B, int shared, const int* others, int count, bool rev,
                     double* out) {
    if (count <= 0) return;
    // With the trace on, the per-pair code writes its messages.
    if (VELTRIS_DEBUG_LEVEL > 2) {
        for (int k = 0; k < count; k++) out[k] = pairAlone(B, shared, others[k], rev);
        return;
    }
    VltBatchScratch& S = *B.S;
    OMdistance* c = B.om;
    if (B.metric == M_OM) {
        if (S.eligible == 0) S.eligible = omEligible(c) ? 1 : 2;
        if (S.eligible != 1) {
            for (int k = 0; k < count; k++) out[k] = pairAlone(B, shared, others[k], rev);
            return;
        }
    }
    const VltKernelSet& K = kernelSet();
    const int L = K.lanes;
    VltKernel kernel = B.metric == M_OM     ? K.om
                       : B.metric == M_TWED ? K.twed
                       : B.metric == M_OMV  ? K.omv
                                            : K.omper;
    prepareShared(B, shared, rev, K.permmax);

    VltBatchJob J;
    J.m = c->seqlength[shared];
    J.xc = S.xc;
    J.ux = S.ux;
    J.nclass = S.nclass;
    J.rowA = S.rowA;
    J.rowB = S.rowB;
    J.gapt = S.gapt;
    J.tabw = (std::ptrdiff_t)c->alphasize + 1;
    J.tab = S.tabled ? S.ctab : NULL;
    J.tab2 = S.tabled ? S.ctab + S.nclass * J.tabw : NULL;
    J.ptab = S.permuted ? S.ptab : NULL;
    J.L = L;
    J.step = c->nseq;
    J.col = S.col;
    J.cc = S.cc;
    J.cm = S.cm;
    J.lanev = S.lanev;
    J.raw = S.raw;
    J.scost = c->scost;
    J.alphasize = c->alphasize;
    J.rev = rev;
    J.indel = c->indel;
    J.p1 = B.p1;
    J.p2 = B.p2;
    J.link = B.link;
    // A gather per row costs about as much as writing 16 classes of the
    // column table (bench of 10 to 30 states on AVX2 and AVX-512).
    J.gatherRows = K.gather && S.tabled && !S.permuted && S.nclass >= 16;
    const bool omStates = S.permuted || J.gatherRows;
    J.build = B.metric == M_OM     ? (omStates ? buildOMStates : buildOM)
              : B.metric == M_TWED ? buildTWED
              : B.metric == M_OMV  ? buildSpells<false>
                                   : buildSpells<true>;

    const int m = J.m;
    const int window = 64;
    int idx[window];
    for (int w0 = 0; w0 < count; w0 += window) {
        const int wn = count - w0 < window ? count - w0 : window;
        // Pairs that go to the lanes, by increasing length of the other
        // sequence so that the lanes of one pass end close together.
        int cnt = 0;
        for (int k = w0; k < w0 + wn; k++) {
            const int o = others[k];
            if (B.metric == M_OM &&
                (m == 0 || (rev ? omCheaperAlone(c, o, shared, K.gain)
                                : omCheaperAlone(c, shared, o, K.gain)))) {
                out[k] = pairAlone(B, shared, o, rev);
                continue;
            }
            const int len = c->seqlength[o];
            int p = cnt++;
            while (p > 0 && c->seqlength[others[idx[p - 1]]] > len) {
                idx[p] = idx[p - 1];
                p--;
            }
            idx[p] = k;
        }
        for (int s0 = 0; s0 < cnt; s0 += L) {
            const int nl = cnt - s0 < L ? cnt - s0 : L;
            if ((double)nl * K.gain < (double)L) {
                // Too few pairs to fill enough of a pass.
                for (int q = s0; q < s0 + nl; q++) {
                    out[idx[q]] = pairAlone(B, shared, others[idx[q]], rev);
                }
                continue;
            }
            J.nmax = 0;
            for (int l = 0; l < L; l++) {
                const int o = l < nl ? others[idx[s0 + l]] : others[idx[s0]];
                J.nl[l] = l < nl ? c->seqlength[o] : -1;
                J.ys[l] = c->sequences + o;
                J.ds[l] = B.seqdur ? B.seqdur + o : NULL;
                if (J.nl[l] > J.nmax) J.nmax = J.nl[l];
            }
            for (int a = 0; a <= m; a++) {
                double* ca = S.col + (std::ptrdiff_t)a * L;
                const double v = S.border[a];
                for (int l = 0; l < L; l++) ca[l] = v;
            }
            for (int l = 0; l < nl; l++) {
                if (J.nl[l] == 0) S.raw[l] = S.col[(std::ptrdiff_t)m * L + l];
            }
            kernel(J);
            S.lanePairs += nl;
            for (int l = 0; l < nl; l++) {
                const int k = idx[s0 + l];
                const int n = J.nl[l];
                out[k] = rev ? finishPair(B, S.raw[l], n, m) : finishPair(B, S.raw[l], m, n);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The calculators' batched methods. A subclass that replaces distance() but
// not these gets the per-pair loop, never the kernel of its base.

void OMdistance::distanceBatch(int is, const int* js, int count, double* out) {
    if (typeid(*this) != typeid(OMdistance)) {
        DistanceCalculator::distanceBatch(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_OM, this, this, &batch, NULL, 0.0, 0.0, 0};
    runBatch(B, is, js, count, false, out);
}

void OMdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    if (typeid(*this) != typeid(OMdistance)) {
        DistanceCalculator::distanceBatchTo(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_OM, this, this, &batch, NULL, 0.0, 0.0, 0};
    runBatch(B, js, is, count, true, out);
}

void TWEDdistance::distanceBatch(int is, const int* js, int count, double* out) {
    if (typeid(*this) != typeid(TWEDdistance)) {
        DistanceCalculator::distanceBatch(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_TWED, this, this, &batch, NULL, nu, lambda, 0};
    runBatch(B, is, js, count, false, out);
}

void TWEDdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    if (typeid(*this) != typeid(TWEDdistance)) {
        DistanceCalculator::distanceBatchTo(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_TWED, this, this, &batch, NULL, nu, lambda, 0};
    runBatch(B, js, is, count, true, out);
}

void OMvdistance::distanceBatch(int is, const int* js, int count, double* out) {
    if (typeid(*this) != typeid(OMvdistance)) {
        DistanceCalculator::distanceBatch(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_OMV, this, this, &batch, seqdur, 0.0, 0.0, sublink};
    runBatch(B, is, js, count, false, out);
}

void OMvdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    if (typeid(*this) != typeid(OMvdistance)) {
        DistanceCalculator::distanceBatchTo(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_OMV, this, this, &batch, seqdur, 0.0, 0.0, sublink};
    runBatch(B, js, is, count, true, out);
}

void OMPerdistance::distanceBatch(int is, const int* js, int count, double* out) {
    if (typeid(*this) != typeid(OMPerdistance)) {
        DistanceCalculator::distanceBatch(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_OMPER, this, this, &batch, seqdur, timecost, 0.0, 0};
    runBatch(B, is, js, count, false, out);
}

void OMPerdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    if (typeid(*this) != typeid(OMPerdistance)) {
        DistanceCalculator::distanceBatchTo(is, js, count, out);
        return;
    }
    VltBatchCalc B = {M_OMPER, this, this, &batch, seqdur, timecost, 0.0, 0};
    runBatch(B, js, is, count, true, out);
}

// ---------------------------------------------------------------------------
// Probes for the tests and benchmarks

SEXP vltSimdProbe() {
    vltSimdConfigure();
    int best = vltSimdBest();
    SEXP out = PROTECT(Rf_allocVector(STRSXP, best + 2));
    SET_STRING_ELT(out, 0, Rf_mkChar(simdName(vltSimdActive)));
    for (int l = 0; l <= best; l++) SET_STRING_ELT(out, l + 1, Rf_mkChar(simdName(l)));
    UNPROTECT(1);
    return out;
}

SEXP vltBatchProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP shared, SEXP others, SEXP reversed) {
    vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
    const int nseq = INTEGER(seqdim)[0];
    if (TYPEOF(shared) != INTSXP || Rf_xlength(shared) > INT_MAX) {
        Rf_error("'shared' must be an integer vector of row numbers");
    }
    const int nshared = (int)Rf_xlength(shared);
    const int* sp = INTEGER(shared);
    for (int k = 0; k < nshared; k++) {
        if (sp[k] == NA_INTEGER || sp[k] < 1 || sp[k] > nseq) {
            Rf_error("'shared' element %d (%d) is outside 1 .. %d", k + 1, sp[k], nseq);
        }
    }
    if (TYPEOF(others) != INTSXP || Rf_xlength(others) > INT_MAX) {
        Rf_error("'others' must be an integer vector of row numbers");
    }
    const int count = (int)Rf_xlength(others);
    const int* op = INTEGER(others);
    for (int k = 0; k < count; k++) {
        if (op[k] == NA_INTEGER || op[k] < 1 || op[k] > nseq) {
            Rf_error("'others' element %d (%d) is outside 1 .. %d", k + 1, op[k], nseq);
        }
    }
    if (TYPEOF(reversed) != LGLSXP || Rf_xlength(reversed) != 1 ||
        LOGICAL(reversed)[0] == NA_LOGICAL) {
        Rf_error("'reversed' must be TRUE or FALSE");
    }
    vltSimdConfigure();
    SEXP result = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count * nshared));
    SEXP rows = PROTECT(Rf_allocVector(INTSXP, count > 0 ? count : 1));
    for (int k = 0; k < count; k++) INTEGER(rows)[k] = op[k] - 1;
    SEXP handle = PROTECT(vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator,
                                        "DistanceCalculator"));
    DistanceCalculator* calc =
        vltMakeCalculatorInto(handle, Ssequences, seqdim, lenS, paramS, normS, disttype);
    for (int k = 0; k < nshared; k++) {
        double* out = REAL(result) + (R_xlen_t)k * count;
        if (LOGICAL(reversed)[0]) calc->distanceBatchTo(INTEGER(rows), sp[k] - 1, count, out);
        else calc->distanceBatch(sp[k] - 1, INTEGER(rows), count, out);
    }
    // With attribute "lanes" the number of pairs the kernels computed (the
    // others went to the per-pair code), for calculators with kernels.
    OMdistance* om = dynamic_cast<OMdistance*>(calc);
    if (om != NULL) {
        SEXP lanes = PROTECT(Rf_ScalarReal(om->batch.lanePairs));
        Rf_setAttrib(result, Rf_install("lanes"), lanes);
        UNPROTECT(1);
    }
    UNPROTECT(3);
    return result;
}
