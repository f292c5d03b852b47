#define VLT_UNIT "vltpam"

// Weighted k-medoids on a `dist` vector, read in place: the greedy BUILD
// start, then eager swaps with the O(k) evaluation of a candidate (every
// medoid it could replace is scored in one pass over the candidate's row,
// from each point's nearest and second-nearest medoid and the loss of
// removing each medoid).
//
// The rule, which gives the same medoids on every machine, build and number
// of threads:
// - every sum runs over the points in increasing order, on one thread, in
//   plain doubles (no contraction of a product and a sum);
// - BUILD adds the point of largest gain (the first one on a tie, gains
//   compared as computed);
// - the swap phase visits the non-medoids in increasing order, cyclically;
//   a candidate replaces the medoid whose exchange lowers the objective most
//   (the first slot on a tie) as soon as that lowers the objective by more
//   than `kSwapTolerance` times the objective; it stops once every
//   non-medoid in a row has been visited without a swap.
// Threads evaluate the next candidates of that order together against the
// same medoids; the first one that swaps in the order is taken and the
// later ones are evaluated again, so the swaps are those of the serial
// visit.

#include <cfloat>
#include <cmath>
#include <cstring>

#include "vltdistrows.h"
#include "vltpam.h"

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// A swap must gain more than this share of the objective: rounding alone
// cannot make an exchange of equal cost look like a gain, so the search
// cannot cycle between equal medoid sets.
static const double kSwapTolerance = 1e-11;

namespace {

struct PamSearch {
    VltDistView dist;
    const double* weight;
    int n;
    int k;
    int* medoid;          // k slots: point of each medoid
    char* isMedoid;       // n
    double* medoidRows;   // k rows of n distances (row of slot i at i * n)
    int* nearest;         // n: slot of the nearest medoid (first slot on a tie)
    double* nearDist;     // n
    double* secondDist;   // n: distance to the second-nearest medoid
    double* removalLoss;  // k: objective change of removing each medoid alone
    double objective;

    // Worker scratch: `block` rows of n distances and `block` * k losses each.
    int workers;
    int block;
    double* rowScratch;
    double* lossScratch;

