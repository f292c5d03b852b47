#define VLT_UNIT "threadeddistanceOO"

// The threaded entry points: argument checks, the layout of each result and
// its task plan; the pool (vltpool.h) runs the tasks, the task functions
// (vltlayouts.h) place the pairs.

#include <cfloat>
#include <cstring>

#include "distancefunctionsOO.h"
#include "threadeddistanceOO.h"
#include "vltpam.h"
#include "vltpool.h"
#include "vltplan.h"
#include "vltserial.h"

namespace {

// Accepts doubles as well as integers, because a plain number typed in R is a double. A fraction
// is cut off, so 2.7 gives 2 threads, while 0.5 is refused for being below 1. Rf_asReal turns an
// integer NA into a double NA, which ISNAN catches.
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
    // An integer is read as a logical, so any nonzero value counts as TRUE. NA is tested before
    // the conversion to bool, where it would otherwise become true.
    int p = Rf_asLogical(progress);
    if (p == NA_LOGICAL) Rf_error("'progress' must be TRUE or FALSE");
    return p != 0;
}

// A vector of row numbers, each within 1 .. nseq; returns its length.
int readRows(SEXP rows, const char* name, int nseq) {
    // Repeated numbers and any order are accepted, and an empty vector returns 0. The values stay
    // counted from 1; only the length is returned, so callers read the vector itself.
    if (TYPEOF(rows) != INTSXP) Rf_error("'%s' must be an integer vector", name);
    if (Rf_xlength(rows) > INT_MAX) Rf_error("'%s' is too long", name);
    int n = (int)Rf_xlength(rows);
    const int* rw = INTEGER(rows);
    for (int k = 0; k < n; k++) {
        if (rw[k] == NA_INTEGER || rw[k] < 1 || rw[k] > nseq) {
            Rf_error("'%s' element %d (%d) is outside 1 .. %d (the number of sequences)", name,
                     k + 1, rw[k], nseq);
        }
    }
    return n;
}

// TRUE or FALSE: whether the result's rows are the lower-numbered side.
bool readLowerFirst(SEXP lowerFirst) {
    if (TYPEOF(lowerFirst) != LGLSXP || Rf_xlength(lowerFirst) != 1 ||
        LOGICAL(lowerFirst)[0] == NA_LOGICAL) {
        vltFail("'lowerFirst' must be TRUE or FALSE");
    }
    return LOGICAL(lowerFirst)[0] != 0;
}

// The known columns of a cross driver: `have` holds, for each of the ncols
// columns, its column (from 1) in the nrows-row double matrix `known`, or NA
// when it is to be computed. Returns the columns of `known` (NULL when none
// is known) and sets `todo` to the number to compute.
const double* readKnown(SEXP known, SEXP have, int nrows, int ncols, int& todo) {
    if (TYPEOF(have) != INTSXP || Rf_xlength(have) != ncols) {
        Rf_error("'have' must be %d integers", ncols);
    }
    const int* hv = INTEGER(have);
    todo = 0;
    for (int c = 0; c < ncols; c++) todo += hv[c] == NA_INTEGER;
    if (todo == ncols) return NULL;
    SEXP kd = Rf_getAttrib(known, R_DimSymbol);
    if (TYPEOF(known) != REALSXP || TYPEOF(kd) != INTSXP || Rf_xlength(kd) != 2 ||
        INTEGER(kd)[0] != nrows) {
        Rf_error("'known' must be a double matrix of %d rows", nrows);
    }
    const int nknown = INTEGER(kd)[1];
    for (int c = 0; c < ncols; c++) {
        if (hv[c] != NA_INTEGER && (hv[c] < 1 || hv[c] > nknown)) {
            Rf_error("'have' element %d (%d) is outside 1 .. %d", c + 1, hv[c], nknown);
        }
    }
    return REAL(known);
}

// The number of distinct sequences a groupstart vector describes.
int readGroupCount(SEXP groupstart) {
    if (TYPEOF(groupstart) != INTSXP || Rf_xlength(groupstart) < 1) {
        Rf_error("'groupstart' must be an integer vector of at least one element");
    }
    // Tested on the long length, before the cast below could cut it. A vector of 4 offsets
    // describes 3 sequences, and one of a single offset describes none.
    if (Rf_xlength(groupstart) - 1 > INT_MAX) {
        Rf_error("'groupstart' is too long: at most %d distinct sequences", INT_MAX);
    }
    return (int)(Rf_xlength(groupstart) - 1);
}

