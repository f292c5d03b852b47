#define VLT_UNIT "OMcontextBatch"

// The batch driver of "om_context" and "om_path" (see OMcontextBatch.h):
// prepares the tables of the shared sequence, fills the lanes' first
// columns and the costs of every column for the kernels of
// OMcontextKernels.h, and normalizes the lanes' raw distances as distance()
// does.

#include <cmath>
#include <cstddef>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "DistanceCalculator.h"
#include "OMcontextBatch.h"
#include "OMcontextPass.h"
#include "vltsimd.h"

// A product followed by a sum must stay two roundings, as in the per-pair
// code (the costs of the borders are such terms).
VLT_NO_FP_CONTRACTION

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
      rowRepeat(NULL), classStates(NULL), pairStates(NULL), intRowStepTable(NULL), intColStepTable(NULL), intSubTable(NULL), intRowZero(NULL),
      intFirstColumn(NULL), intBytes(NULL), intLaneColumns(NULL), intRowStep(NULL), intSub(NULL),
      intColStep(NULL), intStep1Table(NULL), intStep3Table(NULL), intSubRepTable(NULL),
      intSelfTable(NULL), intRowSelf(NULL), intRowRepeat(NULL), intLaneShared(NULL),
      intLaneNotDiagonal(NULL), intStep1(NULL), intStep3(NULL), intSubRep(NULL),
      intLaneValues(NULL), intState(0), intUnitExp(0), intMaxStep(0.0), intMaxSub(0.0),
      intBytesOk(false), int16Pairs(0.0), int32Pairs(0.0), classRows(0), pairRows(0),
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
    if (pairs && A < 16) {
        const double il = VLT_CONTEXT_INT_MAXLANES;
        VltTable ints[] = {
            vltIntTable(intRowStepTable, cr * w2), vltIntTable(intColStepTable, pr * w1),
            vltIntTable(intSubTable, cr * w1),     vltIntTable(intRowZero, w1),
            vltIntTable(intFirstColumn, a * n1),   vltIntTable(intBytes, (pr + 4.0 * cr + 2.0) * 4.0),
            vltIntTable(intLaneColumns, n1 * il),  vltIntTable(intRowStep, cr * il),
            vltIntTable(intSub, cr * il),          vltIntTable(intColStep, pr * il),
            vltIntTable(intStep1Table, cr * w1),   vltIntTable(intStep3Table, cr * w1),
            vltIntTable(intSubRepTable, cr * w1),  vltIntTable(intSelfTable, a * a + 1.0),
            vltIntTable(intRowSelf, n1),           vltIntTable(intRowRepeat, n1),
            vltIntTable(intLaneShared, n1 * il),   vltIntTable(intLaneNotDiagonal, n1 * il),
            vltIntTable(intStep1, cr * il),        vltIntTable(intStep3, cr * il),
            vltIntTable(intSubRep, cr * il),       vltIntTable(intLaneValues, 2.0 * il)};
        try {
            vltNewTables(ints);
        } catch (...) {
            // No destructor runs for an object whose constructor throws.
            release();
            throw;
        }
    }
}

VltContextScratch::~VltContextScratch() { release(); }

void VltContextScratch::release() {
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
    int* ints[] = {intRowStepTable, intColStepTable, intSubTable,   intRowZero,
                   intFirstColumn,  intBytes,        intLaneColumns, intRowStep,
                   intSub,          intColStep,      intStep1Table,  intStep3Table,
                   intSubRepTable,  intSelfTable,    intRowSelf,     intRowRepeat,
                   intLaneShared,   intLaneNotDiagonal, intStep1,    intStep3,
                   intSubRep,       intLaneValues};
    for (size_t k = 0; k < sizeof(ints) / sizeof(ints[0]); k++) vltFreeTable(ints[k]);
}

// ---------------------------------------------------------------------------
// The shared sequence