    // The batch the workers evaluate.
    const int* candidate;
    int count;
    double* result;  // BUILD: gain or total; swap: objective change
    int* bestSlot;
    bool firstBuildStep;
    int rescoreFrom;
    int rescoreTo;
};

// Nearest and second-nearest medoid of every point from the medoids' rows;
// the objective and the removal losses.
void assignPoints(PamSearch& s) {
    const int n = s.n, k = s.k;
    double total = 0.0;
    for (int i = 0; i < k; ++i) s.removalLoss[i] = 0.0;
    for (int o = 0; o < n; ++o) {
        double best = DBL_MAX, second = DBL_MAX;
        int slot = 0;
        for (int i = 0; i < k; ++i) {
            const double d = s.medoidRows[(size_t)i * n + o];
            if (d < best) {
                second = best;
                best = d;
                slot = i;
            } else if (d < second) {
                second = d;
            }
        }
        s.nearest[o] = slot;
        s.nearDist[o] = best;
        s.secondDist[o] = second;
        total += s.weight[o] * best;
    }
    if (k > 1) {
        for (int o = 0; o < n; ++o) {
            s.removalLoss[s.nearest[o]] += s.weight[o] * (s.secondDist[o] - s.nearDist[o]);
        }
    }
    s.objective = total;
}

// Worker w's share of the batch: candidates from .. to - 1, whose rows sit
// one after the other in the worker's scratch.
inline int shareStart(const PamSearch& s, int w) {
    return (int)((long long)s.count * w / s.workers);
}

// Reads the rows of worker w's share, in runs of consecutive points read at
// once, then scores them.
template <class Score>
void fetchAndScore(PamSearch& s, int w, Score score) {
    const int from = shareStart(s, w), to = shareStart(s, w + 1);
    double* rows = s.rowScratch + (size_t)w * s.block * s.n;
    // A share of more than `block` rows (BUILD's) goes a block at a time;
    // a swap batch gives every worker at most one block, kept for rescoring.
    for (int first = from; first < to; first += s.block) {
        const int last = first + s.block < to ? first + s.block : to;
        int i = first;
        while (i < last) {
            int run = 1;
            while (i + run < last && s.candidate[i + run] == s.candidate[i] + run) ++run;
            s.dist.rows(s.candidate[i], run, rows + (size_t)(i - first) * s.n);
            i += run;
        }
        for (int c = first; c < last; ++c) score(c, rows + (size_t)(c - first) * s.n, w, c - first);
    }
}

void buildJob(void* data, int w) {
    PamSearch& s = *static_cast<PamSearch*>(data);
    const int n = s.n;
    const double* wt = s.weight;
    fetchAndScore(s, w, [&](int idx, const double* row, int, int) {
        double sum = 0.0;
        if (s.firstBuildStep) {
            for (int o = 0; o < n; ++o) sum += wt[o] * row[o];
        } else {
            const double* nd = s.nearDist;
            for (int o = 0; o < n; ++o) {
                if (row[o] < nd[o]) sum += wt[o] * (nd[o] - row[o]);
            }
        }
        s.result[idx] = sum;
    });
}

// The objective change of the best exchange of candidate `idx` (row `row`)
// with a medoid, and that medoid's slot.
void scoreSwap(PamSearch& s, int idx, const double* row, int worker, int r) {
    const int n = s.n, k = s.k;
    const double* wt = s.weight;
    const double* nd = s.nearDist;
    const double* sd = s.secondDist;
    const int* nr = s.nearest;
    double* loss = s.lossScratch + ((size_t)worker * s.block + r) * k;
    std::memcpy(loss, s.removalLoss, sizeof(double) * (size_t)k);
    double added = 0.0;
    for (int o = 0; o < n; ++o) {
        const double d = row[o];
        if (d < nd[o]) {
            added += wt[o] * (d - nd[o]);
            loss[nr[o]] += wt[o] * (nd[o] - sd[o]);
        } else if (d < sd[o]) {
            loss[nr[o]] += wt[o] * (d - sd[o]);
        }
    }
    int slot = 0;
    for (int i = 1; i < k; ++i) {
        if (loss[i] < loss[slot]) slot = i;
    }
    s.result[idx] = loss[slot] + added;
    s.bestSlot[idx] = slot;
}

void swapJob(void* data, int w) {
    PamSearch& s = *static_cast<PamSearch*>(data);
    fetchAndScore(s, w, [&](int idx, const double* row, int worker, int r) {
        scoreSwap(s, idx, row, worker, r);
    });
}

// Scores again, from the rows already read, the candidates of worker w's
// share from s.rescoreFrom on (after a swap changed the medoids).
void rescoreJob(void* data, int w) {
    PamSearch& s = *static_cast<PamSearch*>(data);
    const int from = shareStart(s, w), to = shareStart(s, w + 1);
    const double* rows = s.rowScratch + (size_t)w * s.block * s.n;
    const int last = to < s.rescoreTo ? to : s.rescoreTo;
    for (int c = from > s.rescoreFrom ? from : s.rescoreFrom; c < last; ++c) {
        scoreSwap(s, c, rows + (size_t)(c - from) * s.n, w, c - from);
    }
}

void checkInterrupt(int* counter) {
    if (++*counter % 16 == 0) R_CheckUserInterrupt();
}

// Eager swaps from the medoids in s.medoid; returns the number of swaps.
// The candidates are read a batch at a time (each worker its share of
// rows) and scored against the current medoids; the batch is then walked
// in the order of the visit: after a swap, the rest of the batch is scored
// again from the rows in hand, and the batch ends before the medoid that
// left (a non-medoid again, visited in its turn by the next batch).
int swapPhase(PamSearch& s, VltRowWorkers* pool, int* candidates) {
    const int n = s.n, k = s.k;
    for (int i = 0; i < k; ++i) s.dist.rows(s.medoid[i], 1, s.medoidRows + (size_t)i * n);
    assignPoints(s);
    if (k < 2) return 0;
    const int nonMedoids = n - k;
    const int batch = s.workers * s.block;
    int next = 0;         // the next point to visit
    int sinceSwap = 0;    // non-medoids visited since the last swap
    int swaps = 0;
    int polls = 0;
    // Each swap lowers the objective; the cap only bounds a search that
    // rounding would keep going.
    const long long maxSwaps = 100LL * n;
    while (sinceSwap < nonMedoids && swaps < maxSwaps) {
        int want = nonMedoids - sinceSwap;
        if (want > batch) want = batch;
        const int start = next;
        int count = 0;
        int span = 0;  // points stepped over, medoids included
        int p = start;
        while (count < want) {
            if (!s.isMedoid[p]) candidates[count++] = p;
            p = p + 1 == n ? 0 : p + 1;
            ++span;
        }
        s.candidate = candidates;
        s.count = count;
        pool->run(swapJob, &s);
        // Offsets in the visit from `start`; the batch's stretch ends at
        // `limit` (shortened when a medoid that left falls inside it).
        int limit = span;
        int nextStart = p;
        int end = count;
        int c = 0;
        while (c < end && sinceSwap < nonMedoids && swaps < maxSwaps) {
            if (!(s.result[c] < -kSwapTolerance * s.objective)) {
                ++sinceSwap;
                ++c;
                continue;
            }
            const int point = candidates[c];
            const int slot = s.bestSlot[c];
            const int left = s.medoid[slot];
            s.isMedoid[left] = 0;
            s.isMedoid[point] = 1;
            s.medoid[slot] = point;
            s.dist.rows(point, 1, s.medoidRows + (size_t)slot * n);
            assignPoints(s);
            ++swaps;
            sinceSwap = 0;
            const int offPoint = (point - start + n) % n;
            const int offLeft = (left - start + n) % n;
            if (offLeft > offPoint && offLeft < limit) {
                limit = offLeft;
                nextStart = left;
                for (int r = c + 1; r < end; ++r) {
                    if ((candidates[r] - start + n) % n > offLeft) {
                        end = r;
                        break;
                    }
                }
            }
            ++c;
            if (c < end) {
                s.rescoreFrom = c;
                s.rescoreTo = end;
                pool->run(rescoreJob, &s);
            }
        }
        next = nextStart;
        checkInterrupt(&polls);
    }
    return swaps;
}

}  // namespace