// Rows first .. last (from 0) of the distinct sequences' `dist` vector, from
// dd on, spread to every pair of their members; the pairs inside each of
// these groups get 0.
void expandRows(const VltLayout& layout, const double* dd, int first, int last, int nseq) {
    // When rows first .. nseq-1 are the sequences first+1 .. nseq themselves,
    // the slice is a contiguous run of the result.
    bool inPlace = layout.totalnseq == nseq;
    // Equal counts are not enough: groupmembers 2, 1, 3 has three groups of one member each but in
    // another order, so a plain copy would misplace distances. The test runs to nseq rather than
    // to `last`, because the rows of the slice pair with every later sequence; groups before
    // `first` play no part.
    for (int i = first; inPlace && i < nseq; i++) {
        const int* gs = layout.groupstart;
        inPlace = gs[i + 1] - gs[i] == 1 && layout.groupmembers[gs[i]] == i + 1;
    }
    if (inPlace) {
        // Counts the pairs of the slice. With nseq = 5, first = 1 and last = 2 the rows have 3 and
        // 2 later rows, so n = 5, and the copy starts at pair (2, 3), element 4 of the result.
        R_xlen_t n = 0;
        for (int i = first; i <= last; i++) n += nseq - 1 - i;
        // n > 0 means row `first` has a later row to pair with.
        if (n > 0) {
            std::memcpy(layout.result + vltPairIndex(nseq, first + 1, first + 2), dd,
                        (size_t)n * sizeof(double));
        }
        // Groups of one member have no inner pairs, so there are no zeros to write on this path.
        return;
    }
    // k walks through dd across all rows and is not reset per row, since the slice stores its rows
    // one after another.
    R_xlen_t k = 0;
    for (int i = first; i <= last; i++) {
        // Looks for an interrupt on the first row and then on every 256th. The check can leave by
        // a jump, so nothing that needs a C++ destructor may be held in this loop.
        if (((i - first) & 255) == 0) R_CheckUserInterrupt();
        // The result may be a fresh R vector, whose numbers start undefined, so the zeros have to
        // be written. With groups {1, 3} and {2} and the single distance 4, pair (1, 3) gets 0 and
        // pairs (1, 2) and (2, 3) get 4.
        vltZeroGroup(layout, i);
        for (int j = i + 1; j < nseq; j++, k++) vltFanOut(layout, i, j, dd[k]);
    }
}

// What every threaded driver does once its own arguments are checked: the
// pool (slot 0 of `handles`, a protected list of two) and the configured
// calculator (slot 1) are made, then the tasks run on the pool, or at a trace
// level above 2 serially on R's thread so that the trace stays in order. (The
// pairwise and reference drivers hand such calls to their serial drivers
// before any check, for those drivers' own trace lines.)
struct ThreadedRun {
    int threads;
    bool progress;
    VltPool* pool;
    DistanceCalculator* calc;

    // Reads both settings at once, so a bad value is reported before anything is allocated. The
    // pointers stay NULL until start, and run needs them both.
    ThreadedRun(SEXP threadsS, SEXP progressS)
        : threads(readThreads(threadsS)), progress(readProgress(progressS)), pool(NULL),
          calc(NULL) {}

    void start(SEXP handles, SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
               SEXP normS, SEXP disttype) {
        // Both objects belong to the handles in the list, which is why this struct has no
        // destructor. The caller must have protected `handles` and passed the inputs through
        // vltCheckSequenceInputs before this call.
        pool = vltMakePool(handles, 0);
        calc = vltMakeCalculator(handles, 1, Ssequences, seqdim, lenS, paramS, normS, disttype);
    }

    // A new pool for another run with the same calculator (a pool runs once).
    void newPool(SEXP handles) { pool = vltMakePool(handles, 0); }

    // Runs the ntasks tasks, which cover totalPairs pairs.
    void run(VltTaskFunction task, const VltLayout& layout, const VltTask* tasks, size_t ntasks,
             long long totalPairs) {
        // Both branches run the same task function on the same layout and plan; only the pool uses
        // the pair total, the thread count and the progress setting.
        if (VLT_TRACE_ON(2)) vltRunSerially(task, layout, calc, tasks, ntasks, VLT_UNIT);
        else pool->run(task, layout, calc, tasks, ntasks, totalPairs, threads, progress);
    }

