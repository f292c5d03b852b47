#ifndef VELTRIS_VLTPROGRESS_H
#define VELTRIS_VLTPROGRESS_H

// The progress bar of a native run: cli's own bar, driven through its C API,
// so that it looks like every other progress bar of R and follows the user's
// cli options (cli.progress_show_after, cli.progress_bar_style,
// cli.progress_clear, ...). Every call is made on R's thread, from the loop
// in which the pool already waits and polls.

#include <R.h>
#include <Rinternals.h>

class VltProgress {
public:
    VltProgress() : bar(R_NilValue) {}
    ~VltProgress() { release(); }

    // Starts a bar over `total` pairs. Calls R (cli): where an R error may
    // jump, as in the pool's protected wait.
    void start(double total);
    // Moves the bar to `done` pairs when cli's timer says an update is due:
    // a cheap check between updates.
    void update(double done);
    // Ends the bar at `done` pairs (its last line as cli leaves it: cleared,
    // or the full bar, per cli.progress_clear). Calls R.
    void finish(double done);
    // Ends the bar of a run that did not finish (an interrupt, an error),
    // taking it off the screen: never raises.
    void abandon();

    bool active() const { return bar != R_NilValue; }

private:
    VltProgress(const VltProgress&) = delete;
    VltProgress& operator=(const VltProgress&) = delete;
    void release();

    SEXP bar;  // kept from the collector by R_PreserveObject while active
};

#endif
