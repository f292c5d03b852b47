#ifndef VELTRIS_OMCONTEXTBATCH_H
#define VELTRIS_OMCONTEXTBATCH_H

// Batched "om_context" (OMVIdistance) and "om_path" (OMVI2distance): several
// pairs that share one sequence computed together, one pair per SIMD lane,
// by the kernels of OMcontextKernels.h. Each result is bit for bit what the
// calculator's distance() returns for that pair. Like the batch of optimal
// matching (OMbatch.h) it knows nothing of the calculator classes: a
// calculator describes its pair-independent inputs in a VltContextInputs,
// owns a VltContextScratch and calls vltContextBatch, which runs its pairs on
// the lane runner (vltlanes.h).

#include <cstddef>

#include "OMbatch.h"

enum VltContextMetric : int {
    VLT_CONTEXT_INDELS = 0,  // OMVIdistance: indels priced by the states around them
    VLT_CONTEXT_PATH = 1     // OMVI2distance: indels priced by the end of the best path
};

// The inputs of one batched distance, after those every batched family reads
// (the normalization's gap cost is the indel).
struct VltContextInputs : VltLaneInputs {
    VltContextMetric metric;
    // Substitution costs (x by y at scost[x + y * alphasize]).
    const double* scost;
    int alphasize;
    // The calculator's cost of inserting or deleting `state` in the context
    // (prev, next): its getIndel, called only while a batch is prepared.
    double (*indelCost)(const void* owner, int state, int prev, int next);
    // "om_path": timecost (already times maxscost), localcost and
    // firststatemethod, as the calculator holds them.
    double timecost;
    double localcost;
    int firststatemethod;
};

// Scratch of the batch, owned by a calculator and sized once for its longest
// sequence and its alphabet. It caches the tables of the shared sequence of
// the last batch.
class VltContextScratch {
public:
    // Allocates every table, all or none; throws std::bad_alloc.
    VltContextScratch(int maxlen, int alphasize);
    ~VltContextScratch();

    // (maxlen + 1) x lanes: the current column of every lane and the masks of
    // how its cells' best paths end.
    double* colCost;
    double* colAlongShared;
    double* colDiagonal;
    // Costs of the current column by class of the shared sequence, lanes
    // values each: classRows rows (states) or pairRows rows (pairs).
    double* rowStepByClass;
    double* rowStepByPair;
    double* colStepByPair;
    double* colStepByClass;
    double* colStepByClass2;
    double* subByClass;
    // lanes: per-lane values of the current column, raw distances.
    double* laneSelf;
    double* laneRepeat;
    double* raw;
    // Tables of the shared sequence, by class and lane state (alphasize + 1
    // columns, the last for a lane past its end): costs of a step along the
    // shared sequence, along the lane's sequence, of a substitution; and by
    // class and pair of lane states (alphasize^2 + 1 columns) when they fit.
    double* stateTable1;  // classRows x (alphasize + 1)
    double* stateTable2;  // pairRows x (alphasize + 1)
    double* stateTable3;  // classRows x (alphasize + 1)
    double* subTable;     // classRows x (alphasize + 1)
    double* rowZero;      // alphasize + 1: step of row 0 by lane state
    double* pairTable;    // classRows x (alphasize^2 + 1), or null
    // alphasize^2: the step along a lane's sequence after a step along it,
    // by pair of lane states (previous, current), or null; selfReady once
    // it is filled (it depends on the calculator only).
    double* selfTable;
    bool selfReady;
    // Per row of the shared sequence.
    int* rowClass;
    int* rowPairClass;
    double* rowSelf;
    double* rowRepeat;
    // States of each class, and the two states of each pair class.
    int* classStates;
    int* pairStates;
    // The integer lanes of "om_context" (alphabets below 16 states with the
    // table by pairs of lane states only, else null): the tables above in
    // units (see VltContextIntPass), the first column for each first code of
    // a lane (alphasize x (maxlen + 1)), rows of bytes ((pairRows + 4 x
    // classRows + 2) x 16) and the lanes' scratch (rows x
    // VLT_CONTEXT_INT_MAXLANES values).
    int* intRowStepTable;
    int* intColStepTable;
    int* intSubTable;
    int* intRowZero;
    int* intFirstColumn;
    int* intBytes;
    int* intLaneColumns;
    int* intRowStep;
    int* intSub;
    int* intColStep;
    // "om_path" (see VltContextIntPass): three more tables by class in
    // units, the self steps (alphasize^2), rowSelf and rowRepeat per row,
    // and the lanes' scratch.
    int* intStep1Table;
    int* intStep3Table;
    int* intSubRepTable;
    int* intSelfTable;
    int* intRowSelf;
    int* intRowRepeat;
    int* intLaneShared;
    int* intLaneNotDiagonal;
    int* intStep1;
    int* intStep3;
    int* intSubRep;
    int* intLaneValues;
    int intState;      // 0 unknown, 1 every cost fits the integer lanes, 2 not
    int intUnitExp;    // the unit is 2^intUnitExp
    double intMaxStep;  // the dearest indel and substitution, in units
    double intMaxSub;
    bool intBytesOk;   // every indel and substitution below 256 units
    double int16Pairs;  // pairs computed in int16 and int32 lanes so far
    double int32Pairs;

    int classRows;   // room for classes of states: min(maxlen, alphasize)
    int pairRows;    // room for classes of pairs: min(maxlen, alphasize^2)
    int classCount;
    int pairCount;
    int cachedShared;  // row of the cached shared sequence, -1 for none
    int cachedSide;    // 1 first, 2 second of each pair
    int maxlen;
    int alphasize;
    int instructionSet;  // VLT_SIMD_* of the run
    double lanePairs;    // pairs computed in the lanes so far

private:
    void release();
    VltContextScratch(const VltContextScratch&);
    VltContextScratch& operator=(const VltContextScratch&);
};

// Deleter of a calculator's scratch, for std::unique_ptr.
struct VltContextScratchRelease {
    void operator()(VltContextScratch* scratch) const { delete scratch; }
};

// out[k] = distance(shared, others[k]), or with `rev` distance(others[k],
// shared), for k < count.
void vltContextBatch(const VltContextInputs& in, VltContextScratch& scratch, int shared,
                     const int* others, int count, bool rev, double* out);

#endif