// vltPam(d, n, ks, weights, init, threads): for each k of `ks` (increasing,
// each from 1 to n - 1), the medoids found from BUILD's first k points, or
// from `init` (the points of one start, from 1, when `ks` has one value).
// Returns one list per k: medoids (from 1, increasing), clustering (the
// number of the nearest medoid in that order, the first on a tie), distance
// to it, objective, swaps and the objective of the start.
extern "C" SEXP vltPam(SEXP d, SEXP nArg, SEXP ks, SEXP weights, SEXP init, SEXP threadsArg) {
    VltDistView dist = vltDistArg(d, nArg, "d", true);
    const int n = dist.n;
    if (TYPEOF(ks) != INTSXP || XLENGTH(ks) < 1) Rf_error("'k' must hold whole numbers");
    const int nk = (int)XLENGTH(ks);
    const int* kv = INTEGER(ks);
    for (int i = 0; i < nk; ++i) {
        if (kv[i] < 1 || kv[i] >= n || (i && kv[i] <= kv[i - 1])) {
            Rf_error("'k' must hold increasing whole numbers from 1 to %d", n - 1);
        }
    }
    const int kmax = kv[nk - 1];
    if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n) {
        Rf_error("'weights' must hold %d numbers", n);
    }
    const bool fromInit = init != R_NilValue;
    if (fromInit) {
        if (TYPEOF(init) != INTSXP || nk != 1 || XLENGTH(init) != kmax) {
            Rf_error("'init' must hold %d points for one value of 'k'", kmax);
        }
    }
    int threads = Rf_asInteger(threadsArg);
    if (threads == NA_INTEGER || threads < 1) threads = 1;

    int nprot = 0;
    SEXP handle;
    VltRowWorkers* pool = vltMakeRowWorkers(threads, &handle);
    PROTECT(handle);
    ++nprot;

    PamSearch s;
    s.dist = dist;
    s.weight = REAL_RO(weights);
    s.n = n;
    s.workers = pool->size();
    // Rows per read: a block of rows costs about its pairs' reads once it
    // spans a few cache lines; the scratch stays a small share of the dist.
    // Rows read per worker at a time: the more, the fewer cache lines per
    // distance (a point before the block gives `block` distances from one
    // run of its column); at most 4 MB of them.
    s.block = (int)(4194304 / ((double)n * 8.0));
    if (s.block > 64) s.block = 64;
    // and all the workers' rows together at most a seventh of the dist.
    const int share = (int)(((double)n - 1.0) / 2.0 / 7.0 / s.workers);
    if (s.block > share) s.block = share;
    if (s.block < 1) s.block = 1;
    const int maxBatch = s.workers * s.block;
    const int batchCap = n > maxBatch ? n : maxBatch;

    SEXP scratch = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)s.workers * s.block * n +
                                                       (R_xlen_t)s.workers * s.block * kmax +
                                                       (R_xlen_t)kmax * n + 3 * (R_xlen_t)n +
                                                       kmax + batchCap));
    ++nprot;
    double* cursor = REAL(scratch);
    s.rowScratch = cursor;
    cursor += (size_t)s.workers * s.block * n;
    s.lossScratch = cursor;
    cursor += (size_t)s.workers * s.block * kmax;
    s.medoidRows = cursor;
    cursor += (size_t)kmax * n;
    s.nearDist = cursor;
    cursor += n;
    s.secondDist = cursor;
    cursor += n;
    double* buildNear = cursor;
    cursor += n;
    s.removalLoss = cursor;
    cursor += kmax;
    s.result = cursor;
    SEXP ints = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)n + kmax + 2 * (R_xlen_t)batchCap + kmax));
    ++nprot;
    int* icursor = INTEGER(ints);
    s.nearest = icursor;
    icursor += n;
    s.medoid = icursor;
    icursor += kmax;
    int* candidates = icursor;
    icursor += batchCap;
    s.bestSlot = icursor;
    icursor += batchCap;
    int* start = icursor;
    SEXP flags = PROTECT(Rf_allocVector(RAWSXP, n));
    ++nprot;
    s.isMedoid = (char*)RAW(flags);

    double startObjective = 0.0;
    std::memset(s.isMedoid, 0, n);
    if (fromInit) {
        for (int i = 0; i < kmax; ++i) {
            const int m = INTEGER(init)[i];
            if (m == NA_INTEGER || m < 1 || m > n || s.isMedoid[m - 1]) {
                Rf_error("'init' must hold %d different points from 1 to %d", kmax, n);
            }
            s.isMedoid[m - 1] = 1;
            start[i] = m - 1;
        }
    } else {
        // BUILD up to the largest k: its first k points are BUILD's start
        // for every smaller k. The gains read the distance of every point
        // to its nearest point chosen so far.
        double* swapNear = s.nearDist;
        for (int o = 0; o < n; ++o) buildNear[o] = DBL_MAX;
        s.nearDist = buildNear;
        s.k = 1;
        int polls = 0;
        for (int step = 0; step < kmax; ++step) {
            int count = 0;
            for (int o = 0; o < n; ++o) {
                if (!s.isMedoid[o]) candidates[count++] = o;
            }
            s.candidate = candidates;
            s.count = count;
            s.firstBuildStep = step == 0;
            pool->run(buildJob, &s);
            // The first step takes the smallest total, the others the
            // largest gain; the first point on a tie.
            int best = 0;
            for (int c = 1; c < count; ++c) {
                if (step == 0 ? s.result[c] < s.result[best] : s.result[c] > s.result[best]) best = c;
            }
            const int point = candidates[best];
            start[step] = point;
            s.isMedoid[point] = 1;
            double* row = s.medoidRows;
            dist.rows(point, 1, row);
            for (int o = 0; o < n; ++o) {
                if (row[o] < buildNear[o]) buildNear[o] = row[o];
            }
            checkInterrupt(&polls);
        }
        s.nearDist = swapNear;
    }

    SEXP out = PROTECT(Rf_allocVector(VECSXP, nk));
    ++nprot;
    const char* names[] = {"medoids", "clustering", "distance", "objective", "swaps",
                           "start_objective"};
    for (int ki = 0; ki < nk; ++ki) {
        const int k = kv[ki];
        s.k = k;
        std::memset(s.isMedoid, 0, n);
        for (int i = 0; i < k; ++i) {
            s.medoid[i] = start[i];
            s.isMedoid[start[i]] = 1;
        }
        for (int i = 0; i < k; ++i) s.dist.rows(s.medoid[i], 1, s.medoidRows + (size_t)i * n);
        assignPoints(s);
        startObjective = s.objective;
        const int swaps = swapPhase(s, pool, candidates);

        SEXP res = PROTECT(Rf_allocVector(VECSXP, 6));
        SEXP nm = PROTECT(Rf_allocVector(STRSXP, 6));
        for (int j = 0; j < 6; ++j) SET_STRING_ELT(nm, j, Rf_mkChar(names[j]));
        Rf_setAttrib(res, R_NamesSymbol, nm);
        SEXP med = PROTECT(Rf_allocVector(INTSXP, k));
        // The medoids in increasing order: the clusters are numbered so.
        int* mv = INTEGER(med);
        int m = 0;
        for (int o = 0; o < n; ++o) {
            if (s.isMedoid[o]) mv[m++] = o;
        }
        for (int i = 0; i < k; ++i) s.dist.rows(mv[i], 1, s.medoidRows + (size_t)i * n);
        SEXP clustering = PROTECT(Rf_allocVector(INTSXP, n));
        SEXP distance = PROTECT(Rf_allocVector(REALSXP, n));
        double total = 0.0;
        for (int o = 0; o < n; ++o) {
            double best = s.medoidRows[o];
            int c = 0;
            for (int i = 1; i < k; ++i) {
                const double x = s.medoidRows[(size_t)i * n + o];
                if (x < best) {
                    best = x;
                    c = i;
                }
            }
            INTEGER(clustering)[o] = c + 1;
            REAL(distance)[o] = best;
            total += s.weight[o] * best;
        }
        for (int i = 0; i < k; ++i) ++mv[i];
        SET_VECTOR_ELT(res, 0, med);
        SET_VECTOR_ELT(res, 1, clustering);
        SET_VECTOR_ELT(res, 2, distance);
        SET_VECTOR_ELT(res, 3, Rf_ScalarReal(total));
        SET_VECTOR_ELT(res, 4, Rf_ScalarInteger(swaps));
        SET_VECTOR_ELT(res, 5, Rf_ScalarReal(startObjective));
        SET_VECTOR_ELT(out, ki, res);
        UNPROTECT(5);
    }
    UNPROTECT(nprot);
    return out;
}

