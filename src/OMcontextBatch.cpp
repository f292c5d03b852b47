#define VLT_UNIT "OMcontextBatch"

// The batch driver of "om_context" and "om_path" (see OMcontextBatch.h):
// prepares the tables of the shared sequence, fills the lanes' first
// columns and the costs of every column for the kernels of
// OMcontextKernels.h, and normalizes the lanes' raw distances as distance()
// does.

#include <cmath>
#include <cstddef>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "DistanceCalculator.h"
#include "OMcontextBatch.h"
#include "OMcontextJob.h"

// A product followed by a sum must stay two roundings, as in the per-pair
// code (the costs of the borders are such terms).
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Tables by class and pair of lane states are used up to this many doubles;
// beyond, the builder asks the calculator for each cost of a column.
static const double PAIR_TABLE_MAX = 131072.0;

// ---------------------------------------------------------------------------
// Scratch

VltContextScratch::VltContextScratch(int len, int A)
    : colCost(NULL), colAlongShared(NULL), colDiagonal(NULL), rowStepByClass(NULL),
      rowStepByPair(NULL), colStepByPair(NULL), colStepByClass(NULL), colStepByClass2(NULL),
      subByClass(NULL), laneSelf(NULL), laneRepeat(NULL), raw(NULL),
      stateTable1(NULL), stateTable2(NULL), stateTable3(NULL), subTable(NULL), rowZero(NULL),
      pairTable(NULL), selfTable(NULL), selfReady(false), rowClass(NULL), rowPairClass(NULL),
      rowSelf(NULL),
      rowRepeat(NULL), classStates(NULL), pairStates(NULL), classRows(0), pairRows(0),
      classCount(0), pairCount(0), cachedShared(-1), cachedSide(0), maxlen(0), alphasize(0),
      instructionSet(0), lanePairs(0.0) {
    if (len < 0) len = 0;
    if (A < 0) A = 0;
    maxlen = len;
    alphasize = A;
    const double a = A, n1 = (double)len + 1.0, lanes = VLT_BATCH_MAXLANES;
    classRows = len < A ? len : A;
    pairRows = (double)len < a * a ? len : (int)(a * a);
    const double cr = classRows + 1.0, pr = pairRows + 1.0, w1 = a + 1.0, w2 = a * a + 1.0;
    const bool pairs = cr * w2 <= PAIR_TABLE_MAX;
    VltTable tables[] = {
        vltDoubleTable(colCost, n1 * lanes),         vltDoubleTable(colAlongShared, n1 * lanes),
        vltDoubleTable(colDiagonal, n1 * lanes),     vltDoubleTable(rowStepByClass, cr * lanes),
        vltDoubleTable(rowStepByPair, pr * lanes),   vltDoubleTable(colStepByPair, pr * lanes),
        vltDoubleTable(colStepByClass, cr * lanes),  vltDoubleTable(colStepByClass2, cr * lanes),
        vltDoubleTable(subByClass, cr * lanes),      vltDoubleTable(laneSelf, lanes),
        vltDoubleTable(laneRepeat, lanes),           vltDoubleTable(selfTable, pairs ? w2 : 1.0),
        vltDoubleTable(raw, lanes),                  vltDoubleTable(stateTable1, cr * w1),
        vltDoubleTable(stateTable2, pr * w1),        vltDoubleTable(stateTable3, cr * w1),
        vltDoubleTable(subTable, cr * w1),           vltDoubleTable(rowZero, w1),
        vltDoubleTable(pairTable, pairs ? cr * w2 : 0.0),
        vltIntTable(rowClass, n1),                   vltIntTable(rowPairClass, n1),
        vltDoubleTable(rowSelf, n1),
        vltDoubleTable(rowRepeat, n1),               vltIntTable(classStates, cr),
        vltIntTable(pairStates, 2.0 * pr)};
    vltNewTables(tables);
    if (!pairs) {
        vltFreeTable(pairTable);
        vltFreeTable(selfTable);
        pairTable = selfTable = NULL;
    }
}

