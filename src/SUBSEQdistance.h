#ifndef VELTRIS_SUBSEQDISTANCE_H
#define VELTRIS_SUBSEQDISTANCE_H

#include <cmath>

#include "DistanceCalculator.h"
#include "NMSsoftBatch.h"
#include "SUBSEQexact.h"
#include "SUBSEQexactTime.h"

// The cell functions of the first length (SUBSEQdistance::firstLength), run
// once per position pair: inlined there.
#if defined(__GNUC__) || defined(__clang__)
#define VLT_LANE_CELL __attribute__((always_inline)) inline
#else
#define VLT_LANE_CELL inline
#endif

// Base of the distances built on common subsequences. A subclass fills
// `kvect` (one value per subsequence length, index k standing for length k+1)
// in computeattr; the base turns the pair's vector and the two sequences'
// self vectors into a distance, by a weighted mean of per-length cosine
// similarities or by the weighted feature distance I + J - 2A.
//
// Overflow of the counts. computeattr never raises an error itself: when a
// total reaches the largest finite double (or turns NaN), it sets the flag
// `overflowed` and returns at once. distance() and setParameters() then raise
// " [!] Number of subsequences is getting too big" from one place,
// raiseOverflowError(), through vltFail (the entry point's boundary raises
// it as an R error; a worker's goes to R's thread first).
class SUBSEQdistance : public DistanceCalculator {
public:
    double* selfattr;   // nseq x maxlen, column-major: (s, k) at s + k*nseq
    double* kvect;      // maxlen values, the pair being measured
    // nseq values after selfattr's block (its column maxlen): each
    // sequence's weighted self total, sum over k of kweights[k] selfattr(s, k)
    // skipping zero weights, or the sweep's (see sweepInputs).
    double* selfTotal;
    double* kweights;   // borrowed: maxlen weights, element k for length k+1
    bool cosine;        // the cosine method ("distMethod" 1), else the feature distance
    bool logTransform;  // log(1 + x) of the three weighted totals ("distTransform" not 0)

    SUBSEQdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    // Copies the settings and the self vectors; `kvect` is fresh scratch.
    // A worker's copy (workerCopy) shares the self vectors instead: they are
    // read-only once setParameters has filled them, and a worker's copy
    // lives no longer than the calculator it was made from.
    explicit SUBSEQdistance(SUBSEQdistance* other);
    virtual DistanceCalculator* workerCopy();
    virtual ~SUBSEQdistance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy() = 0;
    // Fills kvect for the pair; kvect is all zero on entry. Called only when
    // both sequences have at least one position. Allocates nothing and calls
    // no R API (traces aside), so it may run on a worker thread.
    virtual void computeattr(const int& is, const int& js) = 0;

    [[noreturn]] static void raiseOverflowError();

    // The total over every length of the values computeattr(is, js) would
    // write, by one sweep over the grid of position pairs instead of one pass
    // per length (the subclass says why the two agree). `bound` receives a
    // value that no intermediate value of the sweep or of the passes exceeds
    // (see sweepExactBelow). Returns false to leave the computation to the
    // passes. Called only when both sequences have at least one position and
    // sweepInputs and sweepIntegers are set.
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);

    // Pairs that neither the sweep nor an empty sequence serves take the
    // passes VLT_SOFT_LANES at a time, one pair per lane (NMSsoftBatch.h),
    // with the per-pair passes' bits, for the metrics that set `batchable`.
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);
    virtual void useInstructionSet(int set) { instructionSet = set; }
    virtual void useSetupInstructionSet(int set) { exactSelfSet = set; }

    // Counts of the pairs and of the self vectors served by the sweep (for
    // the tests, which check that the cases meant for it reach it).
    long sweepPairs;
    long sweepSelf;
    // Pairs computed in the lanes of a batched kernel.
    long lanePairs;
    // Pairs and self vectors whose total the exact sweep gave.
    long exactTotals;

