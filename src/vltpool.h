#ifndef VELTRIS_VLTPOOL_H
#define VELTRIS_VLTPOOL_H

// Running the tasks of a result layout (vltlayouts.h): on a pool of worker
// threads, or serially on R's thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "DistanceCalculator.h"
#include "vltlayouts.h"

// A pool of worker threads for one call. Workers take tasks from a shared
// counter, each with its own calculator (the configured one, or a copy()
// made on R's thread before any worker starts); they call no R API and write
// disjoint elements of the result. R's thread waits, polls for a user
// interrupt without jumping out while workers run, optionally draws a
// progress bar on the error stream, and passes a worker's failure on only
// after every worker has stopped.
//
// The pool is held by an R handle with a finalizer from the moment it exists
// (vltMakePool), so an R error or an interrupt at any later point cannot leak
// it; the destructor stops and joins any worker still running and deletes
// the calculator copies.
class VltPool {
public:
    VltPool();
    ~VltPool();

    // Runs `tasks` (ntasks of them, covering totalPairs pairs) with the
    // layout's task function on up to `threads` workers, the first with
    // `calc`, the others with copies of it; fails (vltFail, for the entry
    // point's boundary) when a copy or a thread cannot be made or a worker
    // failed, with the worker's message. R's thread only.
    void run(VltTaskFunction task, const VltLayout& layout, DistanceCalculator* calc,
             const VltTask* tasks, size_t ntasks, long long totalPairs, int threads,
             bool progress);

    // Pairs per task: small enough that the threads finish together (the
    // last tasks are short) and that progress moves, large enough that
    // taking a task costs nothing next to computing it. Always a multiple of
    // the run of pairs of a batched call: a row's runs of pairs then begin at
    // the same places whatever the number of threads, so each batched call
    // gets the same pairs and the results do not depend on the number of
    // threads (a batched kernel may round a pair differently from the
    // per-pair code it falls back to on short runs).
    static long long chunkSize(long long totalPairs, int threads);

    // Live pools, live calculator copies, running workers (for the tests).
    static void counts(int out[3]);

private:
    VltPool(const VltPool&);
    VltPool& operator=(const VltPool&);

    typedef std::chrono::steady_clock Clock;

    void workerMain(int w);
    void fail(const char* msg);
    void joinAll();
    void releaseCopies();
    void restoreSource();
    void drawProgress(bool final);
    static SEXP waitBody(void* pool);
    static void waitCleanup(void* pool, Rboolean jump);

    // calcs[0] is the configured calculator, owned by its own handle; the
    // others are copies owned here.
    std::vector<DistanceCalculator*> calcs;
    std::vector<std::thread> workers;
    // The configured calculator and its stop source before the run (the
    // workers' calculators look at workerStop, which reads `stop`).
    DistanceCalculator* configured;
    const VltStopSource* configuredSource;
    VltStopSource workerStop;

    VltTaskFunction task;
    VltLayout layout;
    const VltTask* tasks;
    size_t ntasks;

    std::atomic<size_t> nextTask;
    std::atomic<bool> stop;
    std::atomic<long long> donePairs;
    long long totalPairs;

    std::mutex mu;
    std::condition_variable cv;
    int running;  // guarded by mu
    bool failed;  // guarded by mu
    char message[256];

    // Progress bar state (R's thread only).
    bool progress;
    bool barShown;
    Clock::time_point started;
    Clock::time_point lastDraw;
};

// A pool owned by a new handle stored in `handles`[slot].
VltPool* vltMakePool(SEXP handles, int slot);

// Sends `text` as an R message (base::message), on R's thread while no
// worker runs: a handler may muffle it, or raise an error.
void vltMessage(const char* text);

// Runs `tasks` in order on R's thread with `calc`, pair by pair through
// distance(), polling for an interrupt before each task and tracing each pair
// with the prefix of unit `traceUnit`: the serial form of every driver. A
// calculator's failure (VltError) goes on to the entry point's boundary.
void vltRunSerially(VltTaskFunction task, const VltLayout& layout, DistanceCalculator* calc,
                    const VltTask* tasks, size_t ntasks, const char* traceUnit);

// A task array of `count` tasks from R's transient memory (released when the
// .Call returns, error or not). R's thread only.
VltTask* vltTaskArray(size_t count);

// The tasks of a run, in R's transient memory: `rows(plan)` adds the rows
// of the layout with plan.addRow; it is called twice, to count the tasks and
// to write them. Returns the tasks; their number goes to *count.
template <class Rows>
inline const VltTask* vltPlanTasks(long long chunk, Rows rows, size_t* count) {
    VltTaskPlan plan = {chunk, NULL, 0};
    rows(plan);
    plan.tasks = vltTaskArray(plan.count);
    plan.count = 0;
    rows(plan);
    *count = plan.count;
    return plan.tasks;
}

// The task plans shared by the serial and the threaded drivers: the full
// `dist` vector of nseq distinct rows (row i against the rows after it, one
// task at least per row so that its group is zeroed), and the distances of
// nseq rows to a reference (one run over every row).
inline const VltTask* vltPlanFullDist(long long chunk, int nseq, size_t* count) {
    return vltPlanTasks(
        chunk,
        [nseq](VltTaskPlan& plan) {
            for (int i = 0; i < nseq; i++) plan.addRow(i, i + 1, nseq, 0, true);
        },
        count);
}
inline const VltTask* vltPlanReference(long long chunk, int nseq, size_t* count) {
    return vltPlanTasks(
        chunk, [nseq](VltTaskPlan& plan) { plan.addRow(0, 0, nseq, 0, false); }, count);
}

#endif
