#define VLT_UNIT "describe"

// Descriptions of a sequence set that read every position of every sequence:
// transition counts, the measures of each sequence, the state counts of each
// position, and the sums of the discrepancy analysis of a distance matrix
// under many relabellings at once.
//
// Every function here reads the set as R made it (codes from 0, NA after each
// end, lengths, optional spell durations, case weights) and checks whatever
// could make it read or write outside an object; the argument checks users
// see live in R. Scratch comes from R_alloc, so an error at any point leaves
// nothing behind.

#include <R.h>
#include <Rinternals.h>

#include <atomic>
#include <chrono>
#include <new>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VLT_DESCRIBE_X86 1
#endif

#include "vltdebug.h"
#include "vltsimd.h"

extern "C" {
SEXP vltTransitionCounts(SEXP codes, SEXP lengths, SEXP durations, SEXP weights, SEXP nstates,
                         SEXP groups, SEXP ngroups, SEXP mode);
SEXP vltIndicators(SEXP codes, SEXP lengths, SEXP durations, SEXP nstates, SEXP threads);
SEXP vltStateCounts(SEXP codes, SEXP weights, SEXP nstates);
SEXP vltDiscrepancySums(SEXP d, SEXP weights, SEXP labels, SEXP ngroups, SEXP threads);
SEXP vltDiscrepancyRows(SEXP d, SEXP weights, SEXP labels);
}

namespace {

// The shape of a set's code matrix, checked against its lengths, weights and
// durations; every code inside a sequence's length must be a state.
const int kMaxStates = 10000000;

struct SetShape {
    R_xlen_t n;
    int len;
    int states;
};

SetShape checkSet(SEXP codes, SEXP lengths, SEXP weights, SEXP durations, SEXP nstates) {
    if (TYPEOF(codes) != INTSXP) Rf_error("the codes must be an integer matrix");
    SEXP dim = Rf_getAttrib(codes, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2) Rf_error("the codes must be a matrix");
    SetShape s;
    s.n = INTEGER(dim)[0];
    s.len = INTEGER(dim)[1];
    if (TYPEOF(nstates) != INTSXP || Rf_xlength(nstates) != 1 || INTEGER(nstates)[0] == NA_INTEGER ||
        INTEGER(nstates)[0] < 0) {
        Rf_error("the number of states must be a count");
    }
    s.states = INTEGER(nstates)[0];
    // Scratch is sized by the alphabet, once per worker: a count no alphabet
    // reaches would only ask for gigabytes.
    if (s.states > kMaxStates) Rf_error("the number of states must be at most %d", kMaxStates);
    if (TYPEOF(lengths) != INTSXP || Rf_xlength(lengths) != s.n) {
        Rf_error("the lengths must be an integer vector of one count per sequence");
    }
    const int* len = INTEGER(lengths);
    const int* code = INTEGER(codes);
    for (R_xlen_t i = 0; i < s.n; i++) {
        if (len[i] == NA_INTEGER || len[i] < 0 || len[i] > s.len) {
            Rf_error("the length of sequence %lld is not between 0 and %d", (long long)i + 1, s.len);
        }
    }
    for (int t = 0; t < s.len; t++) {
        const int* col = code + (R_xlen_t)t * s.n;
        for (R_xlen_t i = 0; i < s.n; i++) {
            if (t < len[i] && (col[i] == NA_INTEGER || col[i] < 0 || col[i] >= s.states)) {
                Rf_error("sequence %lld holds a code that is not a state at position %d",
                         (long long)i + 1, t + 1);
            }
        }
    }
    if (weights != R_NilValue && (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != s.n)) {
        Rf_error("the weights must be a double vector of one weight per sequence");
    }
    if (durations != R_NilValue &&
        (TYPEOF(durations) != REALSXP || Rf_xlength(durations) != s.n * (R_xlen_t)s.len)) {
        Rf_error("the durations must be a double matrix of the shape of the codes");
    }
    return s;
}

}  // namespace

