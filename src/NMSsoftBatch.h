#ifndef VELTRIS_NMSSOFTBATCH_H
#define VELTRIS_NMSSOFTBATCH_H

#include "DistanceCalculator.h"
#include "vltstop.h"
#include "vlttargets.h"

// True when a count total can no longer be trusted: at or above the largest
// finite double, infinite, or NaN (overflowed terms that met Inf - Inf or
// Inf * 0).
inline bool vltCountOverflow(double value) {
    return !(value < 1.7976931348623157e308);
}

// Pairs per batch of the soft-matched subsequence counts (one per lane), a
// multiple of 4. More lanes take more memory than the second-level cache
// holds at the lengths where the passes matter: 4 lanes of 81 x 81 cells in
// two tables are 420 KB, and 8 lanes measured no faster than 4.
#define VLT_SOFT_LANES 4
// The fewest pairs worth a batch: with fewer, the lanes left empty cost more
// than the per-pair passes.
#define VLT_SOFT_MIN_LANES 3
// Pairs per batch of the one-sweep totals, a multiple of 4: their scratch is
// small, and two chains of four lanes measured faster than one.
#define VLT_SWEEP_LANES 8

// One batch of pairs for the shrinking-region passes of the subsequence
// metrics (see NMSsoftKernels.h). The caller fills e and e1 (and t and
// t1 for the duration-weighted metrics) with the first length of every lane
// (zeros past each lane's pair), kv with each lane's first entry, and sets,
// per lane, the lengths m and n, the last length to compute (limit) and
// whether it takes the passes at all (active). The kernel writes each lane's
// entries kv[l * maxlen + k - 1] for the lengths k >= 2 the per-pair passes
// would write, and sets overflow[l] where a lane's total reached the largest
// double (it then stops, as the per-pair code does).
struct VltSoftBatch {
    double* e;      // (side x side) cells of VLT_SOFT_LANES values
    double* e1;     // the same layout: the similarities
    double* t;      // the same layout: shared times (NULL without durations),
    double* t1;     // or the two sequences' duration sums
    double* tij;    // the same layout: sums of duration products
    double* rowe;   // side cells of VLT_SOFT_LANES values: scratch
    double* rowt;
    double* rowj;
    double* rowij;
    double* dxl;    // side cells of VLT_SOFT_LANES values: the lanes' durations
    double* dyl;    // (0 past each lane's pair)
    int* states;    // 2 side ints: scratch of the one-sweep totals
    double* kv;     // VLT_SOFT_LANES x maxlen: the lanes' per-length values
    R_xlen_t ld;    // side: the rows of a column
    int maxlen;
    int m[VLT_SOFT_LANES];
    int n[VLT_SOFT_LANES];
    int limit[VLT_SOFT_LANES];
    int active[VLT_SOFT_LANES];
    int overflow[VLT_SOFT_LANES];
};

// The kernels of one instruction set (NMSsoftKernels.h); every set gives
// the same bits.
struct VltSoftKernelSet {
    // The passes of the soft-matched counts (e, e1).
    void (*softPasses)(VltSoftBatch& batch, VltPoll& poll);
    // Those shared by the duration-weighted metrics and their soft-matched
    // form (e, e1, t, t1).
    void (*timePasses)(VltSoftBatch& batch, VltPoll& poll);
    // Those of the duration products (e, e1, t = t_i, t1 = t_j, tij, dxl, dyl).
    void (*durPasses)(VltSoftBatch& batch, VltPoll& poll);
    // The one-sweep totals of the counts (matching or soft-matched) of
    // VLT_SWEEP_LANES pairs that share their first sequence, of m positions:
    // row i of the first sequence reads the similarities table[(rowOf[i] cols
    // + j) VLT_SWEEP_LANES + l] of lane l's column j (0 past the lane's
    // sequence); colsum is scratch of cols cells of VLT_SWEEP_LANES values;
    // totals[l] = start + the sum of lane l's sweep, with the operations of
    // the per-pair sweep in the same order.
    void (*countSweeps)(const double* table, const int* rowOf, int m, int cols, double* colsum,
                        double start, double* totals, VltPoll& poll);
    // The one-sweep totals of the duration products in the same lanes: dx the
    // first sequence's durations, dy[j VLT_SWEEP_LANES + l] lane l's (0 past
    // its sequence), colsum scratch of 4 cols cells; out[5 l .. 5 l + 4] = the
    // lane's first-length total, and the sums of its F_ij, F_e, F_i, F_j.
    void (*durSweeps)(const double* table, const int* rowOf, const double* dx, const double* dy,
                      int m, int cols, double* colsum, double* out, VltPoll& poll);
    // The one-sweep totals of the soft-matched shared times in the same
    // lanes, durations as for durSweeps, colsum scratch of 5 cols cells;
    // out[3 l .. 3 l + 2] = the lane's sum of F_t, its longest chain of
    // similar position pairs and the sum of H where it is longest. Returns
    // false, out unset, when it stopped early: after a row, the total of the
    // rows done reached limit[l] in every lane.
    bool (*timeSoftSweeps)(const double* table, const int* rowOf, const double* dx,
                           const double* dy, int m, int cols, double* colsum,
                           const double* limit, double* out, VltPoll& poll);
};

// The kernels of each instruction set.
extern const VltTargets<VltSoftKernelSet> vltSoftKernels;

#endif