VltContextScratch::~VltContextScratch() {
    double* d[] = {colCost,        colAlongShared, colDiagonal, rowStepByClass, rowStepByPair,
                   colStepByPair,  colStepByClass, colStepByClass2, subByClass, laneSelf,
                   laneRepeat,     raw,            stateTable1, stateTable2,    stateTable3,
                   subTable,       rowZero,        pairTable,   selfTable,      rowSelf,
                   rowRepeat};
    for (size_t k = 0; k < sizeof(d) / sizeof(d[0]); k++) vltFreeTable(d[k]);
    vltFreeTable(rowClass);
    vltFreeTable(rowPairClass);
    vltFreeTable(classStates);
    vltFreeTable(pairStates);
}

// ---------------------------------------------------------------------------
// The shared sequence

static inline int stateAt(const VltContextInputs& c, int s, int p) {
    return c.sequences[s + (std::ptrdiff_t)p * c.nseq];
}

// The code stored at position 0 of row s: the context of the first steps
// (the filler of an empty sequence included); no position exists when
// maxlen is 0, and then no context is read.
static inline int firstCode(const VltContextInputs& c, int s) {
    return c.maxlen > 0 ? stateAt(c, s, 0) : 0;
}

static inline double indelCost(const VltContextInputs& c, int state, int prev, int next) {
    return c.indelCost(c.owner, state, prev, next);
}

// Substitution cost of shared state s against lane state t, in the pair's
// order (shared first unless rev).
static inline double subCost(const VltContextInputs& c, bool rev, int s, int t) {
    const std::ptrdiff_t A = c.alphasize;
    return rev ? c.scost[t + s * A] : c.scost[s + t * A];
}