    // Pairs per task for totalPairs pairs on this run's threads.
    long long chunk(long long totalPairs) const { return VltPool::chunkSize(totalPairs, threads); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Pairwise

namespace {

// The pairwise driver; with `withRange`, the result carries the attribute
// "range": c(smallest, largest) of its values, NaN and NA left out (as
// vltValueRange), kept by each task as it writes.
SEXP pairwiseThreads(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                     SEXP groupstart, SEXP groupmembers, SEXP disttype, SEXP threads,
                     SEXP progress, bool withRange) {
    ThreadedRun run(threads, progress);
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
    run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);

    VltLayout layout = VltLayout();
    layout.result = REAL(result);
    layout.groupstart = INTEGER(groupstart);
    layout.groupmembers = INTEGER(groupmembers);
    layout.totalnseq = N;
    layout.singletonGroups = vltSingletonGroups(layout.groupstart, layout.groupmembers, nseq, N);
    // Sequences of at most 64 positions: pairs of a few microseconds at
    // most, in runs of VLT_LONG_RUN.
    layout.runPairs = run.calc->maxlen <= 64 ? (int)VltPairs::VLT_LONG_RUN : 0;
    const long long pairs = (long long)nseq * (nseq - 1) / 2;
    size_t ntasks = 0;
    const VltTask* tasks = vltPlanFullDist(run.chunk(pairs), nseq, &ntasks);
    if (withRange) vltKeepRanges(layout, tasks, ntasks);
    run.run(vltFullDistTask, layout, tasks, ntasks, pairs);
    if (withRange) Rf_setAttrib(result, Rf_install("range"), vltRangeOf(layout, ntasks));
    UNPROTECT(2);
    return result;
}

}  // namespace

SEXP cstringdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                              SEXP normS, SEXP groupstart, SEXP groupmembers,
                              SEXP disttype, SEXP threads, SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        return pairwiseThreads(Ssequences, seqdim, lenS, paramS, normS, groupstart,
                               groupmembers, disttype, threads, progress, false);
    });
}

SEXP vltDistRanged(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP groupstart, SEXP groupmembers, SEXP disttype, SEXP threads,
                   SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        return pairwiseThreads(Ssequences, seqdim, lenS, paramS, normS, groupstart,
                               groupmembers, disttype, threads, progress, true);
    });
}

// ---------------------------------------------------------------------------
// Reference sequence

SEXP cstringrefseqdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                    SEXP normS, SEXP disttype, SEXP refseq, SEXP threads,
                                    SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        ThreadedRun run(threads, progress);
        if (VLT_TRACE_ON(2)) {
            return cstringrefseqdistanceOO(Ssequences, seqdim, lenS, paramS, normS, disttype,
                                           refseq);
        }
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        int nseq = INTEGER(seqdim)[0];
        const int r = vltCheckReference(refseq, nseq);

        SEXP result = PROTECT(Rf_allocVector(REALSXP, nseq));
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);

        VltLayout layout = VltLayout();
        layout.result = REAL(result);
        layout.refrow = r;
        size_t ntasks = 0;
        const VltTask* tasks = vltPlanReference(run.chunk(nseq), nseq, &ntasks);
        // The total is nseq and not nseq - 1, because the reference itself also has a place in the
        // plan and in the result.
        run.run(vltReferenceTask, layout, tasks, ntasks, nseq);
        UNPROTECT(2);
        return result;
    });
}

// ---------------------------------------------------------------------------
// Block of rows against all rows

namespace {

// The block driver; with `withRange` the result carries the attribute
// "range" as the pairwise one does.
SEXP blockThreads(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                  SEXP disttype, SEXP rows, SEXP threads, SEXP progress, bool withRange) {
    ThreadedRun run(threads, progress);
    vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
    int nseq = INTEGER(seqdim)[0];
    int nrows = readRows(rows, "rows", nseq);
    const int* rw = INTEGER(rows);

    SEXP result = PROTECT(Rf_allocMatrix(REALSXP, nrows, nseq));
    SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
    run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);

