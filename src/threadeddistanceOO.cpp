#define VLT_UNIT "threadeddistanceOO"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "distancefunctionsOO.h"
#include "threadeddistanceOO.h"
#include "vltsimd.h"

thread_local bool vltOnWorkerThread = false;

namespace {

std::atomic<int> liveRuns(0);
std::atomic<int> liveCopies(0);
std::atomic<int> runningWorkers(0);

// One unit of work: row `i` against the rows jlo .. jhi-1 (for the reference
// driver, the rows jlo .. jhi-1 against the reference). `out` is the element
// of the result that receives the first pair, where the layout needs it.
struct Task {
    int i;
    int jlo;
    int jhi;
    R_xlen_t out;
};

enum Kind { PAIRWISE, REFSEQ, BLOCK, SLICE };

typedef std::chrono::steady_clock Clock;

// Everything one threaded call owns. It is held by an R handle with a
// finalizer from the moment it exists, so an R error or an interrupt at any
// later point cannot leak it; the destructor stops and joins any worker
// still running and deletes the calculator copies.
class ThreadRun {
public:
    Kind kind;
    // calcs[0] is the configured calculator, owned by its own handle; the
    // others are copies owned here.
    std::vector<DistanceCalculator*> calcs;
    std::vector<std::thread> workers;
    std::vector<Task> tasks;

    std::atomic<size_t> nextTask;
    std::atomic<bool> stop;
    std::atomic<long long> donePairs;
    long long totalPairs;

    std::mutex mu;
    std::condition_variable cv;
    int running;  // guarded by mu
    bool failed;  // guarded by mu
    char message[256];

    // Layout of the result.
    double* res;
    const int* gs;
    const int* gm;
    R_xlen_t totalnseq;
    const int* rows;
    int nrows;
    int refrow;

    // Progress bar state (R's thread only).
    bool progress;
    bool barShown;
    Clock::time_point started;
    Clock::time_point lastDraw;

    ThreadRun(Kind k)
        : kind(k), nextTask(0), stop(false), donePairs(0), totalPairs(0), running(0),
          failed(false), res(NULL), gs(NULL), gm(NULL), totalnseq(0), rows(NULL), nrows(0),
          refrow(0), progress(false), barShown(false) {
        message[0] = '\0';
        liveRuns++;
    }

    ~ThreadRun() {
        joinAll();
        releaseCopies();
        liveRuns--;
    }

    void joinAll() {
        stop.store(true);
        for (size_t w = 0; w < workers.size(); w++) {
            if (workers[w].joinable()) workers[w].join();
        }
    }

    void releaseCopies() {
        for (size_t w = 1; w < calcs.size(); w++) {
            if (calcs[w] != NULL) {
                delete calcs[w];
                calcs[w] = NULL;
                liveCopies--;
            }
        }
    }

    void fail(const char* msg) {
        std::lock_guard<std::mutex> lk(mu);
        if (!failed) {
            failed = true;
            std::snprintf(message, sizeof(message), "%s", msg);
        }
        stop.store(true);
    }

    inline void store(int i, int j, double d) {
        switch (kind) {
        case PAIRWISE:
            for (int a = gs[i]; a < gs[i + 1]; a++) {
                for (int b = gs[j]; b < gs[j + 1]; b++) {
                    res[vltPairIndex(totalnseq, gm[a], gm[b])] = d;
                }
            }
            break;
        default:
            break;
        }
    }

    // Pairs handed to one call of a batched method.
    enum { BATCH = 64 };

    // Fills js with the rows lo, lo+1, ... (at most BATCH of them, below hi)
    // and returns their number.
    static int batchRun(int lo, int hi, int* js) {
        int n = hi - lo < BATCH ? hi - lo : BATCH;
        for (int k = 0; k < n; k++) js[k] = lo + k;
        return n;
    }

