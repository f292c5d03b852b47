#ifndef VELTRIS_VLTPARAMS_H
#define VELTRIS_VLTPARAMS_H

// The parameter list of a calculator: lookup by name and checked access.

#include <cstring>

#include <R.h>
#include <Rinternals.h>

// The element of `params` named exactly `key` (byte for byte, case-sensitive),
// or R_NilValue. The first element with that name wins. A list without names,
// or with fewer names than elements, matches only where a name exists.
inline SEXP findNamedParameter(SEXP params, const char* key) {
    SEXP result = R_NilValue;
    SEXP names = Rf_getAttrib(params, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return result;
    R_xlen_t n = Rf_xlength(params);
    R_xlen_t nn = Rf_xlength(names);
    for (R_xlen_t i = 0; i < n && i < nn; i++) {
        if (std::strcmp(R_CHAR(STRING_ELT(names, i)), key) == 0) {
            result = VECTOR_ELT(params, i);
            break;
        }
    }
    return result;
}

// Checked parameter access: each reads one key with a fresh lookup and fails
// (vltFail) with a message naming the key when it is absent, of another
// type, or shorter than the reader needs. Nothing is read before the check.
SEXP vltRequireParam(SEXP params, const char* key, SEXPTYPE type, R_xlen_t minlen);
int vltIntParam(SEXP params, const char* key);
double vltRealParam(SEXP params, const char* key);
double* vltRealArrayParam(SEXP params, const char* key, R_xlen_t minlen);

#endif