    VltLayout layout = VltLayout();
    layout.result = REAL(result);
    layout.rows = rw;
    layout.nrows = nrows;
    const long long pairs = (long long)nrows * nseq;
    size_t ntasks = 0;
    const VltTask* tasks = vltPlanTasks(
        run.chunk(pairs),
        [nrows, nseq](VltTaskPlan& plan) {
            for (int k = 0; k < nrows; k++) plan.addRow(k, 0, nseq, 0, false);
        },
        &ntasks);
    if (withRange) vltKeepRanges(layout, tasks, ntasks);
    run.run(vltBlockTask, layout, tasks, ntasks, pairs);
    if (withRange) Rf_setAttrib(result, Rf_install("range"), vltRangeOf(layout, ntasks));
    UNPROTECT(2);
    return result;
}

}  // namespace

SEXP cstringblockdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP rows, SEXP threads,
                                   SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        return blockThreads(Ssequences, seqdim, lenS, paramS, normS, disttype, rows, threads,
                            progress, false);
    });
}

SEXP vltBlockRanged(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                    SEXP disttype, SEXP rows, SEXP threads, SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        return blockThreads(Ssequences, seqdim, lenS, paramS, normS, disttype, rows, threads,
                            progress, true);
    });
}

// ---------------------------------------------------------------------------
// Slice of the `dist` vector: rows from .. to against every later row

SEXP cstringslicedistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP from, SEXP to,
                                   SEXP threads, SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        ThreadedRun run(threads, progress);
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        int nseq = INTEGER(seqdim)[0];
        if (TYPEOF(from) != INTSXP || Rf_xlength(from) != 1 || TYPEOF(to) != INTSXP ||
            Rf_xlength(to) != 1) {
            Rf_error("'from' and 'to' must be single integers");
        }
        int lo = INTEGER(from)[0];
        int hi = INTEGER(to)[0];
        // from = to + 1 is allowed and means an empty slice: 4 .. 3 passes, the total is 0 and the
        // result has no elements. 5 .. 3 is refused.
        if (lo == NA_INTEGER || hi == NA_INTEGER || lo < 1 || hi > nseq || lo > hi + 1) {
            Rf_error("rows 'from' (%d) .. 'to' (%d) must lie within 1 .. %d (the number of "
                     "sequences)",
                     lo, hi, nseq);
        }
        // Row i, counted from 0, has nseq - 1 - i later rows. With nseq = 5, rows 2 .. 3 give 3 +
        // 2 = 5 elements.
        long long total = 0;
        for (int i = lo - 1; i < hi; i++) total += nseq - 1 - i;

        SEXP result = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)total));
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);

        VltLayout layout = VltLayout();
        layout.result = REAL(result);
        size_t ntasks = 0;
        const VltTask* tasks = vltPlanTasks(
            run.chunk(total),
            [lo, hi, nseq](VltTaskPlan& plan) {
                // `out` is where each row starts within the slice: for nseq = 5 and rows 2 .. 3
                // the starts are 0 and 3. With its offset fixed in the plan, a row can be filled
                // without waiting for those before it. The steps must add up to the total the
                // result was sized by.
                R_xlen_t out = 0;
                for (int i = lo - 1; i < hi; i++) {
                    plan.addRow(i, i + 1, nseq, out, false);
                    out += nseq - 1 - i;
                }
            },
            &ntasks);
        run.run(vltSliceTask, layout, tasks, ntasks, total);
        UNPROTECT(2);
        return result;
    });
}

// ---------------------------------------------------------------------------
// Rows against columns

