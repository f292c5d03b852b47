#ifndef VELTRIS_OMCONTEXTPASS_H
#define VELTRIS_OMCONTEXTPASS_H

// One pass of the batched kernels of "om_context" and "om_path"
// (OMcontextKernels.h): plain data, filled by their batch driver
// (OMcontextBatch.cpp). Internal to the batched edit distances.

#include <cstddef>
#include <cstdint>

#include "OMbatch.h"
#include "vlttargets.h"

struct VltContextPass;
typedef void (*VltContextBuilder)(VltContextPass& J, int c);
typedef void (*VltContextKernel)(VltContextPass& J);

struct VltContextPass {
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
    // The instruction set's copy of table rows by lane index for the
    // builder, dst[d * L + l] = table[d * width + idx[l]] for d < rows; false
    // when it does not take the table (then the builder copies them). Null:
    // none.
    bool (*spreadRows)(double* dst, const double* table, std::ptrdiff_t width, int rows, const int* idx,
                       int L);
    // Counts the cells of every column (a stop throws VltStopped).
    VltPoll* poll;
};

struct VltContextKernelSet {
    int contextLanes;
    VltContextKernel omContext;
    int pathLanes;
    VltContextKernel omPath;
    // VltContextPass::spreadRows of the set (null: none).
    bool (*spreadRows)(double* dst, const double* table, std::ptrdiff_t width, int rows, const int* idx,
                       int L);
};

// The kernels of each instruction set (the portable ones for a set this
// build has no kernels for).
extern const VltTargets<VltContextKernelSet> vltContextKernels;

// Pairs one integer pass of "om_context" can hold (4 registers of 16 int16
// lanes on AVX2).
const int VLT_CONTEXT_INT_MAXLANES = 64;

// One pass of the exact integer kernels of "om_context" and "om_path"
// (OMcontextKernels.h): every cost in counts of one unit (a power of two),
// as the driver checked they all are (see OMcontextBatch.cpp). A =
// alphasize; a lane past its end reads the last slot of each table (cost 0).
// The tables by class and lane state are those of VltContextPass in units;
// for "om_path": rowStepTable holds colStepByClass2 (by the lane's pair of
// states), colStepTable rowStepByPair, and step1Table, step3Table and
// subRepTable hold rowStepByClass, colStepByClass and repeatFactor times
// the substitution.
struct VltContextIntPass {
    // The shared sequence, as in VltContextPass.
    int m;
    const int* rowClass;
    const int* rowPairClass;
    int classCount;
    int pairCount;
    int alphasize;
    // Step along the shared sequence: by row class and the lane's (previous,
    // current) states, classCount x (A * A + 1).
    const std::int32_t* rowStepTable;
    // Step along the lane's sequence, by row pair class and lane state,
    // pairCount x (A + 1); substitution by row class and lane state,
    // classCount x (A + 1) (0 for equal states). The same in rows of 16
    // bytes when not null (A < 16, every cost below 256 units).
    const std::int32_t* colStepTable;
    const std::int32_t* subTable;
    const std::uint8_t* colStepBytes;
    const std::uint8_t* subBytes;
    // Row 0: the step of each lane state (A + 1). Column 0 for each first
    // code y0 of a lane: firstColumn[y0 * (m + 1) + r].
    const std::int32_t* rowZero;
    const std::int32_t* firstColumn;
    // "om_path" only: the tables above (classCount x (A + 1), and bytes
    // when not null), the lane's step after a step along it by (previous,
    // current) lane states (A x A), and per row (index r - 1) rowSelf and
    // rowRepeat (0 or -1); rev as in VltContextPass.
    const std::int32_t* step1Table;
    const std::int32_t* step3Table;
    const std::int32_t* subRepTable;
    const std::uint8_t* step1Bytes;
    const std::uint8_t* step3Bytes;
    const std::uint8_t* subRepBytes;
    const std::int32_t* selfTable;
    const std::int32_t* rowSelf;
    const std::int32_t* rowRepeat;
    bool rev;
    // Lanes: lane l holds a sequence of nl[l] positions (-1 unused), position
    // p at ys[l][p * step], first code y0[l].
    int nmax;
    int nl[VLT_CONTEXT_INT_MAXLANES];
    const int* ys[VLT_CONTEXT_INT_MAXLANES];
    int y0[VLT_CONTEXT_INT_MAXLANES];
    std::ptrdiff_t step;
    // Scratch of the lane type: (m + 1) x lanes, classCount x lanes (twice)
    // and pairCount x lanes values.
    void* laneColumns;
    void* rowStep;
    void* sub;
    void* colStep;
    // "om_path": the masks of how each cell's best path ends ((m + 1) x
    // lanes each), three more tables by class (classCount x lanes) and two
    // rows of lanes values (the lane's self step and repeat mask).
    void* laneShared;
    void* laneNotDiagonal;
    void* step1;
    void* step3;
    void* subRep;
    void* laneValues;
    // Counts the cells of every column (a stop throws VltStopped).
    VltPoll* poll;
    // Out: each lane's distance, in units.
    std::int32_t raw[VLT_CONTEXT_INT_MAXLANES];
};

typedef void (*VltContextIntKernel)(VltContextIntPass& P);

struct VltContextIntKernelSet {
    // Lanes per register of the int16 kernels (0 when the set has none) and
    // of the int32 ones; kernels of passes of 1, 2 and 4 registers ("om_path":
    // 1 and 2, the third entry repeats the second).
    int width16;
    int width32;
    VltContextIntKernel context16[3];
    VltContextIntKernel context32[3];
    VltContextIntKernel path16[3];
    VltContextIntKernel path32[3];
};

// The integer kernels of each instruction set.
extern const VltTargets<VltContextIntKernelSet> vltContextIntKernels;

#endif
