#define VLT_UNIT "vltpool"

#include <cstdio>
#include <new>

#include "vltpool.h"
#include "vltsimd.h"
#include "vltmemory.h"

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

void formatSeconds(double s, char* buf, size_t n) {
    long t = (long)(s + 0.5);
    if (t >= 3600) std::snprintf(buf, n, "%ldh%02ldm", t / 3600, (t % 3600) / 60);
    else if (t >= 60) std::snprintf(buf, n, "%ldm%02lds", t / 60, t % 60);
    else std::snprintf(buf, n, "%lds", t);
}
}  // namespace

VltPool::VltPool()
    : configured(NULL), configuredSource(NULL), workerStop(&stop), task(NULL), tasks(NULL),
      ntasks(0), nextTask(0), stop(false), donePairs(0),
      totalPairs(0), running(0), failed(false), progress(false), barShown(false) {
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

// Draws (or redraws) the progress bar. It appears only once a run has lasted
// a second and still has at least a second to go, and is redrawn at most
// five times a second.
void VltPool::drawProgress(bool final) {
    if (!progress || totalPairs <= 0) return;
    Clock::time_point now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - started).count();
    long long done = donePairs.load(std::memory_order_relaxed);
    double frac = (double)done / (double)totalPairs;
    if (final) {
        if (!barShown) return;
    } else {
        if (elapsed < 1.0) return;
        if (barShown && std::chrono::duration<double>(now - lastDraw).count() < 0.2) return;
    }
    double left = frac > 0 ? elapsed * (1.0 - frac) / frac : -1.0;
    if (!final && !barShown && frac > 0 && left < 1.0) return;
    const int width = 30;
    int filled = (int)(frac * width);
    if (filled > width) filled = width;
    char bar[width + 1];
    for (int k = 0; k < width; k++) bar[k] = k < filled ? '=' : ' ';
    bar[width] = '\0';
    char el[32], eta[64];
    formatSeconds(elapsed, el, sizeof(el));
    if (final) std::snprintf(eta, sizeof(eta), "done");
    else if (left < 0) std::snprintf(eta, sizeof(eta), "estimating time left");
    else {
        char l[24];
        formatSeconds(left, l, sizeof(l));
        std::snprintf(eta, sizeof(eta), "about %s left", l);
    }
    REprintf("\r|%s| %3d%%  %s elapsed, %s   ", bar, (int)(frac * 100.0), el, eta);
    if (final) REprintf("\n");
    barShown = true;
    lastDraw = now;
}

// Body of the wait on R's thread: sleeps on the workers' condition variable
// in short slices and polls for an interrupt between them. The interrupt (or
// the error of a time limit) jumps out of this function only; the cleanup
// below stops and joins the workers before the jump goes on.
SEXP VltPool::waitBody(void* data) {
    VltPool* pool = static_cast<VltPool*>(data);
    for (;;) {
        bool finished;
        {
            std::unique_lock<std::mutex> lk(pool->mu);
            finished = pool->cv.wait_for(lk, std::chrono::milliseconds(40),
                                         [pool] { return pool->running == 0; });
        }
        if (finished) break;
        R_CheckUserInterrupt();
        pool->drawProgress(false);
    }
    return R_NilValue;
}