// Weighted counts of the pairs (state at t, state at t + 1) within each
// sequence, staying in a state included. `mode`:
//   0  one a x a matrix per step t -> t + 1 (an a x a x (L - 1) array);
//   1  the sum of those matrices, added step after step;
//   2  one a x a matrix per group (`groups`: 0-based group of each sequence;
//      with `durations`, a spell of whole duration d counts d - 1 stays and
//      one move to the next spell, as the positions it stands for would).
// The counts of a step add the weights in the order of the sequences, and
// mode 1 adds the steps in their order: the same sums, in the same order, as
// the tables by position that the transition-rate costs were first built
// from, so those costs keep their bits.
SEXP vltTransitionCounts(SEXP codes, SEXP lengths, SEXP durations, SEXP weights, SEXP nstates,
                         SEXP groups, SEXP ngroups, SEXP mode) {
    VLT_TRACE(5, "vltTransitionCounts\n");
    SetShape s = checkSet(codes, lengths, weights, durations, nstates);
    if (weights == R_NilValue) Rf_error("the weights must be given");
    if (TYPEOF(mode) != INTSXP || Rf_xlength(mode) != 1 || INTEGER(mode)[0] < 0 || INTEGER(mode)[0] > 2) {
        Rf_error("the mode must be 0, 1 or 2");
    }
    const int m = INTEGER(mode)[0];
    int G = 1;
    const int* grp = NULL;
    if (m == 2) {
        if (TYPEOF(ngroups) != INTSXP || Rf_xlength(ngroups) != 1 || INTEGER(ngroups)[0] < 1) {
            Rf_error("the number of groups must be a positive count");
        }
        G = INTEGER(ngroups)[0];
        if (TYPEOF(groups) != INTSXP || Rf_xlength(groups) != s.n) {
            Rf_error("the groups must be an integer vector of one group per sequence");
        }
        grp = INTEGER(groups);
        for (R_xlen_t i = 0; i < s.n; i++) {
            if (grp[i] == NA_INTEGER || grp[i] < 0 || grp[i] >= G) {
                Rf_error("the group of sequence %lld is not between 0 and %d", (long long)i + 1, G - 1);
            }
        }
    }
    const R_xlen_t a = s.states;
    const R_xlen_t cells = a * a;
    const int steps = s.len > 1 ? s.len - 1 : 0;
    const int* len = INTEGER(lengths);
    const int* code = INTEGER(codes);
    const double* w = REAL(weights);
    const R_xlen_t n = s.n;

    SEXP out;
    if (m == 0) {
        out = PROTECT(Rf_alloc3DArray(REALSXP, (int)a, (int)a, steps));
    } else if (m == 1) {
        out = PROTECT(Rf_allocMatrix(REALSXP, (int)a, (int)a));
    } else {
        out = PROTECT(Rf_alloc3DArray(REALSXP, (int)a, (int)a, G));
    }
    double* res = REAL(out);
    std::memset(res, 0, sizeof(double) * (size_t)Rf_xlength(out));

    if (m == 2 && durations != R_NilValue) {
        const double* dur = REAL(durations);
        for (R_xlen_t i = 0; i < n; i++) {
            double* base = res + cells * grp[i];
            for (int k = 0; k < len[i]; k++) {
                const int from = code[i + (R_xlen_t)k * n];
                base[from + a * from] += w[i] * (dur[i + (R_xlen_t)k * n] - 1.0);
                if (k + 1 < len[i]) base[from + a * code[i + (R_xlen_t)(k + 1) * n]] += w[i];
            }
        }
    } else if (m == 2) {
        for (int t = 0; t < steps; t++) {
            const int* now = code + (R_xlen_t)t * n;
            const int* next = now + n;
            for (R_xlen_t i = 0; i < n; i++) {
                if (len[i] > t + 1) res[cells * grp[i] + now[i] + a * next[i]] += w[i];
            }
        }
    } else {
        double* step = m == 0 ? NULL : (double*)R_alloc((size_t)cells > 0 ? (size_t)cells : 1, sizeof(double));
        for (int t = 0; t < steps; t++) {
            double* into = m == 0 ? res + cells * t : step;
            if (m == 1) std::memset(step, 0, sizeof(double) * (size_t)cells);
            const int* now = code + (R_xlen_t)t * n;
            const int* next = now + n;
            for (R_xlen_t i = 0; i < n; i++) {
                if (len[i] > t + 1) into[now[i] + a * next[i]] += w[i];
            }
            if (m == 1) for (R_xlen_t c = 0; c < cells; c++) res[c] = res[c] + step[c];
        }
    }
    UNPROTECT(1);
    return out;
}

