#ifndef VELTRIS_OMBITPASS_H
#define VELTRIS_OMBITPASS_H

// One pass of the bit-parallel kernels of optimal matching (OMbitKernels.h):
// plain data, filled by the batch driver (OMbitBatch.cpp).

#include <cstddef>
#include <cstdint>

#include "vltstop.h"
#include "vlttargets.h"

// Pairs one bit-parallel pass can hold (8 registers of 16 words of 32 bits
// on AVX-512), and registers of lanes.
const int VLT_BIT_MAXLANES = 128;
const int VLT_BIT_MAXREGISTERS = 8;

struct VltBitPass {
    // The shared sequence: m positions in `blocks` words of 64 bits (bit i of
    // word k stands for position 64 k + i). matchMasks[k * tableWidth + s]
    // has the bits of the positions of block k that hold state s; slot
    // `past` (a state no sequence holds) is all zeros and stands for a lane
    // past its end. Every slot from `past` to tableWidth - 1 is zero.
    int m;
    int blocks;
    const std::uint64_t* matchMasks;
    std::ptrdiff_t tableWidth;
    int past;
    // For m <= 32, the same masks in words of 32 bits (tableWidth of them).
    const std::uint32_t* matchMasks32;
    // Lanes: lane l holds a sequence of nl[l] positions (-1 unused), position
    // p at ys[l][p * step]; the `used` lanes come first, in nondecreasing
    // nl. consecutive[g]: the lanes of register g (of the kernel's width)
    // read their states with one load from ys[g * width], which stays
    // inside the sequence matrix (the used lanes of the register hold
    // consecutive rows; an unused one reads whatever row follows).
    int used;
    int nl[VLT_BIT_MAXLANES];
    const int* ys[VLT_BIT_MAXLANES];
    unsigned char consecutive[VLT_BIT_MAXREGISTERS];
    // Every used lane has the same length (their results are read once, at
    // the end); every register of lanes reads from ys[0] + g * width (lane
    // l holds row ys[0] + l of the matrix, and the loads stay inside it).
    bool uniform;
    bool contiguous;
    std::ptrdiff_t step;
    // Scratch: 2 x blocks x lanes words (the columns of the multi-word
    // kernels).
    std::uint64_t* words;
    // Out: the distance of each used lane in indels (the indel setting:
    // m + n - 2 LCS; the Levenshtein setting: the edit distance).
    std::int32_t steps[VLT_BIT_MAXLANES];
    // Counts the cells of every column (a stop throws VltStopped).
    VltPoll* poll;
};

typedef void (*VltBitKernel)(VltBitPass& J);

// A batch of pairs that share one sequence (the pass's shared sequence):
// the other sequences are rows others[0 .. count - 1] of the sequence
// matrix (nseq rows, column-major; lengths seqlength), and out[k] becomes
// the raw distance of pair k, (indels * indelUnits) * unit. The pairs go in
// passes of up to maxRegisters registers of `width` lanes of `kernels` (by
// registers: 1, 2, 4, 8).
struct VltBitBatch {
    const int* sequences;
    int nseq;
    const int* seqlength;
    const int* others;
    int count;
    double* out;
    double indelUnits;
    double unit;
    int width;
    int maxRegisters;
    const VltBitKernel* kernels;
};

typedef void (*VltBitRunner)(VltBitPass& J, const VltBitBatch& A);

// The bit-parallel kernels of one instruction set.
struct VltBitKernelSet {
    // Words (pairs) per register of the kernels of 64-bit words; a pass
    // holds 1, 2, 4 or 8 registers.
    int width;
    // Largest table width (states plus the past slot) the permuting kernels
    // read from registers; wider tables take the gathering kernels.
    int permWidth;
    // The same for the kernels of 32-bit words (a shared sequence of at
    // most 32 positions).
    int width32;
    int permWidth32;
    // Vector registers of the set.
    int registerFile;
    // [setting: 0 indel, 1 Levenshtein][lookup: 0 gather, 1 permute]
    // [words in registers: 0 (any number, in memory), 1, 2, 3, 4]
    // [registers: 1, 2, 4, 8].
    VltBitKernel kernels[2][2][5][4];
    // [setting][lookup][registers], 32-bit words.
    VltBitKernel kernels32[2][2][4];
    // The passes of a batch.
    VltBitRunner batch;
};

// The kernels of each instruction set (OMbitKernels.cpp).
extern const VltTargets<VltBitKernelSet> vltOmBitKernels;

#endif
