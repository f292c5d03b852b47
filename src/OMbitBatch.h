#ifndef VELTRIS_OMBITBATCH_H
#define VELTRIS_OMBITBATCH_H

// Batched optimal matching in bit-parallel lanes, for the two settings of the
// costs in which it counts indels (OMbitKernels.h): every substitution at
// least twice the indel (the indel distance, n + m - 2 LCS indels), or every
// substitution equal to the indel (the Levenshtein distance times the
// indel). The batch driver of the edit distances (OMbatch.cpp) hands its
// pairs here first; the pairs run on the lane runner (vltlanes.h), and each
// result is bit for bit what the per-pair code returns.

#include <cstdint>

#include "OMbatch.h"

// Scratch of the bit-parallel lanes, owned by a VltBatchScratch and sized
// once for the longest sequence: O(maxlen) words.
class VltBitScratch {
public:
    // The match masks of the shared sequence: blocks x tableWidth words, at
    // most `tableCapacity` (a wider alphabet goes to the other kernels).
    std::uint64_t* matchMasks;
    double tableCapacity;
    // The masks of a shared sequence of at most 32 positions in 32-bit
    // words (tableWidth of them).
    std::uint32_t* matchMasks32;
    // 2 x blocks x VLT_BIT_MAXLANES words: the columns of a pass.
    std::uint64_t* words;
    // The costs: 0 not yet read, 1 the indel setting, 2 the Levenshtein
    // setting, 3 neither.
    int setting;
    int cachedShared;    // row whose masks matchMasks holds, -1 for none
    int tableWidth;
    int blocks;
    double pairs;        // pairs computed in bit-parallel lanes so far

    // Allocates the tables, all or none; throws std::bad_alloc.
    explicit VltBitScratch(int maxlen);
    ~VltBitScratch();

private:
    VltBitScratch(const VltBitScratch&);
    VltBitScratch& operator=(const VltBitScratch&);
};

// When the costs and the run's kernel setting allow the bit-parallel lanes:
// out[k] = distance(shared, others[k]), or with `rev` distance(others[k],
// shared), for k < count, and true. False (nothing written) otherwise. The
// caller has found the costs eligible for batched optimal matching and
// exact in units of 2^S.intUnitExp (S.integerCosts == 1).
bool vltOmBitBatch(const VltEditInputs& in, VltBatchScratch& S, int shared, const int* others,
                   int count, bool rev, double* out);

#endif
