// The trace names the unit "NMSdistance", as for the rest of the base.
#define VLT_UNIT "NMSdistance"

// The lanes of the subsequence distances (see SUBSEQdistance.h): the pairs
// that share a sequence go through the lane runner (vltlanes.h) in two
// stages, the one-sweep totals VLT_SWEEP_LANES pairs at a time, then the
// passes VLT_SOFT_LANES pairs at a time for the pairs the sweep leaves.

#include <cstring>

#include "SUBSEQdistance.h"
#include "vltlanes.h"
#include "vltsimd.h"

// 0 or 1 read from a table, not a branch (which the compiler makes of a
// conversion): matches fall at random.
static const double kZeroOne[2] = {0.0, 1.0};

// The lanes keep VLT_SOFT_LANES matrices of (maxlen + 1)^2 cells in each
// table: 2 MB a table for 4 lanes at this length, beyond which the pairs go
// one by one.
#define VLT_SOFT_MAXLEN 256

void SUBSEQdistance::allocBatch(PassKind kind, bool passes) {
    batchKind = kind;
    lanePasses = passes;
    if (maxlen <= 0 || maxlen > VLT_SOFT_MAXLEN) return;
    const R_xlen_t side = maxlen + 1;
    const double cells = (double)side * (double)side * VLT_SOFT_LANES;
    try {
        batch.e = vltNewDoubles(cells);
        batch.e1 = vltNewDoubles(cells);
        batch.rowe = vltNewDoubles((double)side * VLT_SOFT_LANES);
        batch.kv = vltNewDoubles((double)maxlen * VLT_SOFT_LANES);
        batch.states = vltNewInts(2.0 * (double)side);
        if (kind != PASSES_COUNTS) {
            batch.t = vltNewDoubles(cells);
            batch.t1 = vltNewDoubles(cells);
            batch.rowt = vltNewDoubles((double)side * VLT_SOFT_LANES);
        }
        if (kind == PASSES_DURATIONS) {
            batch.tij = vltNewDoubles(cells);
            batch.rowj = vltNewDoubles((double)side * VLT_SOFT_LANES);
            batch.rowij = vltNewDoubles((double)side * VLT_SOFT_LANES);
            batch.dxl = vltNewDoubles((double)side * VLT_SOFT_LANES);
            batch.dyl = vltNewDoubles((double)side * VLT_SOFT_LANES);
        }
    } catch (...) {
        freeBatch();
        throw;
    }
    batch.ld = side;
    batch.maxlen = maxlen;
}

void SUBSEQdistance::freeBatch() {
    vltFreeTable(batch.e);
    vltFreeTable(batch.e1);
    vltFreeTable(batch.t);
    vltFreeTable(batch.t1);
    vltFreeTable(batch.rowe);
    vltFreeTable(batch.rowt);
    vltFreeTable(batch.kv);
    vltFreeTable(batch.tij);
    vltFreeTable(batch.rowj);
    vltFreeTable(batch.rowij);
    vltFreeTable(batch.dxl);
    vltFreeTable(batch.dyl);
    vltFreeTable(batch.states);
    batch.states = NULL;
    batch.e = batch.e1 = batch.t = batch.t1 = batch.rowe = batch.rowt = batch.kv = NULL;
    batch.tij = batch.rowj = batch.rowij = batch.dxl = batch.dyl = NULL;
}

double SUBSEQdistance::laneFirst(int) {
    return 0.0;
}

// The two stages of the runner: 0, the one-sweep totals (in lanes when the
// metric has them and the pairs share their first sequence, else pair by
// pair); 1, the passes (in lanes for the metrics that have them, else pair by
// pair). A pair the sweep cannot serve goes on to the passes.
struct SubseqLaneHooks {
    static const int stages = 2;
    SUBSEQdistance& c;
    const int shared;
    const int* others;
    const bool rev;
    const bool sweepLanes;
    const bool passLanes;
    int st;
    double laneD[VLT_SWEEP_LANES];
    bool laneOk[VLT_SWEEP_LANES];

    SubseqLaneHooks(SUBSEQdistance& calc, int sh, const int* o, bool r, bool sweeps, bool passes)
        : c(calc), shared(sh), others(o), rev(r), sweepLanes(sweeps), passLanes(passes), st(0) {}
    SubseqLaneHooks(const SubseqLaneHooks&) = delete;
    SubseqLaneHooks& operator=(const SubseqLaneHooks&) = delete;

    VLT_LANE_HOOK int first(const VltLanePair& p) const { return rev ? others[p.slot] : shared; }
    VLT_LANE_HOOK int second(const VltLanePair& p) const { return rev ? shared : others[p.slot]; }