// The eager swaps of vltPamColumns over raw columns (see vltpam.h).
int vltSwapColumns(const double** cols, R_xlen_t n, int k, const double* w, const double* cand,
                   int m, double tol, int* replaced, double* scratch, int* nr,
                   VltWritableColumns writable, void* ctx) {
    const double* c = *cols;
    double* dn = scratch;
    double* ds = dn + n;
    double* removal = ds + n;
    double* loss = removal + k;
    double objective = 0.0;
    auto assign = [&]() {
        objective = 0.0;
        for (int i = 0; i < k; ++i) removal[i] = 0.0;
        for (R_xlen_t o = 0; o < n; ++o) {
            double best = DBL_MAX, second = DBL_MAX;
            int slot = 0;
            for (int i = 0; i < k; ++i) {
                const double d = c[(size_t)i * n + o];
                if (d < best) {
                    second = best;
                    best = d;
                    slot = i;
                } else if (d < second) {
                    second = d;
                }
            }
            nr[o] = slot;
            dn[o] = best;
            ds[o] = second;
            objective += w[o] * best;
        }
        if (k > 1) {
            for (R_xlen_t o = 0; o < n; ++o) removal[nr[o]] += w[o] * (ds[o] - dn[o]);
        }
    };
    assign();
    int swaps = 0;
    for (int j = 0; j < m; ++j) {
        const double* x = cand + (size_t)j * n;
        double added = 0.0;
        int slot = 0;
        double delta;
        if (k == 1) {
            double total = 0.0;
            for (R_xlen_t o = 0; o < n; ++o) total += w[o] * x[o];
            delta = total - objective;
        } else {
            std::memcpy(loss, removal, sizeof(double) * (size_t)k);
            for (R_xlen_t o = 0; o < n; ++o) {
                const double d = x[o];
                if (d < dn[o]) {
                    added += w[o] * (d - dn[o]);
                    loss[nr[o]] += w[o] * (dn[o] - ds[o]);
                } else if (d < ds[o]) {
                    loss[nr[o]] += w[o] * (d - ds[o]);
                }
            }
            for (int i = 1; i < k; ++i) {
                if (loss[i] < loss[slot]) slot = i;
            }
            delta = loss[slot] + added;
        }
        replaced[j] = 0;
        if (delta < -tol * objective) {
            double* out = writable(ctx);
            c = out;
            *cols = out;
            std::memcpy(out + (size_t)slot * n, x, sizeof(double) * (size_t)n);
            replaced[j] = slot + 1;
            ++swaps;
            assign();
        }
        if ((j & 7) == 7) R_CheckUserInterrupt();
    }
    return swaps;
}