    // Runs one task with calculator `c`; stops between two runs of pairs
    // once the stop flag is up.
    void runTask(DistanceCalculator* c, const Task& t) {
        switch (kind) {
        case PAIRWISE: {
            int i = t.i;
            if (t.jlo == i + 1) {
                // The first task of a row also writes the pairs inside its group.
                for (int a = gs[i]; a < gs[i + 1]; a++) {
                    for (int b = gs[i]; b < gs[i + 1]; b++) {
                        if (b != a) res[vltPairIndex(totalnseq, gm[a], gm[b])] = 0.0;
                    }
                }
            }
            // Runs of pairs sharing row i go to the calculator's batched
            // method; the stop flag is tested between two runs.
            int js[BATCH];
            double d[BATCH];
            for (int j = t.jlo; j < t.jhi;) {
                if (stop.load(std::memory_order_relaxed)) return;
                int n = batchRun(j, t.jhi, js);
                c->distanceBatch(i, js, n, d);
                for (int k = 0; k < n; k++) store(i, j + k, d[k]);
                j += n;
            }
            break;
        }
        case REFSEQ: {
            int is[BATCH];
            double d[BATCH];
            for (int i = t.jlo; i < t.jhi;) {
                if (stop.load(std::memory_order_relaxed)) return;
                // Rows before the reference, the reference, rows after it.
                int hi = (i < refrow && refrow < t.jhi) ? refrow : t.jhi;
                if (i == refrow) {
                    res[i++] = 0.0;
                    continue;
                }
                int n = batchRun(i, hi, is);
                c->distanceBatchTo(is, refrow, n, d);
                for (int k = 0; k < n; k++) res[i + k] = d[k];
                i += n;
            }
            break;
        }
        case BLOCK: {
            int k = t.i;
            int r = rows[k] - 1;
            int js[BATCH];
            double d[BATCH];
            for (int j = t.jlo; j < t.jhi;) {
                if (stop.load(std::memory_order_relaxed)) return;
                if (j == r) {
                    res[k + (R_xlen_t)j * nrows] = 0.0;
                    j++;
                    continue;
                }
                // Rows below r pair as (j, r), rows above as (r, j).
                int hi = (j < r && r < t.jhi) ? r : t.jhi;
                int n = batchRun(j, hi, js);
                if (j < r) c->distanceBatchTo(js, r, n, d);
                else c->distanceBatch(r, js, n, d);
                for (int q = 0; q < n; q++) res[k + (R_xlen_t)(j + q) * nrows] = d[q];
                j += n;
            }
            break;
        }
        case SLICE: {
            int js[BATCH];
            for (int j = t.jlo; j < t.jhi;) {
                if (stop.load(std::memory_order_relaxed)) return;
                int n = batchRun(j, t.jhi, js);
                c->distanceBatch(t.i, js, n, res + t.out + (j - t.jlo));
                j += n;
            }
            break;
        }
        }
        donePairs.fetch_add(t.jhi - t.jlo, std::memory_order_relaxed);
    }

