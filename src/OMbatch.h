#ifndef VELTRIS_OMBATCH_H
#define VELTRIS_OMBATCH_H

// Batched kernels of the edit distances: several pairs that share one
// sequence are computed together, one pair per SIMD lane. The recurrence of
// one pair waits on the cell above at every step; lanes of independent pairs
// fill that wait. The kernel is chosen at run time among a portable version
// and versions for AVX2 and AVX-512, compiled through function attributes
// since the package is built without such flags.

#include "DistanceCalculator.h"

enum { VLT_SIMD_PORTABLE = 0, VLT_SIMD_AVX2 = 1, VLT_SIMD_AVX512 = 2 };

// Kernel in use: set on R's thread by vltSimdConfigure before any worker
// starts, read by the workers.
extern int vltSimdActive;

// Best instruction set this processor (and its operating system) runs.
int vltSimdBest();

// Sets vltSimdActive from the R option "veltris.simd", or when it is unset
// from the environment variable VELTRIS_SIMD: "auto" (or unset, or empty) picks
// the best set, "portable", "avx2" and "avx512" force one. R's thread only;
// raises an R error for another value or for a set the processor lacks.
void vltSimdConfigure();

// Pairs one kernel pass can hold, for every instruction set.
const int VLT_BATCH_MAXLANES = 32;

// Scratch of the batched kernels, owned by a calculator and sized once for
// the longest sequence. Besides the tables it caches what depends on the
// shared sequence of the last batch only.
class VltBatchScratch {
public:
    double* col;     // (maxlen + 1) x lanes: the current column of every lane
    double* cc;      // maxlen x lanes: costs of one column by class of the shared sequence
    double* cm;      // maxlen x lanes: equal-state masks of one column (1 or 0)
    double* lanev;   // 4 x lanes: per-lane values of one column
    double* raw;     // lanes: raw distances
    double* rowA;    // maxlen: per-position values of the shared sequence
    double* rowB;    // maxlen
    double* border;  // maxlen + 1: first column of the shared sequence
    double* gapt;    // maxlen + 1: time-warp gap costs by distance of positions
    double* ctab;    // 2 x (maxlen + 1) x lanes: cost of each class by state of a lane
    double* ptab;    // 16 x (maxlen + 1): the same in rows of 8 or 16, for permutations
    int* xc;         // maxlen: class of each position of the shared sequence
    int* ux;         // 2 x maxlen: representative state (and predecessor) of each class
    int nclass;      // classes of the cached shared sequence
    int cachedShared;  // row of the cached shared sequence, -1 for none
    int cachedRev;     // its side: 1 first, 2 second of each pair
    int cachedPerm;    // row width of ptab it was prepared for
    bool tabled;       // ctab holds the cached sequence's cost table
    bool permuted;     // ptab holds its rows of costs
    int eligible;    // 0 unknown, 1 the kernels may be used, 2 per-pair only
    double lanePairs;  // pairs computed in the lanes of a kernel so far
    int maxlen;

    VltBatchScratch();
    ~VltBatchScratch();
    // Allocates the tables for sequences of up to `maxlen` positions; throws
    // std::bad_alloc.
    void allocate(int maxlen);

private:
    VltBatchScratch(const VltBatchScratch&);
    VltBatchScratch& operator=(const VltBatchScratch&);
};

extern "C" {
// For the package's tests and benchmarks: a character vector whose first
// element is the instruction set the batched kernels use under the current
// option and environment, followed by every set this processor runs.
SEXP vltSimdProbe();

// For the package's tests and benchmarks: for each row of `shared` (from 1)
// in turn, its distances to the rows `others` (from 1) through one call of
// the calculator's batched method (with `reversed` TRUE the distances of the
// rows `others` to it), all in one vector, with attribute "lanes" (for the
// edit distances) the number of pairs the kernels computed.
SEXP vltBatchProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP shared, SEXP others, SEXP reversed);
}

#endif