// ---- Work on threads ---------------------------------------------------------
//
// Tasks numbered 0 .. ntasks - 1 run on up to `threads` workers, each with
// its own worker number (for its scratch). Workers call no R API; R's thread
// waits and polls for an interrupt every 20 ms, which stops the workers (at
// the end of their current task) and joins them before the interrupt goes
// on. The threads are constructed in R_alloc storage, so that a jump leaves
// no heap object behind. When no thread can be started, R's thread runs
// every task itself, checking for an interrupt between them. Results must
// not depend on which worker ran a task.

namespace {

typedef void (*VltTaskRunner)(void* context, int worker, int task);

struct ThreadedRun {
    VltTaskRunner run;
    void* context;
    int ntasks;
    std::atomic<int> next;
    std::atomic<int> done;
    std::atomic<bool> stop;
    std::thread* workers;
    int started;
};

void threadedWorker(ThreadedRun* tr, int worker) {
    while (!tr->stop.load()) {
        const int task = tr->next.fetch_add(1);
        if (task >= tr->ntasks) return;
        tr->run(tr->context, worker, task);
        tr->done.fetch_add(1);
    }
}

SEXP threadedWait(void* data) {
    ThreadedRun* tr = static_cast<ThreadedRun*>(data);
    while (tr->done.load() < tr->ntasks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        R_CheckUserInterrupt();
    }
    return R_NilValue;
}

void threadedJoin(void* data, Rboolean jump) {
    ThreadedRun* tr = static_cast<ThreadedRun*>(data);
    if (jump) tr->stop.store(true);
    for (int t = 0; t < tr->started; t++) {
        tr->workers[t].join();
        tr->workers[t].~thread();
    }
    tr->started = 0;
}

// Runs the tasks; `threads` workers at most (each needs scratch for its
// worker number, from 0 to threads - 1). R's thread only.
void runThreaded(VltTaskRunner run, void* context, int ntasks, int threads) {
    if (ntasks <= 0) return;
    if (threads > ntasks) threads = ntasks;
    ThreadedRun tr;
    tr.run = run;
    tr.context = context;
    tr.ntasks = ntasks;
    tr.next.store(0);
    tr.done.store(0);
    tr.stop.store(false);
    tr.started = 0;
    tr.workers = (std::thread*)R_alloc((size_t)threads, sizeof(std::thread));
    if (threads > 1) {
        for (int t = 0; t < threads; t++) {
            try {
                new (tr.workers + t) std::thread(threadedWorker, &tr, t);
                tr.started++;
            } catch (...) {
                break;
            }
        }
    }
    if (tr.started > 0) {
        SEXP cont = PROTECT(R_MakeUnwindCont());
        R_UnwindProtect(threadedWait, &tr, threadedJoin, &tr, cont);
        UNPROTECT(1);
        return;
    }
    for (int task = 0; task < ntasks; task++) {
        run(context, 0, task);
        R_CheckUserInterrupt();
    }
}

int threadCount(SEXP threads) {
    if (TYPEOF(threads) != INTSXP || Rf_xlength(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER ||
        INTEGER(threads)[0] < 1) {
        Rf_error("the number of threads must be a positive count");
    }
    return INTEGER(threads)[0];
}

// ---- Measures of each sequence ------------------------------------------------

// Scratch of one worker, sized once: time in each state and the last spell
// (from 1) in each state, reset after each sequence for the states it
// visited; the visited states; the spell durations; the subsequence counts
// by prefix; the codes (and durations) of a block of sequences copied row by
// row (the matrix is stored by column: reading one sequence at a time from
// it would touch a cache line per position).
struct IndicatorScratch {
    double* timeIn;
    int* lastSpell;
    int* visited;
    double* spellTime;
    double* prefixCount;
    int* blockCodes;
    double* blockDur;
};

const int kIndicatorBlock = 64;
const int kIndicatorBlocksPerTask = 64;

struct IndicatorJob {
    const int* code;
    const int* len;
    const double* dur;
    R_xlen_t n;
    int L;
    int a;
    double logA;
    double* col[9];
    IndicatorScratch* scratch;
};

void indicatorRow(const IndicatorJob& job, IndicatorScratch& sc, R_xlen_t i, const int* rowCodes,
                  const double* rowDur) {
    const int L = job.len[i];
    int nvisited = 0;
    int spells = 0;
    double total = 0.0;
    int prev = -1;
    sc.prefixCount[0] = 1.0;
    for (int k = 0; k < L; k++) {
        const int st = rowCodes[k];
        const double dt = rowDur ? rowDur[k] : 1.0;
        total += dt;
        if (sc.lastSpell[st] == 0) sc.visited[nvisited++] = st;
        sc.timeIn[st] += dt;
        if (st != prev) {
            // A new spell: the distinct subsequences double, less those that
            // ended with the last spell in this state.
            spells++;
            sc.spellTime[spells - 1] = dt;
            const int before = sc.lastSpell[st];
            sc.prefixCount[spells] = 2.0 * sc.prefixCount[spells - 1] -
                                     (before > 0 ? sc.prefixCount[before - 1] : 0.0);
            sc.lastSpell[st] = spells;
            prev = st;
        } else {
            sc.spellTime[spells - 1] += dt;
        }
    }
    double entropy = 0.0;
    for (int v = 0; v < nvisited; v++) {
        const int st = sc.visited[v];
        const double p = sc.timeIn[st] / total;
        if (p > 0.0) entropy -= p * std::log(p);
        sc.timeIn[st] = 0.0;
        sc.lastSpell[st] = 0;
    }
    double* const* col = job.col;
    col[0][i] = total;
    col[1][i] = spells;
    col[2][i] = spells > 0 ? spells - 1 : 0;
    col[3][i] = nvisited;
    if (L == 0) {
        for (int k = 4; k < 9; k++) col[k][i] = NA_REAL;
        return;
    }
    const double normalized = job.a > 1 ? entropy / job.logA : 0.0;
    col[4][i] = entropy;
    col[5][i] = normalized;
    col[6][i] = total > 1.0 ? std::sqrt(((double)(spells - 1) / (total - 1.0)) * normalized) : 0.0;
    const double mean = total / spells;
    double var = 0.0;
    for (int k = 0; k < spells; k++) {
        const double dev = sc.spellTime[k] - mean;
        var += dev * dev;
    }
    var /= spells;
    const double varMax = (spells - 1) * (1.0 - mean) * (1.0 - mean);
    col[7][i] = std::log2(sc.prefixCount[spells] * (varMax + 1.0) / (var + 1.0));
    col[8][i] = sc.prefixCount[spells];
}

void indicatorTask(void* context, int worker, int task) {
    const IndicatorJob& job = *static_cast<const IndicatorJob*>(context);
    IndicatorScratch& sc = job.scratch[worker];
    const size_t rowLen = job.L > 0 ? (size_t)job.L : 1;
    const R_xlen_t first = (R_xlen_t)task * kIndicatorBlock * kIndicatorBlocksPerTask;
    const R_xlen_t last = first + (R_xlen_t)kIndicatorBlock * kIndicatorBlocksPerTask < job.n
                              ? first + (R_xlen_t)kIndicatorBlock * kIndicatorBlocksPerTask
                              : job.n;
    for (R_xlen_t b0 = first; b0 < last; b0 += kIndicatorBlock) {
        const R_xlen_t b1 = b0 + kIndicatorBlock < last ? b0 + kIndicatorBlock : last;
        for (int k = 0; k < job.L; k++) {
            const int* colk = job.code + (R_xlen_t)k * job.n;
            for (R_xlen_t r = b0; r < b1; r++) sc.blockCodes[(r - b0) * rowLen + k] = colk[r];
            if (job.dur) {
                const double* durk = job.dur + (R_xlen_t)k * job.n;
                for (R_xlen_t r = b0; r < b1; r++) sc.blockDur[(r - b0) * rowLen + k] = durk[r];
            }
        }
        for (R_xlen_t r = b0; r < b1; r++) {
            indicatorRow(job, sc, r, sc.blockCodes + (r - b0) * rowLen,
                         job.dur ? sc.blockDur + (r - b0) * rowLen : NULL);
        }
    }
}

}  // namespace

// The measures of each sequence, one row each (n x 9, by column): length,
// spells, transitions, distinct states, entropy, normalized entropy,
// complexity, turbulence and the number of distinct subsequences of the
// sequence of distinct successive states (the empty one included). Spells
// are runs of one state (consecutive spells in the same state are one);
// time is counted in positions or, with `durations`, in durations. Each row
// is computed by one worker alone, so the result does not depend on the
// number of threads.
SEXP vltIndicators(SEXP codes, SEXP lengths, SEXP durations, SEXP nstates, SEXP threads) {
    VLT_TRACE(5, "vltIndicators\n");
    SetShape s = checkSet(codes, lengths, R_NilValue, durations, nstates);
    int nt = threadCount(threads);
    IndicatorJob job;
    job.code = INTEGER(codes);
    job.len = INTEGER(lengths);
    job.dur = durations == R_NilValue ? NULL : REAL(durations);
    job.n = s.n;
    job.L = s.len;
    job.a = s.states;
    job.logA = s.states > 1 ? std::log((double)s.states) : 0.0;
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)s.n, 9));
    for (int k = 0; k < 9; k++) job.col[k] = REAL(out) + s.n * k;

    const R_xlen_t perTask = (R_xlen_t)kIndicatorBlock * kIndicatorBlocksPerTask;
    const R_xlen_t ntasks = (s.n + perTask - 1) / perTask;
    if (nt > ntasks) nt = ntasks > 0 ? (int)ntasks : 1;
    const size_t as = s.states > 0 ? (size_t)s.states : 1;
    const size_t ls = (size_t)s.len + 1;
    const size_t rowLen = s.len > 0 ? (size_t)s.len : 1;
    job.scratch = (IndicatorScratch*)R_alloc((size_t)nt, sizeof(IndicatorScratch));
    for (int t = 0; t < nt; t++) {
        IndicatorScratch& sc = job.scratch[t];
        sc.timeIn = (double*)R_alloc(as, sizeof(double));
        sc.lastSpell = (int*)R_alloc(as, sizeof(int));
        sc.visited = (int*)R_alloc(as, sizeof(int));
        sc.spellTime = (double*)R_alloc(ls, sizeof(double));
        sc.prefixCount = (double*)R_alloc(ls, sizeof(double));
        sc.blockCodes = (int*)R_alloc(rowLen * kIndicatorBlock, sizeof(int));
        sc.blockDur = job.dur ? (double*)R_alloc(rowLen * kIndicatorBlock, sizeof(double)) : NULL;
        for (size_t k = 0; k < as; k++) { sc.timeIn[k] = 0.0; sc.lastSpell[k] = 0; }
    }
    runThreaded(indicatorTask, &job, (int)ntasks, nt);
    UNPROTECT(1);
    return out;
}

