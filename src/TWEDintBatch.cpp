#define VLT_UNIT "TWEDintBatch"

// The driver of the batched time warp edit distance in integer lanes (see
// TWEDintBatch.h): checks once that the costs are whole multiples of one
// unit, prepares the shared sequence's tables in units, and runs the passes
// of TWEDintKernels.h.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "DistanceCalculator.h"
#include "TWEDintBatch.h"
#include "TWEDintPass.h"
#include "vltsimd.h"

VltTwedIntScratch::VltTwedIntScratch(int len, int A)
    : classOfPosition(NULL), rowStep(NULL), classState(NULL), classPred(NULL), stateBytes(NULL),
      predBytes(NULL), rowBytes(NULL), byState(NULL), diagonalZero(false), laneStepBytes(NULL),
      gapCost(NULL), laneColumns(NULL), costByClass(NULL), laneValues(NULL), state(0), unitExp(0),
      indelUnits(0), nuLambdaUnits(0), maxCostUnits(0), classCount(0), cachedShared(-1), cachedSide(0), maxlen(len < 0 ? 0 : len),
      alphasize(A < 0 ? 0 : A) {
    const double n = maxlen, n1 = n + 1.0, lanes = VLT_TWED_INT_MAXLANES;
    VltTable tables[] = {
        vltIntTable(classOfPosition, n1),     vltIntTable(rowStep, n1),
        vltIntTable(classState, n1),          vltIntTable(classPred, n1),
        vltIntTable(stateBytes, 4.0 * n1),    vltIntTable(predBytes, 4.0 * n1),
        vltIntTable(laneStepBytes, 4.0 * (alphasize + 1.0)), vltIntTable(gapCost, n1),
        vltIntTable(laneColumns, n1 * lanes), vltIntTable(costByClass, n1 * lanes),
        vltIntTable(laneValues, 3.0 * lanes), vltIntTable(rowBytes, 4.0 * (alphasize + 1.0)),
        vltIntTable(byState, 2.0 * (alphasize + 1.0) * lanes)};
    vltNewTables(tables);
}

VltTwedIntScratch::~VltTwedIntScratch() { release(); }

void VltTwedIntScratch::release() {
    int* t[] = {classOfPosition, rowStep,     classState,  classPred,   stateBytes, predBytes,
                laneStepBytes,   gapCost,     laneColumns, costByClass, laneValues,
                rowBytes,        byState};
    for (size_t k = 0; k < sizeof(t) / sizeof(t[0]); k++) vltFreeTable(t[k]);
}

// Whether every cost is a non-negative whole multiple of one power of two,
// the substitutions below 256 units (rows of bytes) over fewer than 16
// states; sets the unit and the costs in units.
static bool twedIntegerCosts(const VltEditInputs& c, VltTwedIntScratch& T) {
    const int A = c.alphasize;
    if (A < 2 || A >= 16) return false;
    const std::ptrdiff_t nc = (std::ptrdiff_t)A * A;
    int e = 0;
    bool any = false;
    double maxCost = 0.0;
    for (std::ptrdiff_t k = 0; k < nc + 3; k++) {
        const double v = k < nc ? c.scost[k] : k == nc ? c.nu : k == nc + 1 ? c.lambda : c.indel;
        if (!std::isfinite(v) || std::signbit(v)) return false;
        if (k < nc && v > maxCost) maxCost = v;
        if (v == 0.0) continue;
        const int ev = vltLowestBitExponent(v);
        if (!any || ev < e) e = ev;
        any = true;
    }
    const double cost = std::ldexp(maxCost, -e), indel = std::ldexp(c.indel, -e);
    const double nuLambda = std::ldexp(c.nu, -e) + std::ldexp(c.lambda, -e);
    if (!(cost <= 255.0 && indel <= 16777216.0 && nuLambda <= 16777216.0)) return false;
    T.diagonalZero = true;
    for (int k = 0; k < A; k++) {
        if (c.scost[k + (std::ptrdiff_t)k * A] != 0.0) T.diagonalZero = false;
    }
    T.unitExp = e;
    T.maxCostUnits = (int)cost;
    T.indelUnits = (int)indel;
    T.nuLambdaUnits = (int)nuLambda;
    std::uint8_t* lane = reinterpret_cast<std::uint8_t*>(T.laneStepBytes);
    for (int p = 0; p < A; p++) {
        for (int t = 0; t < 16; t++) {
            lane[16 * p + t] = t < A ? (std::uint8_t)std::ldexp(c.scost[t + (std::ptrdiff_t)p * A], -e) : 0;
        }
    }
    for (int k = 0; k <= c.maxlen; k++) T.gapCost[k] = (int)std::ldexp(2.0 * c.nu * (double)k, -e);
    return true;
}

