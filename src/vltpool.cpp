#define VLT_UNIT "vltpool"

#include <cstdio>
#include <new>

#include "vltpool.h"
#include "vltbudget.h"
#include "vltmessages.h"
#include "vltsimd.h"

#include <cstdlib>
#include <stdexcept>

namespace {
std::atomic<int> livePools(0);
std::atomic<int> liveCopies(0);
std::atomic<int> runningWorkers(0);

void finalizePool(SEXP handle) {
    VltPool* pool = static_cast<VltPool*>(R_ExternalPtrAddr(handle));
    if (pool != NULL) {
        delete pool;
        R_ClearExternalPtr(handle);
    }
}

}  // namespace

VltPool::VltPool()
    : configured(NULL), configuredSource(NULL), workerStop(&stop), task(NULL), tasks(NULL),
      ntasks(0), workersAsked(0), nextTask(0), stop(false), donePairs(0),
      totalPairs(0), running(0), failed(false), progress(false) {
    message[0] = '\0';
    layout = VltLayout();
    livePools++;
}

VltPool::~VltPool() {
    joinAll();
    releaseCopies();
    livePools--;
}

void VltPool::counts(int out[3]) {
    out[0] = livePools.load();
    out[1] = liveCopies.load();
    out[2] = runningWorkers.load();
}

long long VltPool::chunkSize(long long totalPairs, int threads) {
    long long c = totalPairs / ((long long)threads * 32);
    const long long b = VltPairs::VLT_RUN_PAIRS;
    return c < b ? b : (c + b - 1) / b * b;
}

void VltPool::joinAll() {
    stop.store(true);
    for (size_t w = 0; w < workers.size(); w++) {
        if (workers[w].joinable()) workers[w].join();
    }
}

void VltPool::restoreSource() {
    if (configured != NULL) configured->stopSource = configuredSource;
    configured = NULL;
}

void VltPool::releaseCopies() {
    for (size_t w = 1; w < calcs.size(); w++) {
        if (calcs[w] != NULL) {
            delete calcs[w];
            calcs[w] = NULL;
            liveCopies--;
        }
    }
}

void VltPool::fail(const char* msg) {
    std::lock_guard<std::mutex> lk(mu);
    if (!failed) {
        failed = true;
        std::snprintf(message, sizeof(message), "%s", msg);
    }
    stop.store(true);
}

void VltPool::workerMain(int w) {
    runningWorkers++;
    VltPairs pairs(calcs[w], &stop);
    try {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) break;
            size_t t = nextTask.fetch_add(1);
            if (t >= ntasks) break;
            task(layout, tasks[t], pairs);
            if (!stop.load(std::memory_order_relaxed)) {
                donePairs.fetch_add(tasks[t].jhi - tasks[t].jlo, std::memory_order_relaxed);
            }
        }
    } catch (VltStopped&) {
        // A poll inside a pair saw the stop flag: nothing to report.
    } catch (const VltError& e) {
        fail(e.message);
    } catch (std::bad_alloc&) {
        fail("cannot allocate memory in a worker thread");
    } catch (...) {
        fail("unexpected failure in a worker thread");
    }
    runningWorkers--;
    {
        std::lock_guard<std::mutex> lk(mu);
        running--;
    }
    cv.notify_all();
}

// Body of the wait on R's thread: sleeps on the workers' condition variable
// in short slices, polls for an interrupt and moves the progress bar between
// them. The interrupt (or the error of a time limit) jumps out of this
// function only; the cleanup below stops and joins the workers, and ends the
// bar, before the jump goes on.
SEXP VltPool::waitBody(void* data) {
    VltPool* pool = static_cast<VltPool*>(data);
    if (pool->progress && pool->totalPairs > 0) {
        pool->bar.start((double)pool->totalPairs);
        // The bar's first line, where cli shows bars at once.
        pool->bar.update(0.0);
    }
    pool->startWorkers();
    for (;;) {
        bool finished;
        {
            std::unique_lock<std::mutex> lk(pool->mu);
            finished = pool->cv.wait_for(lk, std::chrono::milliseconds(40),
                                         [pool] { return pool->running == 0; });
        }
        if (finished) break;
        R_CheckUserInterrupt();
        pool->bar.update((double)pool->donePairs.load(std::memory_order_relaxed));
    }
    bool failed;
    {
        std::lock_guard<std::mutex> lk(pool->mu);
        failed = pool->failed;
    }
    if (failed || pool->workers.empty()) pool->bar.abandon();
    else pool->bar.finish((double)pool->donePairs.load());
    return R_NilValue;
}

