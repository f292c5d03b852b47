#ifndef VELTRIS_VLTPOOL_H
#define VELTRIS_VLTPOOL_H

// Running the tasks of a result layout (vltlayouts.h) on a pool of worker
// threads. The memory budget of a run is in vltbudget.h, its progress bar in
// vltprogress.h, the task plans in vltplan.h and the serial runner in
// vltserial.h.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "DistanceCalculator.h"
#include "vltlayouts.h"
#include "vltprogress.h"

// A pool of worker threads for one call. Workers take tasks from a shared
// counter, each with its own calculator (the configured one, or a copy()
// made on R's thread before any worker starts); they call no R API and write
// disjoint elements of the result. R's thread waits, polls for a user
// interrupt without jumping out while workers run, optionally drives a
// progress bar (cli's), and passes a worker's failure on only after every
// worker has stopped.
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
    VltPool(const VltPool&) = delete;
    VltPool& operator=(const VltPool&) = delete;

    void startWorkers();
    void workerMain(int w);
    void fail(const char* msg);
    void joinAll();
    void releaseCopies();
    void restoreSource();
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

    int workersAsked;  // workers to start (those whose scratch fits)
    std::atomic<size_t> nextTask;
    std::atomic<bool> stop;
    std::atomic<long long> donePairs;
    long long totalPairs;

    std::mutex mu;
    std::condition_variable cv;
    int running;  // guarded by mu
    bool failed;  // guarded by mu
    char message[256];

    // The progress bar (R's thread only).
    bool progress;
    VltProgress bar;
};

// A pool owned by a new handle stored in `handles`[slot].
VltPool* vltMakePool(SEXP handles, int slot);

#endif