// Classes of the rows of the shared sequence and the tables of their costs
// against every lane state (see OMcontextBatch.h and OMcontextJob.h).
static void prepareShared(const VltContextInputs& c, VltContextScratch& S, int shared, bool rev) {
    if (S.cachedShared == shared && S.cachedSide == (rev ? 2 : 1)) return;
    const int m = c.seqlength[shared];
    const int A = c.alphasize;
    const std::ptrdiff_t w1 = (std::ptrdiff_t)A + 1, w2 = (std::ptrdiff_t)A * A + 1;
    const bool path = c.metric == VLT_CONTEXT_PATH;
    int nclass = 0, npair = 0;
    for (int r = 1; r <= m; r++) {
        const int s = stateAt(c, shared, r - 1);
        const int ps = r == 1 ? s : stateAt(c, shared, r - 2);
        int k = 0;
        while (k < nclass && S.classStates[k] != s) k++;
        if (k == nclass) S.classStates[nclass++] = s;
        S.rowClass[r - 1] = k;
        int e = 0;
        while (e < npair && !(S.pairStates[2 * e] == ps && S.pairStates[2 * e + 1] == s)) e++;
        if (e == npair) {
            S.pairStates[2 * npair] = ps;
            S.pairStates[2 * npair + 1] = s;
            npair++;
        }
        S.rowPairClass[r - 1] = e;
        S.rowRepeat[r - 1] = (r > 1 && ps == s) ? -1.0 : 0.0;
        S.rowSelf[r - 1] = r > 1 ? c.localcost * c.scost[ps + (std::ptrdiff_t)s * A] + c.timecost
                                 : 0.0;
    }
    S.classCount = nclass;
    S.pairCount = npair;

    const int x0 = firstCode(c, shared);
    for (int t = 0; t < A; t++) {
        if (path) {
            S.rowZero[t] = c.firststatemethod == 0
                               ? c.localcost * c.maxscost + c.timecost
                               : c.localcost * c.scost[x0 + (std::ptrdiff_t)t * A] + c.timecost;
        } else {
            S.rowZero[t] = indelCost(c, t, x0, x0);
        }
    }
    S.rowZero[A] = 0.0;
    for (int d = 0; d < nclass; d++) {
        const int s = S.classStates[d];
        double* t1 = S.stateTable1 + d * w1;
        double* t3 = S.stateTable3 + d * w1;
        double* sb = S.subTable + d * w1;
        for (int t = 0; t < A; t++) {
            sb[t] = s == t ? 0.0 : subCost(c, rev, s, t);
            if (path) {
                t1[t] = indelCost(c, s, t, t);
                t3[t] = indelCost(c, t, s, s);
            }
        }
        t1[A] = t3[A] = sb[A] = 0.0;
        if (S.pairTable) {
            double* pt = S.pairTable + d * w2;
            for (int tp = 0; tp < A; tp++) {
                for (int t = 0; t < A; t++) {
                    double v;
                    if (path) v = rev ? indelCost(c, t, tp, s) : indelCost(c, t, s, tp);
                    else v = indelCost(c, s, tp, t);
                    pt[tp * A + t] = v;
                }
            }
            pt[w2 - 1] = 0.0;
        }
    }
    for (int e = 0; e < npair; e++) {
        const int ps = S.pairStates[2 * e], s = S.pairStates[2 * e + 1];
        double* t2 = S.stateTable2 + e * w1;
        for (int t = 0; t < A; t++) {
            if (path) t2[t] = rev ? indelCost(c, s, t, ps) : indelCost(c, s, ps, t);
            else t2[t] = indelCost(c, t, ps, s);
        }
        t2[A] = 0.0;
    }
    if (path && S.selfTable && !S.selfReady) {
        for (int tp = 0; tp < A; tp++) {
            for (int t = 0; t < A; t++) S.selfTable[tp * A + t] = indelCost(c, t, tp, tp);
        }
        S.selfReady = true;
    }
    S.cachedShared = shared;
    S.cachedSide = rev ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Column builders

struct ContextLanes {
    const VltContextInputs* in;
    const VltContextScratch* S;
    const int* ys[VLT_BATCH_MAXLANES];
    std::ptrdiff_t step;
};

// State of lane l at column c (from 1), or -1 past its end.
static inline int laneStateAt(const VltContextJob& J, const ContextLanes& D, int l, int c) {
    return c <= J.nl[l] ? D.ys[l][(std::ptrdiff_t)(c - 1) * D.step] : -1;
}

// Fills rows [0, L) of `dst` for each of `rows` classes from a table of
// `width` columns by the lanes' indices `idx`. The builders run once per
// column and write a row per class: two lanes per store where SSE2 is there
// (x86-64 always), since the stores bound this loop; L is even.
template <int L>
static inline void spreadRows(double* dst, const double* table, std::ptrdiff_t width, int rows,
                              const int* idx) {
    for (int d = 0; d < rows; d++) {
        const double* t = table + d * width;
        double* o = dst + (std::ptrdiff_t)d * L;
#ifdef __SSE2__
        for (int l = 0; l < L; l += 2) {
            _mm_storeu_pd(o + l, _mm_loadh_pd(_mm_load_sd(t + idx[l]), t + idx[l + 1]));
        }
#else
        for (int l = 0; l < L; l++) o[l] = t[idx[l]];
#endif
    }
}

static inline void spread(double* dst, const double* table, std::ptrdiff_t width, int rows,
                          const int* idx, int L) {
    switch (L) {
    case 8: spreadRows<8>(dst, table, width, rows, idx); break;
    case 12: spreadRows<12>(dst, table, width, rows, idx); break;
    case 16: spreadRows<16>(dst, table, width, rows, idx); break;
    default:
        for (int d = 0; d < rows; d++) {
            const double* t = table + d * width;
            double* o = dst + (std::ptrdiff_t)d * L;
            for (int l = 0; l < L; l++) o[l] = t[idx[l]];
        }
    }
}

static void buildContext(VltContextJob& J, int c) {
    const ContextLanes& D = *(const ContextLanes*)J.builderData;
    const VltContextInputs& in = *D.in;
    const VltContextScratch& S = *D.S;
    const int L = J.L, A = in.alphasize;
    int t1[VLT_BATCH_MAXLANES], t2[VLT_BATCH_MAXLANES], tp[VLT_BATCH_MAXLANES],
        ts[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        const int t = laneStateAt(J, D, l, c);
        const int p = c == 1 ? t : laneStateAt(J, D, l, c - 1);
        ts[l] = t;
        tp[l] = p;
        t1[l] = t < 0 ? A : t;
        t2[l] = t < 0 ? A * A : p * A + t;
        J.colCost[l] = J.colCost[l] + S.rowZero[t1[l]];
    }
    spread(J.colStepByPair, S.stateTable2, A + 1, S.pairCount, t1, L);
    spread(J.subByClass, S.subTable, A + 1, S.classCount, t1, L);
    if (S.pairTable) {
        spread(J.rowStepByClass, S.pairTable, (std::ptrdiff_t)A * A + 1, S.classCount, t2, L);
        return;
    }
    for (int d = 0; d < S.classCount; d++) {
        const int s = S.classStates[d];
        double* o = J.rowStepByClass + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) o[l] = ts[l] < 0 ? 0.0 : indelCost(in, s, tp[l], ts[l]);
    }
}