namespace {

// The distances of rows[0 .. nrows) to cols[c] into column c of the
// nrows-row matrix `result`, for every column, or with `have` only for the
// columns whose have[c] is NA, on the run's calculator and pool. With
// `range`, returns c(smallest, largest) of the values written (see
// vltRangeOf), else R_NilValue.
SEXP runCrossColumns(ThreadedRun& run, double* result, const int* rows, int nrows,
                     const int* cols, int ncols, bool lowerFirst, const int* have,
                     bool range = false) {
    VltLayout layout = VltLayout();
    layout.result = result;
    layout.rows = rows;
    layout.nrows = nrows;
    layout.cols = cols;
    layout.ncols = ncols;
    layout.lowerFirst = lowerFirst;
    int todo = 0;
    for (int c = 0; c < ncols; c++) todo += have == NULL || have[c] == NA_INTEGER;
    const long long pairs = (long long)nrows * todo;
    size_t ntasks = 0;
    const VltTask* tasks = vltPlanTasks(
        run.chunk(pairs),
        [nrows, ncols, have](VltTaskPlan& plan) {
            for (int c = 0; c < ncols; c++) {
                if (have == NULL || have[c] == NA_INTEGER) plan.addRow(c, 0, nrows, 0, false);
            }
        },
        &ntasks);
    if (range) vltKeepRanges(layout, tasks, ntasks);
    run.run(vltCrossTask, layout, tasks, ntasks, pairs);
    return range ? vltRangeOf(layout, ntasks) : R_NilValue;
}

// The cross driver; with `withRange` the result carries the attribute
// "range" as the pairwise one does.
SEXP crossThreads(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                  SEXP disttype, SEXP rows, SEXP cols, SEXP lowerFirst, SEXP threads,
                  SEXP progress, bool withRange) {
    ThreadedRun run(threads, progress);
    vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
    int nseq = INTEGER(seqdim)[0];
    int nrows = readRows(rows, "rows", nseq);
    int ncols = readRows(cols, "cols", nseq);

    SEXP result = PROTECT(Rf_allocMatrix(REALSXP, nrows, ncols));
    SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
    run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);

    SEXP range = runCrossColumns(run, REAL(result), INTEGER(rows), nrows, INTEGER(cols), ncols,
                                 readLowerFirst(lowerFirst), NULL, withRange);
    if (withRange) Rf_setAttrib(result, Rf_install("range"), range);
    UNPROTECT(2);
    return result;
}

}  // namespace

SEXP cstringcrossdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP rows, SEXP cols,
                                   SEXP lowerFirst, SEXP threads, SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        return crossThreads(Ssequences, seqdim, lenS, paramS, normS, disttype, rows, cols,
                            lowerFirst, threads, progress, false);
    });
}

SEXP vltCrossRanged(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                    SEXP disttype, SEXP rows, SEXP cols, SEXP lowerFirst, SEXP threads,
                    SEXP progress) {
    return vltBoundary([&]() -> SEXP {
        return crossThreads(Ssequences, seqdim, lenS, paramS, normS, disttype, rows, cols,
                            lowerFirst, threads, progress, true);
    });
}

// As the cross driver, where some columns are known already: column c of the
// result is column have[c] (from 1) of the nrows-row matrix `known` when
// have[c] is not NA, else the distances of `rows` to cols[c], computed in
// place in the result.
SEXP vltCrossKnown(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP rows, SEXP cols, SEXP lowerFirst, SEXP threads,
                   SEXP known, SEXP have) {
    return vltBoundary([&]() -> SEXP {
        ThreadedRun run(threads, Rf_ScalarLogical(0));
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        int nseq = INTEGER(seqdim)[0];
        int nrows = readRows(rows, "rows", nseq);
        int ncols = readRows(cols, "cols", nseq);
        int todo = 0;
        const double* kn = readKnown(known, have, nrows, ncols, todo);
        const int* hv = INTEGER(have);
        const bool lower = readLowerFirst(lowerFirst);

        SEXP result = PROTECT(Rf_allocMatrix(REALSXP, nrows, ncols));
        for (int c = 0; c < ncols; c++) {
            if (hv[c] != NA_INTEGER) {
                std::memcpy(REAL(result) + (R_xlen_t)c * nrows,
                            kn + (R_xlen_t)(hv[c] - 1) * nrows, (size_t)nrows * sizeof(double));
            }
        }
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        if (todo > 0 && nrows > 0) {
            run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);
            runCrossColumns(run, REAL(result), INTEGER(rows), nrows, INTEGER(cols), ncols,
                            lower, hv);
        }
        UNPROTECT(2);
        return result;
    });
}

