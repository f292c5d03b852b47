// Stop requests inside long computations (see vltstop.h).

#include <R.h>
#include <Rinternals.h>

#include <csetjmp>

#include "vltstop.h"

namespace {

SEXP checkEvents(void*) {
    R_CheckUserInterrupt();
    return R_NilValue;
}

// Cleanup of R_UnwindProtect: when R_CheckUserInterrupt jumped, the jump is
// now held in the token; leave R_UnwindProtect (a C frame) for the frame of
// requestedOnRThread below instead of letting it resume the jump.
void leaveOnJump(void* buffer, Rboolean jump) {
    if (jump) siglongjmp(*static_cast<sigjmp_buf*>(buffer), 1);
}

// No C++ object lives in this frame, so the jump back into it skips nothing.
bool requestedOnRThread(SEXP cont) {
    sigjmp_buf buffer;
    if (sigsetjmp(buffer, 0) != 0) return true;
    R_UnwindProtect(checkEvents, NULL, leaveOnJump, &buffer, cont);
    return false;
}

}  // namespace

bool VltStopSource::requested() const {
    if (flag_ != nullptr) return flag_->load(std::memory_order_relaxed);
    if (cont_ != nullptr) return requestedOnRThread(static_cast<SEXP>(cont_));
    return false;
}

void vltRunInterruptibleWith(const VltStopSource*& slot, void (*body)(void*), void* data) {
    SEXP cont = PROTECT(R_MakeUnwindCont());
    VltStopSource here(static_cast<void*>(cont));
    const VltStopSource* saved = slot;
    slot = &here;
    bool stopped = false;
    try {
        body(data);
    } catch (VltStopped&) {
        stopped = true;
    } catch (...) {
        slot = saved;
        throw;
    }
    slot = saved;
    if (stopped) R_ContinueUnwind(cont);
    UNPROTECT(1);
}
