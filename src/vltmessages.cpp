// Messages of the native runs (see vltmessages.h).

#include <R.h>
#include <Rinternals.h>

#include "vltmessages.h"

void vltMessage(const char* text) {
    SEXP call = PROTECT(Rf_lang2(Rf_install("message"), Rf_mkString(text)));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
}