// Classes (state, predecessor) of the shared sequence and their rows of
// bytes, in the pair's order (the shared sequence first unless rev).
static void prepareShared(const VltEditInputs& c, VltTwedIntScratch& T, int shared, bool rev) {
    if (T.cachedShared == shared && T.cachedSide == (rev ? 2 : 1)) return;
    const int m = c.seqlength[shared];
    const std::ptrdiff_t A = c.alphasize;
    const int e = T.unitExp;
    std::uint8_t* sb = reinterpret_cast<std::uint8_t*>(T.stateBytes);
    std::uint8_t* pb = reinterpret_cast<std::uint8_t*>(T.predBytes);
    int n = 0;
    for (int a = 0; a < m; a++) {
        const int x = vltStateAt(c, shared, a);
        const int px = a == 0 ? 1 : vltStateAt(c, shared, a - 1);
        int k = 0;
        while (k < n && !(T.classState[k] == x && T.classPred[k] == px)) k++;
        if (k == n) {
            T.classState[n] = x;
            T.classPred[n] = px;
            for (std::ptrdiff_t y = 0; y < 16; y++) {
                double vs = 0.0, vp = 0.0;
                if (y < A) {
                    vs = rev ? c.scost[y + x * A] : c.scost[x + y * A];
                    vp = rev ? c.scost[y + px * A] : c.scost[px + y * A];
                }
                sb[16 * n + y] = (std::uint8_t)std::ldexp(vs, -e);
                pb[16 * n + y] = (std::uint8_t)std::ldexp(vp, -e);
            }
            n++;
        }
        T.classOfPosition[a] = k;
        T.rowStep[a] = (int)std::ldexp(c.scost[x + px * A], -e) + T.nuLambdaUnits;
    }
    T.classCount = n;
    if (T.diagonalZero) {
        std::uint8_t* rb = reinterpret_cast<std::uint8_t*>(T.rowBytes);
        for (std::ptrdiff_t x = 0; x < A; x++) {
            for (std::ptrdiff_t y = 0; y < 16; y++) {
                const double v = y < A ? (rev ? c.scost[y + x * A] : c.scost[x + y * A]) : 0.0;
                rb[16 * x + y] = (std::uint8_t)std::ldexp(v, -e);
            }
        }
    }
    T.cachedShared = shared;
    T.cachedSide = rev ? 2 : 1;
}

// A lane computes a cell this many times faster than the per-pair code,
// roughly (bench/methods.R): a pass filled below 1 / GAIN of its lanes goes
// to the per-pair code.
static const double INT16_GAIN = 12.0;
static const double INT32_GAIN = 6.0;

namespace {

// The hooks of the lane runner for the time warp distance in integer lanes
// (see vltlanes.h).
struct TwedIntHooks {
    const VltEditInputs& c;
    VltTwedIntScratch& T;
    VltBatchScratch& S;
    VltTwedIntPass& P;
    const VltTwedIntKernelSet& KI;
    int shared;
    const int* others;
    bool rev;
    double* out;
    int m;
    bool int16Possible;
    double unit;  // a power of two
    // The window's kernels.
    bool int16;
    int width;
    const VltTwedIntKernel* kernels;
    int registers;

    TwedIntHooks(const VltEditInputs& in, VltTwedIntScratch& intScratch, VltBatchScratch& scratch,
                 VltTwedIntPass& pass, const VltTwedIntKernelSet& kernelSet)
        : c(in), T(intScratch), S(scratch), P(pass), KI(kernelSet), shared(0), others(NULL),
          rev(false), out(NULL), m(0), int16Possible(false), unit(1.0), int16(false), width(0),
          kernels(NULL), registers(0) {}
    TwedIntHooks(const TwedIntHooks&) = delete;
    TwedIntHooks& operator=(const TwedIntHooks&) = delete;

    VLT_LANE_HOOK int window() const { return VLT_LANE_WINDOW; }
    VLT_LANE_HOOK bool takes(int, VltLanePair&) const { return true; }