    VLT_LANE_HOOK int window() const { return VLT_LANE_WINDOW; }
    VLT_LANE_HOOK bool takes(int other, VltLanePair&) const {
        return c.seqlength[shared] > 0 && c.seqlength[other] > 0;
    }
    VLT_LANE_HOOK bool startWindow(const VltLanePair*, int, int, int) const { return true; }
    VLT_LANE_HOOK void stage(int s) { st = s; }
    VLT_LANE_HOOK int enter(int s, const VltLanePair& p, double& d) {
        const int a = first(p), b = second(p);
        if (s == 0) {
            if (sweepLanes && c.sweepEligible(a, b)) return VLT_LANE_IN;
            if (c.sweepDistance(a, b, d)) {
                d = c.finishDistance(d);
                return VLT_LANE_DONE;
            }
            return VLT_LANE_NEXT;
        }
        if (passLanes) return VLT_LANE_IN;
        d = c.passesDistance(a, b);
        return VLT_LANE_DONE;
    }
    VLT_LANE_HOOK bool alone(int s, const VltLanePair& p, double& d) {
        const int a = first(p), b = second(p);
        if (s == 0) {
            if (!c.sweepDistance(a, b, d)) return false;
            d = c.finishDistance(d);
            return true;
        }
        d = c.passesDistance(a, b);
        return true;
    }
    VLT_LANE_HOOK VltLanePass pass(int) const {
        // A sweep of two pairs, or passes of VLT_SOFT_MIN_LANES, pay off.
        if (st == 0) return VltLanePass{VLT_SWEEP_LANES, VLT_SWEEP_LANES / 1.5};
        return VltLanePass{VLT_SOFT_LANES, VLT_SOFT_LANES / (VLT_SOFT_MIN_LANES - 0.5)};
    }
    VLT_LANE_HOOK void fillLane(int l, const VltLanePair* p, int) {
        if (p == NULL) return;
        if (st == 0) {
            c.swJs[l] = second(*p);
        } else {
            c.laneIs[l] = first(*p);
            c.laneJs[l] = second(*p);
        }
    }
    VLT_LANE_HOOK void runPass(int, int used) {
        if (st == 0) {
            c.runSweepLanes(shared, used, laneD, laneOk);
        } else {
            c.runLanes(used, laneD);
        }
    }
    VLT_LANE_HOOK bool laneResult(int l, const VltLanePair&, double& d) {
        if (st == 0 && !laneOk[l]) return false;
        d = laneD[l];
        return true;
    }
};

static double subseqPairDistance(void* owner, int is, int js) {
    return static_cast<SUBSEQdistance*>(owner)->distance(is, js);
}

void SUBSEQdistance::distanceBatch(int is, const int* js, int count, double* out) {
    batchPairs(is, js, count, false, out);
}

void SUBSEQdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    batchPairs(js, is, count, true, out);
}

void SUBSEQdistance::batchPairs(int shared, const int* others, int count, bool rev,
                                double* out) {
    // The lanes pay off with the vector sets only; traces go pair by pair.
    const bool vector = batch.e != NULL &&
                        (instructionSet & VLT_SIMD_SET) != VLT_SIMD_PORTABLE && !VLT_TRACE_ON(5);
    const bool passLanes = vector && batchable;
    // The sweeps' lanes share the first sequence.
    const bool sweepInLanes = vector && sweepKind != SWEEPS_NONE && !rev && sweepLengths > 0;
    if (!passLanes && !sweepInLanes) {
        if (exactBatch(shared, others, count, rev, out)) return;
        for (int k = 0; k < count; k++) {
            out[k] = rev ? distance(others[k], shared) : distance(shared, others[k]);
        }
        return;
    }
    VltLaneInputs in;
    std::memset(&in, 0, sizeof in);
    in.sequences = sequences;
    in.nseq = nseq;
    in.seqlength = seqlength;
    in.maxlen = maxlen;
    in.norm = norm;
    in.pairDistance = subseqPairDistance;
    in.owner = this;
    in.stop = stopSource;
    SubseqLaneHooks H(*this, shared, others, rev, sweepInLanes, passLanes);
    vltRunLanes(in, H, shared, others, count, rev, out);
}

double SUBSEQdistance::passesDistance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    for (int k = 0; k < maxlen; k++) kvect[k] = 0.0;
    if (m > 0 && n > 0) {
        lengthLimit = passLimitFor(is, js, vltImin2(m, n));
        computeattr(is, js);
        lengthLimit = maxlen;
        if (overflowed) return finishDistance(R_NaN);
    }
    return finishDistance(kvectDistance(is, js));
}