void VltPool::waitCleanup(void* data, Rboolean jump) {
    VltPool* pool = static_cast<VltPool*>(data);
    pool->joinAll();
    pool->restoreSource();
    if (jump && pool->barShown) REprintf("\n");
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

    // The memory of the run: the result (written as the pairs are done) and
    // the scratch of each worker, the configured calculator being the first.
    // The result and the first worker's tables are allocated already but
    // not yet touched (calloc and R grant pages lazily): they weigh on the
    // physical bounds in full and on the address space not again. Each copy
    // is made only when it fits besides what the run already holds; the run
    // goes on with the workers that fit.
    const VltMemoryFigure memory = vltMemoryNow();
    const double resultBytes = 8.0 * (double)totalPairs;
    const double firstBytes = calc->scratchBytes;
    const double reserved = resultBytes + firstBytes;
    if (!memory.fits(resultBytes + firstBytes, reserved)) {
        const std::string figures = memory.describe();
        vltFail("the run needs %s (%s for the result, %s of scratch for one worker), more "
                "than the %s of memory available (%s)",
                vltBytesText(resultBytes + firstBytes).c_str(), vltBytesText(resultBytes).c_str(),
                vltBytesText(firstBytes).c_str(), vltBytesText(memory.available(reserved)).c_str(),
                figures.c_str());
    }
    const int asked = nthreads;
    double held = resultBytes + firstBytes;
    double copyBytes = firstBytes;  // until the first copy is measured
    for (int w = 1; w < asked; w++) {
        if (!memory.fits(held + copyBytes, reserved)) break;
        const double before = vltTableBytesAllocated();
        DistanceCalculator* dup = NULL;
        try {
            dup = calc->workerCopy();
        } catch (std::bad_alloc&) {
            dup = NULL;
        }
        if (dup == NULL) break;
        calcs.push_back(dup);  // capacity reserved above: cannot throw
        liveCopies++;
        copyBytes = vltTableBytesAllocated() - before;
        held += copyBytes;
    }
    nthreads = (int)calcs.size();
    if (nthreads < asked) {
        char text[768];
        std::snprintf(text, sizeof(text),
                      "veltris: %d of the %d threads asked for: each further worker needs %s of "
                      "scratch, and the run fits in the %s of memory available with %d (%s)",
                      nthreads, asked, vltBytesText(copyBytes).c_str(),
                      vltBytesText(memory.available(reserved)).c_str(), nthreads,
                      memory.describe().c_str());
        vltMessage(text);
    }

    // Every worker's polls look at the stop flag; the configured calculator
    // gets its own source back once the workers stopped.
    configured = calc;
    configuredSource = calc->stopSource;
    for (size_t w = 0; w < calcs.size(); w++) calcs[w]->stopSource = &workerStop;

    started = Clock::now();
    lastDraw = started;
    // For the tests: VELTRIS_THREAD_START_LIMIT workers at most start, the
    // next one fails as if the system had refused it.
    int startLimit = nthreads;
    const char* limit = std::getenv("VELTRIS_THREAD_START_LIMIT");
    if (limit != NULL && *limit != '\0') startLimit = std::atoi(limit);
    bool startFailed = false;
    for (int w = 0; w < nthreads; w++) {
        {
            std::lock_guard<std::mutex> lk(mu);
            running++;
        }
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
    // The workers that started take every task from the counter: the run
    // goes on with them; with none, it cannot.
    const int startedWorkers = (int)workers.size();
    if (startFailed && startedWorkers == 0) {
        restoreSource();
        vltFail("cannot start a worker thread");
    }

    SEXP cont = PROTECT(R_MakeUnwindCont());
    R_UnwindProtect(waitBody, this, waitCleanup, this, cont);
    UNPROTECT(1);
    restoreSource();

    if (failed) {
        releaseCopies();
        vltFail("%s", message);
    }
    drawProgress(true);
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

void vltMessage(const char* text) {
    SEXP call = PROTECT(Rf_lang2(Rf_install("message"), Rf_mkString(text)));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
}

VltPool* vltMakePool(SEXP handles, int slot) {
    SEXP h = vltMakeHandle(finalizePool, "VltThreadRun");
    SET_VECTOR_ELT(handles, slot, h);
    VltPool* pool = new (std::nothrow) VltPool();
    if (pool == NULL) vltFail("cannot allocate memory for the threaded run");
    R_SetExternalPtrAddr(h, pool);
    return pool;
}

void vltRunSerially(VltTaskFunction task, const VltLayout& layout, DistanceCalculator* calc,
                    const VltTask* tasks, size_t ntasks, const char* traceUnit) {
    VltPairs pairs(calc, traceUnit);
    // The polls inside each pair and the one before each task answer an
    // interrupt without jumping over the C++ frames.
    vltRunInterruptible(calc->stopSource, [&] {
        const VltStopSource* source = calc->stopSource;
        for (size_t t = 0; t < ntasks; t++) {
            if (source->requested()) throw VltStopped();
            task(layout, tasks[t], pairs);
        }
    });
}

VltTask* vltTaskArray(size_t count) {
    return reinterpret_cast<VltTask*>(R_alloc(count > 0 ? count : 1, sizeof(VltTask)));
}
