#define VLT_UNIT "DHDbatch"

// The packed set and the dispatch of the one-cost position-wise kernels (see
// DHDbatch.h); the kernels are DHDbatchKernels.h, compiled once per
// instruction set.

#include <cmath>
#include <cstring>
#include <new>

#include "DHDbatch.h"
#include "vltmemory.h"
#include "vlttables.h"

#define VLT_TARGET_INCLUDE "DHDbatchKernels.h"
#include "vlttargets.h"

// The sums are the per-pair code's own: one addition per differing position,
// nothing else that could round.
VLT_NO_FP_CONTRACTION

VltHammingCodes::VltHammingCodes(const int* sequences, int nseq, const int* lengths, int maxlen,
                                 double cost)
    : codes(NULL), stride(0), sums(NULL), blocks(NULL), blockShortest(NULL), blockLongest(NULL),
      blockStride(0),
      bytes(0.0), codeTable(NULL), sumTable(NULL), blockTable(NULL), shortestTable(NULL) {
    // Rows of whole 8-byte words (the portable kernel's unit of reading).
    const std::ptrdiff_t len = maxlen > 0 ? maxlen : 0;
    stride = (len + 7) / 8 * 8;
    blockStride = 64 * len;
    const int nblocks = nseq / 64 + 1;
    const double rowBytes = (double)nseq * (double)stride + (double)slack;
    const double blockBytes = (double)nblocks * (double)blockStride + (double)slack;
    const VltTable tables[] = {vltIntTable(codeTable, std::ceil(rowBytes / 4.0)),
                               vltDoubleTable(sumTable, (double)len + 1.0),
                               vltIntTable(blockTable, std::ceil(blockBytes / 4.0)),
                               vltIntTable(shortestTable, 2.0 * (double)nblocks)};
    // The set is packed right away, every page of it touched: it is weighed
    // whole before any table is asked for (the tables one by one would each
    // be weighed against memory that the ones before them have not taken
    // yet), by the rule of every scratch table.
    bytes = 0.0;
    for (const VltTable& t : tables) bytes += t.count * (t.doubles ? 8.0 : 4.0);
    {
        const VltMemoryFigure memory = vltMemoryNow();
        if (!memory.fits(bytes)) throw VltTooBig(bytes, memory.available());
    }
    vltNewTables(tables);
    std::uint8_t* rows = reinterpret_cast<std::uint8_t*>(codeTable);
    std::uint8_t* lanes = reinterpret_cast<std::uint8_t*>(blockTable);
    // Column by column, the order of the matrix; the bytes past a sequence's
    // length stay 0 (the tables come zeroed).
    for (std::ptrdiff_t p = 0; p < len; p++) {
        const int* column = sequences + p * (std::ptrdiff_t)nseq;
        for (int s = 0; s < nseq; s++) {
            if (p < lengths[s]) {
                const std::uint8_t x = (std::uint8_t)column[s];
                rows[s * stride + p] = x;
                lanes[(s / 64) * blockStride + 64 * p + s % 64] = x;
            }
        }
    }
    // The shortest, then the longest length of each block (a block without
    // sequences: maxlen and 0).
    int* longest = shortestTable + nblocks;
    for (int b = 0; b < nblocks; b++) {
        shortestTable[b] = maxlen;
        longest[b] = 0;
    }
    for (int s = 0; s < nseq; s++) {
        if (lengths[s] < shortestTable[s / 64]) shortestTable[s / 64] = lengths[s];
        if (lengths[s] > longest[s / 64]) longest[s / 64] = lengths[s];
    }
    blocks = lanes;
    blockShortest = shortestTable;
    blockLongest = longest;
    sumTable[0] = 0.0;
    for (std::ptrdiff_t k = 1; k <= len; k++) sumTable[k] = sumTable[k - 1] + cost;
    codes = rows;
    sums = sumTable;
}

VltHammingCodes::~VltHammingCodes() {
    vltFreeTable(codeTable);
    vltFreeTable(sumTable);
    vltFreeTable(blockTable);
    vltFreeTable(shortestTable);
}

static const VltTargets<VltHammingKernelSet> vltHammingTargets = VLT_TARGET_TABLE(hammingKernels);

// Whether the processor runs a CPU feature the vector kernels need beyond
// their set (`feature`: 0 POPCNT, 1 AVX-512BW).
static bool hasFeature(int feature) {
#ifdef VLT_HAVE_X86_TARGETS
    static const bool popcnt = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt") != 0);
    static const bool bw = __builtin_cpu_supports("avx512bw") != 0;
    return feature == 0 ? popcnt : bw;
#else
    (void)feature;
    return false;
#endif
}

const VltHammingKernelSet& vltHammingKernels(int setting) {
    int set = setting & VLT_SIMD_SET;
    if (set == VLT_SIMD_AVX512 && !hasFeature(1)) set = VLT_SIMD_AVX2;
    if (set != VLT_SIMD_PORTABLE && !hasFeature(0)) set = VLT_SIMD_PORTABLE;
    return vltHammingTargets.forSetting(set);
}