// Weighted number of sequences in each state at each position: an a x L
// matrix. NA codes (after each end, or unobserved) are not counted.
SEXP vltStateCounts(SEXP codes, SEXP weights, SEXP nstates) {
    VLT_TRACE(5, "vltStateCounts\n");
    if (TYPEOF(codes) != INTSXP) Rf_error("the codes must be an integer matrix");
    SEXP dim = Rf_getAttrib(codes, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2) Rf_error("the codes must be a matrix");
    const R_xlen_t n = INTEGER(dim)[0];
    const int L = INTEGER(dim)[1];
    if (TYPEOF(nstates) != INTSXP || Rf_xlength(nstates) != 1 || INTEGER(nstates)[0] == NA_INTEGER ||
        INTEGER(nstates)[0] < 0) {
        Rf_error("the number of states must be a count");
    }
    const R_xlen_t a = INTEGER(nstates)[0];
    if (a > kMaxStates) Rf_error("the number of states must be at most %d", kMaxStates);
    if (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != n) {
        Rf_error("the weights must be a double vector of one weight per sequence");
    }
    const int* code = INTEGER(codes);
    const double* w = REAL(weights);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)a, L));
    double* res = REAL(out);
    std::memset(res, 0, sizeof(double) * (size_t)Rf_xlength(out));
    for (int t = 0; t < L; t++) {
        const int* now = code + (R_xlen_t)t * n;
        double* into = res + a * t;
        for (R_xlen_t i = 0; i < n; i++) {
            const int c = now[i];
            if (c == NA_INTEGER) continue;
            if (c < 0 || c >= a) {
                UNPROTECT(1);
                Rf_error("sequence %lld holds a code that is not a state at position %d", (long long)i + 1, t + 1);
            }
            into[c] += w[i];
        }
    }
    UNPROTECT(1);
    return out;
}

