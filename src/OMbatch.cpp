#define VLT_UNIT "OMbatch"

// The batch driver of the edit distances (see OMbatch.h): prepares the
// shared sequence of a batch, sends the pairs worth it to the lanes of the
// kernels (OMbatchKernels.cpp) and the others to the calculator's own
// distance(), and normalizes the lanes' raw distances as distance() does.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "DistanceCalculator.h"
#include "OMbatchPass.h"
#include "OMbitBatch.h"
#include "vltsimd.h"

// A product followed by a sum must stay two roundings, as in the per-pair
// code (the borders of the spell metrics sum such terms).
VLT_NO_FP_CONTRACTION

// ---------------------------------------------------------------------------
// Scratch

VltBatchScratch::VltBatchScratch(int len)
    : laneColumns(NULL), costByClass(NULL), sameStateByClass(NULL), laneValues(NULL),
      rawDistance(NULL), sharedStepCost(NULL), sharedDuration(NULL), firstColumn(NULL),
      timeGapCost(NULL), costTable(NULL), permCostRows(NULL), classOfPosition(NULL),
      classStates(NULL), intCostTable(NULL), intByteRows(NULL), bits(NULL), classCount(0), cachedShared(-1),
      cachedSide(0), cachedPermWidth(0), hasCostTable(false), hasPermRows(false),
      kernelsAllowed(0), integerCosts(0), intUnitExp(0), intIndel(0), hasIntTables(false),
      hasByteRows(false), lanePairs(0.0), int16Pairs(0.0), int32Pairs(0.0), maxlen(0),
      instructionSet(0) {
    if (len < 0) len = 0;
    maxlen = len;
    const double lanes = VLT_BATCH_MAXLANES;
    const double n1 = (double)len + 1.0;
    const VltTable tables[] = {
        vltDoubleTable(laneColumns, n1 * lanes),   vltDoubleTable(costByClass, n1 * lanes),
        vltDoubleTable(sameStateByClass, n1 * lanes), vltDoubleTable(laneValues, 2.0 * lanes),
        vltDoubleTable(rawDistance, lanes),        vltDoubleTable(sharedStepCost, n1),
        vltDoubleTable(sharedDuration, n1),        vltDoubleTable(firstColumn, n1),
        vltDoubleTable(timeGapCost, n1),           vltDoubleTable(costTable, 2.0 * n1 * lanes),
        vltDoubleTable(permCostRows, 16.0 * n1),   vltIntTable(classOfPosition, n1),
        vltIntTable(classStates, 2.0 * n1),          vltIntTable(intCostTable, n1 * lanes),
        vltIntTable(intByteRows, 4.0 * n1)};
    bits = new VltBitScratch(len);
    try {
        vltNewTables(tables);
    } catch (...) {
        delete bits;
        throw;
    }
}

VltBatchScratch::~VltBatchScratch() {
    vltFreeTable(laneColumns);
    vltFreeTable(costByClass);
    vltFreeTable(sameStateByClass);
    vltFreeTable(laneValues);
    vltFreeTable(rawDistance);
    vltFreeTable(sharedStepCost);
    vltFreeTable(sharedDuration);
    vltFreeTable(firstColumn);
    vltFreeTable(timeGapCost);
    vltFreeTable(costTable);
    vltFreeTable(permCostRows);
    vltFreeTable(classOfPosition);
    vltFreeTable(classStates);
    vltFreeTable(intCostTable);
    vltFreeTable(intByteRows);
    delete bits;
}

// ---------------------------------------------------------------------------
// The shared sequence

