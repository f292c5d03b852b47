#ifndef VELTRIS_OMBATCH_H
#define VELTRIS_OMBATCH_H

// Batched edit distances: several pairs that share one sequence are computed
// together, one pair per SIMD lane. The recurrence of one pair waits on the
// cell above at every step; lanes of independent pairs fill that wait.
//
// This is the interface of the kernels for the calculators. It knows nothing
// of the calculator classes: a calculator describes its pair-independent
// inputs in a VltEditInputs, owns a VltBatchScratch sized for its longest
// sequence, and calls vltEditBatch, which runs its pairs on the lane runner
// (vltlanes.h). Each result is bit for bit what the
// calculator's distance() returns for that pair; pairs the kernels would not
// compute faster (or not exactly) go to distance() through `pairDistance`.
//
//   OMbatch.cpp         the batch driver: preparation of the shared sequence,
//                       the hooks of the lane runner (which pairs go to the
//                       lanes, which kernels a window and a pass use)
//   OMbatchKernels.cpp  the column builders and the kernels, compiled once per
//                       instruction set from OMbatchKernels.h
//   OMbatchPass.h        what the two share: one kernel pass (VltEditPass)

#include <cstddef>

#include "vltlanes.h"

// Edit distances with a batched kernel.
enum VltEditMetric : int {
    VLT_EDIT_OM = 0,     // OMdistance
    VLT_EDIT_TWED = 1,   // TWEDdistance
    VLT_EDIT_OMV = 2,    // OMvdistance
    VLT_EDIT_OMPER = 3   // OMPerdistance
};

// Pair-independent inputs of one batched edit distance: plain data borrowed
// from the calculator (and through it from R) for the length of one call,
// after those every batched family reads (the normalization's gap cost is
// the indel, lambda for twed).
struct VltEditInputs : VltLaneInputs {
    VltEditMetric metric;
    // For the spell metrics, the durations in the layout of the sequences.
    const double* seqdur;
    // Substitution costs (cost of x by y at scost[x + y * alphasize]) and the
    // indel cost.
    const double* scost;
    int alphasize;
    double indel;
    double nu;        // time warp: stiffness
    double lambda;    // time warp: deletion penalty
    double timecost;  // spells with a time cost
    int sublink;      // duration-scaled costs: 1 sum, 2 minimum, else sqrt of product
};

class VltBitScratch;

// Pairs one kernel pass can hold, for every instruction set.
const int VLT_BATCH_MAXLANES = 32;

// Scratch of the batched kernels, owned by a calculator and sized once for
// the longest sequence. Besides the tables it caches what depends on the
// shared sequence of the last batch only. Tables of (maxlen + 1) rows have
// one row per position of the shared sequence plus the border row 0.
class VltBatchScratch {
public:
    // (maxlen + 1) x lanes: the current column of every lane's table.
    double* laneColumns;
    // (maxlen + 1) x lanes: substitution cost of each class of the shared
    // sequence against the state of each lane in the current column.
    double* costByClass;
    // (maxlen + 1) x lanes: 1 where the class and the lane's state are equal.
    double* sameStateByClass;
    // 2 x lanes: per-lane values of the current column (indel or time cost
    // times the duration, and the duration; the deletion cost for twed).
    double* laneValues;
    // lanes: raw distance of each lane once its sequence ended.
    double* rawDistance;
    // maxlen: cost of a step along the shared sequence at each position
    // (twed: deletion cost; spells: indel or time cost times the duration).
    double* sharedStepCost;
    // maxlen: duration of each position of the shared sequence.
    double* sharedDuration;
    // maxlen + 1: the first column of the table (the shared sequence's border).
    double* firstColumn;
    // maxlen + 1: time warp gap cost 2 nu k for positions k apart.
    double* timeGapCost;
    // 2 x (maxlen + 1) x lanes: cost of each class by lane state (for twed,
    // the states' part then the predecessors' part); state alphasize stands
    // for a lane past its end.
    double* costTable;
    // 16 x (maxlen + 1): each class's row of costs by lane state, for the
    // kernels that pick costs by permutation.
    double* permCostRows;
    // maxlen: class of each position of the shared sequence.
    int* classOfPosition;
    // 2 x maxlen: the state (and, for twed, the predecessor) of each class.
    int* classStates;
    // (maxlen + 1) x lanes: optimal matching's cost of each class by lane
    // state in units (see OMintKernels.h), when costTable fits; and 16 x
    // (maxlen + 1) bytes: the same in rows of 16 bytes, when they fit.
    int* intCostTable;
    int* intByteRows;
    // The scratch of the bit-parallel lanes (OMbitBatch.h).
    VltBitScratch* bits;

    int classCount;        // classes of the cached shared sequence
    int cachedShared;      // row of the cached shared sequence, -1 for none
    int cachedSide;        // its side: 1 first, 2 second of each pair
    int cachedPermWidth;   // row width of permCostRows it was prepared for
    bool hasCostTable;     // costTable holds the cached sequence's costs
    bool hasPermRows;      // permCostRows holds them
    int kernelsAllowed;    // 0 unknown, 1 the kernels may be used, 2 per-pair only
    // Optimal matching in integer lanes: 0 unknown, 1 every cost that can be
    // used and the indel are multiples of the unit 2^intUnitExp (the indel
    // intIndel units), 2 they are not.
    int integerCosts;
    int intUnitExp;
    int intIndel;
    bool hasIntTables;     // intCostTable holds the cached sequence's costs
    bool hasByteRows;      // and intByteRows too
    double lanePairs;      // pairs computed in the lanes of a kernel so far
    double int16Pairs;     // of which in int16 lanes
    double int32Pairs;     // and in int32 lanes
    int maxlen;
    int instructionSet;    // kernel setting of the run (vltsimd.h), set by the driver

    // Allocates the tables for sequences of up to `maxlen` positions, all or
    // none; throws std::bad_alloc.
    explicit VltBatchScratch(int maxlen);
    ~VltBatchScratch();

private:
    VltBatchScratch(const VltBatchScratch&);
    VltBatchScratch& operator=(const VltBatchScratch&);
};

// out[k] = distance(shared, others[k]), or with `rev` distance(others[k],
// shared), for k < count.
void vltEditBatch(const VltEditInputs& in, VltBatchScratch& scratch, int shared,
                  const int* others, int count, bool rev, double* out);

#endif