static void buildPath(VltContextJob& J, int c) {
    const ContextLanes& D = *(const ContextLanes*)J.builderData;
    const VltContextInputs& in = *D.in;
    const VltContextScratch& S = *D.S;
    const int L = J.L, A = in.alphasize;
    int t1[VLT_BATCH_MAXLANES], t2[VLT_BATCH_MAXLANES], tp[VLT_BATCH_MAXLANES],
        ts[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        const int t = laneStateAt(J, D, l, c);
        const int p = c == 1 ? t : laneStateAt(J, D, l, c - 1);
        ts[l] = t;
        tp[l] = p;
        t1[l] = t < 0 ? A : t;
        t2[l] = t < 0 ? A * A : p * A + t;
        // A step along the lane's sequence after a step along it: row 0 from
        // column 2 on, and every cell whose left neighbour ended so.
        double self = 0.0;
        if (t >= 0 && c > 1) self = S.selfTable ? S.selfTable[p * A + t] : indelCost(in, t, p, p);
        J.laneSelf[l] = self;
        J.laneRepeat[l] = (t >= 0 && c > 1 && p == t) ? -1.0 : 0.0;
        J.colCost[l] = J.colCost[l] + (c == 1 ? S.rowZero[t1[l]] : self);
        J.colAlongShared[l] = 0.0;
        J.colDiagonal[l] = 0.0;
    }
    spread(J.rowStepByClass, S.stateTable1, A + 1, S.classCount, t1, L);
    spread(J.rowStepByPair, S.stateTable2, A + 1, S.pairCount, t1, L);
    spread(J.colStepByClass, S.stateTable3, A + 1, S.classCount, t1, L);
    spread(J.subByClass, S.subTable, A + 1, S.classCount, t1, L);
    if (S.pairTable) {
        spread(J.colStepByClass2, S.pairTable, (std::ptrdiff_t)A * A + 1, S.classCount, t2, L);
        return;
    }
    const bool rev = J.rev;
    for (int d = 0; d < S.classCount; d++) {
        const int s = S.classStates[d];
        double* o = J.colStepByClass2 + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) {
            // Column 1 never reads it (its left neighbour is the first
            // column, whose paths end along the shared sequence).
            if (ts[l] < 0 || c == 1) o[l] = 0.0;
            else o[l] = rev ? indelCost(in, ts[l], tp[l], s) : indelCost(in, ts[l], s, tp[l]);
        }
    }
}

// The first column of every lane: the shared sequence against the empty
// start of the lane's sequence, whose first code is the context.
static void firstColumns(const VltContextInputs& c, VltContextScratch& S, int shared,
                         VltContextJob& J, const ContextLanes& D) {
    const int m = J.m, L = J.L;
    const bool path = c.metric == VLT_CONTEXT_PATH;
    for (int l = 0; l < L; l++) {
        const int y0 = c.maxlen > 0 ? D.ys[l][0] : 0;
        double f = 0.0;
        S.colCost[l] = f;
        S.colAlongShared[l] = 0.0;
        S.colDiagonal[l] = 0.0;
        for (int r = 1; r <= m; r++) {
            const int s = stateAt(c, shared, r - 1);
            double cost;
            if (!path) {
                cost = indelCost(c, s, y0, y0);
            } else if (r == 1) {
                cost = c.firststatemethod == 0
                           ? c.localcost * c.maxscost + c.timecost
                           : c.localcost * c.scost[y0 + (std::ptrdiff_t)s * c.alphasize] + c.timecost;
            } else {
                cost = S.rowSelf[r - 1];
            }
            f = f + cost;
            S.colCost[(std::ptrdiff_t)r * L + l] = f;
            S.colAlongShared[(std::ptrdiff_t)r * L + l] = -1.0;
            S.colDiagonal[(std::ptrdiff_t)r * L + l] = 0.0;
        }
    }
}

// ---------------------------------------------------------------------------
// The batch

static double finishPair(const VltContextInputs& c, double raw, int m, int n) {
    const double maxd =
        c.indel * (double)(n > m ? n - m : m - n) + c.maxscost * vltFmin2((double)m, (double)n);
    return vltNormalizeDistance(c.norm, raw, maxd, (double)m, (double)n);
}

static inline double pairAlone(const VltContextInputs& c, int shared, int other, bool rev) {
    return rev ? c.pairDistance(c.owner, other, shared) : c.pairDistance(c.owner, shared, other);
}

