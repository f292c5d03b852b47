// Checks its three arguments, then fills a double vector with one distance per pair of rows i < j.
// R stores the table by column, so element (i, k) lies at i + k * r.
#define VLT_UNIT "chisq"

#include <R.h>
#include <Rinternals.h>

#include "vltdebug.h"

extern "C" SEXP vltChisq(SEXP table, SEXP dims, SEXP weights);

// Weighted Euclidean distances between the rows of an r x c table, each
// squared difference of column k divided by weight k; `dist` order.
SEXP vltChisq(SEXP table, SEXP dims, SEXP weights) {
    VLT_TRACE(5, "vltChisq\n");
    if (TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2) {
        Rf_error("the table dimensions must be an integer vector of length 2");
    }
    const int r = INTEGER(dims)[0];
    const int c = INTEGER(dims)[1];
    if (r == NA_INTEGER || r < 0 || c == NA_INTEGER || c < 0) {
        Rf_error("the table dimensions must be two counts of at least 0");
    }
    if (TYPEOF(table) != REALSXP || (double)Rf_xlength(table) != (double)r * c) {
        Rf_error("the table must be a double matrix of %d x %d elements", r, c);
    }
    if (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != c) {
        Rf_error("the weights must be a double vector of %d elements (one per column)", c);
    }
    const R_xlen_t rr = r;
    SEXP result = PROTECT(Rf_allocVector(REALSXP, rr * (rr - 1) / 2));
    double* res = REAL(result);
    const double* x = REAL(table);
    const double* w = REAL(weights);
    for (R_xlen_t i = 0; i + 1 < rr; i++) {
        // Offset that places pair (i, j) at base + j, rows counted from 0. With r = 4, row 0 gives
        // base -1, so (0, 1) lands at 0; row 1 gives base 1, so (1, 2) lands at 3, right after (0,
        // 3) at 2.
        const R_xlen_t base = rr * i - i * (i + 1) / 2 - i - 1;
        for (R_xlen_t j = i + 1; j < rr; j++) {
            double s = 0.0;
            for (R_xlen_t k = 0; k < c; k++) {
                const double diff = x[i + k * rr] - x[j + k * rr];
                s = s + diff * diff / w[k];
            }
            res[base + j] = sqrt(s);
        }
    }
    UNPROTECT(1);
    return result;
}
