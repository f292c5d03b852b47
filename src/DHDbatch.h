#ifndef VELTRIS_DHDBATCH_H
#define VELTRIS_DHDBATCH_H

// Position-wise distances with one cost: when every position's costs are 0
// for equal states and one value c for every pair of different ones, the
// distance of two sequences is c summed once per position (of those both
// cover) where their states differ. The kernels count those positions for
// many pairs that share one sequence, on the states packed to one byte each
// once per set; the calculator turns a count into the sum the per-pair code
// makes, read from a table of c summed 0, 1, 2, ... times (the same
// roundings, so the same doubles).
//
//   DHDbatch.cpp          the packed set, the sums, the dispatch table
//   DHDbatchKernels.h     the counting kernels, compiled once per
//                         instruction set (vlttargets.h)

#include <cstddef>
#include <cstdint>

// The states of a set, one byte each, and the sums of the one cost. Built
// once per set on R's thread, read-only afterwards and shared by the
// workers' calculators.
class VltHammingCodes {
public:
    // Row s (from 0) holds the states of sequence s at codes + s * stride,
    // zeros past its length; `slack` more bytes follow the last row, so that
    // a kernel may read a whole vector past the end of any row.
    const std::uint8_t* codes;
    std::ptrdiff_t stride;
    // sums[k] = c + c + ... (k terms, left to right), k = 0 .. maxlen.
    const double* sums;
    // The same states in blocks of 64 sequences, position by position: the
    // state of sequence 64 b + l at position p is blocks[(b * maxlen + p) *
    // 64 + l] (0 past its length and past the last sequence), so that one
    // vector load holds a position of 64 sequences. blockShortest[b] and
    // blockLongest[b]: the lengths of the shortest and longest sequences of
    // block b.
    const std::uint8_t* blocks;
    const int* blockShortest;
    const int* blockLongest;
    std::ptrdiff_t blockStride;  // bytes of one block, 64 * maxlen

    enum { slack = 64 };
    // The largest alphabet whose states fit one byte.
    enum { maxStates = 256 };
    // The longest sequences the block kernels count (in 16-bit lanes).
    enum { maxBlockLength = 65535 };

    // Bytes of the tables above.
    double bytes;

    // Packs `nseq` sequences of up to `maxlen` states below maxStates
    // (column-major matrix `sequences`, lengths `lengths`) and the sums of
    // `cost`; throws VltTooBig (vltmemory.h) when the tables, weighed
    // together, do not fit in the memory available, std::bad_alloc when
    // their allocation fails.
    VltHammingCodes(const int* sequences, int nseq, const int* lengths, int maxlen, double cost);
    ~VltHammingCodes();

private:
    int* codeTable;
    double* sumTable;
    int* blockTable;
    int* shortestTable;
    VltHammingCodes(const VltHammingCodes&);
    VltHammingCodes& operator=(const VltHammingCodes&);
};

// The kernels of one instruction set.
struct VltHammingKernelSet {
    // out[k] = the number of positions p < min(sharedLength, lengths[others[k]])
    // where shared[p] differs from codes[others[k] * stride + p], k < count.
    void (*mismatches)(const std::uint8_t* shared, int sharedLength, const std::uint8_t* codes,
                       std::ptrdiff_t stride, const int* lengths, const int* others, int count,
                       int* out);
    // out[l] = the number of positions p < k where shared[p] differs from
    // block[64 * p + l], l < 64: the pairs of one block of the set
    // (VltHammingCodes::blocks), each of its sequences at least k long,
    // k <= VltHammingCodes::maxBlockLength.
    void (*blockMismatches)(const std::uint8_t* shared, int k, const std::uint8_t* block, int* out);
};

// The kernels of a run's kernel setting (vltsimd.h); the AVX-512 ones need
// AVX-512BW as well, and a processor without it runs the AVX2 ones.
const VltHammingKernelSet& vltHammingKernels(int setting);

#endif
