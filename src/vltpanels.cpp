// Placement of long data (one row per observation: an id, a time, a state)
// on the positions of a grid of time points, for vlt_seq_long(). The R side
// turns every kind of time into doubles on one scale, builds the grid and
// codes the states; this unit sorts the observations of each id by time,
// finds the rows that repeat an (id, time) pair, gives every observation its
// grid point under the placement rule, picks the one that stands for a point
// that several share, and, under the rule "last", carries each state forward
// to the points that have no observation of their own. The result names rows,
// not states, so that the coding of states stays where it is.
//
// Every buffer is an R vector, protected until the call returns, so an error
// raised anywhere leaks nothing.

#define VLT_UNIT "vltpanels"

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>

#include "vltdebug.h"

extern "C" SEXP vltPanelPlace(SEXP index, SEXP time, SEXP grid, SEXP nseq, SEXP rule,
                              SEXP keepFirst, SEXP maxGap);

namespace {

// Where an observation goes: to the grid point equal to its time (the grid
// is the set of distinct times), to the nearest point (a time halfway between
// two goes to the later one; the first and last points reach half a step
// beyond them), or to the first point at or after it.
enum PlaceRule { PLACE_EXACT = 0, PLACE_NEAREST = 1, PLACE_LAST = 2 };

// What became of each observation; the R side counts them and names them in
// its messages.
enum ObservationStatus {
    STANDS = 0,         // the only observation of its point
    OUTSIDE = 1,        // no grid point takes it
    TOO_FAR = 2,        // farther than the largest gap from its point
    SUPERSEDED = 3,     // shares its point with the observation that stands for it
    STANDS_SHARED = 4   // stands for a point that others share
};

// Orders the rows of one id by time, ties (repeated times) by row.
struct ByTime {
    const double* time;
    bool operator()(int a, int b) const {
        return time[a] < time[b] || (time[a] == time[b] && a < b);
    }
};

// The rows 0 .. N-1 grouped by id (ids 1 .. n), each group in row order:
// `start` (n + 1 offsets) and `order` (N rows).
void groupById(const int* index, R_xlen_t N, int n, R_xlen_t* start, int* order) {
    std::fill(start, start + n + 1, (R_xlen_t)0);
    for (R_xlen_t r = 0; r < N; r++) start[index[r] - 1]++;
    for (int i = 1; i < n; i++) start[i] += start[i - 1];
    // start[i] is now the end of group i; filling each group from its end
    // leaves it at the group's beginning.
    for (R_xlen_t r = N - 1; r >= 0; r--) order[--start[index[r] - 1]] = (int)r;
    start[n] = N;
}

// Breaks of the nearest-point rule: point k owns [breaks[k], breaks[k + 1]).
// The same arithmetic as the R oracle, so that a time on a break goes to the
// same point.
void nearestBreaks(const double* g, int K, double* breaks) {
    breaks[0] = g[0] - (g[1] - g[0]) / 2;
    for (int k = 1; k < K; k++) breaks[k] = (g[k] + g[k - 1]) / 2;
    breaks[K] = g[K - 1] + (g[K - 1] - g[K - 2]) / 2;
}

}  // namespace

