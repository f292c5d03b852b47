#ifndef VELTRIS_OMINTPASS_H
#define VELTRIS_OMINTPASS_H

// One pass of the exact integer kernels of optimal matching
// (OMintKernels.h): plain data, filled by the batch driver.

#include <cstddef>
#include <cstdint>

#include "vltstop.h"

// Pairs one integer pass can hold (4 registers of 16 int16 lanes on AVX2).
const int VLT_INT_MAXLANES = 64;

struct VltIntPass {
    // Rows: the m positions of the shared sequence, by class (0 ..
    // classCount-1) of their state.
    int m;
    const int* classOfPosition;
    int classCount;
    // Cost of class d against lane state s, in units, capped at 2 * indel:
    // costTable[d * costTableWidth + s]; the last slot stands for a lane past
    // its end (cost 0). byteCostRows, when not null, holds the same in rows
    // of 16 bytes (every state below 15 and every cost below 256).
    const std::int32_t* costTable;
    std::ptrdiff_t costTableWidth;
    const std::uint8_t* byteCostRows;
    std::int32_t indel;
    // Lanes: lane l holds a sequence of nl[l] positions (-1 unused), position
    // p at ys[l][p * step]; its distance is cell (endRow[l], endCol[l]) of
    // its table (endCol -1 for an unused lane). nmax: the largest endCol.
    int nmax;
    int nl[VLT_INT_MAXLANES];
    const int* ys[VLT_INT_MAXLANES];
    std::ptrdiff_t step;
    int endRow[VLT_INT_MAXLANES];
    int endCol[VLT_INT_MAXLANES];
    // Scratch: (m + 1) x lanes values of the lane type, and two tables of
    // classCount x lanes (the costs of two columns).
    void* laneColumns;
    void* costByClass;
    void* costByClassNext;
    // Out: the distance of each lane, in units.
    std::int32_t raw[VLT_INT_MAXLANES];
    // Counts the cells of every column (a stop throws VltStopped).
    VltPoll* poll;
};

typedef void (*VltIntKernel)(VltIntPass& J);

struct VltIntKernelSet {
    // Lanes per register of the int16 kernels (0 when the set has none) and
    // of the int32 ones; a pass holds 1, 2 or 4 registers of lanes.
    int width16;
    int width32;
    // How many times faster a lane computes a cell than the per-pair code,
    // roughly (bench/om.R), as VltKernelSet::gain.
    double gain16;
    double gain32;
    // Kernels of passes of 1, 2 and 4 registers.
    VltIntKernel om16[3];
    VltIntKernel om32[3];
};

#endif