protected:
    bool overflowed;  // set by computeattr when a total overflowed

    // Set by the subclass's setParameters (before the base's) when every
    // per-length value is an inner product of the two sequences' feature
    // vectors (a positive semi-definite measure), so that, with non-negative
    // weights, the exact distance cannot be negative: the feature distance is
    // a weighted squared distance, the cosine method's mean similarity is at
    // most 1. clampAtZero (set by the base) then puts back at 0 the values
    // that rounding leaves slightly below it, which "yujianbo" would turn
    // into NaN through a square root: at most roundingSlack below it
    // (relative to the largest distance for the raw feature distance);
    // clampGmean does the same for "gmean", whose bound does not hold after
    // the log transform. A value further below 0 is left as it is, for the
    // R side to report, and one that "yujianbo" cannot take is an error.
    bool innerProduct;
    bool clampAtZero;
    bool clampGmean;
    // False when innerProduct holds for length 1 only (set by the
    // subclass with it): a weight past length 1 then lifts the guarantee.
    bool innerProductPastFirst;
    static const double roundingSlack;
    [[noreturn]] void failNegativeFeatureDistance(int is, int js, double dist) const;

    // One sweep for the feature distance, where every length k <= L (the
    // shorter length of the pair) has the same weight w: A = sum_k w A_k is
    // then w times the sweep's total. Both computations add non-negative
    // terms only; the sweep is taken only where neither rounds (below), so
    // that A has the passes' bits.
    //
    // sweepInputs is set by the subclass's setParameters when no similarity
    // or duration is negative or infinite; then every stop of the passes at
    // a length without a match (a zero total) means that no longer length
    // has one either, as long as no product of similarities and durations
    // underflows: sweepLog2Range bounds log2(1 / smallest positive
    // similarity) per length plus twice log2(1 / smallest positive duration),
    // and a pair takes the sweep only when L times it stays below 900. The
    // base sets sweepLengths to the number of leading lengths weighted alike
    // (0: no sweep: the cosine method, a NaN or infinite weight, the option
    // "veltris.subseq" set to "passes"); matrix traces also take the passes.
    // A weighted total at or above 2^1000 goes to the passes too, which then
    // decide on the overflow error: below it no length's total, nor A, can
    // reach the largest double.
    //
    // The sweep gives the passes' bits, and is taken, only where every step
    // of both is exact: sweepIntegers (every similarity and duration an
    // integer: every value, product and sum is then an integer), the weight
    // w = sweepMantissa 2^e with an odd integer sweepMantissa (1 for a power
    // of two), and sweepMantissa times the sweep's bound below
    // sweepExactBelow (2^50). Integers below 2^53 are exact in doubles;
    // rounding a sum or product of non-negative values cannot bring a value
    // that reached 2^53 back below 2^50, so a bound below it shows that
    // nothing was rounded, and every weighted value w A_k, every partial sum
    // of them and w times the total are exact too. Elsewhere (fractional
    // similarities or durations, other weights, larger totals) the passes
    // run: their rounding depends on the order of their sums.
    bool sweepInputs;
    bool sweepIntegers;
    double sweepMantissa;
    static const double sweepExactBelow;
    // A partial total of a sweep (a part of its final total) at or past this
    // shows that the total fails that test, with room for the rounding of
    // the partial sums: the sweep may stop there, for the passes.
    double sweepPastExact() const { return 2.0 * sweepExactBelow / sweepMantissa; }
    // The longest length computeattr computes (maxlen: all). With the
    // weights 0 past length lastWeighted, a pair (or self vector) for which
    // a bound from the lengths and the largest similarity and duration
    // shows that no length's total can reach the largest double (so that
    // the overflow error cannot fire) needs no pass past it; its weighted
    // values are the passes' own, bit for bit.
    int lengthLimit;
    int lastWeighted;
    // lengthLimit for the pair (is, js) of shorter length L: lastWeighted
    // when that is below L and the overflow rule allows it, else maxlen.
    int passLimitFor(const int& is, const int& js, int L);
    double sweepSimLog2;  // log2(1 / smallest positive similarity), at least 0
    double sweepDurLog2;  // log2(1 / smallest positive duration), at least 0
    double sweepSimLog2Max;  // log2 of the largest similarity, at least 0
    double sweepDurLog2Max;  // log2 of the largest duration, at least 0
    double sweepDurMax;      // the largest duration, at least 1
    int sweepLengths;
    double sweepWeight;
    // Smallest positive value among the used durations and the similarities;
    // false when one is negative, NaN or infinite.
    bool sweepDurations(const double* seqdur);
    bool sweepSimilarities(const double* sm, int alphasize);

    // The feature distance from the pair's weighted total A (the self totals
    // are summed here); with `fromKvect` A is summed from kvect instead.
    double featureDistance(const int& is, const int& js, double Aval, bool fromKvect);

    // False for a worker's copy, which reads the self vectors of the
    // calculator it was made from; shareNextCopy is set during workerCopy.
    bool ownsSelf;
    bool shareNextCopy;

    // True when the alphasize x alphasize similarity matrix is symmetric (to
    // 1e-14 relative),
    // has no negative entry, and is positive semi-definite by a test that
    // rounding cannot fool: diagonal dominance, or a Cholesky factorization
    // whose pivots all stay above 1e-9 of the largest diagonal entry (tried
    // up to 500 states).
    static bool similarityIsInnerProduct(const double* sm, int alphasize);

    // The distance of the pair without raising: NaN with `overflowed` set
    // when computeattr overflowed.
    double computeDistance(const int& is, const int& js);
    // Its two ends: the distance by the sweep, when the sweep serves the
    // pair (true); the distance from kvect once computeattr has filled it.
    bool sweepDistance(const int& is, const int& js, double& d);
    double kvectDistance(const int& is, const int& js);
    // d, or the overflow error when a step set `overflowed` (as distance()).
    double finishDistance(double d);

    // The lanes (SUBSEQlanes.cpp). A subclass that has them allocates the
    // scratch with allocBatch (for passes of kind `kind`, below; `passes`
    // false when only the one-sweep totals run in lanes) in its constructors,
    // frees it with freeBatch, and fills a lane in laneFirst; the base sets
    // batchable in setParameters.
    enum PassKind {
        PASSES_COUNTS = 0,     // the soft-matched counts' passes (e, e1)
        PASSES_TIMES = 1,      // with shared times (t, t1 too)
        PASSES_DURATIONS = 2   // with duration products (tij, dxl, dyl too)
    };
    int instructionSet;
    bool lanePasses;
    bool batchable;
    PassKind batchKind;
    VltSoftBatch batch;
    int laneIs[VLT_SOFT_LANES];
    int laneJs[VLT_SOFT_LANES];
    void allocBatch(PassKind kind, bool passes);
    void freeBatch();
    // Fills lane l's cells of the first length (the pair laneIs[l],
    // laneJs[l], of lengths batch.m[l] and batch.n[l]; every cell is 0 on
    // entry) and its first entry batch.kv[l * maxlen], and returns the first
    // length's total, summed in the per-pair order; the passes run when it
    // is not 0 (an overflowed total is reported as the per-pair code does).
    virtual double laneFirst(int l);
    // out[k] = distance(shared, others[k]), or with `rev` distance(others[k],
    // shared), k < count, through the lane runner.
    void batchPairs(int shared, const int* others, int count, bool rev, double* out);
    friend struct SubseqLaneHooks;
    // The distance by the passes alone (the sweep left out), or the
    // overflow error.
    double passesDistance(const int& is, const int& js);
    // The passes for the first `count` lanes; distances to out[l].
    void runLanes(int count, double* out);

    // One-sweep totals in lanes: a subclass sets sweepKind in setParameters,
    // with the similarities of the states (sweepSimTable, sweepAlphabet x
    // sweepAlphabet, first state by row; NULL: 1 for equal states, 0
    // otherwise), for the counts the total's start (sweepStart, the sweep's
    // initial sum), and with durations their table (sweepDurTable, laid out
    // as the sequences).
    enum SweepKind {
        SWEEPS_NONE = 0,       // no sweep in lanes
        SWEEPS_COUNTS = 1,     // F = g (1 + S(F)): matching and soft-matched counts
        SWEEPS_DURATIONS = 2,  // the duration products (NMSDURSoftdistance)
        SWEEPS_TIMES = 3,      // the soft-matched shared times (NMSMSTSoftdistance)
        SWEEPS_MATCH_TIMES = 4 // the shared times (NMSMSTdistance): the exact sweep's lanes only
    };
    SweepKind sweepKind;
    double sweepStart;
    const double* sweepSimTable;
    int sweepAlphabet;
    const double* sweepDurTable;
    // True when the sweep may serve the pair (is, js) (both non-empty).
    bool sweepEligible(const int& is, const int& js) const;
    // The sweeps of the pairs (is, swJs[l]), l < count: done[l] when the
    // sweep served the pair, its distance in out[l].
    void runSweepLanes(int is, int count, double* out, bool* done);
    int swJs[VLT_SWEEP_LANES];

    // The exact sweep (SUBSEQexact.h, SUBSEQdistanceExact.cpp): the weighted
    // total A of a pair (or self vector) that the sweep may serve, from the
    // sweep's total and bound: the sweep's own w total where every step of
    // it was exact, else the exact sweep's where it serves the run (whole
    // similarities and durations, no durations, exactOn), with `overflowed`
    // set and A infinite when the true count lies past the double range.
    // False: the passes compute it.
    bool sweepWeighted(const int& is, const int& js, double total, double bound, double& A);
    // The same for the lanes of a sweep of the first sequence `is` with
    // swJs[l], l < count: done[l] false for the pairs left to the passes.
    void sweepWeightedLanes(int is, int count, const double* totals, const double* bounds,
                            double* A, bool* done);
    // The sweep stage of the lanes (runSweepLanes) by the exact sweep alone,
    // where it serves every lane and their totals are likely past the double
    // sweep's exact range; false: the double sweep goes first.
    bool exactLanesFirst(int is, int count, double* out, bool* done);
    // The pairs of a batch (shared with others[k], reversed with `rev`) whose
    // totals are likely past 2^50, by the exact sweep in lanes, the others
    // pair by pair, where the double sweep's lanes do not run (sequences
    // longer than their tables); false when the exact lanes do not serve.
    bool exactBatch(int shared, const int* others, int count, bool rev, double* out);
    bool exactLanesOn() const;
    bool exactFirst(int a, int b) const;
    // The exact lane totals of (is, js[q]), q < used, and each pair's A as
    // sweepWeighted gives it (done[q] false: the passes).
    void exactLaneWeights(int is, const int* js, int used, double* A, bool* done);
    void exactLaneDecide(int used, const double* w, const double* c, const bool* ok, double* A,
                         bool* done);
    // The self vector's weighted total A of sequence s (setParameters, in
    // the order of s) by the exact lanes, eight sequences at a time, where
    // its count is proven past the double sweep's exact range; false: as
    // before, the double sweep first (or the passes).
    bool exactSelf(int s, double& A);
    // The pair's A by the exact sweep alone where its total is likely past
    // the double sweep's exact range (exactFirst), with the double sweep's
    // decision and bits; false: the double sweep goes first.
    bool exactCountsFirst(const int& is, const int& js, double& A);
    bool exactSelfFirst(int s) const;
    int exactSelfIdx[VLT_EXACT_LANES];
    int exactSelfUsed = 0;
    int exactSelfSet = VLT_SIMD_PORTABLE;  // the self vectors' instruction set
    double exactSelfA[VLT_EXACT_LANES];
    bool exactSelfDone[VLT_EXACT_LANES];
    VltExactCounts exactCounts;
    bool exactOn;
    bool exactForced;  // the exact sweep serves every total it can
    int exactExp2;  // the weight is sweepMantissa 2^exactExp2
    const double* exactSim;  // sweepSimTable, NULL for equality (the identity)
    // The exact sweeps of the duration-weighted metrics
    // (SUBSEQexactTime.h, SUBSEQdistanceExactTime.cpp): the subclass sets
    // exactTimeKind in setParameters; exactTimeSetup sizes the scratch where
    // the similarities and durations qualify (whole, small enough), and
    // exactTimeWeighted serves the pairs and self vectors past the double
    // sweep's exact range as sweepWeighted does (false: the passes).
    VltExactTimes exactTimes;
    bool exactTimeOn;
    int exactTimeKind;
    double exactTimeSim;  // the largest similarity (1 without a table)
    double exactTimeDur;  // the largest duration
    void exactTimeSetup();
    bool exactTimeWeighted(const int& is, const int& js, double total, double bound, double& A);
    // The exact sweep of the pair: A, and the unweighted total in `count`;
    // false when a value outgrew the limbs.
    bool exactTimeSweep(const int& is, const int& js, double& A, double& count);
    // The exact sweep ahead of the double one, where the pair's totals are
    // likely past its exact range: true when it serves the pair (A set).
    bool exactTimeFirst(const int& is, const int& js, double& A);
    // The same for the sweep stage of the lanes: true when every lane's pair
    // is likely past it, each then served by sweepDistance.
    bool exactTimeLanesFirst(int is, int count, double* out, bool* done);
    bool exactTimeLanesOn() const;
    // The exact lane totals of (is, js[q]), q < used, and each pair's A:
    // with `decide`, done[q] false for the totals below 2^53 (the double
    // sweep decides on them). False: the lanes do not serve these pairs.
    bool exactTimeLaneWeights(int is, const int* js, int used, double* A, bool* done,
                              bool decide);
    // sweepWeightedLanes for the duration-weighted metrics, the pairs past
    // the double sweep's range through the exact lanes.
    void exactTimeLanesPast(int is, int count, const double* totals, const double* bounds,
                            double* A, bool* done);
    void exactTimeLanesPastOf(int is, const int* js, int count, const double* totals,
                              const double* bounds, double* A, bool* done);
    bool exactTimeNoFirst;  // exactTimeFirst is off (the lanes tried it)
    // The exact self totals computed ahead in lanes by exactTimeSetup (nseq
    // each; NaN where not computed): A, and the unweighted total. Owned by
    // the calculator that ran setParameters (NULL in worker copies).
    double* exactTimeSelfA;
    double* exactTimeSelfCount;
    void exactTimeSelfLanes();
    // The pairs (is, swJs[l]) not done by sweepDistance, without
    // exactTimeFirst when `tried`.
    void sweepRest(int is, int count, double* out, bool* done, bool tried);
    void exactSetup();                            // setParameters, once the sweep is set
    void exactCopy(const SUBSEQdistance* other);  // the copy constructor
    void exactFree();

    // Overflow guard: true (and `overflowed` set) when `value` is not below
    // the largest finite double. NaN counts as overflowed: it arises when
    // sums of overflowed terms cancel (Inf - Inf) or meet a zero (Inf * 0).
    inline bool overflowGuard(double value) {
        if (vltCountOverflow(value)) {
            overflowed = true;
            return true;
        }
        return false;
    }


    // Cells of a side x side scratch matrix of the subclasses, as a table
    // size for vltNewTables.
    static double matrixCells(R_xlen_t side);

    // The inputs a subclass reads besides the base's, set by readInputs:
    // the durations (nseq x maxlen, laid out like the sequences) and the
    // alphasize x alphasize similarities, both borrowed from R (NULL when
    // the metric has none).
    double* seqdur;
    double* softmatch;
    int alphasize;
    // Reads "softmatch" (with `soft`) and "seqdur" (with `durations`),
    // checks the similarities against "alphasize" and the state codes, and
    // the used durations for NA or NaN.
    void readInputs(SEXP params, bool soft, bool durations);
    // Reads the real matrix under `key`, which must hold at least `needed`
    // values; an empty matrix is accepted when nothing is needed.
    static double* readRealMatrix(SEXP params, const char* key, double needed);
    // Fails (vltFail) when a used position's duration is NA or NaN.
    void checkDurations() const;
    // Reads "alphasize" and checks the similarity matrix against it and the
    // state codes against it. Returns alphasize.
    int readAlphabet(SEXP params, SEXP softmatchS);
    // True when every used duration is at least 0.
    bool durationsNonnegative() const;

    // The per-pair scratch of the metrics whose passes run over the grid of
    // position pairs, owned by the base: side x side matrices (column-major,
    // cell (i, j) at i + j side) and rows of side values.
    struct Grid {
        R_xlen_t side;  // maxlen + 1
        double* e;      // counts or similarity products of the pairs at (i, j)
        double* e1;     // the first length: match indicator or similarity
        double* t;      // shared times, or similarity-weighted durations of the
        double* t1;     // first sequence (t) and of the second (t1)
        double* tij;    // similarity-weighted sums of duration products
        double* rows;   // rowBlocks x side: running sums of the row pass
    } grid;
    // The grid's matrices of passes of kind `kind` (e, e1; t, t1 too; tij
    // too), rowBlocks rows, and the lanes' scratch (allocBatch), all or
    // nothing; the base's destructor frees them.
    void allocGrid(PassKind kind, int rowBlocks, bool passes);
    void freeGrid();

    // The first length of the pair (is, js): cell(T, c, xi, yj, dxi, dyj,
    // total) fills cell c of the tables T (the grid's with Lane false, lane
    // `lane` of the batch's with Lane true) for the states xi, yj and the
    // durations dxi, dyj (0 without durations) of a position pair, adding
    // its term to the total; the position pairs go row by row of the first
    // sequence. The grid's fill stops (the flag set) once the total
    // overflows and polls for a stop.
    struct Tables {
        double* e;
        double* e1;
        double* t;
        double* t1;
        double* tij;
    };
    template <bool Lane, class Cell>
    double firstLength(int is, int js, int lane, VltPoll* poll, Cell cell);

    // Zeroes column n (rows 0 .. m-1) and row m (columns 0 .. n) of the
    // grid's matrices, the border that the passes read past the first length.
    void zeroBorders(int m, int n);
    // The matrix trace of the first length of the time-weighted metrics.
    void traceTimes(int m, int n) const;

    // The passes from the second length on, over the working region that
    // loses one row and one column per length, shared by the time-weighted
    // metrics. e, e1, t, t1 hold the first length over rows 0 .. m and
    // columns 0 .. n (row m and column n zero). Writes kvect[1], ...,
    // kvect[maxlen - 1] at most (no length beyond maxlen has a match; the
    // callers may pass a smaller last length);
    // `rowe` and `rowt` are scratch of side values; `poll` counts the cells.
    // Returns true when a length's total overflowed.
    static bool shrinkingPasses(double* e, const double* e1, double* t, const double* t1,
                                R_xlen_t ld, int m, int n, double* kvect, int maxlen,
                                double* rowe, double* rowt, VltPoll& poll);
};