// Classes, per-row values and the first column of the shared sequence.
static void prepareShared(const VltEditInputs& c, VltBatchScratch& S, int shared, bool rev,
                          int permmax) {
    if (S.cachedShared == shared && S.cachedSide == (rev ? 2 : 1) &&
        S.cachedPermWidth == permmax)
        return;
    const int m = c.seqlength[shared];
    const std::ptrdiff_t A = c.alphasize;
    const bool pairs = c.metric == VLT_EDIT_TWED;
    int nclass = 0;
    for (int a = 0; a < m; a++) {
        const int x = vltStateAt(c, shared, a);
        const int px = pairs ? (a == 0 ? 1 : vltStateAt(c, shared, a - 1)) : 0;
        int k = 0;
        if (pairs) {
            while (k < nclass && !(S.classStates[2 * k] == x && S.classStates[2 * k + 1] == px))
                k++;
        } else {
            while (k < nclass && S.classStates[k] != x) k++;
        }
        if (k == nclass) {
            if (pairs) {
                S.classStates[2 * k] = x;
                S.classStates[2 * k + 1] = px;
            } else {
                S.classStates[k] = x;
            }
            nclass++;
        }
        S.classOfPosition[a] = k;
    }
    S.classCount = nclass;

    const double indel = c.indel;
    // 0, not 0 * indel, which is NaN for an infinite indel (twed).
    S.firstColumn[0] = 0.0;
    for (int a = 1; a <= m; a++) {
        const int x = vltStateAt(c, shared, a - 1);
        switch (c.metric) {
        case VLT_EDIT_OM:
            // indel summed a times, as the per-pair code's border.
            S.firstColumn[a] = S.firstColumn[a - 1] + indel;
            break;
        case VLT_EDIT_TWED: {
            const int px = a == 1 ? 1 : vltStateAt(c, shared, a - 2);
            S.sharedStepCost[a - 1] = c.scost[x + px * A];
            S.firstColumn[a] = (double)a * indel;
            break;
        }
        case VLT_EDIT_OMV: {
            const double d = c.seqdur[shared + (std::ptrdiff_t)(a - 1) * c.nseq];
            S.sharedStepCost[a - 1] = indel * d;
            S.sharedDuration[a - 1] = d;
            S.firstColumn[a] = indel * d + S.firstColumn[a - 1];
            break;
        }
        case VLT_EDIT_OMPER: {
            const double d = c.seqdur[shared + (std::ptrdiff_t)(a - 1) * c.nseq];
            S.sharedStepCost[a - 1] = c.timecost * d;
            S.sharedDuration[a - 1] = d;
            S.firstColumn[a] = c.timecost * d + indel + S.firstColumn[a - 1];
            break;
        }
        }
    }
    if (c.metric == VLT_EDIT_TWED) {
        for (int k = 0; k <= c.maxlen; k++) S.timeGapCost[k] = 2.0 * c.nu * (double)k;
    }
    if (c.metric == VLT_EDIT_OM) {
        // Past m, the same sums serve as row 0 of the lanes' columns.
        for (int a = m + 1; a <= c.maxlen; a++) S.firstColumn[a] = S.firstColumn[a - 1] + indel;
    }

    // Cost table of the classes by lane state, when it fits: for the time
    // warp distance the cost of the states and that of the predecessors,
    // otherwise the substitution cost (0 for equal states under optimal
    // matching, whose per-pair code ignores the diagonal).
    const std::ptrdiff_t w = A + 1;
    const double cap = 2.0 * ((double)S.maxlen + 1.0) * VLT_BATCH_MAXLANES;
    S.hasCostTable = 2.0 * (double)nclass * (double)w <= cap;
    if (S.hasCostTable) {
        const double* sc = c.scost;
        double* t2 = S.costTable + nclass * w;
        for (int d = 0; d < nclass; d++) {
            double* t = S.costTable + d * w;
            const int x = pairs ? S.classStates[2 * d] : S.classStates[d];
            for (std::ptrdiff_t y = 0; y < A; y++) {
                double v = rev ? sc[y + x * A] : sc[x + y * A];
                if (c.metric == VLT_EDIT_OM && y == x) v = 0.0;
                t[y] = v;
            }
            t[A] = 0.0;
            if (pairs) {
                const int px = S.classStates[2 * d + 1];
                for (std::ptrdiff_t y = 0; y < A; y++) {
                    t2[d * w + y] = rev ? sc[y + px * A] : sc[px + y * A];
                }
                t2[d * w + A] = 0.0;
            }
        }
    }
    // Rows of costs for the permuting kernel of optimal matching.
    S.hasPermRows = c.metric == VLT_EDIT_OM && permmax > 0 && A + 1 <= permmax;
    if (S.hasPermRows) {
        const double* sc = c.scost;
        for (int d = 0; d < nclass; d++) {
            double* t = S.permCostRows + (std::ptrdiff_t)d * permmax;
            const int x = S.classStates[d];
            for (int y = 0; y < permmax; y++) {
                t[y] = (y >= A || y == x) ? 0.0 : (rev ? sc[y + x * A] : sc[x + y * A]);
            }
        }
    }
    // The same costs in units for the integer kernels, capped at 2 * indel.
    S.hasIntTables = c.metric == VLT_EDIT_OM && S.integerCosts == 1 && S.hasCostTable;
    S.hasByteRows = false;
    if (S.hasIntTables) {
        const std::int32_t cap = 2 * S.intIndel;
        S.hasByteRows = A + 1 <= 16 && cap <= 255;
        std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(S.intByteRows);
        for (int d = 0; d < nclass; d++) {
            int* t = S.intCostTable + d * w;
            for (std::ptrdiff_t y = 0; y <= A; y++) {
                // costTable holds 0 for equal states and past the end.
                const double v = S.costTable[d * w + y];
                t[y] = v >= 2.0 * indel ? cap : (std::int32_t)std::ldexp(v, -S.intUnitExp);
                if (S.hasByteRows) bytes[16 * d + y] = (std::uint8_t)t[y];
            }
        }
    }
    S.cachedShared = shared;
    S.cachedSide = rev ? 2 : 1;
    S.cachedPermWidth = permmax;
}

