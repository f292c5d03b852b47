#ifndef VELTRIS_TWEDINTPASS_H
#define VELTRIS_TWEDINTPASS_H

// One pass of the exact integer kernel of the batched time warp edit
// distance (TWEDintKernels.h): plain data, filled by its driver
// (TWEDintBatch.cpp).

#include <cstddef>
#include <cstdint>

#include "vltstop.h"
#include "vlttargets.h"

// Pairs one pass can hold (4 registers of 16 int16 lanes on AVX2).
const int VLT_TWED_INT_MAXLANES = 64;

struct VltTwedIntPass {
    // Rows: the m positions of the shared sequence, by class (0 ..
    // classCount-1) of their (state, predecessor); per row the step along
    // the shared sequence (its substitution cost from the predecessor, plus
    // nu and lambda), all in units; gapCost[k] = 2 nu k in units.
    int m;
    const int* classOfPosition;
    int classCount;
    const int* classState;
    const int* classPred;
    const std::int32_t* rowStep;
    const std::int32_t* gapCost;
    std::int32_t indel;
    // Rows of 16 bytes by class: the cost of the class's state against each
    // lane state, and of its predecessor against the lane's predecessor, in
    // the pair's order; slot alphasize for a lane past its end (0).
    const std::uint8_t* stateBytes;
    const std::uint8_t* predBytes;
    // When every state costs 0 against itself, the match cost of equal
    // (state, predecessor) pairs is the sum of two zeros too, and a class's
    // costs are the sum of two rows picked by state: rowBytes holds, for each
    // state x (A rows of 16), its cost against each lane state in the pair's
    // order; null otherwise.
    const std::uint8_t* rowBytes;
    // The lane's step: byte row of the substitution cost of each state from
    // each predecessor (A rows of 16, row = predecessor), plus nu + lambda.
    const std::uint8_t* laneStepBytes;
    std::int32_t nuLambda;
    int alphasize;
    // Lanes: lane l holds a sequence of nl[l] positions (-1 unused), position
    // p at ys[l][p * step]. nmax: the longest.
    int nmax;
    int nl[VLT_TWED_INT_MAXLANES];
    const int* ys[VLT_TWED_INT_MAXLANES];
    std::ptrdiff_t step;
    // Scratch of the lane type: (m + 1) x lanes and classCount x lanes
    // values, and 3 x lanes.
    void* laneColumns;
    void* costByClass;
    void* laneValues;
    // 2 x A x lanes: the rows of rowBytes by the lanes' states and by their
    // predecessors.
    void* byState;
    // Counts the cells of every column (a stop throws VltStopped).
    VltPoll* poll;
    // Out: each lane's distance, in units.
    std::int32_t raw[VLT_TWED_INT_MAXLANES];
};

typedef void (*VltTwedIntKernel)(VltTwedIntPass& P);

struct VltTwedIntKernelSet {
    // Lanes per register of the int16 kernels (0 when the set has none) and
    // of the int32 ones; kernels of passes of 1, 2 and 4 registers.
    int width16;
    int width32;
    VltTwedIntKernel twed16[3];
    VltTwedIntKernel twed32[3];
};

// The integer kernels of each instruction set.
extern const VltTargets<VltTwedIntKernelSet> vltTwedIntKernels;

#endif