// The objective of medoids on the whole set without their columns: the
// weighted sum over the rows `rows` of the distance to the nearest of the
// medoids `cols`, where column c is column have[c] of `known` when have[c]
// is not NA, else computed, in blocks of rows into one buffer. The sum runs
// over the rows in order in extended precision, as R's sum() of the weighted
// distances to the nearest medoid (vltClaraNearest) adds them, so the
// objective is that of the columns themselves.
SEXP vltCrossObjective(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                       SEXP disttype, SEXP rows, SEXP cols, SEXP threads, SEXP known,
                       SEXP have, SEXP weights) {
    return vltBoundary([&]() -> SEXP {
        ThreadedRun run(threads, Rf_ScalarLogical(0));
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        const int nseq = INTEGER(seqdim)[0];
        const int nrows = readRows(rows, "rows", nseq);
        const int ncols = readRows(cols, "cols", nseq);
        if (ncols < 1) Rf_error("'cols' must hold a medoid");
        int todo = 0;
        const double* kn = readKnown(known, have, nrows, ncols, todo);
        if (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != nrows) {
            Rf_error("'weights' must be %d doubles", nrows);
        }
        const int* hv = INTEGER(have);
        // Rows per block: a multiple of the batched runs of pairs.
        const int block = 1 << 16;
        const int width = nrows < block ? (nrows > 0 ? nrows : 1) : block;
        SEXP buffer = PROTECT(Rf_allocMatrix(REALSXP, width, todo > 0 ? todo : 1));
        SEXP todoS = PROTECT(Rf_allocVector(INTSXP, todo > 0 ? todo : 1));
        int* tc = INTEGER(todoS);
        for (int c = 0, t = 0; c < ncols; c++) {
            if (hv[c] == NA_INTEGER) tc[t++] = INTEGER(cols)[c];
        }
        const double* w = REAL(weights);
        const double* buf = REAL(buffer);
        // One calculator for every block, a pool for each block's run.
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        if (todo > 0) run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);
        long double total = 0.0L;
        for (int b0 = 0; b0 < nrows; b0 += block) {
            const int nb = nrows - b0 < block ? nrows - b0 : block;
            if (todo > 0) {
                SEXP poolHandle = PROTECT(Rf_allocVector(VECSXP, 1));
                if (b0 > 0) run.newPool(poolHandle);
                runCrossColumns(run, REAL(buffer), INTEGER(rows) + b0, nb, tc, todo, true, NULL);
                UNPROTECT(1);
            }
            for (int r = 0; r < nb; r++) {
                const R_xlen_t row = (R_xlen_t)b0 + r;
                double best = 0.0;
                for (int c = 0, t = 0; c < ncols; c++) {
                    const double v = hv[c] != NA_INTEGER
                                         ? kn[row + (R_xlen_t)(hv[c] - 1) * nrows]
                                         : buf[r + (R_xlen_t)(t++) * nb];
                    if (c == 0 || v < best) best = v;
                }
                const double term = w[row] * best;
                total += term;
            }
        }
        UNPROTECT(3);
        return Rf_ScalarReal(total > DBL_MAX    ? R_PosInf
                             : total < -DBL_MAX ? R_NegInf
                                                : (double)total);
    });
}

namespace {

// The medoid columns of vltCrossSwaps, copied at the first swap only.
struct SwapColumns {
    SEXP cols;
    SEXP now;
    PROTECT_INDEX index;
};

double* swapWritable(void* ctx) {
    SwapColumns* sc = (SwapColumns*)ctx;
    if (sc->now == sc->cols) {
        REPROTECT(sc->now = Rf_duplicate(sc->cols), sc->index);
        Rf_setAttrib(sc->now, R_DimNamesSymbol, R_NilValue);
    }
    return REAL(sc->now);
}

}  // namespace