// ---- Discrepancy analysis ---------------------------------------------------
//
// For relabellings p = 1 .. P of the sequences into G groups, the sums
//   S[p, g] = sum over pairs i < j with label_p(i) = label_p(j) = g of
//             w_i w_j d_ij,
// read from the `dist` vector (column j holds d_ij for i > j, contiguous).
// Each column j gathers, for every relabelling at once, the weighted
// distances to the later sequences that share its label; its total then goes
// to the group of j. The matrix is read once for all relabellings, in tiles
// of columns by relabellings, so that the labels of a tile stay in cache.
//
// Bits: every acc[j][p] adds its terms in the order of i, whatever the tile,
// the instruction set or the thread; each tile of columns keeps its own
// partial sums, and R's thread adds the tiles' partials in the order of the
// columns. The result is the same double for any number of threads and on
// either kernel (both add w_i d_ij or exactly 0.0 to every lane, in order).

namespace {

const int kColumnsPerTile = 32;
const int kLabelsPerTile = 256;

struct DiscrepancyJob {
    const double* d;
    const double* w;
    const uint8_t* lab;  // N x P, the P labels of a sequence contiguous
    R_xlen_t n;
    int P;
    int G;
    int columnTiles;
    int labelTiles;
    double* partial;     // columnTiles x P x G
    int simd;
    double* accs;        // per worker, kColumnsPerTile x kLabelsPerTile
};

inline R_xlen_t distIndex(R_xlen_t n, R_xlen_t j) { return j * n - j * (j + 1) / 2; }

// acc[p] += (li[p] == lj[p]) ? wd : 0.0 for p in [0, count).
inline void accumulatePortable(double* acc, const uint8_t* li, const uint8_t* lj, double wd, int count) {
    for (int p = 0; p < count; p++) acc[p] += li[p] == lj[p] ? wd : 0.0;
}

#ifdef VLT_DESCRIBE_X86
__attribute__((target("avx2")))
void accumulateAvx2(double* acc, const uint8_t* li, const uint8_t* lj, double wd, int count) {
    const __m256d value = _mm256_set1_pd(wd);
    int p = 0;
    for (; p + 16 <= count; p += 16) {
        const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(li + p)),
                                          _mm_loadu_si128((const __m128i*)(lj + p)));
        const __m128i part[4] = {eq, _mm_srli_si128(eq, 4), _mm_srli_si128(eq, 8), _mm_srli_si128(eq, 12)};
        for (int q = 0; q < 4; q++) {
            const __m256d mask = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(part[q]));
            double* at = acc + p + 4 * q;
            _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), _mm256_and_pd(mask, value)));
        }
    }
    accumulatePortable(acc + p, li + p, lj + p, wd, count - p);
}