void VltPool::waitCleanup(void* data, Rboolean jump) {
    VltPool* pool = static_cast<VltPool*>(data);
    pool->joinAll();
    pool->restoreSource();
    if (jump) pool->bar.abandon();
}

void VltPool::run(VltTaskFunction taskFn, const VltLayout& lay, DistanceCalculator* calc,
                  const VltTask* taskList, size_t count, long long pairs, int nthreads,
                  bool showProgress) {
    task = taskFn;
    layout = lay;
    tasks = taskList;
    ntasks = count;
    totalPairs = pairs;
    progress = showProgress;
    if (ntasks == 0) return;
    // Read once per run, on R's thread; the copies below inherit it.
    calc->useInstructionSet(vltSimdConfigure());
    if ((size_t)nthreads > ntasks) nthreads = (int)ntasks;
    bool outOfMemory = false;
    try {
        calcs.reserve(nthreads);
        workers.reserve(nthreads);
        calcs.push_back(calc);
    } catch (std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) vltFail("cannot allocate memory for the worker threads");

    // The workers whose scratch fits, the configured calculator first.
    VltWorkerBudget budget;
    const size_t before = calcs.size();
    vltBudgetWorkers(calc, 8.0 * (double)totalPairs, nthreads, calcs, budget);
    liveCopies += (int)(calcs.size() - before);
    nthreads = budget.workers;
    if (budget.message[0] != '\0') vltMessage(budget.message);

    // Every worker's polls look at the stop flag; the configured calculator
    // gets its own source back once the workers stopped.
    configured = calc;
    configuredSource = calc->stopSource;
    for (size_t w = 0; w < calcs.size(); w++) calcs[w]->stopSource = &workerStop;

    // The workers start inside the protected wait, once the bar is up.
    workersAsked = nthreads;
    SEXP cont = PROTECT(R_MakeUnwindCont());
    R_UnwindProtect(waitBody, this, waitCleanup, this, cont);
    UNPROTECT(1);
    restoreSource();

    // The workers that started took every task from the counter: the run
    // went on with them; with none, it could not.
    const int startedWorkers = (int)workers.size();
    if (startedWorkers == 0) {
        releaseCopies();
        vltFail("cannot start a worker thread");
    }
    if (failed) {
        releaseCopies();
        vltFail("%s", message);
    }
    releaseCopies();
    if (startedWorkers < nthreads) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "veltris: %d of %d worker threads could not be started; the run was "
                      "done by the other %d",
                      nthreads - startedWorkers, nthreads, startedWorkers);
        vltMessage(text);
    }
}

void VltPool::startWorkers() {
    // For the tests: VELTRIS_THREAD_START_LIMIT workers at most start, the
    // next one fails as if the system had refused it.
    int startLimit = workersAsked;
    const char* limit = std::getenv("VELTRIS_THREAD_START_LIMIT");
    if (limit != NULL && *limit != '\0') startLimit = std::atoi(limit);
    for (int w = 0; w < workersAsked; w++) {
        {
            std::lock_guard<std::mutex> lk(mu);
            running++;
        }
        bool startFailed = false;
        try {
            if (w >= startLimit) throw std::runtime_error("thread start refused");
            workers.push_back(std::thread(&VltPool::workerMain, this, w));
        } catch (...) {
            std::lock_guard<std::mutex> lk(mu);
            running--;
            startFailed = true;
        }
        if (startFailed) break;
    }
}

VltPool* vltMakePool(SEXP handles, int slot) {
    SEXP h = vltMakeHandle(finalizePool, "VltThreadRun");
    SET_VECTOR_ELT(handles, slot, h);
    VltPool* pool = new (std::nothrow) VltPool();
    if (pool == NULL) vltFail("cannot allocate memory for the threaded run");
    R_SetExternalPtrAddr(h, pool);
    return pool;
}