// Eager swaps of candidate medoids on the whole set: the candidates `cand`
// (numbers from 1 of the rows of `rows`, the engine's rows of the distinct
// sequences) are taken `chunk` at a time, those that are medoids by then
// left out; the distances of every row to the chunk's candidates (each pair
// with the lower row first) are computed into one buffer, and the chunk goes
// through the eager swaps (vltpam.h) against the medoids `medoids` (numbers
// from 1 of the rows) whose distances are the columns of `cols`, weighted by
// `weights`, with the tolerance `tol`. Returns the medoids after the swaps,
// their columns (`cols` itself when none is made) and the number of swaps.
SEXP vltCrossSwaps(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP rows, SEXP cand, SEXP medoids, SEXP chunkS,
                   SEXP threads, SEXP cols, SEXP weights, SEXP tolS) {
    return vltBoundary([&]() -> SEXP {
        ThreadedRun run(threads, Rf_ScalarLogical(0));
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        const int nseq = INTEGER(seqdim)[0];
        const int D = readRows(rows, "rows", nseq);
        const int ncand = readRows(cand, "cand", D);
        const int k = readRows(medoids, "medoids", D);
        SEXP cd = Rf_getAttrib(cols, R_DimSymbol);
        if (TYPEOF(cols) != REALSXP || TYPEOF(cd) != INTSXP || Rf_xlength(cd) != 2 ||
            INTEGER(cd)[0] != D || INTEGER(cd)[1] != k || k < 1) {
            Rf_error("'cols' must be a double matrix of %d x %d", D, k);
        }
        if (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != D) {
            Rf_error("'weights' must be %d doubles", D);
        }
        const int chunk = Rf_asInteger(chunkS);
        if (chunk == NA_INTEGER || chunk < 1) Rf_error("'chunk' must be a whole number of at least 1");
        const double tol = Rf_asReal(tolS);
        if (!R_FINITE(tol) || tol < 0) Rf_error("'tol' must be a non-negative number");

        SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
        SEXP med = PROTECT(Rf_duplicate(medoids));
        int* mv = INTEGER(med);
        SwapColumns sc;
        sc.cols = cols;
        sc.now = cols;
        PROTECT_WITH_INDEX(sc.now, &sc.index);
        const int width = chunk < ncand ? chunk : (ncand > 0 ? ncand : 1);
        SEXP buffer = PROTECT(Rf_allocMatrix(REALSXP, D, width));
        SEXP scratch = PROTECT(Rf_allocVector(REALSXP, 2 * (R_xlen_t)D + 2 * (R_xlen_t)k));
        SEXP nearScratch = PROTECT(Rf_allocVector(INTSXP, D));
        SEXP partS = PROTECT(Rf_allocVector(INTSXP, width));
        SEXP partRowsS = PROTECT(Rf_allocVector(INTSXP, width));
        SEXP replacedS = PROTECT(Rf_allocVector(INTSXP, width));
        int* part = INTEGER(partS);
        int* partRows = INTEGER(partRowsS);
        int* replaced = INTEGER(replacedS);
        const int* cv = INTEGER(cand);
        const int* rw = INTEGER(rows);
        int swaps = 0;
        // One calculator for every chunk, a pool for each chunk's run.
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        bool started = false;
        for (int first = 0; first < ncand; first += chunk) {
            const int last = first + chunk < ncand ? first + chunk : ncand;
            int np = 0;
            for (int j = first; j < last; j++) {
                bool isMedoid = false;
                for (int i = 0; i < k; i++) isMedoid = isMedoid || mv[i] == cv[j];
                if (isMedoid) continue;
                part[np] = cv[j];
                partRows[np] = rw[cv[j] - 1];
                np++;
            }
            if (np == 0) continue;
            SEXP poolHandle = PROTECT(Rf_allocVector(VECSXP, 1));
            if (started) {
                run.newPool(poolHandle);
            } else {
                run.start(handles, Ssequences, seqdim, lenS, paramS, normS, disttype);
                started = true;
            }
            VltLayout layout = VltLayout();
            layout.result = REAL(buffer);
            layout.rows = rw;
            layout.nrows = D;
            layout.cols = partRows;
            layout.ncols = np;
            layout.lowerFirst = true;
            const long long pairs = (long long)D * np;
            size_t ntasks = 0;
            const VltTask* tasks = vltPlanTasks(
                run.chunk(pairs),
                [D, np](VltTaskPlan& plan) {
                    for (int c = 0; c < np; c++) plan.addRow(c, 0, D, 0, false);
                },
                &ntasks);
            run.run(vltCrossTask, layout, tasks, ntasks, pairs);
            UNPROTECT(1);
            const double* c = REAL_RO(sc.now);
            swaps += vltSwapColumns(&c, D, k, REAL_RO(weights), REAL_RO(buffer), np, tol, replaced,
                                    REAL(scratch), INTEGER(nearScratch), swapWritable, &sc);
            for (int j = 0; j < np; j++) {
                if (replaced[j] > 0) mv[replaced[j] - 1] = part[j];
            }
        }
        SET_VECTOR_ELT(out, 0, med);
        SET_VECTOR_ELT(out, 1, sc.now);
        SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(swaps));
        UNPROTECT(10);
        return out;
    });
}

// ---------------------------------------------------------------------------
// Expansion of distinct-sequence distances to the full set