    // Splits the pairs of row i (jlo .. jhi-1) into tasks of at most
    // `chunk` pairs; a row without pairs still gets one (empty) task when
    // `keepEmpty` is set.
    void addRow(int i, int jlo, int jhi, R_xlen_t out, long long chunk, bool keepEmpty) {
        if (jhi <= jlo) {
            if (keepEmpty) tasks.push_back(Task{i, jlo, jlo, out});
            return;
        }
        for (int j = jlo; j < jhi;) {
            long long left = (long long)jhi - j;
            int n = (int)(left < chunk ? left : chunk);
            tasks.push_back(Task{i, j, j + n, out});
            out += n;
            j += n;
        }
    }
};

void finalizeThreadRun(SEXP handle) {
    ThreadRun* run = static_cast<ThreadRun*>(R_ExternalPtrAddr(handle));
    if (run != NULL) {
        delete run;
        R_ClearExternalPtr(handle);
    }
}

// Pairs per task: small enough that the threads finish together (the last
// tasks are short) and that progress moves, large enough that taking a task
// costs nothing next to computing it. Always a multiple of the batch size:
// a row's runs of pairs then begin at the same places whatever the number
// of threads, so each batched call gets the same pairs and the results do
// not depend on the number of threads (a batched kernel may round a pair
// differently from the per-pair code it falls back to on short runs).
long long chunkSize(long long totalPairs, int nthreads) {
    long long c = totalPairs / ((long long)nthreads * 32);
    const long long b = ThreadRun::BATCH;
    return c < b ? b : (c + b - 1) / b * b;
}

void workerMain(ThreadRun* run, int w) {
    vltOnWorkerThread = true;
    runningWorkers++;
    DistanceCalculator* c = run->calcs[w];
    try {
        for (;;) {
            if (run->stop.load(std::memory_order_relaxed)) break;
            size_t t = run->nextTask.fetch_add(1);
            if (t >= run->tasks.size()) break;
            run->runTask(c, run->tasks[t]);
        }
    } catch (VltDistanceError& e) {
        run->fail(e.message);
    } catch (std::bad_alloc&) {
        run->fail("cannot allocate memory in a worker thread");
    } catch (...) {
        run->fail("unexpected failure in a worker thread");
    }
    runningWorkers--;
    {
        std::lock_guard<std::mutex> lk(run->mu);
        run->running--;
    }
    run->cv.notify_all();
}

int readThreads(SEXP threads) {
    if ((TYPEOF(threads) != INTSXP && TYPEOF(threads) != REALSXP) || Rf_xlength(threads) != 1) {
        Rf_error("'threads' must be a single number of at least 1");
    }
    double t = Rf_asReal(threads);
    if (ISNAN(t) || t < 1 || t > 1024) {
        Rf_error("'threads' must be a single number within 1 .. 1024");
    }
    return (int)t;
}

bool readProgress(SEXP progress) {
    if ((TYPEOF(progress) != LGLSXP && TYPEOF(progress) != INTSXP) ||
        Rf_xlength(progress) != 1) {
        Rf_error("'progress' must be TRUE or FALSE");
    }
    int p = Rf_asLogical(progress);
    if (p == NA_LOGICAL) Rf_error("'progress' must be TRUE or FALSE");
    return p != 0;
}

void formatSeconds(double s, char* buf, size_t n) {
    long t = (long)(s + 0.5);
    if (t >= 3600) std::snprintf(buf, n, "%ldh%02ldm", t / 3600, (t % 3600) / 60);
    else if (t >= 60) std::snprintf(buf, n, "%ldm%02lds", t / 60, t % 60);
    else std::snprintf(buf, n, "%lds", t);
}

// Draws (or redraws) the progress bar. It appears only once a run has lasted
// a second and still has at least a second to go, and is redrawn at most
// five times a second.
void drawProgress(ThreadRun* run, bool final) {
    if (!run->progress || run->totalPairs <= 0) return;
    Clock::time_point now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - run->started).count();
    long long done = run->donePairs.load(std::memory_order_relaxed);
    double frac = (double)done / (double)run->totalPairs;
    if (final) {
        if (!run->barShown) return;
    } else {
        if (elapsed < 1.0) return;
        if (run->barShown &&
            std::chrono::duration<double>(now - run->lastDraw).count() < 0.2)
            return;
    }
    double left = frac > 0 ? elapsed * (1.0 - frac) / frac : -1.0;
    if (!final && !run->barShown && frac > 0 && left < 1.0) return;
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
    run->barShown = true;
    run->lastDraw = now;
}

// Body of the wait on R's thread: sleeps on the workers' condition variable
// in short slices and polls for an interrupt between them. The interrupt (or
// the error of a time limit) jumps out of this function only; the cleanup
// below stops and joins the workers before the jump goes on.
SEXP waitBody(void* data) {
    ThreadRun* run = static_cast<ThreadRun*>(data);
    for (;;) {
        bool finished;
        {
            std::unique_lock<std::mutex> lk(run->mu);
            finished = run->cv.wait_for(lk, std::chrono::milliseconds(40),
                                        [run] { return run->running == 0; });
        }
        if (finished) break;
        R_CheckUserInterrupt();
        drawProgress(run, false);
    }
    return R_NilValue;
}

void waitCleanup(void* data, Rboolean jump) {
    ThreadRun* run = static_cast<ThreadRun*>(data);
    run->joinAll();
    if (jump && run->barShown) REprintf("\n");
}