    VLT_LANE_HOOK bool startWindow(const VltLanePair* pairs, int count, int first, int end) {
        // A cell (a, b) is at most the path down column 0 and along row a,
        // a * indel + b * (cost + nu + lambda), and its candidates at most
        // two costs and the largest gap cost more.
        const int n = pairs[count - 1].length;
        const double step = T.indelUnits > T.maxCostUnits + T.nuLambdaUnits
                                ? (double)T.indelUnits
                                : (double)(T.maxCostUnits + T.nuLambdaUnits);
        const double bound = ((double)m + (double)n) * step + 2.0 * T.maxCostUnits +
                             (double)T.gapCost[m > n ? m : n];
        int16 = int16Possible && bound <= 32767.0;
        if (!int16 && !(bound <= 2147483647.0)) {
            // Values too large for the lanes: the double kernels.
            vltEditBatch(c, S, shared, others + first, end - first, rev, out + first);
            return false;
        }
        width = int16 ? KI.width16 : KI.width32;
        kernels = int16 ? KI.twed16 : KI.twed32;
        return true;
    }

    VLT_LANE_HOOK VltLanePass pass(int left) {
        // The narrowest pass that holds what is left, or two passes when
        // four registers would be a quarter empty.
        registers = left > 3 * width ? 4 : left > width ? 2 : 1;
        VltLanePass p;
        p.lanes = registers * width;
        p.gain = int16 ? INT16_GAIN : INT32_GAIN;
        P.nmax = 0;
        return p;
    }

    VLT_LANE_HOOK void fillLane(int l, const VltLanePair* p, int o) {
        P.nl[l] = p ? p->length : -1;
        P.ys[l] = c.sequences + o;
        if (P.nl[l] > P.nmax) P.nmax = P.nl[l];
    }

    VLT_LANE_HOOK void runPass(int, int used) {
        kernels[registers == 4 ? 2 : registers - 1](P);
        if (int16) S.int16Pairs += used;
        else S.int32Pairs += used;
        S.lanePairs += used;
    }

    VLT_LANE_HOOK double laneDistance(int l, const VltLanePair& p) const {
        const double raw = (double)P.raw[l] * unit;
        return rev ? vltFinishLane(c, raw, p.length, m) : vltFinishLane(c, raw, m, p.length);
    }
};

}  // namespace

bool vltTwedIntBatch(const VltEditInputs& c, VltTwedIntScratch& T, VltBatchScratch& S, int shared,
                     const int* others, int count, bool rev, double* out) {
    const int lanesSetting = S.instructionSet & (VLT_LANES_INT32 | VLT_LANES_DOUBLE);
    if (VELTRIS_DEBUG_LEVEL > 2 || lanesSetting == VLT_LANES_DOUBLE) return false;
    if (T.state == 0) T.state = twedIntegerCosts(c, T) ? 1 : 2;
    if (T.state != 1) return false;
    if (count <= 0) return true;
    const int m = c.seqlength[shared];
    if (m == 0) {
        for (int k = 0; k < count; k++) out[k] = vltPairAlone(c, shared, others[k], rev);
        return true;
    }
    prepareShared(c, T, shared, rev);
    const VltTwedIntKernelSet& KI = vltTwedIntKernels.forSetting(S.instructionSet);
    const bool int16Possible = KI.width16 > 0 && lanesSetting == 0;

    VltTwedIntPass P;
    P.m = m;
    P.classOfPosition = T.classOfPosition;
    P.classCount = T.classCount;
    P.classState = T.classState;
    P.classPred = T.classPred;
    P.rowStep = T.rowStep;
    P.gapCost = T.gapCost;
    P.indel = T.indelUnits;
    P.stateBytes = reinterpret_cast<const std::uint8_t*>(T.stateBytes);
    P.predBytes = reinterpret_cast<const std::uint8_t*>(T.predBytes);
    P.laneStepBytes = reinterpret_cast<const std::uint8_t*>(T.laneStepBytes);
    P.nuLambda = T.nuLambdaUnits;
    P.alphasize = c.alphasize;
    P.step = c.nseq;
    P.laneColumns = T.laneColumns;
    P.costByClass = T.costByClass;
    P.laneValues = T.laneValues;
    P.rowBytes = T.diagonalZero ? reinterpret_cast<const std::uint8_t*>(T.rowBytes) : NULL;
    P.byState = T.byState;
    VltPoll poll(c.stop);
    P.poll = &poll;
    TwedIntHooks H(c, T, S, P, KI);
    H.shared = shared;
    H.others = others;
    H.rev = rev;
    H.out = out;
    H.m = m;
    H.int16Possible = int16Possible;
    // A power of two: multiplying a count by it is exact.
    H.unit = std::ldexp(1.0, T.unitExp);
    vltRunLanes(c, H, shared, others, count, rev, out);
    return true;
}