// The same for two sequences in turn (acc[p] gets the first term, then the
// second): acc is loaded and stored once for both.
__attribute__((target("avx2")))
void accumulateAvx2Two(double* acc, const uint8_t* li, const uint8_t* lk, const uint8_t* lj, double wd,
                       double wdk, int count) {
    const __m256d value = _mm256_set1_pd(wd);
    const __m256d valueK = _mm256_set1_pd(wdk);
    int p = 0;
    for (; p + 16 <= count; p += 16) {
        const __m128i target = _mm_loadu_si128((const __m128i*)(lj + p));
        const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(li + p)), target);
        const __m128i eqK = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(lk + p)), target);
        const __m128i part[4] = {eq, _mm_srli_si128(eq, 4), _mm_srli_si128(eq, 8), _mm_srli_si128(eq, 12)};
        const __m128i partK[4] = {eqK, _mm_srli_si128(eqK, 4), _mm_srli_si128(eqK, 8), _mm_srli_si128(eqK, 12)};
        for (int q = 0; q < 4; q++) {
            const __m256d mask = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(part[q]));
            const __m256d maskK = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(partK[q]));
            double* at = acc + p + 4 * q;
            const __m256d first = _mm256_add_pd(_mm256_loadu_pd(at), _mm256_and_pd(mask, value));
            _mm256_storeu_pd(at, _mm256_add_pd(first, _mm256_and_pd(maskK, valueK)));
        }
    }
    accumulatePortable(acc + p, li + p, lj + p, wd, count - p);
    accumulatePortable(acc + p, lk + p, lj + p, wdk, count - p);
}
#endif

