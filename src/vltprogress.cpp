// The progress bar of the native runs (see vltprogress.h). The only unit that
// includes cli's header: its timer flag is per compilation unit.

// R's headers first: cli's needs their definitions.
#include "vltprogress.h"

#include <cli/progress.h>

namespace {
// cli's end of a bar shows it full: a run that did not finish takes its bar
// off the screen instead.
void endBarAtTop(void* data) {
    SEXP bar = *static_cast<SEXP*>(data);
    cli_progress_set_clear(bar, 1);
    cli_progress_done(bar);
}
}  // namespace

void VltProgress::start(double total) {
    release();
    const char* names[] = {"name", ""};
    SEXP config = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(config, 0, Rf_mkString("Distances"));
    SEXP b = PROTECT(cli_progress_bar(total, config));
    R_PreserveObject(b);
    bar = b;
    UNPROTECT(2);
}

void VltProgress::update(double done) {
    if (bar != R_NilValue && CLI_SHOULD_TICK) cli_progress_set(bar, done);
}

void VltProgress::finish(double done) {
    if (bar == R_NilValue) return;
    cli_progress_set(bar, done);
    cli_progress_done(bar);
    release();
}

void VltProgress::abandon() {
    if (bar == R_NilValue) return;
    // At top level: an error inside cli cannot jump over the unwinding in
    // progress.
    R_ToplevelExec(endBarAtTop, &bar);
    release();
}

void VltProgress::release() {
    if (bar != R_NilValue) {
        R_ReleaseObject(bar);
        bar = R_NilValue;
    }
}
