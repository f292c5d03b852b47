#ifndef VELTRIS_VLTLAYOUTS_H
#define VELTRIS_VLTLAYOUTS_H

// Result layouts of the sequence drivers: each is one task function that
// computes the pairs of one task and writes them where its layout puts them.
// The drivers plan the tasks (VltTaskPlan, vltplan.h) and run them with a
// worker pool (vltpool.h) or serially (vltserial.h); the task functions call no R API, since they run on
// worker threads.

#include <atomic>
#include <cstddef>

#include "DistanceCalculator.h"

// Element of the pair of full-set sequence numbers a != b (from 1) in the
// `dist` order of a set of N sequences, in 64-bit arithmetic.
inline R_xlen_t vltPairIndex(R_xlen_t N, int a, int b) {
    R_xlen_t lo = a < b ? a : b;
    R_xlen_t hi = a < b ? b : a;
    return N * (lo - 1) - lo * (lo - 1) / 2 + hi - lo - 1;
}

// One unit of work: row `i` against the rows jlo .. jhi-1 (for the reference
// layout, the rows jlo .. jhi-1 against the reference). `out` is the element
// of the result that receives the first pair, where the layout needs it.
struct VltTask {
    int i;
    int jlo;
    int jhi;
    R_xlen_t out;
};

// Where the distances of a run go: the result, and what a layout needs to
// place a pair in it.
struct VltLayout {
    double* result;
    // Full `dist` vector of a grouped set: the groups (as for
    // cstringdistanceOO) and the size N of the full set.
    const int* groupstart;
    const int* groupmembers;
    R_xlen_t totalnseq;
    // Every group holds one sequence, that of its own number (a set without
    // repeats, in order): the pairs of row i against rows j, j+1, ... are
    // consecutive elements of the result, written in place.
    bool singletonGroups;
    // Block of rows against all: the rows (from 1), and their number (the
    // result is nrows x nseq, column-major).
    const int* rows;
    int nrows;
    // Reference layout: the reference row (from 0).
    int refrow;
    // Cross layout: the rows (from 1) against the columns `cols` (from 1),
    // a nrows x ncols result, column-major. With `lowerFirst` (symmetric
    // costs) each pair is taken with the lower row first, as the full
    // `dist` layout takes it, so that the two give the same bits.
    const int* cols;
    int ncols;
    bool lowerFirst;
    // Full `dist`, block and cross layouts: where each task keeps the smallest and
    // the largest value it writes, NaN and NA left out (elements 2 k and
    // 2 k + 1 for task tasks[k], set to Inf and -Inf before the run; NULL:
    // not kept).
    const VltTask* tasks;
    double* ranges;
    // Full `dist` layout without repeats: the most pairs of a run on a
    // worker (0: VLT_RUN_PAIRS, at most VLT_LONG_RUN), longer where pairs are
    // cheap, so that the batched kernels fill their widest passes; a stop is
    // seen between runs.
    int runPairs;
};

// lo and hi widened to the values v[0 .. n-1], NaN and NA left out (a
// comparison with NaN is false, so NaN never replaces a bound).
inline void vltWidenRange(const double* v, int n, double& lo, double& hi) {
    for (int k = 0; k < n; k++) {
        lo = v[k] < lo ? v[k] : lo;
        hi = v[k] > hi ? v[k] : hi;
    }
}

// The pairs inside group i get 0: every ordered pair of two members.
inline void vltZeroGroup(const VltLayout& L, int i) {
    const int* gs = L.groupstart;
    const int* gm = L.groupmembers;
    for (int a = gs[i]; a < gs[i + 1]; a++) {
        for (int b = gs[i]; b < gs[i + 1]; b++) {
            if (b != a) L.result[vltPairIndex(L.totalnseq, gm[a], gm[b])] = 0.0;
        }
    }
}

// Per-task ranges for the ntasks tasks `tasks` of a run (see
// VltLayout::ranges), in R's transient memory; R's thread only.
inline void vltKeepRanges(VltLayout& L, const VltTask* tasks, size_t ntasks) {
    L.tasks = tasks;
    L.ranges = (double*)R_alloc(2 * ntasks + 2, sizeof(double));
    for (size_t t = 0; t < ntasks; t++) {
        L.ranges[2 * t] = R_PosInf;
        L.ranges[2 * t + 1] = R_NegInf;
    }
}

// c(smallest, largest) of the tasks' ranges after the run, as vltValueRange
// gives it for the values they wrote (c(Inf, -Inf) for none).
inline SEXP vltRangeOf(const VltLayout& L, size_t ntasks) {
    double lo = R_PosInf, hi = R_NegInf;
    for (size_t t = 0; t < ntasks; t++) {
        lo = L.ranges[2 * t] < lo ? L.ranges[2 * t] : lo;
        hi = L.ranges[2 * t + 1] > hi ? L.ranges[2 * t + 1] : hi;
    }
    SEXP range = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(range)[0] = lo;
    REAL(range)[1] = hi;
    UNPROTECT(1);
    return range;
}

// Whether every group of the nseq distinct rows holds exactly the full-set
// sequence of its own number (see VltLayout::singletonGroups).
inline bool vltSingletonGroups(const int* groupstart, const int* groupmembers, int nseq,
                               R_xlen_t totalnseq) {
    if (totalnseq != nseq) return false;
    for (int g = 0; g < nseq; g++) {
        if (groupstart[g] != g || groupmembers[g] != g + 1) return false;
    }
    return true;
}