// Makes the calculator copies, starts the workers, waits for them and
// raises any error of a worker. `run` is owned by a handle.
void execute(ThreadRun* run, DistanceCalculator* calc, int nthreads) {
    if (run->tasks.empty()) return;
    // Read once per run, on R's thread; the copies below inherit it.
    calc->useInstructionSet(vltSimdConfigure());
    if ((size_t)nthreads > run->tasks.size()) nthreads = (int)run->tasks.size();
    bool outOfMemory = false;
    try {
        run->calcs.reserve(nthreads);
        run->workers.reserve(nthreads);
        run->calcs.push_back(calc);
    } catch (std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) Rf_error("cannot allocate memory for the worker threads");
    for (int w = 1; w < nthreads; w++) {
        DistanceCalculator* dup = NULL;
        try {
            dup = calc->copy();
        } catch (std::bad_alloc&) {
            dup = NULL;
        }
        if (dup == NULL) Rf_error("cannot allocate memory for a copy of the distance calculator");
        run->calcs.push_back(dup);  // capacity reserved above: cannot throw
        liveCopies++;
    }

    run->started = Clock::now();
    run->lastDraw = run->started;
    bool startFailed = false;
    for (int w = 0; w < nthreads; w++) {
        {
            std::lock_guard<std::mutex> lk(run->mu);
            run->running++;
        }
        try {
            run->workers.push_back(std::thread(workerMain, run, w));
        } catch (...) {
            std::lock_guard<std::mutex> lk(run->mu);
            run->running--;
            startFailed = true;
        }
        if (startFailed) break;
    }
    if (startFailed) {
        run->joinAll();
        Rf_error("cannot start %d worker threads", nthreads);
    }

    SEXP cont = PROTECT(R_MakeUnwindCont());
    R_UnwindProtect(waitBody, run, waitCleanup, run, cont);
    UNPROTECT(1);

    if (run->failed) {
        run->releaseCopies();
        Rf_error("%s", run->message);
    }
    drawProgress(run, true);
    run->releaseCopies();
}

// Allocates a run object owned by a new handle stored in `handles`[slot].
ThreadRun* makeRun(SEXP handles, int slot, Kind kind, bool progress) {
    SEXP h = vltMakeHandle(finalizeThreadRun, "VltThreadRun");
    SET_VECTOR_ELT(handles, slot, h);
    ThreadRun* run = new (std::nothrow) ThreadRun(kind);
    if (run == NULL) Rf_error("cannot allocate memory for the threaded run");
    R_SetExternalPtrAddr(h, run);
    run->progress = progress;
    return run;
}

DistanceCalculator* makeCalculator(SEXP handles, int slot, SEXP Ssequences, SEXP seqdim,
                                   SEXP lenS, SEXP paramS, SEXP normS, SEXP disttype) {
    SEXP chandle = vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator,
                                 "DistanceCalculator");
    SET_VECTOR_ELT(handles, slot, chandle);
    return vltMakeCalculatorInto(chandle, Ssequences, seqdim, lenS, paramS, normS, disttype);
}

// Task lists are built inside a try block; a failed allocation becomes an R
// error once the block is left.
#define VLT_BUILD_TASKS(body)                                                   \
    do {                                                                        \
        bool oom_ = false;                                                      \
        try {                                                                   \
            body;                                                               \
        } catch (std::bad_alloc&) {                                             \
            oom_ = true;                                                        \
        }                                                                       \
        if (oom_) Rf_error("cannot allocate memory for the task list");         \
    } while (0)

