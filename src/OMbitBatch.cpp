#define VLT_UNIT "OMbitBatch"

// The batch driver of optimal matching in bit-parallel lanes (see
// OMbitBatch.h): which costs it takes, the match masks of the shared
// sequence, and the hooks of the lane runner.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DistanceCalculator.h"
#include "OMbitBatch.h"
#include "OMbitPass.h"
#include "vltsimd.h"

// ---------------------------------------------------------------------------
// Scratch

static int blocksOf(int len) { return len <= 0 ? 0 : (len - 1) / 64 + 1; }

VltBitScratch::VltBitScratch(int len)
    : matchMasks(NULL), tableCapacity(0.0), matchMasks32(NULL), words(NULL), setting(0), cachedShared(-1),
      tableWidth(0), blocks(0), pairs(0.0) {
    if (len < 0) len = 0;
    // Room for 4 (maxlen + 64) words of masks: every alphabet of up to 255
    // states at any length, and wider ones on shorter sequences.
    tableCapacity = 4.0 * ((double)len + 64.0);
    double* masks = NULL;
    double* masks32 = NULL;
    double* columns = NULL;
    const VltTable tables[] = {
        vltDoubleTable(masks, tableCapacity), vltDoubleTable(masks32, tableCapacity / 2.0 + 8.0),
        vltDoubleTable(columns, 2.0 * blocksOf(len) * VLT_BIT_MAXLANES + 1.0)};
    vltNewTables(tables);
    // Plain words in memory of no declared type (calloc).
    matchMasks = reinterpret_cast<std::uint64_t*>(masks);
    matchMasks32 = reinterpret_cast<std::uint32_t*>(masks32);
    words = reinterpret_cast<std::uint64_t*>(columns);
}

VltBitScratch::~VltBitScratch() {
    vltFreeTable(matchMasks);
    vltFreeTable(matchMasks32);
    vltFreeTable(words);
}

// ---------------------------------------------------------------------------
// Which costs

// 1 when every substitution of two different states costs at least twice the
// indel, 2 when every one costs the indel, else 3. (Costs are finite and not
// negative here; with one state, the distance is |m - n| indels either way.)
static int costSetting(const VltEditInputs& c) {
    const std::ptrdiff_t A = c.alphasize;
    const double indel = c.indel;
    bool twice = true, equal = true;
    for (std::ptrdiff_t y = 0; y < A; y++) {
        for (std::ptrdiff_t x = 0; x < A; x++) {
            if (x == y) continue;
            const double s = c.scost[x + y * A];
            if (!(s >= 2.0 * indel)) twice = false;
            if (s != indel) equal = false;
        }
    }
    return twice ? 1 : equal ? 2 : 3;
}

// The match masks of the shared sequence: bit p % 64 of word
// (p / 64) * tableWidth + x(p). False when they do not fit.
static bool prepareMasks(const VltEditInputs& c, VltBitScratch& S, int shared) {
    if (S.cachedShared == shared) return true;
    const int m = c.seqlength[shared];
    const int B = blocksOf(m);
    // The permuting kernels read 16 slots from every row.
    const int width = c.alphasize + 1 < 16 ? 16 : c.alphasize + 1;
    if ((double)B * (double)width > S.tableCapacity) return false;
    std::memset(S.matchMasks, 0, sizeof(std::uint64_t) * (std::size_t)B * (std::size_t)width);
    for (int p = 0; p < m; p++) {
        const int x = vltStateAt(c, shared, p);
        S.matchMasks[(std::ptrdiff_t)(p / 64) * width + x] |= (std::uint64_t)1 << (p % 64);
    }
    if (m <= 32) {
        for (int s = 0; s < width; s++) S.matchMasks32[s] = (std::uint32_t)S.matchMasks[s];
    }
    S.tableWidth = width;
    S.blocks = B;
    S.cachedShared = shared;
    return true;
}

// ---------------------------------------------------------------------------
// The batch

bool vltOmBitBatch(const VltEditInputs& c, VltBatchScratch& BS, int shared, const int* others,
                   int count, bool rev, double* out) {
    VltBitScratch& S = *BS.bits;
    if (S.setting == 0) S.setting = costSetting(c);
    if (S.setting == 3) return false;
    const int m = c.seqlength[shared];
    // Every value of the per-pair code's table, at most (m + n) indels, is an
    // exact multiple of the unit, and so are the products below; the counts
    // fit the lanes' 32 bits.
    const double longest = (double)m + (double)c.maxlen;
    if (longest > 1073741824.0 || longest * (double)BS.intIndel > 9007199254740992.0) return false;
    if (!prepareMasks(c, S, shared)) return false;

    const VltBitKernelSet& K = vltOmBitKernels.forSetting(BS.instructionSet);
    VltBitPass P;
    P.m = m;
    P.blocks = S.blocks;
    P.matchMasks = S.matchMasks;
    P.tableWidth = S.tableWidth;
    P.past = c.alphasize;
    P.step = c.nseq;
    P.matchMasks32 = S.matchMasks32;
    P.words = S.words;
    VltPoll poll(c.stop);
    P.poll = &poll;

    // Every pair goes to the lanes: a lane costs a few operations per word
    // of the shared sequence and step, never worth the per-pair code.
    VltBitBatch A;
    A.sequences = c.sequences;
    A.nseq = c.nseq;
    A.seqlength = c.seqlength;
    A.others = others;
    A.count = count;
    A.out = out;
    A.indelUnits = (double)BS.intIndel;
    A.unit = std::ldexp(1.0, BS.intUnitExp);
    A.maxRegisters = VLT_BIT_MAXREGISTERS;
    // Words of 32 bits for a shared sequence that fits one; up to 4 words
    // of 64 in registers, more in memory.
    const int lev = S.setting == 2 ? 1 : 0;
    if (m > 0 && m <= 32 && K.width32 > 0) {
        A.width = K.width32;
        A.kernels = K.kernels32[lev][c.alphasize + 1 <= K.permWidth32 ? 1 : 0];
    } else {
        A.width = K.width;
        A.kernels = K.kernels[lev][c.alphasize + 1 <= K.permWidth ? 1 : 0][S.blocks <= 4 ? S.blocks : 0];
        // Words held in registers: as many registers of lanes as leave
        // three quarters of the register file to the columns.
        if (S.blocks >= 2 && S.blocks <= 4) {
            const int columns = S.blocks * (lev + 1);
            while (A.maxRegisters > 1 && A.maxRegisters * columns * 4 > K.registerFile * 3) A.maxRegisters /= 2;
        }
    }
    while (A.maxRegisters * A.width > VLT_BIT_MAXLANES) A.maxRegisters /= 2;
    K.batch(P, A);
    // The normalizations, from the raw distances.
    if (c.norm != VLT_NORM_NONE) {
        for (int k = 0; k < count; k++) {
            const int n = c.seqlength[others[k]];
            out[k] = rev ? vltFinishLane(c, out[k], n, m) : vltFinishLane(c, out[k], m, n);
        }
    }
    S.pairs += count;
    BS.lanePairs += count;
    return true;
}