SEXP vltExpandDist(SEXP distinctDist, SEXP groupstart, SEXP groupmembers) {
    // The count is derived from the length of groupstart, so it has to be read before
    // vltCheckGroups, which takes it as given.
    int nseq = readGroupCount(groupstart);
    vltCheckGroups(groupstart, groupmembers, nseq);
    if (TYPEOF(distinctDist) != REALSXP ||
        Rf_xlength(distinctDist) != (R_xlen_t)nseq * (nseq - 1) / 2) {
        Rf_error("the distances between distinct sequences must be a double vector of "
                 "%.0f elements",
                 (double)nseq * (nseq - 1) / 2);
    }
    R_xlen_t N = Rf_xlength(groupmembers);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, N * (N - 1) / 2));
    VltLayout layout = VltLayout();
    layout.result = REAL(result);
    layout.groupstart = INTEGER(groupstart);
    layout.groupmembers = INTEGER(groupmembers);
    layout.totalnseq = N;
    // Skipped without sequences, where the last row would be -1; the group check has then made
    // sure that there are no members either.
    if (nseq > 0) expandRows(layout, REAL(distinctDist), 0, nseq - 1, nseq);
    UNPROTECT(1);
    return result;
}

// Writes into the caller's vector and returns that same object, so every R variable bound to it
// sees the change. Calls whose row ranges together cover 1 .. nseq leave the same values as one
// vltExpandDist call on the whole vector; rows not yet given keep what `out` held.
SEXP vltExpandRowsInto(SEXP out, SEXP slice, SEXP first, SEXP last, SEXP groupstart,
                       SEXP groupmembers) {
    int nseq = readGroupCount(groupstart);
    vltCheckGroups(groupstart, groupmembers, nseq);
    if (TYPEOF(first) != INTSXP || Rf_xlength(first) != 1 || TYPEOF(last) != INTSXP ||
        Rf_xlength(last) != 1) {
        Rf_error("'first' and 'last' must be single integers");
    }
    int lo = INTEGER(first)[0];
    int hi = INTEGER(last)[0];
    // Unlike the slice driver, this refuses an empty range: `first` may equal `last` but not
    // exceed it.
    if (lo == NA_INTEGER || hi == NA_INTEGER || lo < 1 || hi > nseq || lo > hi) {
        Rf_error("rows 'first' (%d) .. 'last' (%d) must lie within 1 .. %d (the number of "
                 "distinct sequences)",
                 lo, hi, nseq);
    }
    R_xlen_t N = Rf_xlength(groupmembers);
    if (TYPEOF(out) != REALSXP || Rf_xlength(out) != N * (N - 1) / 2) {
        Rf_error("'out' must be a double vector of %.0f elements", (double)N * (N - 1) / 2);
    }
    // The slice must have the length that cstringslicedistancethreadsOO returns for the same rows,
    // one row after another. An exact match matters because expandRows reads that many values
    // without testing.
    double want = 0;
    for (int i = lo - 1; i < hi; i++) want += nseq - 1 - i;
    if (TYPEOF(slice) != REALSXP || (double)Rf_xlength(slice) != want) {
        Rf_error("'slice' must be a double vector of %.0f elements", want);
    }
    VltLayout layout = VltLayout();
    layout.result = REAL(out);
    layout.groupstart = INTEGER(groupstart);
    layout.groupmembers = INTEGER(groupmembers);
    layout.totalnseq = N;
    expandRows(layout, REAL(slice), lo - 1, hi - 1, nseq);
    return out;
}

// ---------------------------------------------------------------------------
// The range of a result

// The smallest and the largest value of a double vector, NaN and NA left
// out (c(Inf, -Inf) when none is left): what the R side checks against the
// bounds of a normalization, in one pass that allocates nothing (R's min()
// and max() take two: the pass runs at the speed of memory, about 0.7 ns a
// value for large results on the development machine).
SEXP vltValueRange(SEXP values) {
    if (TYPEOF(values) != REALSXP) Rf_error("the values must be a double vector");
    const double* v = REAL(values);
    const R_xlen_t n = Rf_xlength(values);
    double lo = R_PosInf, hi = R_NegInf;
    // Comparisons with NaN are false, so NaN and NA never replace a bound.
    for (R_xlen_t k = 0; k < n; k++) {
        lo = v[k] < lo ? v[k] : lo;
        hi = v[k] > hi ? v[k] : hi;
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = lo;
    REAL(out)[1] = hi;
    UNPROTECT(1);
    return out;
}
