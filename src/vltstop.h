#ifndef VELTRIS_VLTSTOP_H
#define VELTRIS_VLTSTOP_H

// Stopping long computations: a user interrupt, a time limit (setTimeLimit)
// or another worker's error.
//
// The drivers look for a stop between tasks, but one pair of long sequences
// can take minutes, so the dynamic programs look too: they count their cells
// with a VltPoll, which asks its VltStopSource every VLT_POLL_CELLS cells (a
// fraction of a millisecond of work) and throws VltStopped once the run is to
// stop. Whoever installed the source catches it; the calculator's scratch is
// left as it is (every pair starts afresh).
//
// The source says where the request comes from, and belongs to the one
// thread that runs the calculator:
//   - none (a NULL source): nothing is ever requested;
//   - a worker: its pool's stop flag, raised by R's thread or by a worker
//     that failed (no R API is called);
//   - R's thread: R's own check of pending events (R_CheckUserInterrupt),
//     made so that the interrupt (or the error of a time limit) cannot jump
//     over C++ frames: the jump is caught by R_UnwindProtect and kept in a
//     continuation token, VltStopped unwinds the computation, and the runner
//     (vltRunInterruptible) resumes the jump once the C++ frames are gone.
//     Calling handlers see the condition as they would at any other
//     R_CheckUserInterrupt.

#include <atomic>

class VltStopped {};

class VltStopSource {
public:
    // A worker's source: stops once `flag` is raised.
    explicit VltStopSource(const std::atomic<bool>* flag) : flag_(flag), cont_(nullptr) {}

    // True once the run is to stop. On R's thread this runs R's check of
    // pending events; when that raised a condition, the jump is held in the
    // continuation token and true is returned.
    bool requested() const;

private:
    // R's thread's source (made by vltRunInterruptible): `cont` is a token
    // of R_MakeUnwindCont, protected by its maker.
    explicit VltStopSource(void* cont) : flag_(nullptr), cont_(cont) {}
    friend void vltRunInterruptibleWith(const VltStopSource*&, void (*)(void*), void*);

    const std::atomic<bool>* flag_;
    void* cont_;
};

class VltPoll {
public:
    enum { VLT_POLL_CELLS = 1 << 16 };
    // Polls `source` (NULL: never stops).
    explicit VltPoll(const VltStopSource* source) : source_(source), cells_(0) {}
    // Counts n cells of work; every VLT_POLL_CELLS cells, throws VltStopped
    // when the run is to stop.
    inline void cells(long long n) {
        cells_ += n;
        if (cells_ >= VLT_POLL_CELLS) {
            cells_ = 0;
            if (source_ != nullptr && source_->requested()) throw VltStopped();
        }
    }

private:
    const VltStopSource* source_;
    long long cells_;
};

// Runs body(data) on R's thread with `slot` (a calculator's stop source) set
// to a source that answers interrupts and time limits; the previous source
// comes back afterwards. When body stopped, the interrupt (or the error of
// the time limit) goes on from here, once body's frames have been unwound.
// R errors raised inside body go on as before.
void vltRunInterruptibleWith(const VltStopSource*& slot, void (*body)(void*), void* data);

template <class Body>
inline void vltRunInterruptible(const VltStopSource*& slot, Body body) {
    vltRunInterruptibleWith(slot, [](void* d) { (*static_cast<Body*>(d))(); }, &body);
}

#endif
