// Ties a thread pool's life to an R external pointer, and turns R arguments into a VltDistView
// once they pass the checks. Collecting the handle deletes the pool, which joins its threads. The
// view borrows the R vector's memory, so that vector must outlive it.
#define VLT_UNIT "vltdistrows"

// The handle of the row workers and the check of a `dist` argument (see
// vltdistrows.h).

#include <cmath>
#include <new>

#include "vltdistrows.h"

static void finalizeRowWorkers(SEXP handle) {
    VltRowWorkers* workers = static_cast<VltRowWorkers*>(R_ExternalPtrAddr(handle));
    if (workers) {
        R_ClearExternalPtr(handle);
        delete workers;
    }
}

VltRowWorkers* vltMakeRowWorkers(int threads, SEXP* handle) {
    if (threads < 1) threads = 1;
    *handle = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    // Registered while the address is still NULL, so an R allocation error here has no pool to
    // leak.
    R_RegisterCFinalizerEx(*handle, finalizeRowWorkers, TRUE);
    VltRowWorkers* workers = NULL;
    try {
        workers = new VltRowWorkers(threads);
    } catch (...) {
        workers = NULL;
    }
    // Raised outside the handler, since Rf_error jumps away and would skip the exception's
    // cleanup.
    if (!workers) {
        UNPROTECT(1);
        Rf_error("not enough memory for the worker threads");
    }
    R_SetExternalPtrAddr(*handle, workers);
    UNPROTECT(1);
    return workers;
}

VltDistView vltDistArg(SEXP d, SEXP n, const char* arg, bool nonNegative) {
    if (TYPEOF(d) != REALSXP) Rf_error("'%s' must be a 'dist' vector of doubles", arg);
    // NA_integer_ is the smallest int, so the test below 1 rejects it too.
    if (TYPEOF(n) != INTSXP || XLENGTH(n) != 1 || INTEGER(n)[0] < 1) {
        Rf_error("'%s' has no valid size", arg);
    }
    const int size = INTEGER(n)[0];
    // In doubles because the product overflows int: 100000 points give 4999950000 pairs.
    const double pairs = (double)size * ((double)size - 1.0) / 2.0;
    if ((double)XLENGTH(d) != pairs) {
        Rf_error("'%s' holds %.0f distances where %d points have %.0f", arg, (double)XLENGTH(d),
                 size, pairs);
    }
    VltDistView view;
    // Read only: a writable pointer into a shared vector would make R copy it.
    view.v = REAL_RO(d);
    view.n = size;
    const R_xlen_t len = XLENGTH(d);
    for (R_xlen_t i = 0; i < len; ++i) {
        const double x = view.v[i];
        if (!std::isfinite(x)) {
            // ISNA comes first because ISNAN is also true for NA.
            Rf_error("'%s' holds a distance that is %s (position %.0f): every distance must be a finite number",
                     arg, ISNA(x) ? "NA" : (ISNAN(x) ? "NaN" : "infinite"), (double)i + 1.0);
        }
        if (nonNegative && x < 0) {
            Rf_error("'%s' holds a negative distance (%g at position %.0f): k-medoids needs distances of at least 0",
                     arg, x, (double)i + 1.0);
        }
    }
    return view;
}
