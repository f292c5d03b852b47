#ifndef VELTRIS_VLTDISTROWS_H
#define VELTRIS_VLTDISTROWS_H

// Reading an R `dist` vector by rows, and a small pool of worker threads for
// the loops over those rows (the k-medoids search and the cluster
// statistics). A `dist` vector of n points holds the lower triangle by
// columns: the distance of points a < b (from 0) sits at
// a * n - a * (a + 1) / 2 + (b - a - 1).
//
// Every loop here gives the same doubles whatever the number of threads: a
// row's sums run over its points in increasing order on one thread, and the
// threads only decide which rows each one takes.

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <R.h>
#include <Rinternals.h>

struct VltDistView {
    const double* v;
    int n;

    // Position of the pair (a, a + 1), for a < n - 1.
    size_t columnStart(int a) const {
        return (size_t)a * (size_t)n - (size_t)a * ((size_t)a + 1) / 2;
    }
    double at(int a, int b) const {
        if (a == b) return 0.0;
        if (a > b) {
            int t = a;
            a = b;
            b = t;
        }
        return v[columnStart(a) + (size_t)(b - a - 1)];
    }
    // The rows of points first .. first + count - 1, one after the other in
    // `out` (row r at out + r * n; 0 on the diagonal). Points before the
    // block are read `count` at a time from their columns, points after it
    // as one run of each row's own column, so a block of rows costs about
    // the reads of its pairs and not one cache line per distance.
    void rows(int first, int count, double* out) const {
        const int end = first + count;
        for (int o = 0; o < first; ++o) {
            const double* src = v + columnStart(o) + (size_t)(first - o - 1);
            for (int r = 0; r < count; ++r) out[(size_t)r * n + o] = src[r];
        }
        for (int r = 0; r < count; ++r) {
            const int c = first + r;
            double* row = out + (size_t)r * n;
            for (int o = first; o < end; ++o) row[o] = at(o, c);
            if (end < n) {
                std::memcpy(row + end, v + columnStart(c) + (size_t)(end - c - 1),
                            sizeof(double) * (size_t)(n - end));
            }
        }
    }
};

// Worker threads for one call, held by an R handle with a finalizer (see
// vltMakeRowWorkers), so that an R error or an interrupt on R's thread never
// leaks them. run(job) calls job(w) for w = 0 .. size() - 1, w = 0 on the
// calling thread, and returns when every call has returned. The jobs call no
// R API and must not throw.
class VltRowWorkers {
public:
    typedef void (*Job)(void* data, int worker);

    explicit VltRowWorkers(int threads) : job(NULL), data(NULL), generation(0), pending(0), quit(false) {
        for (int t = 1; t < threads; ++t) {
            try {
                pool.push_back(std::thread(&VltRowWorkers::loop, this, t));
            } catch (...) {
                break;  // fewer threads: the results do not depend on their number
            }
        }
    }
    ~VltRowWorkers() {
        {
            std::lock_guard<std::mutex> lock(mu);
            quit = true;
        }
        wake.notify_all();
        for (size_t t = 0; t < pool.size(); ++t) pool[t].join();
    }
    int size() const { return (int)pool.size() + 1; }

    void run(Job j, void* d) {
        if (pool.empty()) {
            j(d, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            job = j;
            data = d;
            pending = (int)pool.size();
            ++generation;
        }
        wake.notify_all();
        j(d, 0);
        std::unique_lock<std::mutex> lock(mu);
        done.wait(lock, [this] { return pending == 0; });
    }

private:
    VltRowWorkers(const VltRowWorkers&) = delete;
    VltRowWorkers& operator=(const VltRowWorkers&) = delete;

    void loop(int w) {
        unsigned long seen = 0;
        for (;;) {
            Job j;
            void* d;
            {
                std::unique_lock<std::mutex> lock(mu);
                wake.wait(lock, [this, seen] { return quit || generation != seen; });
                if (quit) return;
                seen = generation;
                j = job;
                d = data;
            }
            j(d, w);
            {
                std::lock_guard<std::mutex> lock(mu);
                if (--pending == 0) done.notify_one();
            }
        }
    }

    std::vector<std::thread> pool;
    std::mutex mu;
    std::condition_variable wake, done;
    Job job;
    void* data;
    unsigned long generation;
    int pending;
    bool quit;
};

// A pool of `threads` workers owned by a new handle, returned unprotected in
// *handle: the caller protects it before anything else allocates.
VltRowWorkers* vltMakeRowWorkers(int threads, SEXP* handle);

// Checks a `dist` vector of n points for the k-medoids search and the
// statistics: length n (n - 1) / 2, every value finite; with `nonNegative`,
// none below 0. Raises an R error naming `arg` otherwise. R's thread.
VltDistView vltDistArg(SEXP d, SEXP n, const char* arg, bool nonNegative);

#endif