void SUBSEQdistance::runSweepLanes(int is, int count, double* out, bool* done) {
    if (exactLanesFirst(is, count, out, done)) return;
    if (exactTimeLanesFirst(is, count, out, done)) return;
    if (sweepKind == SWEEPS_MATCH_TIMES) {
        // No double sweep in lanes: pair by pair.
        for (int l = 0; l < count; l++) {
            double d;
            done[l] = sweepDistance(is, swJs[l], d);
            if (done[l]) out[l] = finishDistance(d);
        }
        return;
    }
    const int NL = VLT_SWEEP_LANES;
    const R_xlen_t ns = nseq;
    const int m = seqlength[is];
    int cols = 0;
    for (int l = 0; l < count; l++) {
        if (seqlength[swJs[l]] > cols) cols = seqlength[swJs[l]];
    }
    // The first sequence's distinct states, and each position's among them.
    int* rowOf = batch.states;
    int distinct = 0;
    int* stateOf = batch.states + m;  // the distinct states, at most m
    for (int i = 0; i < m; i++) {
        const int s = sequences[is + i * ns];
        int d = 0;
        while (d < distinct && stateOf[d] != s) d++;
        if (d == distinct) stateOf[distinct++] = s;
        rowOf[i] = d;
    }
    // The similarities of every distinct state to every lane's column, in
    // the lanes' tables (with the column sums in the other one); a first
    // sequence with more states than they hold goes pair by pair.
    const double room = (double)batch.ld * batch.ld * VLT_SOFT_LANES;
    const double scratch = sweepKind == SWEEPS_TIMES ? 5.0 : sweepKind == SWEEPS_DURATIONS ? 4.0 : 1.0;
    if ((double)distinct * cols * NL > room || scratch * cols * NL > room) {
        for (int l = 0; l < count; l++) {
            double d;
            done[l] = sweepDistance(is, swJs[l], d);
            if (done[l]) out[l] = finishDistance(d);
        }
        return;
    }
    double* table = batch.e1;
    const R_xlen_t as = sweepAlphabet;
    for (int l = 0; l < NL; l++) {
        const int n = l < count ? seqlength[swJs[l]] : 0;
        const int* y = l < count ? sequences + swJs[l] : NULL;
        for (int j = 0; j < cols; j++) {
            double* T = table + (R_xlen_t)j * NL + l;
            const R_xlen_t step = (R_xlen_t)cols * NL;
            if (j >= n) {
                for (int d = 0; d < distinct; d++) T[d * step] = 0.0;
            } else if (sweepSimTable != NULL) {
                const double* g = sweepSimTable + y[j * ns] * as;
                for (int d = 0; d < distinct; d++) T[d * step] = g[stateOf[d]];
            } else {
                const int yj = y[j * ns];
                for (int d = 0; d < distinct; d++) T[d * step] = kZeroOne[stateOf[d] == yj];
            }
        }
    }
    double totals[VLT_SWEEP_LANES], bounds[VLT_SWEEP_LANES], A[VLT_SWEEP_LANES];
    VltPoll poll(stopSource);
    const VltSoftKernelSet& K = vltSoftKernels.forSetting(instructionSet);
    if (sweepKind == SWEEPS_COUNTS) {
        K.countSweeps(table, rowOf, m, cols, batch.e, sweepStart, totals, poll);
        // Every value of the sweep and of the passes is a part of the total.
        for (int l = 0; l < count; l++) bounds[l] = totals[l];
    } else {
        // The durations: the first sequence's in a row, the lanes' by column.
        double* dx = batch.t;
        double* dy = batch.t1;
        for (int i = 0; i < m; i++) dx[i] = sweepDurTable[is + i * ns];
        for (int j = 0; j < cols; j++) {
            for (int l = 0; l < NL; l++) {
                dy[(R_xlen_t)j * NL + l] = (l < count && j < seqlength[swJs[l]])
                                               ? sweepDurTable[swJs[l] + j * ns]
                                               : 0.0;
            }
        }
        if (sweepKind == SWEEPS_DURATIONS) {
            double sums[5 * VLT_SWEEP_LANES];
            K.durSweeps(table, rowOf, dx, dy, m, cols, batch.e, sums, poll);
            // As in NMSDURSoftdistance::sweepTotal.
            const double D = sweepDurMax;
            for (int l = 0; l < count; l++) {
                const double* o = sums + 5 * l;
                totals[l] = o[0] == 0.0 ? 0.0 : o[1];
                bounds[l] = std::fmax(std::fmax(o[1], D * o[3]), std::fmax(D * o[4], D * D * o[2]));
            }
        } else {
            // As in NMSMSTSoftdistance::sweepTotal; the sweep stops once every
            // lane's total is past what the exact test below would take
            // (twice over, for the rounding of the partial sums).
            double sums[3 * VLT_SWEEP_LANES], limit[VLT_SWEEP_LANES];
            // With the exact sweep, past 2^50 too: every lane is then left to it.
            const double past =
                exactTimeOn ? std::fmax(sweepPastExact(), sweepExactBelow) : sweepPastExact();
            for (int l = 0; l < NL; l++) limit[l] = l < count ? past : 0.0;
            if (!K.timeSoftSweeps(table, rowOf, dx, dy, m, cols, batch.e, limit, sums, poll)) {
                lanePairs += count;
                for (int l = 0; l < count; l++) {
                    totals[l] = 0.0;
                    bounds[l] = sweepExactBelow;
                    done[l] = false;
                }
                if (exactTimeOn) exactTimeLanesPast(is, count, totals, bounds, A, done);
                for (int l = 0; l < count; l++) {
                    if (done[l]) {
                        sweepPairs++;
                        out[l] = finishDistance(featureDistance(is, swJs[l], A[l], false));
                    }
                }
                return;
            }
            for (int l = 0; l < count; l++) {
                const double* o = sums + 3 * l;
                const double tail = o[1] < 1.0 ? 0.0 : o[2];
                if (!(tail <= 0.5 * o[0])) {
                    // The passes, as for the per-pair sweep.
                    totals[l] = 0.0;
                    bounds[l] = exactTimeOn && o[0] >= sweepExactBelow ? o[0] : R_PosInf;
                    continue;
                }
                totals[l] = o[0] - tail;
                bounds[l] = o[0];
            }
        }
    }
    lanePairs += count;
    sweepWeightedLanes(is, count, totals, bounds, A, done);
    for (int l = 0; l < count; l++) {
        if (done[l]) {
            sweepPairs++;
            out[l] = finishDistance(featureDistance(is, swJs[l], A[l], false));
        }
    }
}