// Runs the tasks of `run` on R's thread, in order, with the trace of the
// serial drivers; used at trace levels above 2.
void executeSerially(ThreadRun* run, DistanceCalculator* calc) {
    for (size_t t = 0; t < run->tasks.size(); t++) {
        R_CheckUserInterrupt();
        const Task& tk = run->tasks[t];
        run->runTask(calc, tk);
        if (VLT_TRACE_ON(5)) {
            for (int j = tk.jlo; j < tk.jhi; j++) {
                int i = run->kind == BLOCK ? run->rows[tk.i] : tk.i + 1;
                double d = run->kind == BLOCK
                               ? run->res[tk.i + (R_xlen_t)j * run->nrows]
                               : run->res[tk.out + (j - tk.jlo)];
                VLT_TRACE(5, "cmpres = %d %d => %f \n", i, j + 1, d);
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pairwise

SEXP cstringdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                              SEXP normS, SEXP groupstart, SEXP groupmembers,
                              SEXP disttype, SEXP threads, SEXP progress) {
    int nthreads = readThreads(threads);
    bool prog = readProgress(progress);
    if (VLT_TRACE_ON(2)) {
        return cstringdistanceOO(Ssequences, seqdim, lenS, paramS, normS, groupstart,
                                 groupmembers, disttype);
    }
    vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
    int nseq = INTEGER(seqdim)[0];
    vltCheckGroups(groupstart, groupmembers, nseq);

    R_xlen_t N = Rf_xlength(groupmembers);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, N * (N - 1) / 2));
    SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
    ThreadRun* run = makeRun(handles, 0, PAIRWISE, prog);
    DistanceCalculator* calc =
        makeCalculator(handles, 1, Ssequences, seqdim, lenS, paramS, normS, disttype);

    run->res = REAL(result);
    run->gs = INTEGER(groupstart);
    run->gm = INTEGER(groupmembers);
    run->totalnseq = N;
    run->totalPairs = (long long)nseq * (nseq - 1) / 2;
    long long chunk = chunkSize(run->totalPairs, nthreads);
    VLT_BUILD_TASKS({
        for (int i = 0; i < nseq; i++) run->addRow(i, i + 1, nseq, 0, chunk, true);
    });
    execute(run, calc, nthreads);
    UNPROTECT(2);
    return result;
}

// ---------------------------------------------------------------------------
// Reference sequence

SEXP cstringrefseqdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                    SEXP normS, SEXP disttype, SEXP refseq, SEXP threads,
                                    SEXP progress) {
    int nthreads = readThreads(threads);
    bool prog = readProgress(progress);
    if (VLT_TRACE_ON(2)) {
        return cstringrefseqdistanceOO(Ssequences, seqdim, lenS, paramS, normS, disttype,
                                       refseq);
    }
    vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
    int nseq = INTEGER(seqdim)[0];
    if (TYPEOF(refseq) != INTSXP || Rf_xlength(refseq) < 1) {
        Rf_error("'refseq' must be an integer vector of length 1");
    }
    int r = INTEGER(refseq)[0];
    if (r == NA_INTEGER || r < 1 || r > nseq) {
        Rf_error("'refseq' (%d) must lie within 1 .. %d (the number of sequences)", r, nseq);
    }

    SEXP result = PROTECT(Rf_allocVector(REALSXP, nseq));
    SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
    ThreadRun* run = makeRun(handles, 0, REFSEQ, prog);
    DistanceCalculator* calc =
        makeCalculator(handles, 1, Ssequences, seqdim, lenS, paramS, normS, disttype);

    run->res = REAL(result);
    run->refrow = r - 1;
    run->totalPairs = nseq;
    long long chunk = chunkSize(run->totalPairs, nthreads);
    VLT_BUILD_TASKS({ run->addRow(0, 0, nseq, 0, chunk, false); });
    execute(run, calc, nthreads);
    UNPROTECT(2);
    return result;
}

// ---------------------------------------------------------------------------
// Block of rows against all rows

SEXP cstringblockdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP rows, SEXP threads,
                                   SEXP progress) {
    int nthreads = readThreads(threads);
    bool prog = readProgress(progress);
    vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
    int nseq = INTEGER(seqdim)[0];
    if (TYPEOF(rows) != INTSXP) Rf_error("'rows' must be an integer vector");
    if (Rf_xlength(rows) > INT_MAX) Rf_error("'rows' is too long");
    int nrows = (int)Rf_xlength(rows);
    const int* rw = INTEGER(rows);
    for (int k = 0; k < nrows; k++) {
        if (rw[k] == NA_INTEGER || rw[k] < 1 || rw[k] > nseq) {
            Rf_error("'rows' element %d (%d) is outside 1 .. %d (the number of sequences)",
                     k + 1, rw[k], nseq);
        }
    }

    SEXP result = PROTECT(Rf_allocMatrix(REALSXP, nrows, nseq));
    SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
    ThreadRun* run = makeRun(handles, 0, BLOCK, prog);
    DistanceCalculator* calc =
        makeCalculator(handles, 1, Ssequences, seqdim, lenS, paramS, normS, disttype);

    run->res = REAL(result);
    run->rows = rw;
    run->nrows = nrows;
    run->totalPairs = (long long)nrows * nseq;
    long long chunk = chunkSize(run->totalPairs, nthreads);
    VLT_BUILD_TASKS({
        for (int k = 0; k < nrows; k++) run->addRow(k, 0, nseq, 0, chunk, false);
    });
    if (VLT_TRACE_ON(2)) executeSerially(run, calc);
    else execute(run, calc, nthreads);
    UNPROTECT(2);
    return result;
}

