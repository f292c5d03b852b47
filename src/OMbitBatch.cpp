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

namespace {

// The hooks of the lane runner for the bit-parallel lanes (see vltlanes.h):
// every pair goes to the lanes, in passes of 1, 2, 4 or 8 registers.
struct BitHooks {
    const VltEditInputs& c;
    VltBitScratch& S;
    const VltBitKernelSet& K;
    VltBitPass& P;
    double& lanePairs;            // of the batch scratch, all kernels
    const VltBitKernel* kernels;  // of the setting and the lookup, by registers
    int m;
    int width;                    // pairs per register of the kernels
    bool rev;
    // The raw distance of d indels is (d * indelUnits) * unit, both exact.
    double indelUnits;
    double unit;
    int registers;
    int maxRegisters;             // that the kernel keeps without spills

    BitHooks(const VltEditInputs& in, VltBitScratch& scratch, const VltBitKernelSet& set,
             VltBitPass& pass, double& kernelPairs)
        : c(in), S(scratch), K(set), P(pass), lanePairs(kernelPairs), kernels(NULL), m(0), width(0), rev(false), indelUnits(0.0),
          unit(1.0), registers(1), maxRegisters(8) {}
    BitHooks(const BitHooks&) = delete;
    BitHooks& operator=(const BitHooks&) = delete;

    VLT_LANE_HOOK int window() const { return VLT_LANE_WINDOW; }
    VLT_LANE_HOOK bool takes(int, VltLanePair&) const { return true; }
    VLT_LANE_HOOK bool startWindow(const VltLanePair*, int, int, int) { return true; }

    VLT_LANE_HOOK VltLanePass pass(int left) {
        // The narrowest pass that holds what is left. A lane costs a few
        // operations per 64 cells: never worth the per-pair code.
        registers = 1;
        while (registers < maxRegisters && registers * width < left) registers *= 2;
        VltLanePass p;
        p.lanes = registers * width;
        p.gain = (double)VLT_BIT_MAXLANES;
        P.nmax = 0;
        return p;
    }

    VLT_LANE_HOOK void fillLane(int l, const VltLanePair* p, int o) {
        P.nl[l] = p ? p->length : -1;
        P.ys[l] = c.sequences + o;
        if (P.nl[l] > P.nmax) P.nmax = P.nl[l];
    }

    VLT_LANE_HOOK void runPass(int, int used) {
        kernels[registers == 8 ? 3 : registers == 4 ? 2 : registers - 1](P);
        S.pairs += used;
        lanePairs += used;
    }

    VLT_LANE_HOOK double laneDistance(int l, const VltLanePair& p) const {
        const double raw = ((double)P.steps[l] * indelUnits) * unit;
        return rev ? vltFinishLane(c, raw, p.length, m) : vltFinishLane(c, raw, m, p.length);
    }
};

}  // namespace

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

    BitHooks H(c, S, K, P, BS.lanePairs);
    H.m = m;
    H.rev = rev;
    // Words of 32 bits for a shared sequence that fits one; up to 4 words
    // of 64 in registers, more in memory.
    const int lev = S.setting == 2 ? 1 : 0;
    if (m > 0 && m <= 32 && K.width32 > 0) {
        H.width = K.width32;
        H.kernels = K.kernels32[lev][c.alphasize + 1 <= K.permWidth32 ? 1 : 0];
    } else {
        H.width = K.width;
        H.kernels = K.kernels[lev][c.alphasize + 1 <= K.permWidth ? 1 : 0][S.blocks <= 4 ? S.blocks : 0];
        // Words held in registers: as many registers of lanes as leave
        // three quarters of the register file to the columns.
        if (S.blocks >= 2 && S.blocks <= 4) {
            const int columns = S.blocks * (lev + 1);
            while (H.maxRegisters > 1 && H.maxRegisters * columns * 4 > K.registerFile * 3) H.maxRegisters /= 2;
        }
    }
    H.indelUnits = (double)BS.intIndel;
    H.unit = std::ldexp(1.0, BS.intUnitExp);
    vltRunLanes(c, H, shared, others, count, rev, out);
    return true;
}
