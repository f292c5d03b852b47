#ifndef VELTRIS_OMCONTEXTJOB_H
#define VELTRIS_OMCONTEXTJOB_H

// One pass of the batched kernels of "om_context" and "om_path"
// (OMcontextKernels.h): plain data, filled by their batch driver
// (OMcontextBatch.cpp). Internal to the batched edit distances.

#include <cstddef>

#include "OMbatch.h"

struct VltContextJob;
typedef void (*VltContextBuilder)(VltContextJob& J, int c);
typedef void (*VltContextKernel)(VltContextJob& J);

struct VltContextJob {
    // The shared sequence: m positions (rows r = 1 .. m, row r described at
    // index r - 1), the class of each row's state and of its pair (previous
    // state, state), the previous state of row 1 being its own state.
    int m;
    const int* rowClass;
    const int* rowPairClass;
    // "om_path" only, per row: the cost of a step along the shared sequence
    // after a step along it (rows 2 .. m), and whether the row repeats the
    // state of the row before (a mask: sign bit set; never at row 1).
    const double* rowSelf;
    const double* rowRepeat;
    // Lanes: L of them (the kernel's width); lane l holds a sequence of nl[l]
    // positions (-1 for an unused lane).
    int L;
    int nmax;
    int nl[VLT_BATCH_MAXLANES];
    // The current column of every lane, (m + 1) x L, row r of lane l at
    // r * L + l; on entry column 0. "om_path" also keeps, in the same
    // layout, the masks of how each cell's best path ends: with a step along
    // the shared sequence alone, or with a substitution or a tie.
    double* colCost;
    double* colAlongShared;
    double* colDiagonal;
    // Costs of the current column, written by `build`, each a table of rows
    // of L values (one per lane) indexed by a class of the shared sequence:
    //   rowStepByClass  step along the shared sequence ("om_path": after a
    //                   step along the lane's sequence), by row class;
    //   rowStepByPair   "om_path": the same after a diagonal, by row pair;
    //   colStepByPair   "om_context": step along the lane's sequence, by row
    //                   pair;
    //   colStepByClass  "om_path": step along the lane's sequence after a
    //                   step along the shared one, by row class;
    //   colStepByClass2 "om_path": the same after a diagonal, by row class;
    //   subByClass      substitution, by row class (0 for equal states).
    double* rowStepByClass;
    double* rowStepByPair;
    double* colStepByPair;
    double* colStepByClass;
    double* colStepByClass2;
    double* subByClass;
    // "om_path", per lane in the current column: the cost of a step along
    // the lane's sequence after a step along it, whether it repeats the
    // lane's previous state (a mask).
    double* laneSelf;
    double* laneRepeat;
    // Raw distance of each lane, written once its sequence ended.
    double* raw;
    // "om_path": the factor of a repeated substitution, 2 * timecost.
    double repeatFactor;
    // Whether the shared sequence is the second of each pair.
    bool rev;
    // Writes row 0 of every lane's new column c (in colCost[0 .. L-1], and
    // the masks, which hold column c - 1 on entry) and the column's costs.
    VltContextBuilder build;
    // The builder's own data.
    void* builderData;
    // Counts the cells of every column (a stop throws VltStopped).
    VltPoll* poll;
};

struct VltContextKernelSet {
    int contextLanes;
    VltContextKernel omContext;
    int pathLanes;
    VltContextKernel omPath;
};

// Kernels of an instruction set (VLT_SIMD_*); the portable ones for a set
// this build has no kernels for.
const VltContextKernelSet& vltContextKernelSet(int instructionSet);

#endif