// ---------------------------------------------------------------------------
// Which pairs go to the lanes

// The part of the table of a pair that the per-pair code of optimal
// matching computes: it skips a common prefix and, when the prefix stops
// short of the shorter sequence, a common suffix (neither depends on which
// sequence comes first). The part ends at row *endShared and column
// *endOther of the full table; returns its number of cells, or -1 when the
// prefix covers the shorter sequence (nothing left to compute).
static double omMiddle(const VltEditInputs& c, int shared, int other, int* endShared,
                       int* endOther) {
    const int m = c.seqlength[shared], n = c.seqlength[other];
    const int k = m < n ? m : n;
    *endShared = m;
    *endOther = n;
    int prefix = 0;
    while (prefix < k && vltStateAt(c, shared, prefix) == vltStateAt(c, other, prefix)) prefix++;
    if (prefix == k) return -1.0;
    int ms = m, ns = n;
    while (ms > prefix && ns > prefix && vltStateAt(c, shared, ms - 1) == vltStateAt(c, other, ns - 1)) {
        ms--;
        ns--;
    }
    *endShared = ms;
    *endOther = ns;
    return (double)(ms - prefix) * (double)(ns - prefix);
}

// Why the lanes give the per-pair code's bits for optimal matching, on any
// costs the kernels take (finite, not negative): the border holds indel
// summed k times, c(k). Along an equal prefix of p positions the full table
// then holds exactly c(|a - b|) in every cell with a <= p or b <= p: by
// induction, the indel term is c(|a - b| - 1) + indel = c(|a - b|) (or 0 on
// the diagonal, where the match adds 0), and the other term is that value
// plus a cost that is not negative, which rounding cannot bring below it
// (rounding is monotone), so a tie or the strict test keeps the same value.
// So the table after the prefix has the per-pair code's border, and its
// cells, computed from the same operands by the same expression, are the
// per-pair code's. The lane reads its distance at the end of the part the
// per-pair code computes (omMiddle) rather than across the common suffix,
// where another path could round below it.

// True when the batched optimal matching may replace the per-pair code: the
// latter skips common prefixes and suffixes, which gives the full table's
// value only when no cost is negative (or NaN); infinite costs are left to it
// as well.
static bool omEligible(const VltEditInputs& c) {
    const double v = c.indel;
    if (!std::isfinite(v) || std::signbit(v)) return false;
    const std::ptrdiff_t A = c.alphasize;
    for (std::ptrdiff_t y = 0; y < A; y++) {
        for (std::ptrdiff_t x = 0; x < A; x++) {
            if (x == y) continue;
            const double s = c.scost[x + y * A];
            if (!std::isfinite(s) || std::signbit(s)) return false;
        }
    }
    return true;
}