// A lane computes a cell this many times faster than the per-pair code,
// roughly (bench/methods.R): a pass with fewer pairs than lanes / GAIN goes
// to the per-pair code.
static const double GAIN = 4.0;

void vltContextBatch(const VltContextInputs& c, VltContextScratch& S, int shared,
                     const int* others, int count, bool rev, double* out) {
    if (count <= 0) return;
    const int m = c.seqlength[shared];
    // With the trace on, the per-pair code writes its messages; an empty
    // shared sequence leaves no table to fill; the path-dependent kernel
    // needs a finite factor of repeated substitutions (see pathKernel).
    if (VELTRIS_DEBUG_LEVEL > 2 || m == 0 ||
        (c.metric == VLT_CONTEXT_PATH && !std::isfinite(2.0 * c.timecost))) {
        for (int k = 0; k < count; k++) out[k] = pairAlone(c, shared, others[k], rev);
        return;
    }
    const VltContextKernelSet& K = vltContextKernelSet(S.instructionSet);
    const bool path = c.metric == VLT_CONTEXT_PATH;
    const int L = path ? K.pathLanes : K.contextLanes;
    prepareShared(c, S, shared, rev);

    ContextLanes D;
    D.in = &c;
    D.S = &S;
    D.step = c.nseq;
    VltContextJob J;
    J.m = m;
    J.rowClass = S.rowClass;
    J.rowPairClass = S.rowPairClass;
    J.rowSelf = S.rowSelf;
    J.rowRepeat = S.rowRepeat;
    J.L = L;
    J.colCost = S.colCost;
    J.colAlongShared = S.colAlongShared;
    J.colDiagonal = S.colDiagonal;
    J.rowStepByClass = S.rowStepByClass;
    J.rowStepByPair = S.rowStepByPair;
    J.colStepByPair = S.colStepByPair;
    J.colStepByClass = S.colStepByClass;
    J.colStepByClass2 = S.colStepByClass2;
    J.subByClass = S.subByClass;
    J.laneSelf = S.laneSelf;
    J.laneRepeat = S.laneRepeat;
    J.raw = S.raw;
    J.repeatFactor = 2.0 * c.timecost;
    J.rev = rev;
    J.build = c.metric == VLT_CONTEXT_PATH ? buildPath : buildContext;
    J.builderData = &D;
    VltPoll poll(c.stop);
    J.poll = &poll;
    VltContextKernel kernel = c.metric == VLT_CONTEXT_PATH ? K.omPath : K.omContext;

    const int window = 64;
    int idx[window];
    for (int w0 = 0; w0 < count; w0 += window) {
        const int wn = count - w0 < window ? count - w0 : window;
        // By increasing length of the other sequence, so that the lanes of
        // one pass end close together.
        for (int q = 0; q < wn; q++) {
            const int len = c.seqlength[others[w0 + q]];
            int p = q;
            while (p > 0 && c.seqlength[others[idx[p - 1]]] > len) {
                idx[p] = idx[p - 1];
                p--;
            }
            idx[p] = w0 + q;
        }
        for (int s0 = 0; s0 < wn; s0 += L) {
            const int nl = wn - s0 < L ? wn - s0 : L;
            if ((double)nl * GAIN < (double)L) {
                for (int q = s0; q < s0 + nl; q++) {
                    out[idx[q]] = pairAlone(c, shared, others[idx[q]], rev);
                }
                continue;
            }
            J.nmax = 0;
            for (int l = 0; l < L; l++) {
                const int o = l < nl ? others[idx[s0 + l]] : others[idx[s0]];
                J.nl[l] = l < nl ? c.seqlength[o] : -1;
                D.ys[l] = c.sequences + o;
                if (J.nl[l] > J.nmax) J.nmax = J.nl[l];
            }
            firstColumns(c, S, shared, J, D);
            for (int l = 0; l < nl; l++) {
                if (J.nl[l] == 0) S.raw[l] = S.colCost[(std::ptrdiff_t)m * L + l];
            }
            kernel(J);
            S.lanePairs += nl;
            for (int l = 0; l < nl; l++) {
                const int k = idx[s0 + l];
                const int n = J.nl[l];
                out[k] = rev ? finishPair(c, S.raw[l], n, m) : finishPair(c, S.raw[l], m, n);
            }
        }
    }
}
