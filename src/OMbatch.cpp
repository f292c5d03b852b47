#define VLT_UNIT "OMbatch"

// The batch driver of the edit distances (see OMbatch.h): prepares the
// shared sequence of a batch, sends the pairs worth it to the lanes of the
// kernels (OMbatchKernels.cpp) and the others to the calculator's own
// distance(), and normalizes the lanes' raw distances as distance() does.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "DistanceCalculator.h"
#include "OMbatchJob.h"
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
      classStates(NULL), intCostTable(NULL), intByteRows(NULL), classCount(0), cachedShared(-1),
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
    vltNewTables(tables);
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
}

// ---------------------------------------------------------------------------
// The shared sequence

static inline int stateAt(const VltEditInputs& c, int s, int p) {
    return c.sequences[s + (std::ptrdiff_t)p * c.nseq];
}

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
        const int x = stateAt(c, shared, a);
        const int px = pairs ? (a == 0 ? 1 : stateAt(c, shared, a - 1)) : 0;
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
        const int x = stateAt(c, shared, a - 1);
        switch (c.metric) {
        case VLT_EDIT_OM:
            // indel summed a times, as the per-pair code's border.
            S.firstColumn[a] = S.firstColumn[a - 1] + indel;
            break;
        case VLT_EDIT_TWED: {
            const int px = a == 1 ? 1 : stateAt(c, shared, a - 2);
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
    while (prefix < k && stateAt(c, shared, prefix) == stateAt(c, other, prefix)) prefix++;
    if (prefix == k) return -1.0;
    int ms = m, ns = n;
    while (ms > prefix && ns > prefix && stateAt(c, shared, ms - 1) == stateAt(c, other, ns - 1)) {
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

// What distance() returns for a raw distance of sequences of lengths m and n.
static inline double finishPair(const VltEditInputs& c, double raw, int m, int n) {
    // Only the normalizations 2, 3 and 4 read the largest distance (a tenth
    // of the time of a pair of length 20 in integer lanes went to it).
    if (c.norm < 2 || c.norm > 4) return vltNormalizeDistance(c.norm, raw, 0.0, (double)m, (double)n);
    const double maxd = c.lengthGapCost * (double)(n > m ? n - m : m - n) +
                        c.maxscost * vltFmin2((double)m, (double)n);
    return vltNormalizeDistance(c.norm, raw, maxd, (double)m, (double)n);
}

static inline double pairAlone(const VltEditInputs& c, int shared, int other, bool rev) {
    return rev ? c.pairDistance(c.owner, other, shared) : c.pairDistance(c.owner, shared, other);
}

void vltEditBatch(const VltEditInputs& c, VltBatchScratch& S, int shared, const int* others,
                  int count, bool rev, double* out) {
    if (count <= 0) return;
    // With the trace on, the per-pair code writes its messages.
    if (VELTRIS_DEBUG_LEVEL > 2) {
        for (int k = 0; k < count; k++) out[k] = pairAlone(c, shared, others[k], rev);
        return;
    }
    if (c.metric == VLT_EDIT_OM) {
        if (S.kernelsAllowed == 0) S.kernelsAllowed = omEligible(c) ? 1 : 2;
        if (S.kernelsAllowed != 1) {
            for (int k = 0; k < count; k++) out[k] = pairAlone(c, shared, others[k], rev);
            return;
        }
    }
    const VltKernelSet& K = vltEditKernels.forSetting(S.instructionSet);
    const VltIntKernelSet& KI = vltEditIntKernels.forSetting(S.instructionSet);
    const bool om = c.metric == VLT_EDIT_OM;
    if (om && S.integerCosts == 0) S.integerCosts = omIntegerCosts(c, S) ? 1 : 2;
    // Lanes of the widest pass of the double kernels.
    const int L = om ? K.omGroups * K.omWidth : K.lanes;
    VltKernel kernel = om                          ? K.om[K.omGroups == 4 ? 2 : 1]
                       : c.metric == VLT_EDIT_TWED ? K.twed
                       : c.metric == VLT_EDIT_OMV  ? K.omv
                                                   : K.omper;
    prepareShared(c, S, shared, rev, K.permmax);

    VltBatchJob J;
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
    J.L = L;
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

    const int m = J.m;
    // Integer lanes: the narrowest type the setting allows and the values of
    // the pass fit (OMintKernels.h); the bound of the longest pass of a
    // window decides for the window.
    const int lanesSetting = S.instructionSet & (VLT_LANES_INT32 | VLT_LANES_DOUBLE);
    const bool intPossible = om && S.hasIntTables && lanesSetting != VLT_LANES_DOUBLE;
    const bool int16Possible = intPossible && KI.width16 > 0 && lanesSetting == 0;
    const double gain = int16Possible ? KI.gain16 : intPossible ? KI.gain32 : K.gain;
    VltIntPass P;
    if (intPossible) {
        P.m = m;
        P.classOfPosition = S.classOfPosition;
        P.classCount = S.classCount;
        P.costTable = S.intCostTable;
        P.costTableWidth = J.costTableWidth;
        P.byteCostRows = S.hasByteRows ? reinterpret_cast<const std::uint8_t*>(S.intByteRows) : NULL;
        P.indel = S.intIndel;
        P.step = c.nseq;
        P.laneColumns = S.laneColumns;
        P.costByClass = S.costByClass;
        P.poll = &poll;
    }
    // A power of two: multiplying by it is exact, as the unit's multiples
    // are in the double kernels.
    const double unit = intPossible ? std::ldexp(1.0, S.intUnitExp) : 1.0;

    // Runs of up to 64 pairs, sorted by length; for the kernels of fixed
    // width a whole number of passes (a run of 64 would leave 12-lane passes
    // 5 x 12 + 4), the others take passes of 1, 2 or 4 registers.
    const int window = 64;
    const int run = om ? window : window / L * L;
    int idx[window];
    int endS[window], endO[window], lenO[window];
    for (int k = 0; k < count;) {
        // Pairs that go to the lanes, by increasing length of the other
        // sequence so that the lanes of one pass end close together.
        int cnt = 0;
        for (; k < count && cnt < run; k++) {
            const int o = others[k];
            int es = m, eo = c.seqlength[o];
            if (om) {
                const double mn = (double)m * (double)c.seqlength[o];
                const double middle = m == 0 ? -1.0 : omMiddle(c, shared, o, &es, &eo);
                if (middle < 0.0 || gain * middle <= mn) {
                    // The per-pair code is cheaper for what is left.
                    out[k] = pairAlone(c, shared, o, rev);
                    continue;
                }
            }
            const int len = c.seqlength[o];
            int p = cnt++;
            while (p > 0 && lenO[p - 1] > len) {
                idx[p] = idx[p - 1];
                endS[p] = endS[p - 1];
                endO[p] = endO[p - 1];
                lenO[p] = lenO[p - 1];
                p--;
            }
            idx[p] = k;
            endS[p] = es;
            endO[p] = eo;
            lenO[p] = len;
        }
        if (cnt == 0) continue;
        int lanes = L;
        double passGain = K.gain;
        bool int16 = false, int32 = false;
        int width = 0;
        const VltIntKernel* intKernel = NULL;
        if (intPossible) {
            const double bound = ((double)m + (double)lenO[cnt - 1]) * S.intIndel;
            int16 = int16Possible && bound <= 32767.0;
            int32 = !int16 && bound <= 2147483647.0;
            if (int16) {
                width = KI.width16;
                passGain = KI.gain16;
                intKernel = KI.om16;
            } else if (int32) {
                width = KI.width32;
                passGain = KI.gain32;
                intKernel = KI.om32;
            }
        }
        for (int s0 = 0; s0 < cnt; s0 += lanes) {
            int registers = 0;
            if (om && intKernel == NULL) {
                // The same for the double kernels of optimal matching.
                const int left = cnt - s0, w = K.omWidth;
                const int groups = K.omGroups == 4 && left > 3 * w ? 4 : left > w ? 2 : 1;
                lanes = groups * w;
                kernel = K.om[groups == 4 ? 2 : groups - 1];
            } else if (intKernel != NULL) {
                // The narrowest pass that holds what is left, or two passes
                // when four registers would be a quarter empty.
                const int left = cnt - s0;
                registers = left > 3 * width ? 4 : left > width ? 2 : 1;
                lanes = registers * width;
            }
            const int nl = cnt - s0 < lanes ? cnt - s0 : lanes;
            if ((double)nl * passGain < (double)lanes) {
                // Too few pairs to fill enough of a pass.
                for (int q = s0; q < s0 + nl; q++) {
                    out[idx[q]] = pairAlone(c, shared, others[idx[q]], rev);
                }
                continue;
            }
            if (int16 || int32) {
                P.nmax = 0;
                for (int l = 0; l < lanes; l++) {
                    const int o = l < nl ? others[idx[s0 + l]] : others[idx[s0]];
                    P.nl[l] = l < nl ? lenO[s0 + l] : -1;
                    P.ys[l] = c.sequences + o;
                    P.endRow[l] = l < nl ? endS[s0 + l] : 0;
                    P.endCol[l] = l < nl ? endO[s0 + l] : -1;
                    if (P.endCol[l] > P.nmax) P.nmax = P.endCol[l];
                }
                intKernel[registers == 4 ? 2 : registers - 1](P);
                if (int16) S.int16Pairs += nl;
                else S.int32Pairs += nl;
                S.lanePairs += nl;
                for (int l = 0; l < nl; l++) {
                    const int slot = idx[s0 + l];
                    const int n = P.nl[l];
                    // An exact multiple of the unit, as the double kernels
                    // compute it.
                    const double raw = (double)P.raw[l] * unit;
                    out[slot] = rev ? finishPair(c, raw, n, m) : finishPair(c, raw, m, n);
                }
                continue;
            }
            J.nmax = 0;
            J.L = lanes;
            for (int l = 0; l < lanes; l++) {
                const int o = l < nl ? others[idx[s0 + l]] : others[idx[s0]];
                J.nl[l] = l < nl ? c.seqlength[o] : -1;
                J.ys[l] = c.sequences + o;
                J.ds[l] = c.seqdur ? c.seqdur + o : NULL;
                J.endRow[l] = l < nl ? endS[s0 + l] : 0;
                J.endCol[l] = l < nl ? endO[s0 + l] : -1;
                // No column past the last one read is needed.
                if (J.endCol[l] > J.nmax) J.nmax = J.endCol[l];
            }
            if (!om) {
                // (The kernels of optimal matching write their column 0.)
                for (int a = 0; a <= m; a++) {
                    double* ca = S.laneColumns + (std::ptrdiff_t)a * lanes;
                    const double v = S.firstColumn[a];
                    for (int l = 0; l < lanes; l++) ca[l] = v;
                }
                for (int l = 0; l < nl; l++) {
                    if (J.endCol[l] == 0) {
                        S.rawDistance[l] = S.laneColumns[(std::ptrdiff_t)J.endRow[l] * lanes + l];
                    }
                }
            }
            kernel(J);
            S.lanePairs += nl;
            for (int l = 0; l < nl; l++) {
                const int slot = idx[s0 + l];
                const int n = J.nl[l];
                out[slot] = rev ? finishPair(c, S.rawDistance[l], n, m)
                             : finishPair(c, S.rawDistance[l], m, n);
            }
        }
    }
}