void runTile(DiscrepancyJob& job, int tile, double* acc) {
    const int ct = tile / job.labelTiles;
    const int lt = tile % job.labelTiles;
    const R_xlen_t j0 = (R_xlen_t)ct * kColumnsPerTile;
    const R_xlen_t j1 = j0 + kColumnsPerTile < job.n ? j0 + kColumnsPerTile : job.n;
    const int p0 = lt * kLabelsPerTile;
    const int count = p0 + kLabelsPerTile < job.P ? kLabelsPerTile : job.P - p0;
    const int P = job.P;
    std::memset(acc, 0, sizeof(double) * (size_t)kColumnsPerTile * kLabelsPerTile);
    R_xlen_t i = j0 + 1;
#ifdef VLT_DESCRIBE_X86
    // Past the tile's own columns, two sequences at a time on AVX2: every
    // column of the tile precedes both.
    if (job.simd != VLT_SIMD_PORTABLE) {
        if (i < j1) i = j1;
        for (R_xlen_t ii = j0 + 1; ii < i && ii < job.n; ii++) {
            const uint8_t* li = job.lab + ii * P + p0;
            for (R_xlen_t j = j0; j < ii; j++) {
                const double wd = job.w[ii] * job.d[distIndex(job.n, j) + (ii - j - 1)];
                accumulateAvx2(acc + (j - j0) * kLabelsPerTile, li, job.lab + j * P + p0, wd, count);
            }
        }
        for (; i + 1 < job.n; i += 2) {
            const uint8_t* li = job.lab + i * P + p0;
            const uint8_t* lk = li + P;
            for (R_xlen_t j = j0; j < j1; j++) {
                const R_xlen_t at = distIndex(job.n, j) + (i - j - 1);
                accumulateAvx2Two(acc + (j - j0) * kLabelsPerTile, li, lk, job.lab + j * P + p0,
                                  job.w[i] * job.d[at], job.w[i + 1] * job.d[at + 1], count);
            }
        }
    }
#endif
    for (; i < job.n; i++) {
        const uint8_t* li = job.lab + i * P + p0;
        const double wi = job.w[i];
        const R_xlen_t jend = i < j1 ? i : j1;
        for (R_xlen_t j = j0; j < jend; j++) {
            const double wd = wi * job.d[distIndex(job.n, j) + (i - j - 1)];
            double* a = acc + (j - j0) * kLabelsPerTile;
            const uint8_t* lj = job.lab + j * P + p0;
#ifdef VLT_DESCRIBE_X86
            if (job.simd != VLT_SIMD_PORTABLE) {
                accumulateAvx2(a, li, lj, wd, count);
                continue;
            }
#endif
            accumulatePortable(a, li, lj, wd, count);
        }
    }
    // The column totals, in column order, to the groups of the columns.
    double* part = job.partial + (size_t)ct * P * job.G;
    for (R_xlen_t j = j0; j < j1; j++) {
        const uint8_t* lj = job.lab + j * P + p0;
        const double* a = acc + (j - j0) * kLabelsPerTile;
        const double wj = job.w[j];
        for (int p = 0; p < count; p++) {
            double* cell = part + (size_t)(p0 + p) * job.G + lj[p];
            *cell = *cell + wj * a[p];
        }
    }
}

void discrepancyTask(void* context, int worker, int tile) {
    DiscrepancyJob& job = *static_cast<DiscrepancyJob*>(context);
    runTile(job, tile, job.accs + (size_t)worker * kColumnsPerTile * kLabelsPerTile);
}

R_xlen_t checkDist(SEXP d, SEXP weights) {
    if (TYPEOF(d) != REALSXP) Rf_error("the distances must be a double vector in 'dist' order");
    if (TYPEOF(weights) != REALSXP) Rf_error("the weights must be a double vector");
    const R_xlen_t n = Rf_xlength(weights);
    if ((double)Rf_xlength(d) != (double)n * (n - 1) / 2) {
        Rf_error("the distances hold %lld values, not the %.0f pairs of %lld sequences",
                 (long long)Rf_xlength(d), (double)n * (n - 1) / 2, (long long)n);
    }
    return n;
}

}  // namespace