// The code stored at position 0 of row s: the context of the first steps
// (the filler of an empty sequence included); no position exists when
// maxlen is 0, and then no context is read.
static inline int firstCode(const VltContextInputs& c, int s) {
    return c.maxlen > 0 ? vltStateAt(c, s, 0) : 0;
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

// Why the integer lanes give the per-pair code's bits for "om_context":
// when every indel cost the calculator can return (any state in any
// context) and every substitution cost of two different states are whole
// multiples of one power of two 2^e, none negative, each cell of the
// per-pair table is a sum of such costs (the substitution of equal states
// adds 0). While the sums stay below 2^53 units they are exact in doubles,
// so the per-pair code computes the exact least cost, and so does the same
// recurrence in whole counts of the unit; the count times 2^e is that double.
// A cell (r, c) is at most the cost of the path down column 0 and along row
// r, (r + c) times the dearest indel, and its candidates at most the dearest
// indel or substitution more: the driver picks int16 or int32 lanes for a
// pass only when (m + n) * maxStep + maxSub fits.
// Sets S.intUnitExp, S.intMaxStep and S.intMaxSub (in units).
//
// "om_path" also prices steps by the path, with the costs localcost * s +
// timecost for any substitution cost s (a diagonal one included) and
// localcost * maxscost + timecost, and a repeated substitution costs
// repeatFactor times its cost: these must be such multiples too. Its 1e-7
// tests compare whole multiples of the unit: with a unit above 1e-7, two
// values closer than 1e-7 are equal, and the kernel tests equality.
static bool contextIntegerCosts(const VltContextInputs& c, VltContextScratch& S) {
    if (S.intRowStepTable == NULL || S.pairTable == NULL) return false;
    const bool path = c.metric == VLT_CONTEXT_PATH;
    if (path && (S.selfTable == NULL || !std::isfinite(2.0 * c.timecost))) return false;
    const int A = c.alphasize;
    int e = 0;
    bool any = false;
    double maxStep = 0.0, maxSub = 0.0;
    // Kinds: 0 indels in every context, 1 substitutions, 2 their repeated
    // cost, 3 the path's steps from a substitution cost.
    for (int kind = 0; kind < (path ? 4 : 2); kind++) {
        for (int x = 0; x < A; x++) {
            for (int p = 0; p < A + (kind == 3 ? 1 : 0); p++) {
                for (int q = 0; q < (kind == 0 ? A : 1); q++) {
                    if ((kind == 1 || kind == 2) && x == p) continue;
                    double v;
                    if (kind == 0) v = indelCost(c, x, p, q);
                    else if (kind == 1) v = c.scost[x + (std::ptrdiff_t)p * A];
                    else if (kind == 2) v = (2.0 * c.timecost) * c.scost[x + (std::ptrdiff_t)p * A];
                    else if (p == A) v = c.localcost * c.maxscost + c.timecost;
                    else v = c.localcost * c.scost[x + (std::ptrdiff_t)p * A] + c.timecost;
                    if (!std::isfinite(v) || std::signbit(v)) return false;
                    if ((kind == 0 || kind == 3) && v > maxStep) maxStep = v;
                    if ((kind == 1 || kind == 2) && v > maxSub) maxSub = v;
                    if (v == 0.0) continue;
                    const int ev = vltLowestBitExponent(v);
                    if (!any || ev < e) e = ev;
                    any = true;
                }
            }
        }
    }
    // 2^-23 > 1e-7 > 2^-24.
    if (path && e < -23) return false;
    const double step = std::ldexp(maxStep, -e), sub = std::ldexp(maxSub, -e);
    // Larger costs fail the bound of every pass anyway.
    if (!(step <= 16777216.0 && sub <= 16777216.0)) return false;
    S.intUnitExp = e;
    S.intMaxStep = step;
    S.intMaxSub = sub;
    S.intBytesOk = A < 16 && step <= 255.0 && sub <= 255.0;
    return true;
}

// The tables of the shared sequence in units, for the integer lanes.
static void prepareSharedUnits(const VltContextInputs& c, VltContextScratch& S, int shared) {
    const int m = c.seqlength[shared];
    const int A = c.alphasize;
    const std::ptrdiff_t w1 = (std::ptrdiff_t)A + 1, w2 = (std::ptrdiff_t)A * A + 1;
    const int e = S.intUnitExp;
    for (std::ptrdiff_t k = 0; k < S.classCount * w2; k++) {
        S.intRowStepTable[k] = (int)std::ldexp(S.pairTable[k], -e);
    }
    for (std::ptrdiff_t k = 0; k < S.pairCount * w1; k++) {
        S.intColStepTable[k] = (int)std::ldexp(S.stateTable2[k], -e);
    }
    for (std::ptrdiff_t k = 0; k < S.classCount * w1; k++) {
        S.intSubTable[k] = (int)std::ldexp(S.subTable[k], -e);
    }
    for (std::ptrdiff_t t = 0; t < w1; t++) S.intRowZero[t] = (int)std::ldexp(S.rowZero[t], -e);
    const bool path = c.metric == VLT_CONTEXT_PATH;
    if (path) {
        for (std::ptrdiff_t k = 0; k < S.classCount * w1; k++) {
            S.intStep1Table[k] = (int)std::ldexp(S.stateTable1[k], -e);
            S.intStep3Table[k] = (int)std::ldexp(S.stateTable3[k], -e);
            S.intSubRepTable[k] = (int)std::ldexp((2.0 * c.timecost) * S.subTable[k], -e);
        }
        for (int k = 0; k < A * A; k++) S.intSelfTable[k] = (int)std::ldexp(S.selfTable[k], -e);
        for (int r = 0; r < m; r++) {
            S.intRowSelf[r] = (int)std::ldexp(S.rowSelf[r], -e);
            S.intRowRepeat[r] = S.rowRepeat[r] < 0.0 ? -1 : 0;
        }
    }
    if (S.intBytesOk) {
        // Rows of 16 bytes: the pair table, then the class tables.
        std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(S.intBytes);
        const int* tables[] = {S.intColStepTable, S.intSubTable, S.intStep1Table, S.intStep3Table,
                               S.intSubRepTable};
        const int rows[] = {S.pairCount, S.classCount, S.classCount, S.classCount, S.classCount};
        const int ntables = path ? 5 : 2;
        std::uint8_t* o = bytes;
        for (int k = 0; k < ntables; k++) {
            for (int r = 0; r < rows[k]; r++, o += 16) {
                for (int t = 0; t < 16; t++) o[t] = t < w1 ? (std::uint8_t)tables[k][r * w1 + t] : 0;
            }
        }
    }
    // Column 0 for a lane whose first code is y0: the shared sequence's
    // states deleted (or inserted) in the context (y0, y0); for "om_path" as
    // firstColumns() prices them.
    for (int y0 = 0; y0 < A; y0++) {
        int* f = S.intFirstColumn + (std::ptrdiff_t)y0 * (m + 1);
        f[0] = 0;
        for (int r = 1; r <= m; r++) {
            const int s = vltStateAt(c, shared, r - 1);
            double cost;
            if (!path) {
                cost = indelCost(c, s, y0, y0);
            } else if (r == 1) {
                cost = c.firststatemethod == 0
                           ? c.localcost * c.maxscost + c.timecost
                           : c.localcost * c.scost[y0 + (std::ptrdiff_t)s * A] + c.timecost;
            } else {
                cost = S.rowSelf[r - 1];
            }
            f[r] = f[r - 1] + (int)std::ldexp(cost, -e);
        }
    }
}

// Classes of the rows of the shared sequence and the tables of their costs
// against every lane state (see OMcontextBatch.h and OMcontextPass.h).
static void prepareShared(const VltContextInputs& c, VltContextScratch& S, int shared, bool rev) {
    if (S.cachedShared == shared && S.cachedSide == (rev ? 2 : 1)) return;
    const int m = c.seqlength[shared];
    const int A = c.alphasize;
    const std::ptrdiff_t w1 = (std::ptrdiff_t)A + 1, w2 = (std::ptrdiff_t)A * A + 1;
    const bool path = c.metric == VLT_CONTEXT_PATH;
    int nclass = 0, npair = 0;
    for (int r = 1; r <= m; r++) {
        const int s = vltStateAt(c, shared, r - 1);
        const int ps = r == 1 ? s : vltStateAt(c, shared, r - 2);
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
    if (S.intState == 1) prepareSharedUnits(c, S, shared);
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
static inline int laneStateAt(const VltContextPass& J, const ContextLanes& D, int l, int c) {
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

static inline void spreadScalar(double* dst, const double* table, std::ptrdiff_t width, int rows,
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

// The same through the instruction set's copy where it takes the table.
static inline void spread(const VltContextPass& J, double* dst, const double* table, std::ptrdiff_t width,
                          int rows, const int* idx, int L) {
    if (J.spreadRows != NULL && J.spreadRows(dst, table, width, rows, idx, L)) return;
    spreadScalar(dst, table, width, rows, idx, L);
}

static void buildContext(VltContextPass& J, int c) {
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
    spread(J, J.colStepByPair, S.stateTable2, A + 1, S.pairCount, t1, L);
    spread(J, J.subByClass, S.subTable, A + 1, S.classCount, t1, L);
    if (S.pairTable) {
        spread(J, J.rowStepByClass, S.pairTable, (std::ptrdiff_t)A * A + 1, S.classCount, t2, L);
        return;
    }
    for (int d = 0; d < S.classCount; d++) {
        const int s = S.classStates[d];
        double* o = J.rowStepByClass + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) o[l] = ts[l] < 0 ? 0.0 : indelCost(in, s, tp[l], ts[l]);
    }
}

static void buildPath(VltContextPass& J, int c) {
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
    spread(J, J.rowStepByClass, S.stateTable1, A + 1, S.classCount, t1, L);
    spread(J, J.rowStepByPair, S.stateTable2, A + 1, S.pairCount, t1, L);
    spread(J, J.colStepByClass, S.stateTable3, A + 1, S.classCount, t1, L);
    spread(J, J.subByClass, S.subTable, A + 1, S.classCount, t1, L);
    if (S.pairTable) {
        spread(J, J.colStepByClass2, S.pairTable, (std::ptrdiff_t)A * A + 1, S.classCount, t2, L);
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
                         VltContextPass& J, const ContextLanes& D) {
    const int m = J.m, L = J.L;
    const bool path = c.metric == VLT_CONTEXT_PATH;
    for (int l = 0; l < L; l++) {
        const int y0 = c.maxlen > 0 ? D.ys[l][0] : 0;
        double f = 0.0;
        S.colCost[l] = f;
        S.colAlongShared[l] = 0.0;
        S.colDiagonal[l] = 0.0;
        for (int r = 1; r <= m; r++) {
            const int s = vltStateAt(c, shared, r - 1);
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

// A lane computes a cell this many times faster than the per-pair code,
// roughly (bench/methods.R): a pass with fewer pairs than lanes / GAIN goes
// to the per-pair code.
static const double GAIN = 4.0;

// The same for a lane of the integer kernels (one pass computes 16 or 8
// lanes per register).
static const double INT16_GAIN = 12.0;
static const double INT32_GAIN = 6.0;

namespace {

// The hooks of the lane runner for "om_context" and "om_path" (see
// vltlanes.h).
struct ContextHooks {
    const VltContextInputs& c;
    VltContextScratch& S;
    VltContextPass& J;
    ContextLanes& D;
    VltContextIntPass& P;
    const VltContextIntKernelSet& KI;
    int shared;
    bool rev;
    bool path;
    int m;
    int L;             // lanes of a pass of the double kernels
    VltContextKernel kernel;
    bool intPossible;
    bool int16Possible;
    double unit;       // of the integer lanes, a power of two
    // The window's integer kernels, or none.
    const VltContextIntKernel* intKernels;
    bool int16;
    int width;
    int registers;

    ContextHooks(const VltContextInputs& in, VltContextScratch& scratch, VltContextPass& doublePass,
                 ContextLanes& builder, VltContextIntPass& intPass,
                 const VltContextIntKernelSet& intKernelSet)
        : c(in), S(scratch), J(doublePass), D(builder), P(intPass), KI(intKernelSet), shared(0),
          rev(false), path(false), m(0), L(0), kernel(NULL), intPossible(false),
          int16Possible(false), unit(1.0), intKernels(NULL), int16(false), width(0),
          registers(0) {}
    ContextHooks(const ContextHooks&) = delete;
    ContextHooks& operator=(const ContextHooks&) = delete;

    VLT_LANE_HOOK int window() const { return VLT_LANE_WINDOW; }
    VLT_LANE_HOOK bool takes(int, VltLanePair&) const { return true; }

    // Integer lanes (OMcontextKernels.h): the narrowest type the setting
    // allows and the values of the window's longest pass fit.
    VLT_LANE_HOOK bool startWindow(const VltLanePair* pairs, int n, int, int) {
        intKernels = NULL;
        if (intPossible) {
            const double bound = ((double)m + (double)pairs[n - 1].length) * S.intMaxStep + S.intMaxSub;
            int16 = int16Possible && bound <= 32767.0;
            if (int16 || bound <= 2147483647.0) {
                intKernels = path ? (int16 ? KI.path16 : KI.path32)
                                  : (int16 ? KI.context16 : KI.context32);
                width = int16 ? KI.width16 : KI.width32;
            }
        }
        return true;
    }

    VLT_LANE_HOOK VltLanePass pass(int left) {
        VltLanePass p;
        if (intKernels != NULL) {
            // The narrowest pass that holds what is left, or two passes when
            // four registers would be a quarter empty; "om_path" keeps at
            // most two registers of lanes, whose five values per cell fill
            // the register file.
            registers = left > 3 * width ? 4 : left > width ? 2 : 1;
            if (path && registers > 2) registers = 2;
            p.lanes = registers * width;
            p.gain = int16 ? INT16_GAIN : INT32_GAIN;
            P.nmax = 0;
        } else {
            p.lanes = L;
            p.gain = GAIN;
            J.nmax = 0;
        }
        return p;
    }

    VLT_LANE_HOOK void fillLane(int l, const VltLanePair* p, int o) {
        if (intKernels != NULL) {
            P.nl[l] = p ? p->length : -1;
            P.ys[l] = c.sequences + o;
            P.y0[l] = firstCode(c, o);
            if (P.nl[l] > P.nmax) P.nmax = P.nl[l];
        } else {
            J.nl[l] = p ? p->length : -1;
            D.ys[l] = c.sequences + o;
            if (J.nl[l] > J.nmax) J.nmax = J.nl[l];
        }
    }

    VLT_LANE_HOOK void runPass(int, int used) {
        if (intKernels != NULL) {
            intKernels[registers == 4 ? 2 : registers - 1](P);
            if (int16) S.int16Pairs += used;
            else S.int32Pairs += used;
            S.lanePairs += used;
            return;
        }
        firstColumns(c, S, shared, J, D);
        for (int l = 0; l < used; l++) {
            if (J.nl[l] == 0) S.raw[l] = S.colCost[(std::ptrdiff_t)m * L + l];
        }
        kernel(J);
        S.lanePairs += used;
    }

    VLT_LANE_HOOK double laneDistance(int l, const VltLanePair& p) const {
        // The integer lanes' count is an exact multiple of the unit, as the
        // per-pair code computes it.
        const double raw = intKernels != NULL ? (double)P.raw[l] * unit : S.raw[l];
        return rev ? vltFinishLane(c, raw, p.length, m) : vltFinishLane(c, raw, m, p.length);
    }
};

}  // namespace

void vltContextBatch(const VltContextInputs& c, VltContextScratch& S, int shared,
                     const int* others, int count, bool rev, double* out) {
    if (count <= 0) return;
    const int m = c.seqlength[shared];
    // With the trace on, the per-pair code writes its messages; an empty
    // shared sequence leaves no table to fill; the path-dependent kernel
    // needs a finite factor of repeated substitutions (see pathKernel).
    if (VELTRIS_DEBUG_LEVEL > 2 || m == 0 ||
        (c.metric == VLT_CONTEXT_PATH && !std::isfinite(2.0 * c.timecost))) {
        for (int k = 0; k < count; k++) out[k] = vltPairAlone(c, shared, others[k], rev);
        return;
    }
    const VltContextKernelSet& K = vltContextKernels.forSetting(S.instructionSet);
    const bool path = c.metric == VLT_CONTEXT_PATH;
    const int L = path ? K.pathLanes : K.contextLanes;
    if (S.intState == 0) S.intState = contextIntegerCosts(c, S) ? 1 : 2;
    prepareShared(c, S, shared, rev);

    ContextLanes D;
    D.in = &c;
    D.S = &S;
    D.step = c.nseq;
    VltContextPass J;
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
    J.spreadRows = K.spreadRows;
    VltPoll poll(c.stop);
    J.poll = &poll;
    VltContextKernel kernel = c.metric == VLT_CONTEXT_PATH ? K.omPath : K.omContext;

    // Integer lanes (OMcontextKernels.h): the narrowest type the setting
    // allows and the values of the window's longest pass fit.
    const int lanesSetting = S.instructionSet & (VLT_LANES_INT32 | VLT_LANES_DOUBLE);
    const bool intPossible = S.intState == 1 && lanesSetting != VLT_LANES_DOUBLE;
    const VltContextIntKernelSet& KI = vltContextIntKernels.forSetting(S.instructionSet);
    const bool int16Possible = intPossible && KI.width16 > 0 && lanesSetting == 0;
    VltContextIntPass P;
    if (intPossible) {
        P.m = m;
        P.rowClass = S.rowClass;
        P.rowPairClass = S.rowPairClass;
        P.classCount = S.classCount;
        P.pairCount = S.pairCount;
        P.alphasize = c.alphasize;
        P.rowStepTable = S.intRowStepTable;
        P.colStepTable = S.intColStepTable;
        P.subTable = S.intSubTable;
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(S.intBytes);
        P.colStepBytes = S.intBytesOk ? bytes : NULL;
        P.subBytes = S.intBytesOk ? bytes + 16 * S.pairCount : NULL;
        P.rowZero = S.intRowZero;
        P.firstColumn = S.intFirstColumn;
        P.step = c.nseq;
        P.laneColumns = S.intLaneColumns;
        P.rowStep = S.intRowStep;
        P.sub = S.intSub;
        P.colStep = S.intColStep;
        const int cc = S.classCount;
        P.step1Table = S.intStep1Table;
        P.step3Table = S.intStep3Table;
        P.subRepTable = S.intSubRepTable;
        P.step1Bytes = S.intBytesOk ? bytes + 16 * (S.pairCount + cc) : NULL;
        P.step3Bytes = S.intBytesOk ? bytes + 16 * (S.pairCount + 2 * cc) : NULL;
        P.subRepBytes = S.intBytesOk ? bytes + 16 * (S.pairCount + 3 * cc) : NULL;
        P.selfTable = S.intSelfTable;
        P.rowSelf = S.intRowSelf;
        P.rowRepeat = S.intRowRepeat;
        P.rev = rev;
        P.laneShared = S.intLaneShared;
        P.laneNotDiagonal = S.intLaneNotDiagonal;
        P.step1 = S.intStep1;
        P.step3 = S.intStep3;
        P.subRep = S.intSubRep;
        P.laneValues = S.intLaneValues;
        P.poll = &poll;
    }
    ContextHooks H(c, S, J, D, P, KI);
    H.shared = shared;
    H.rev = rev;
    H.path = path;
    H.m = m;
    H.L = L;
    H.kernel = kernel;
    H.intPossible = intPossible;
    H.int16Possible = int16Possible;
    // A power of two: multiplying a count by it is exact.
    H.unit = intPossible ? std::ldexp(1.0, S.intUnitExp) : 1.0;
    vltRunLanes(c, H, shared, others, count, rev, out);
}