// index: integer ids from 1 (one per row); time: finite doubles; grid: the
// K increasing points shared by every id, or an nseq x K matrix whose row i
// holds the points of id i; rule: a PlaceRule; keepFirst: TRUE to let the
// earliest of the observations that share a point stand for it (else the
// latest); maxGap: the largest distance between an observation and a point
// it stands for (Inf for none).
//
// Returns list(cells, status, duplicates): `cells`, an nseq x K integer
// matrix of the row (from 1) that stands for each position, NA where none
// does; `status`, an ObservationStatus per row; `duplicates`, NULL or a
// two-column matrix of the rows that repeat the id and time of an earlier
// row, and that earlier row (then `cells` and `status` are NULL).
SEXP vltPanelPlace(SEXP index, SEXP time, SEXP grid, SEXP nseq, SEXP rule, SEXP keepFirst,
                   SEXP maxGap) {
    VLT_TRACE(5, "vltPanelPlace\n");
    if (TYPEOF(index) != INTSXP) Rf_error("the ids must be an integer vector");
    if (TYPEOF(time) != REALSXP || Rf_xlength(time) != Rf_xlength(index)) {
        Rf_error("the times must be a double vector, one per id");
    }
    if (TYPEOF(nseq) != INTSXP || Rf_xlength(nseq) != 1 || INTEGER(nseq)[0] == NA_INTEGER ||
        INTEGER(nseq)[0] < 0) {
        Rf_error("the number of ids must be a count");
    }
    if (TYPEOF(rule) != INTSXP || Rf_xlength(rule) != 1 || INTEGER(rule)[0] < PLACE_EXACT ||
        INTEGER(rule)[0] > PLACE_LAST) {
        Rf_error("the placement rule must be 0, 1 or 2");
    }
    if (TYPEOF(keepFirst) != LGLSXP || Rf_xlength(keepFirst) != 1 ||
        LOGICAL(keepFirst)[0] == NA_LOGICAL) {
        Rf_error("keepFirst must be TRUE or FALSE");
    }
    if (TYPEOF(maxGap) != REALSXP || Rf_xlength(maxGap) != 1 || ISNAN(REAL(maxGap)[0]) ||
        REAL(maxGap)[0] < 0) {
        Rf_error("the largest gap must be a number of at least 0");
    }
    const int n = INTEGER(nseq)[0];
    const R_xlen_t N = Rf_xlength(index);
    const PlaceRule placeRule = (PlaceRule)INTEGER(rule)[0];
    const bool first = LOGICAL(keepFirst)[0] == TRUE;
    const double gapMax = REAL(maxGap)[0];
    if (TYPEOF(grid) != REALSXP) Rf_error("the grid must be a double vector or matrix");
    SEXP gdim = Rf_getAttrib(grid, R_DimSymbol);
    const bool perId = !Rf_isNull(gdim);
    int K;
    if (perId) {
        if (Rf_xlength(gdim) != 2 || INTEGER(gdim)[0] != n) {
            Rf_error("a grid per id must be a matrix of one row per id");
        }
        K = INTEGER(gdim)[1];
    } else {
        if (Rf_xlength(grid) > INT_MAX) Rf_error("the grid is too long");
        K = (int)Rf_xlength(grid);
    }
    const double* g0 = REAL(grid);
    if (K < 1 || (placeRule == PLACE_NEAREST && K < 2)) Rf_error("the grid holds too few points");
    for (R_xlen_t k = 0; k < Rf_xlength(grid); k++) {
        if (!std::isfinite(g0[k])) Rf_error("the grid points must be finite");
    }
    const int* idx = INTEGER(index);
    const double* t = REAL(time);
    for (R_xlen_t r = 0; r < N; r++) {
        if (idx[r] == NA_INTEGER || idx[r] < 1 || idx[r] > n) {
            Rf_error("id number %d of row %.0f is outside 1 .. %d", idx[r], (double)r + 1, n);
        }
        if (!std::isfinite(t[r])) Rf_error("the time of row %.0f is not finite", (double)r + 1);
    }
    if (N > INT_MAX) Rf_error("too many rows for one call");

    // Scratch: the groups, each id's points and breaks.
    SEXP startS = PROTECT(Rf_allocVector(RAWSXP, ((R_xlen_t)n + 1) * (R_xlen_t)sizeof(R_xlen_t)));
    SEXP orderS = PROTECT(Rf_allocVector(INTSXP, N));
    SEXP pointsS = PROTECT(Rf_allocVector(REALSXP, K));
    SEXP breaksS = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)K + 1));
    SEXP pointOfS = PROTECT(Rf_allocVector(INTSXP, N));
    R_xlen_t* start = (R_xlen_t*)(void*)RAW(startS);
    int* order = INTEGER(orderS);
    double* points = REAL(pointsS);
    double* breaks = REAL(breaksS);
    int* pointOf = INTEGER(pointOfS);

    groupById(idx, N, n, start, order);
    // Times in order within each id; rows already in order are left alone.
    ByTime byTime{t};
    for (int i = 0; i < n; i++) {
        int* b = order + start[i];
        int* e = order + start[i + 1];
        if (!std::is_sorted(b, e, byTime)) std::sort(b, e, byTime);
    }

    // Rows that repeat the id and time of an earlier row: the data contradict
    // themselves, whatever the grid.
    R_xlen_t nDup = 0;
    for (int i = 0; i < n; i++) {
        for (R_xlen_t j = start[i] + 1; j < start[i + 1]; j++) {
            if (t[order[j]] == t[order[j - 1]]) nDup++;
        }
    }
    if (nDup > 0) {
        // The earlier row of each repeating row, by row number (0: none).
        int* earlier = pointOf;
        std::fill(earlier, earlier + N, 0);
        for (int i = 0; i < n; i++) {
            R_xlen_t runStart = start[i];
            for (R_xlen_t j = start[i] + 1; j < start[i + 1]; j++) {
                if (t[order[j]] == t[order[runStart]]) {
                    earlier[order[j]] = order[runStart] + 1;
                } else {
                    runStart = j;
                }
            }
        }
        SEXP dup = PROTECT(Rf_allocMatrix(INTSXP, (int)nDup, 2));
        int* d = INTEGER(dup);
        R_xlen_t m = 0;
        for (R_xlen_t r = 0; r < N; r++) {
            if (earlier[r]) {
                d[m] = (int)r + 1;
                d[m + nDup] = earlier[r];
                m++;
            }
        }
        SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
        SET_VECTOR_ELT(out, 2, dup);
        SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
        SET_STRING_ELT(names, 0, Rf_mkChar("cells"));
        SET_STRING_ELT(names, 1, Rf_mkChar("status"));
        SET_STRING_ELT(names, 2, Rf_mkChar("duplicates"));
        Rf_setAttrib(out, R_NamesSymbol, names);
        UNPROTECT(8);
        return out;
    }

    SEXP cellsS = PROTECT(Rf_allocMatrix(INTSXP, n, K));
    SEXP statusS = PROTECT(Rf_allocVector(INTSXP, N));
    int* cells = INTEGER(cellsS);
    int* status = INTEGER(statusS);
    std::fill(cells, cells + (R_xlen_t)n * K, NA_INTEGER);
    const double* g = g0;
    if (!perId && placeRule == PLACE_NEAREST) nearestBreaks(g, K, breaks);

    for (int i = 0; i < n; i++) {
        const R_xlen_t b = start[i];
        const R_xlen_t e = start[i + 1];
        if (b == e) continue;
        if (perId) {
            for (int k = 0; k < K; k++) points[k] = g0[i + (R_xlen_t)k * n];
            g = points;
            if (placeRule == PLACE_NEAREST) nearestBreaks(g, K, breaks);
        }
        // Each observation's point, or -1 when it has none.
        for (R_xlen_t j = b; j < e; j++) {
            const int r = order[j];
            const double tr = t[r];
            int p;
            double dist;
            if (placeRule == PLACE_NEAREST) {
                p = (int)(std::upper_bound(breaks, breaks + K + 1, tr) - breaks) - 1;
                dist = (p >= 0 && p < K) ? std::fabs(tr - g[p]) : 0;
            } else {
                p = (int)(std::lower_bound(g, g + K, tr) - g);
                if (placeRule == PLACE_EXACT && p < K && g[p] != tr) p = K;
                dist = p < K ? g[p] - tr : 0;
            }
            if (p < 0 || p >= K) {
                status[r] = OUTSIDE;
                pointOf[r] = -1;
            } else if (dist > gapMax) {
                status[r] = TOO_FAR;
                pointOf[r] = -1;
            } else {
                status[r] = STANDS;
                pointOf[r] = p;
            }
        }
        // The points are in the order of the times, so the observations that
        // share one follow each other; one of each run stands for it. Under
        // the rule "last", a point between two that have observations takes
        // the state before it, as long as that observation is not too old.
        int lastPoint = -1;
        int lastRow = -1;
        R_xlen_t j = b;
        while (j < e) {
            const int r = order[j];
            const int p = pointOf[r];
            if (p < 0) {
                j++;
                continue;
            }
            R_xlen_t runEnd = j + 1;
            int runCount = 1;
            int winner = r;
            while (runEnd < e && (pointOf[order[runEnd]] < 0 || pointOf[order[runEnd]] == p)) {
                const int q = order[runEnd];
                if (pointOf[q] == p) {
                    runCount++;
                    if (!first) winner = q;
                }
                runEnd++;
            }
            if (runCount > 1) {
                for (R_xlen_t k = j; k < runEnd; k++) {
                    const int q = order[k];
                    if (pointOf[q] == p) status[q] = q == winner ? STANDS_SHARED : SUPERSEDED;
                }
            }
            if (placeRule == PLACE_LAST && lastPoint >= 0) {
                for (int k = lastPoint + 1; k < p; k++) {
                    if (g[k] - t[lastRow] > gapMax) break;
                    cells[i + (R_xlen_t)k * n] = lastRow + 1;
                }
            }
            cells[i + (R_xlen_t)p * n] = winner + 1;
            lastPoint = p;
            lastRow = winner;
            j = runEnd;
        }
    }

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, cellsS);
    SET_VECTOR_ELT(out, 1, statusS);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("cells"));
    SET_STRING_ELT(names, 1, Rf_mkChar("status"));
    SET_STRING_ELT(names, 2, Rf_mkChar("duplicates"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(9);
    return out;
}