// ---------------------------------------------------------------------------
// Slice of the `dist` vector: rows from .. to against every later row

SEXP cstringslicedistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP from, SEXP to,
                                   SEXP threads, SEXP progress) {
    int nthreads = readThreads(threads);
    bool prog = readProgress(progress);
    vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
    int nseq = INTEGER(seqdim)[0];
    if (TYPEOF(from) != INTSXP || Rf_xlength(from) != 1 || TYPEOF(to) != INTSXP ||
        Rf_xlength(to) != 1) {
        Rf_error("'from' and 'to' must be single integers");
    }
    int lo = INTEGER(from)[0];
    int hi = INTEGER(to)[0];
    if (lo == NA_INTEGER || hi == NA_INTEGER || lo < 1 || hi > nseq || lo > hi + 1) {
        Rf_error("rows 'from' (%d) .. 'to' (%d) must lie within 1 .. %d (the number of "
                 "sequences)",
                 lo, hi, nseq);
    }
    long long total = 0;
    for (int i = lo - 1; i < hi; i++) total += nseq - 1 - i;

    SEXP result = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)total));
    SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
    ThreadRun* run = makeRun(handles, 0, SLICE, prog);
    DistanceCalculator* calc =
        makeCalculator(handles, 1, Ssequences, seqdim, lenS, paramS, normS, disttype);

    run->res = REAL(result);
    run->totalPairs = total;
    long long chunk = chunkSize(total, nthreads);
    VLT_BUILD_TASKS({
        R_xlen_t out = 0;
        for (int i = lo - 1; i < hi; i++) {
            run->addRow(i, i + 1, nseq, out, chunk, false);
            out += nseq - 1 - i;
        }
    });
    if (VLT_TRACE_ON(2)) executeSerially(run, calc);
    else execute(run, calc, nthreads);
    UNPROTECT(2);
    return result;
}

// ---------------------------------------------------------------------------
// Expansion of distinct-sequence distances to the full set

SEXP vltExpandDist(SEXP distinctDist, SEXP groupstart, SEXP groupmembers) {
    if (TYPEOF(groupstart) != INTSXP || Rf_xlength(groupstart) < 1) {
        Rf_error("'groupstart' must be an integer vector of at least one element");
    }
    int nseq = (int)Rf_xlength(groupstart) - 1;
    vltCheckGroups(groupstart, groupmembers, nseq);
    if (TYPEOF(distinctDist) != REALSXP ||
        Rf_xlength(distinctDist) != (R_xlen_t)nseq * (nseq - 1) / 2) {
        Rf_error("the distances between distinct sequences must be a double vector of "
                 "%.0f elements",
                 (double)nseq * (nseq - 1) / 2);
    }
    const double* dd = REAL(distinctDist);
    const int* gs = INTEGER(groupstart);
    const int* gm = INTEGER(groupmembers);
    R_xlen_t N = Rf_xlength(groupmembers);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, N * (N - 1) / 2));
    double* res = REAL(result);
    R_xlen_t k = 0;
    for (int i = 0; i < nseq; i++) {
        if ((i & 255) == 0) R_CheckUserInterrupt();
        for (int a = gs[i]; a < gs[i + 1]; a++) {
            for (int b = gs[i]; b < gs[i + 1]; b++) {
                if (b != a) res[vltPairIndex(N, gm[a], gm[b])] = 0.0;
            }
        }
        for (int j = i + 1; j < nseq; j++, k++) {
            double d = dd[k];
            for (int a = gs[i]; a < gs[i + 1]; a++) {
                for (int b = gs[j]; b < gs[j + 1]; b++) {
                    res[vltPairIndex(N, gm[a], gm[b])] = d;
                }
            }
        }
    }
    UNPROTECT(1);
    return result;
}

SEXP vltThreadsProbe() {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(out)[0] = liveRuns.load();
    INTEGER(out)[1] = liveCopies.load();
    INTEGER(out)[2] = runningWorkers.load();
    UNPROTECT(1);
    return out;
}