namespace {

// The columns of vltPamColumns, copied at the first swap only: until then
// they are read where they are, and returned as they came when none is made.
struct LazyColumns {
    SEXP cols;
    SEXP now;
    PROTECT_INDEX index;
};

double* lazyWritable(void* ctx) {
    LazyColumns* lc = (LazyColumns*)ctx;
    if (lc->now == lc->cols) {
        REPROTECT(lc->now = Rf_duplicate(lc->cols), lc->index);
        Rf_setAttrib(lc->now, R_DimNamesSymbol, R_NilValue);
    }
    return REAL(lc->now);
}

}  // namespace

// vltPamColumns(cols, weights, cand, tolerance): eager swaps between the
// medoids whose distances to every point are the columns of `cols` (n x k)
// and the candidates whose distances are the columns of `cand` (n x m),
// taken in turn: candidate j replaces the medoid whose exchange lowers the
// weighted objective most (the first on a tie), when that lowers it by more
// than `tolerance` times the objective. Returns the medoid slot each
// candidate replaced (from 1; 0 for none) and the final columns.
extern "C" SEXP vltPamColumns(SEXP cols, SEXP weights, SEXP cand, SEXP tolArg) {
    SEXP dc = Rf_getAttrib(cols, R_DimSymbol);
    SEXP dx = Rf_getAttrib(cand, R_DimSymbol);
    if (TYPEOF(cols) != REALSXP || TYPEOF(cand) != REALSXP || TYPEOF(weights) != REALSXP ||
        XLENGTH(dc) != 2 || XLENGTH(dx) != 2) {
        Rf_error("'cols' and 'cand' must be double matrices");
    }
    const R_xlen_t n = INTEGER(dc)[0];
    const int k = INTEGER(dc)[1];
    const int m = INTEGER(dx)[1];
    if (INTEGER(dx)[0] != n || XLENGTH(weights) != n || k < 1) {
        Rf_error("'cols', 'cand' and 'weights' do not match");
    }
    const double tol = Rf_asReal(tolArg);
    const double* w = REAL_RO(weights);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP replaced = PROTECT(Rf_allocVector(INTSXP, m));
    LazyColumns lc;
    lc.cols = cols;
    lc.now = cols;
    PROTECT_WITH_INDEX(lc.now, &lc.index);
    SEXP scratch = PROTECT(Rf_allocVector(REALSXP, 2 * n + k + k));
    SEXP nearScratch = PROTECT(Rf_allocVector(INTSXP, n));
    const double* c = REAL_RO(cols);
    vltSwapColumns(&c, n, k, w, REAL_RO(cand), m, tol, INTEGER(replaced), REAL(scratch),
                   INTEGER(nearScratch), lazyWritable, &lc);
    SEXP now = lc.now;
    SET_VECTOR_ELT(out, 0, replaced);
    SET_VECTOR_ELT(out, 1, now);
    UNPROTECT(5);
    return out;
}