// Whether optimal matching can run in integer lanes (OMintKernels.h): the
// indel and every cost below 2 * indel (the dearer ones are never used and
// enter the tables as 2 * indel) are multiples of a power of two 2^e, with
// the indel at most 2^29 units (larger ones fail the bound of every pass
// anyway). Sets S.intUnitExp = e and S.intIndel.
static bool omIntegerCosts(const VltEditInputs& c, VltBatchScratch& S) {
    const double indel = c.indel;
    if (indel == 0.0) {
        // Every cost is capped at 0: every distance is 0.
        S.intUnitExp = 0;
        S.intIndel = 0;
        return true;
    }
    int e = vltLowestBitExponent(indel);
    const std::ptrdiff_t A = c.alphasize;
    for (std::ptrdiff_t y = 0; y < A; y++) {
        for (std::ptrdiff_t x = 0; x < A; x++) {
            const double v = c.scost[x + y * A];
            if (x == y || v == 0.0 || v >= 2.0 * indel) continue;
            const int ev = vltLowestBitExponent(v);
            if (ev < e) e = ev;
        }
    }
    const double units = std::ldexp(indel, -e);
    if (!(units <= 536870912.0)) return false;
    S.intUnitExp = e;
    S.intIndel = (int)units;
    return true;
}

// ---------------------------------------------------------------------------
// The batch

namespace {

// The hooks of the lane runner for the edit distances (see vltlanes.h).
struct EditHooks {
    const VltEditInputs& c;
    VltBatchScratch& S;
    const VltKernelSet& K;
    VltEditPass& J;
    VltIntPass& P;
    const VltIntKernelSet& KI;
    int shared;
    // The first and last states of the shared sequence (when m > 0).
    int sharedFirst;
    int sharedLast;
    bool rev;
    bool om;
    int m;
    int L;             // lanes of the widest pass of the double kernels
    double pairGain;   // of the kernels the pairs may go to, for takes()
    bool intPossible;
    bool int16Possible;
    double unit;       // of the integer lanes, a power of two
    VltKernel kernel;  // of the pass of the double kernels
    // The window's kernels: the integer lanes that hold its values, or none.
    bool int16;
    const VltIntKernel* intKernel;
    int width;
    double passGain;
    int registers;     // of the pass of the integer kernels

    EditHooks(const VltEditInputs& in, VltBatchScratch& scratch, const VltKernelSet& kernels,
              VltEditPass& doublePass, VltIntPass& intPass, const VltIntKernelSet& intKernels)
        : c(in), S(scratch), K(kernels), J(doublePass), P(intPass), KI(intKernels), shared(0),
          sharedFirst(0), sharedLast(0), rev(false),
          om(false), m(0), L(0), pairGain(0.0), intPossible(false), int16Possible(false),
          unit(1.0), kernel(NULL), int16(false), intKernel(NULL), width(0), passGain(0.0),
          registers(0) {}
    EditHooks(const EditHooks&) = delete;
    EditHooks& operator=(const EditHooks&) = delete;

    // For the kernels of fixed width a whole number of passes (a run of 64
    // would leave 12-lane passes 5 x 12 + 4), the others take passes of 1,
    // 2 or 4 registers.
    VLT_LANE_HOOK int window() const { return om ? VLT_LANE_WINDOW : VLT_LANE_WINDOW / L * L; }

    VLT_LANE_HOOK bool takes(int o, VltLanePair& p) const {
        if (!om) return true;
        const double mn = (double)m * (double)p.length;
        // Through locals, so that the pair stays in registers (written to
        // memory piecewise and read back whole, it would wait for the
        // pieces).
        int endShared = p.endShared, endOther = p.endOther;
        const int n = p.length;
        // A pair whose first states differ and whose last states differ has
        // no common prefix or suffix: the whole table, as omMiddle finds
        // it, without its scans.
        const double middle =
            m == 0 ? -1.0
            : n > 0 && vltStateAt(c, o, 0) != sharedFirst && vltStateAt(c, o, n - 1) != sharedLast
                ? (double)m * (double)n
                : omMiddle(c, shared, o, &endShared, &endOther);
        p.endShared = endShared;
        p.endOther = endOther;
        // Nothing is left to compute, or the per-pair code is cheaper for it.
        return !(middle < 0.0 || pairGain * middle <= mn);
    }

    // Integer lanes: the narrowest type the setting allows and the values of
    // the pass fit (OMintKernels.h); the bound of the longest pass of a
    // window decides for the window.
    VLT_LANE_HOOK bool startWindow(const VltLanePair* pairs, int n, int, int) {
        int16 = false;
        intKernel = NULL;
        width = 0;
        passGain = K.gain;
        if (intPossible) {
            const double bound = ((double)m + (double)pairs[n - 1].length) * S.intIndel;
            int16 = int16Possible && bound <= 32767.0;
            if (int16) {
                width = KI.width16;
                passGain = KI.gain16;
                intKernel = KI.om16;
            } else if (bound <= 2147483647.0) {
                width = KI.width32;
                passGain = KI.gain32;
                intKernel = KI.om32;
            }
        }
        return true;
    }

