#ifndef VELTRIS_OMBATCHPASS_H
#define VELTRIS_OMBATCHPASS_H

// One pass of a batched kernel: what the batch driver (OMbatch.cpp) hands to
// the column builders and kernels (OMbatchKernels.cpp). Internal to the
// batched edit distances.

#include <cstddef>

#include "OMbatch.h"
#include "OMintPass.h"
#include "vlttargets.h"

struct VltEditPass;
typedef void (*VltColumnBuilder)(VltEditPass& J, int b);
typedef void (*VltKernel)(VltEditPass& J);

struct VltEditPass {
    // The shared sequence: m positions, the class of each, per-row values.
    int m;
    const int* classOfPosition;
    const int* classStates;
    int classCount;
    const double* sharedStepCost;
    const double* sharedDuration;
    const double* timeGapCost;
    // Optimal matching: row 0 of column b holds topRow[b] (indel summed b
    // times, as the per-pair code's border).
    const double* topRow;
    // When not null, the cost of class d against lane state s is
    // costTable[d * costTableWidth + s] (predCostTable likewise for the
    // predecessors of the time-warp distance), state alphasize standing for
    // a lane past its end (cost 0).
    const double* costTable;
    const double* predCostTable;
    std::ptrdiff_t costTableWidth;
    // When not null, optimal matching picks the costs of a row from the
    // class's row of permCostRows (permmax costs by lane state) in
    // registers, once per column, instead of calling the column builder.
    const double* permCostRows;
    // When set, it gathers them from the class's row of costTable instead.
    bool gatherRows;
    // Lanes: L of them (the kernel's width), lane l holds a sequence of nl[l]
    // positions (-1 for an unused lane); position p of it is ys[l][p * step],
    // its duration ds[l][p * step].
    int L;
    int nmax;
    int nl[VLT_BATCH_MAXLANES];
    // The lane's distance is cell (endRow[l], endCol[l]) of its table: the
    // last cell, or for optimal matching the end of the part that the
    // per-pair code computes after skipping a common prefix and suffix.
    int endRow[VLT_BATCH_MAXLANES];
    int endCol[VLT_BATCH_MAXLANES];
    const int* ys[VLT_BATCH_MAXLANES];
    const double* ds[VLT_BATCH_MAXLANES];
    std::ptrdiff_t step;
    // Tables (scratch of the calculator).
    double* laneColumns;
    double* costByClass;
    double* sameStateByClass;
    double* laneValues;
    double* rawDistance;
    // Costs and parameters.
    const double* scost;
    std::ptrdiff_t alphasize;
    bool rev;
    double indel;
    double nu;
    double lambda;
    double timecost;
    int sublink;
    VltColumnBuilder build;
    // Counts the cells of every column (a stop throws VltStopped).
    VltPoll* poll;
};

struct VltKernelSet {
    int lanes;    // lanes of a pass of the time warp and spell kernels
    int permmax;  // widest cost row the kernel of optimal matching permutes
    int gather;   // nonzero: the kernel of optimal matching gathers wider rows
    // How many times faster a lane computes a cell than the per-pair code of
    // optimal matching, roughly (measured by bench/om.R): a pair goes to the
    // per-pair code when that is cheaper.
    double gain;
    // Optimal matching runs passes of 1, 2 or omGroups groups of omWidth
    // lanes (om[0], om[1], om[2]; om[2] null when omGroups is 2).
    int omWidth;
    int omGroups;
    VltKernel om[3];
    VltKernel twed;
    VltKernel omv;
    VltKernel omper;
};

// The kernels of each instruction set (the portable ones for a set this
// build has no kernels for), and the exact integer kernels of optimal
// matching (OMintKernels.h).
extern const VltTargets<VltKernelSet> vltEditKernels;
extern const VltTargets<VltIntKernelSet> vltEditIntKernels;

// Column builders: the row-0 cell of every lane's new column (in
// laneColumns[0 .. L-1], which holds the previous one on entry), the per-lane
// values and the cost of every class of the shared sequence against the
// lane's state.
void vltBuildOM(VltEditPass& J, int b);
void vltBuildTWED(VltEditPass& J, int b);
void vltBuildOMv(VltEditPass& J, int b);
void vltBuildOMPer(VltEditPass& J, int b);

#endif