void SUBSEQdistance::runLanes(int count, double* out) {
    const int NL = VLT_SOFT_LANES;
    VltSoftBatch& B = batch;
    int rows = 0, cols = 0;
    for (int l = 0; l < NL; l++) {
        if (l < count) {
            B.m[l] = seqlength[laneIs[l]];
            B.n[l] = seqlength[laneJs[l]];
            B.limit[l] = passLimitFor(laneIs[l], laneJs[l], vltImin2(B.m[l], B.n[l]));
        } else {
            B.m[l] = B.n[l] = B.limit[l] = 0;
        }
        B.active[l] = 0;
        B.overflow[l] = 0;
        if (B.m[l] + 1 > rows) rows = B.m[l] + 1;
        if (B.n[l] + 1 > cols) cols = B.n[l] + 1;
    }
    // Zeros over the batch's region, then each lane's first length: a lane
    // holds zeros past its pair (the border row and column of the per-pair
    // code included).
    const R_xlen_t ld = B.ld;
    for (int j = 0; j < cols; j++) {
        const R_xlen_t c = j * ld * NL;
        const size_t bytes = (size_t)rows * NL * sizeof(double);
        std::memset(B.e + c, 0, bytes);
        std::memset(B.e1 + c, 0, bytes);
        if (batchKind != PASSES_COUNTS) {
            std::memset(B.t + c, 0, bytes);
            std::memset(B.t1 + c, 0, bytes);
        }
        if (batchKind == PASSES_DURATIONS) std::memset(B.tij + c, 0, bytes);
    }
    if (batchKind == PASSES_DURATIONS) {
        std::memset(B.dxl, 0, (size_t)ld * NL * sizeof(double));
        std::memset(B.dyl, 0, (size_t)ld * NL * sizeof(double));
    }
    for (int l = 0; l < count; l++) {
        double* kv = B.kv + (R_xlen_t)l * maxlen;
        for (int k = 0; k < maxlen; k++) kv[k] = 0.0;
        // No value is negative: once the first total reaches the largest
        // double it stays there, so one test after the sum is the per-pair
        // code's test after every term.
        const double total = laneFirst(l);
        if (vltCountOverflow(total)) {
            B.overflow[l] = 1;
            continue;
        }
        B.active[l] = total != 0.0;
    }
    VltPoll poll(stopSource);
    const VltSoftKernelSet& K = vltSoftKernels.forSetting(instructionSet);
    if (batchKind == PASSES_DURATIONS) {
        K.durPasses(B, poll);
    } else if (batchKind == PASSES_TIMES) {
        K.timePasses(B, poll);
    } else {
        K.softPasses(B, poll);
    }
    lanePairs += count;
    for (int l = 0; l < count; l++) {
        if (B.overflow[l]) {
            // The per-pair code meets the same overflow and raises its error.
            out[l] = passesDistance(laneIs[l], laneJs[l]);
            continue;
        }
        std::memcpy(kvect, B.kv + (R_xlen_t)l * maxlen, (size_t)maxlen * sizeof(double));
        out[l] = finishDistance(kvectDistance(laneIs[l], laneJs[l]));
    }
}