template <bool Lane, class Cell>
double SUBSEQdistance::firstLength(int is, int js, int lane, VltPoll* poll, Cell cell) {
    const R_xlen_t ns = nseq;
    const R_xlen_t ld = grid.side;
    const int m = seqlength[is];
    const int n = seqlength[js];
    const int* x = sequences + is;
    const int* y = sequences + js;
    const double* dx = seqdur != NULL ? seqdur + is : NULL;
    const double* dy = seqdur != NULL ? seqdur + js : NULL;
    const Tables T = Lane ? Tables{batch.e, batch.e1, batch.t, batch.t1, batch.tij}
                          : Tables{grid.e, grid.e1, grid.t, grid.t1, grid.tij};
    double total = 0.0;
    for (int i = 0; i < m; i++) {
        if (!Lane) poll->cells(n);
        const int xi = x[i * ns];
        const double dxi = dx != NULL ? dx[i * ns] : 0.0;
        for (int j = 0; j < n; j++) {
            const R_xlen_t c = Lane ? (i + j * ld) * VLT_SOFT_LANES + lane : i + j * ld;
            cell(T, c, xi, y[j * ns], dxi, dy != NULL ? dy[j * ns] : 0.0, total);
            if (!Lane && overflowGuard(total)) return total;
        }
    }
    return total;
}

#endif