    VLT_LANE_HOOK VltLanePass pass(int left) {
        VltLanePass p;
        p.gain = passGain;
        if (intKernel != NULL) {
            // The narrowest pass that holds what is left, or two passes when
            // four registers would be a quarter empty.
            registers = left > 3 * width ? 4 : left > width ? 2 : 1;
            p.lanes = registers * width;
            P.nmax = 0;
            return p;
        }
        if (om) {
            // The same for the double kernels of optimal matching.
            const int w = K.omWidth;
            const int groups = K.omGroups == 4 && left > 3 * w ? 4 : left > w ? 2 : 1;
            p.lanes = groups * w;
            kernel = K.om[groups == 4 ? 2 : groups - 1];
        } else {
            p.lanes = L;
        }
        J.L = p.lanes;
        J.nmax = 0;
        return p;
    }

    VLT_LANE_HOOK void fillLane(int l, const VltLanePair* p, int o) {
        // No column past the last one read is needed.
        if (intKernel != NULL) {
            P.nl[l] = p ? p->length : -1;
            P.ys[l] = c.sequences + o;
            P.endRow[l] = p ? p->endShared : 0;
            P.endCol[l] = p ? p->endOther : -1;
            if (P.endCol[l] > P.nmax) P.nmax = P.endCol[l];
        } else {
            J.nl[l] = p ? p->length : -1;
            J.ys[l] = c.sequences + o;
            J.ds[l] = c.seqdur ? c.seqdur + o : NULL;
            J.endRow[l] = p ? p->endShared : 0;
            J.endCol[l] = p ? p->endOther : -1;
            if (J.endCol[l] > J.nmax) J.nmax = J.endCol[l];
        }
    }

    VLT_LANE_HOOK void runPass(int lanes, int used) {
        if (intKernel != NULL) {
            intKernel[registers == 4 ? 2 : registers - 1](P);
            if (int16) S.int16Pairs += used;
            else S.int32Pairs += used;
            S.lanePairs += used;
            return;
        }
        if (!om) {
            // (The kernels of optimal matching write their column 0.)
            for (int a = 0; a <= m; a++) {
                double* ca = S.laneColumns + (std::ptrdiff_t)a * lanes;
                const double v = S.firstColumn[a];
                for (int l = 0; l < lanes; l++) ca[l] = v;
            }
            for (int l = 0; l < used; l++) {
                if (J.endCol[l] == 0) {
                    S.rawDistance[l] = S.laneColumns[(std::ptrdiff_t)J.endRow[l] * lanes + l];
                }
            }
        }
        kernel(J);
        S.lanePairs += used;
    }

    VLT_LANE_HOOK double laneDistance(int l, const VltLanePair& p) const {
        // The integer lanes' count is an exact multiple of the unit, as the
        // double kernels compute it.
        const double raw = intKernel != NULL ? (double)P.raw[l] * unit : S.rawDistance[l];
        return rev ? vltFinishLane(c, raw, p.length, m) : vltFinishLane(c, raw, m, p.length);
    }
};

}  // namespace