// S[p, g] for the P relabellings of `labels` (an integer G-group label from 0
// per sequence and relabelling, a P x N matrix), as a P x G matrix.
SEXP vltDiscrepancySums(SEXP d, SEXP weights, SEXP labels, SEXP ngroups, SEXP threads) {
    VLT_TRACE(5, "vltDiscrepancySums\n");
    const R_xlen_t n = checkDist(d, weights);
    if (TYPEOF(ngroups) != INTSXP || Rf_xlength(ngroups) != 1 || INTEGER(ngroups)[0] < 1 ||
        INTEGER(ngroups)[0] > 256) {
        Rf_error("the number of groups must be between 1 and 256");
    }
    const int G = INTEGER(ngroups)[0];
    if (TYPEOF(labels) != INTSXP || n == 0 || Rf_xlength(labels) % n != 0) {
        Rf_error("the labels must be an integer matrix of one column per sequence");
    }
    const R_xlen_t PP = Rf_xlength(labels) / n;
    if (PP > 1000000000) Rf_error("too many relabellings");
    const int P = (int)PP;
    const int simd = vltSimdConfigure() & VLT_SIMD_SET;
    const int* lab = INTEGER(labels);
    uint8_t* small = (uint8_t*)R_alloc((size_t)n * P, 1);
    for (R_xlen_t k = 0; k < (R_xlen_t)n * P; k++) {
        if (lab[k] == NA_INTEGER || lab[k] < 0 || lab[k] >= G) Rf_error("a label is not between 0 and %d", G - 1);
        small[k] = (uint8_t)lab[k];
    }
    DiscrepancyJob job;
    job.d = REAL(d);
    job.w = REAL(weights);
    job.lab = small;
    job.n = n;
    job.P = P;
    job.G = G;
    job.columnTiles = (int)((n + kColumnsPerTile - 1) / kColumnsPerTile);
    job.labelTiles = (P + kLabelsPerTile - 1) / kLabelsPerTile;
    job.simd = simd;
    const size_t partSize = (size_t)job.columnTiles * P * G;
    job.partial = (double*)R_alloc(partSize > 0 ? partSize : 1, sizeof(double));
    std::memset(job.partial, 0, sizeof(double) * partSize);

    const int tiles = job.columnTiles * job.labelTiles;
    int nt = threadCount(threads);
    if (nt > tiles) nt = tiles > 0 ? tiles : 1;
    job.accs = (double*)R_alloc((size_t)kColumnsPerTile * kLabelsPerTile * (size_t)nt, sizeof(double));
    runThreaded(discrepancyTask, &job, tiles, nt);

    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, P, G));
    double* res = REAL(out);
    for (R_xlen_t k = 0; k < (R_xlen_t)P * G; k++) res[k] = 0.0;
    for (int ct = 0; ct < job.columnTiles; ct++) {
        const double* part = job.partial + (size_t)ct * P * G;
        for (int p = 0; p < P; p++) {
            for (int g = 0; g < G; g++) res[p + (R_xlen_t)P * g] += part[(size_t)p * G + g];
        }
    }
    UNPROTECT(1);
    return out;
}

// For each sequence, the weighted sum of its distances to the other members
// of its group: sum over j != i with label(j) = label(i) of w_j d_ij.
SEXP vltDiscrepancyRows(SEXP d, SEXP weights, SEXP labels) {
    VLT_TRACE(5, "vltDiscrepancyRows\n");
    const R_xlen_t n = checkDist(d, weights);
    if (TYPEOF(labels) != INTSXP || Rf_xlength(labels) != n) {
        Rf_error("the labels must be an integer vector of one label per sequence");
    }
    const double* dd = REAL(d);
    const double* w = REAL(weights);
    const int* lab = INTEGER(labels);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    double* res = REAL(out);
    for (R_xlen_t i = 0; i < n; i++) res[i] = 0.0;
    for (R_xlen_t j = 0; j < n; j++) {
        const double* colj = dd + distIndex(n, j) - j - 1;
        for (R_xlen_t i = j + 1; i < n; i++) {
            if (lab[i] != lab[j]) continue;
            res[j] += w[i] * colj[i];
            res[i] += w[j] * colj[i];
        }
    }
    UNPROTECT(1);
    return out;
}