// The distance d of distinct rows i and j goes to every pair of a member of
// group i and a member of group j.
inline void vltFanOut(const VltLayout& L, int i, int j, double d) {
    const int* gs = L.groupstart;
    const int* gm = L.groupmembers;
    if (gs[i + 1] - gs[i] == 1 && gs[j + 1] - gs[j] == 1) {
        // Two groups of one: one element.
        L.result[vltPairIndex(L.totalnseq, gm[gs[i]], gm[gs[j]])] = d;
        return;
    }
    for (int a = gs[i]; a < gs[i + 1]; a++) {
        for (int b = gs[j]; b < gs[j + 1]; b++) {
            L.result[vltPairIndex(L.totalnseq, gm[a], gm[b])] = d;
        }
    }
}

// What a task function computes with: the calculator of its worker, and how
// to call it. On a worker (batched) the pairs go in runs of up to
// VLT_RUN_PAIRS to the calculator's batched methods; on R's thread (serial)
// they go one by one to distance(), each followed by its trace line, so that
// the trace is the serial drivers' own.
class VltPairs {
public:
    enum { VLT_RUN_PAIRS = 64, VLT_LONG_RUN = 256 };

    // On a worker: batched, stopping once `stop` is raised.
    VltPairs(DistanceCalculator* calc, const std::atomic<bool>* stop)
        : calc_(calc), stop_(stop), traceUnit_(NULL), serial_(false) {}
    // On R's thread: pair by pair, traced with the prefix of unit `traceUnit`.
    VltPairs(DistanceCalculator* calc, const char* traceUnit)
        : calc_(calc), stop_(NULL), traceUnit_(traceUnit), serial_(true) {}

    // True once the run is to stop (an error or an interrupt): a task
    // returns between two runs of pairs.
    inline bool stopped() const {
        return stop_ != NULL && stop_->load(std::memory_order_relaxed);
    }

    // Fills js with lo, lo+1, ... (at most one run, below hi); returns how many.
    inline int runOf(int lo, int hi, int* js) const {
        const int most = serial_ ? 1 : (int)VLT_RUN_PAIRS;
        const int n = hi - lo < most ? hi - lo : most;
        for (int k = 0; k < n; k++) js[k] = lo + k;
        return n;
    }
    // The same, with runs of up to `most` pairs on a worker.
    inline int runOfAtMost(int lo, int hi, int* js, int most) const {
        if (serial_) most = 1;
        const int n = hi - lo < most ? hi - lo : most;
        for (int k = 0; k < n; k++) js[k] = lo + k;
        return n;
    }
    // out[k] = distance(shared, js[k]).
    inline void distances(int shared, const int* js, int n, double* out) {
        if (serial_) {
            for (int k = 0; k < n; k++) out[k] = calc_->distance(shared, js[k]);
        } else {
            calc_->distanceBatch(shared, js, n, out);
        }
    }
    // out[k] = distance(is[k], shared).
    inline void distancesTo(const int* is, int shared, int n, double* out) {
        if (serial_) {
            for (int k = 0; k < n; k++) out[k] = calc_->distance(is[k], shared);
        } else {
            calc_->distanceBatchTo(is, shared, n, out);
        }
    }
    // The trace line of one pair (rows a and b counted from 1), serial only.
    inline void report(int a, int b, double d) const {
        if (traced()) tracePair(a, b, d);
    }
    // Whether report() writes anything: the loops of trace lines are
    // skipped on the workers.
    inline bool traced() const { return serial_ && VLT_TRACE_ON(5); }

private:
    void tracePair(int a, int b, double d) const;
    DistanceCalculator* calc_;
    const std::atomic<bool>* stop_;
    const char* traceUnit_;
    bool serial_;
};

// A result layout: computes the pairs of `task` and writes them.
typedef void (*VltTaskFunction)(const VltLayout& layout, const VltTask& task, VltPairs& pairs);

// Full `dist` vector of a grouped set: task (i, jlo, jhi) is row i against
// rows jlo .. jhi-1; the first task of a row also zeroes its group.
void vltFullDistTask(const VltLayout& layout, const VltTask& task, VltPairs& pairs);
// Distances to the reference row: rows jlo .. jhi-1, each as distance(row,
// reference), the reference itself 0.
void vltReferenceTask(const VltLayout& layout, const VltTask& task, VltPairs& pairs);
// Block: row rows[i] against rows jlo .. jhi-1, as distance(smaller row,
// larger row), 0 where they are the same row.
void vltBlockTask(const VltLayout& layout, const VltTask& task, VltPairs& pairs);
// Slice of the `dist` vector of the rows: row i against rows jlo .. jhi-1,
// written from element `out` on.
void vltSliceTask(const VltLayout& layout, const VltTask& task, VltPairs& pairs);

// Cross: column cols[i] against rows[jlo] .. rows[jhi-1], each as
// distance(row, column) (with lowerFirst, as distance(column, row) for the
// rows after the column), 0 where they are the same row. The column is the
// shared side of the batched runs.
void vltCrossTask(const VltLayout& layout, const VltTask& task, VltPairs& pairs);

// Task lists, planned in two passes over the same rows: the first (tasks
// NULL) counts, the second writes. Each row's pairs are split into tasks of
// at most `chunk` pairs; a row without pairs still gets one (empty) task
// when `keepEmpty` is set.
struct VltTaskPlan {
    long long chunk;
    VltTask* tasks;
    size_t count;

    void addRow(int i, int jlo, int jhi, R_xlen_t out, bool keepEmpty) {
        if (jhi <= jlo) {
            if (keepEmpty) add(i, jlo, jlo, out);
            return;
        }
        for (int j = jlo; j < jhi;) {
            long long left = (long long)jhi - j;
            int n = (int)(left < chunk ? left : chunk);
            add(i, j, j + n, out);
            out += n;
            j += n;
        }
    }

private:
    void add(int i, int jlo, int jhi, R_xlen_t out) {
        if (tasks) {
            VltTask t = {i, jlo, jhi, out};
            tasks[count] = t;
        }
        count++;
    }
};

#endif