void vltEditBatch(const VltEditInputs& c, VltBatchScratch& S, int shared, const int* others,
                  int count, bool rev, double* out) {
    if (count <= 0) return;
    // With the trace on, the per-pair code writes its messages.
    if (VELTRIS_DEBUG_LEVEL > 2) {
        for (int k = 0; k < count; k++) out[k] = vltPairAlone(c, shared, others[k], rev);
        return;
    }
    const bool om = c.metric == VLT_EDIT_OM;
    if (om) {
        if (S.kernelsAllowed == 0) S.kernelsAllowed = omEligible(c) ? 1 : 2;
        if (S.kernelsAllowed != 1) {
            for (int k = 0; k < count; k++) out[k] = vltPairAlone(c, shared, others[k], rev);
            return;
        }
    }
    const VltKernelSet& K = vltEditKernels.forSetting(S.instructionSet);
    const VltIntKernelSet& KI = vltEditIntKernels.forSetting(S.instructionSet);
    if (om && S.integerCosts == 0) S.integerCosts = omIntegerCosts(c, S) ? 1 : 2;
    // The costs that make optimal matching a count of indels go to the
    // bit-parallel lanes, unless the run's setting narrows the lanes.
    const int narrowed = VLT_LANES_INT32 | VLT_LANES_DOUBLE | VLT_LANES_NOBITS;
    if (om && S.integerCosts == 1 && (S.instructionSet & narrowed) == 0 &&
        vltOmBitBatch(c, S, shared, others, count, rev, out))
        return;
    prepareShared(c, S, shared, rev, K.permmax);

    VltEditPass J;
    J.m = c.seqlength[shared];
    J.classOfPosition = S.classOfPosition;
    J.classStates = S.classStates;
    J.classCount = S.classCount;
    J.sharedStepCost = S.sharedStepCost;
    J.sharedDuration = S.sharedDuration;
    J.timeGapCost = S.timeGapCost;
    J.topRow = S.firstColumn;
    J.costTableWidth = (std::ptrdiff_t)c.alphasize + 1;
    J.costTable = S.hasCostTable ? S.costTable : NULL;
    J.predCostTable = S.hasCostTable ? S.costTable + S.classCount * J.costTableWidth : NULL;
    J.permCostRows = S.hasPermRows ? S.permCostRows : NULL;
    J.step = c.nseq;
    J.laneColumns = S.laneColumns;
    J.costByClass = S.costByClass;
    J.sameStateByClass = S.sameStateByClass;
    J.laneValues = S.laneValues;
    J.rawDistance = S.rawDistance;
    J.scost = c.scost;
    J.alphasize = c.alphasize;
    J.rev = rev;
    J.indel = c.indel;
    J.nu = c.nu;
    J.lambda = c.lambda;
    J.timecost = c.timecost;
    J.sublink = c.sublink;
    // A gather per row costs about as much as writing 16 classes of the
    // column table (bench of 10 to 30 states on AVX2 and AVX-512).
    J.gatherRows = K.gather && S.hasCostTable && !S.hasPermRows && S.classCount >= 16;
    VltPoll poll(c.stop);
    J.poll = &poll;
    J.build = om                          ? vltBuildOM
              : c.metric == VLT_EDIT_TWED ? vltBuildTWED
              : c.metric == VLT_EDIT_OMV  ? vltBuildOMv
                                          : vltBuildOMPer;

    VltIntPass P;
    EditHooks H(c, S, K, J, P, KI);
    H.shared = shared;
    if (J.m > 0) {
        H.sharedFirst = vltStateAt(c, shared, 0);
        H.sharedLast = vltStateAt(c, shared, J.m - 1);
    }
    H.rev = rev;
    H.om = om;
    H.m = J.m;
    // Lanes of the widest pass of the double kernels.
    H.L = om ? K.omGroups * K.omWidth : K.lanes;
    J.L = H.L;
    H.kernel = om                          ? K.om[K.omGroups == 4 ? 2 : 1]
               : c.metric == VLT_EDIT_TWED ? K.twed
               : c.metric == VLT_EDIT_OMV  ? K.omv
                                           : K.omper;
    const int lanesSetting = S.instructionSet & (VLT_LANES_INT32 | VLT_LANES_DOUBLE);
    H.intPossible = om && S.hasIntTables && lanesSetting != VLT_LANES_DOUBLE;
    H.int16Possible = H.intPossible && KI.width16 > 0 && lanesSetting == 0;
    H.pairGain = H.int16Possible ? KI.gain16 : H.intPossible ? KI.gain32 : K.gain;
    if (H.intPossible) {
        P.m = J.m;
        P.classOfPosition = S.classOfPosition;
        P.classCount = S.classCount;
        P.costTable = S.intCostTable;
        P.costTableWidth = J.costTableWidth;
        P.byteCostRows = S.hasByteRows ? reinterpret_cast<const std::uint8_t*>(S.intByteRows) : NULL;
        P.indel = S.intIndel;
        P.step = c.nseq;
        P.laneColumns = S.laneColumns;
        P.costByClass = S.costByClass;
        // The double kernels' table of equal states, unused by the integer
        // lanes, is as large as the table of costs.
        P.costByClassNext = S.sameStateByClass;
        P.poll = &poll;
    }
    // A power of two: multiplying by it is exact, as the unit's multiples
    // are in the double kernels.
    H.unit = H.intPossible ? std::ldexp(1.0, S.intUnitExp) : 1.0;
    vltRunLanes(c, H, shared, others, count, rev, out);
}
