// Prepares, one column at a time, the inputs of edit distance kernels that advance L independent
// pairs side by side, and picks out each distance when its pair ends. For column b a builder finds
// every lane's state, sets row 0 of laneColumns and fills costByClass with L values per class of
// the shared sequence, so positions of equal class share one lookup. vltBatchCollect must read a
// column before the next one replaces it. All of this state travels in the VltEditPass, and lanes
// shorter than the pass stay in the loops after their end.
#define VLT_UNIT "OMbatchKernels"

// The column builders and kernels of the batched edit distances. The kernels
// are compiled once per instruction set (vlttargets.h) from
// OMbatchKernels.h, OMintKernels.h, OMcontextKernels.h and TWEDintKernels.h,
// in that order (each uses what the previous ones define), and each family
// has its dispatch table at the end of this file.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <R.h>

#include "vlttargets.h"
#include "OMbatchPass.h"
#include "OMcontextPass.h"
#include "TWEDintPass.h"

// A fused multiply-add rounds once instead of twice, which could change the last bits of sums such
// as f * d + laneColumns[l] and break equality with the per-pair results.
VLT_NO_FP_CONTRACTION

// ---------------------------------------------------------------------------
// Column builders (see OMbatchPass.h)

// State of lane l at column b (from 1), or -1 past its end.
static inline int laneState(const VltEditPass& J, int l, int b) {
    // The cast comes before the multiplication so that the offset cannot overflow int with a large
    // step.
    return b <= J.nl[l] ? J.ys[l][(std::ptrdiff_t)(b - 1) * J.step] : -1;
}

void vltBuildOM(VltEditPass& J, int b) {
    const int L = J.L;
    const double top = J.topRow[b];
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    int y[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        J.laneColumns[l] = top;
        y[l] = laneState(J, l, b);
    }
    // With a prepared table, a lane's state selects a column and the class a row; a lane past its
    // end reads column A, so the inner loop needs no branch.
    if (J.costTable) {
        for (int l = 0; l < L; l++) {
            const double* t = J.costTable + (y[l] < 0 ? A : y[l]);
            for (int d = 0; d < J.classCount; d++) J.costByClass[(std::ptrdiff_t)d * L + l] = t[d * J.costTableWidth];
        }
        return;
    }
    for (int d = 0; d < J.classCount; d++) {
        const int x = J.classStates[d];
        double* c = J.costByClass + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) {
            const int s = y[l];
            // Equal states cost zero without reading the matrix. Otherwise rev decides which state
            // is the row index: with alphasize 4, x = 1 and s = 2, forward reads sc[9] and rev
            // reads sc[6].
            if (s < 0 || s == x) c[l] = 0.0;
            else c[l] = J.rev ? sc[s + x * A] : sc[x + s * A];
        }
    }
}

void vltBuildTWED(VltEditPass& J, int b) {
    const int L = J.L;
    const double top = (double)b * J.indel;
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    int y[VLT_BATCH_MAXLANES], py[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        J.laneColumns[l] = top;
        y[l] = laneState(J, l, b);
        // Column 1 has no earlier element, so state 1 serves as its predecessor.
        py[l] = y[l] < 0 ? -1 : (b == 1 ? 1 : J.ys[l][(std::ptrdiff_t)(b - 2) * J.step]);
        J.laneValues[l] = y[l] < 0 ? 0.0 : sc[y[l] + py[l] * A];
    }
    if (J.costTable) {
        for (int l = 0; l < L; l++) {
            const int s = y[l] < 0 ? (int)A : y[l], ps = y[l] < 0 ? (int)A : py[l];
            const double* t1 = J.costTable + s;
            const double* t2 = J.predCostTable + ps;
            for (int d = 0; d < J.classCount; d++) {
                const double v = t1[d * J.costTableWidth] + t2[d * J.costTableWidth];
                // A class here is a state with its predecessor, and the cost is forced to zero
                // only when both match; if one matches, the sum stands.
                J.costByClass[(std::ptrdiff_t)d * L + l] = (J.classStates[2 * d] == s && J.classStates[2 * d + 1] == ps) ? 0.0 : v;
            }
        }
        return;
    }
    for (int d = 0; d < J.classCount; d++) {
        const int x = J.classStates[2 * d], px = J.classStates[2 * d + 1];
        double* c = J.costByClass + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) {
            const int s = y[l], ps = py[l];
            // The test for an ended lane comes first, since its -1 would otherwise index outside
            // the matrix.
            if (s < 0 || (s == x && ps == px)) c[l] = 0.0;
            else if (J.rev) c[l] = sc[s + x * A] + sc[ps + px * A];
            else c[l] = sc[x + s * A] + sc[px + ps * A];
        }
    }
}

// Shared part of the two spell builders: lane states, durations, costs and
// equal-state masks.
template <bool PER>
static void buildSpells(VltEditPass& J, int b) {
    const int L = J.L;
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    const double f = PER ? J.timecost : J.indel;
    int y[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        y[l] = laneState(J, l, b);
        if (y[l] < 0) {
            J.laneValues[l] = 0.0;
            J.laneValues[L + l] = 0.0;
            continue;
        }
        // Row 0 accumulates across columns, so columns must be built in order and row 0 must still
        // hold the previous total. With f = 2, durations 3 then 1 and a start of 0, it becomes 6,
        // then 8; with PER and indel 1, 7 then 10.
        const double d = J.ds[l][(std::ptrdiff_t)(b - 1) * J.step];
        J.laneValues[l] = f * d;
        J.laneValues[L + l] = d;
        // Row 0 of the lane's table: the durations summed as the per-pair
        // code sums them.
        if (PER) J.laneColumns[l] = f * d + J.indel + J.laneColumns[l];
        else J.laneColumns[l] = f * d + J.laneColumns[l];
    }
    if (J.costTable) {
        for (int l = 0; l < L; l++) {
            const int s = y[l] < 0 ? (int)A : y[l];
            const double* t = J.costTable + s;
            for (int d = 0; d < J.classCount; d++) {
                J.costByClass[(std::ptrdiff_t)d * L + l] = t[d * J.costTableWidth];
                J.sameStateByClass[(std::ptrdiff_t)d * L + l] = (J.classStates[d] == s) ? 1.0 : 0.0;
            }
        }
        return;
    }
    for (int d = 0; d < J.classCount; d++) {
        const int x = J.classStates[d];
        double* c = J.costByClass + (std::ptrdiff_t)d * L;
        double* e = J.sameStateByClass + (std::ptrdiff_t)d * L;
        for (int l = 0; l < L; l++) {
            const int s = y[l];
            if (s < 0) {
                c[l] = 0.0;
                e[l] = 0.0;
            } else {
                // Unlike in vltBuildOM, equal states still read their cost from the matrix, and
                // the mask reports the equality separately.
                c[l] = J.rev ? sc[s + x * A] : sc[x + s * A];
                e[l] = (s == x) ? 1.0 : 0.0;
            }
        }
    }
}

void vltBuildOMv(VltEditPass& J, int b) { buildSpells<false>(J, b); }

void vltBuildOMPer(VltEditPass& J, int b) { buildSpells<true>(J, b); }

// ---------------------------------------------------------------------------
// Kernels, once per instruction set

// After column b: the lanes whose distance lies in that column.
static inline void vltBatchCollect(VltEditPass& J, int b) {
    J.poll->cells((long long)J.m * J.L);
    for (int l = 0; l < J.L; l++) {
        // Rows hold L lanes side by side: with L = 4, lane 2 ending at row 5 is read at index 22.
        if (J.endCol[l] == b) J.rawDistance[l] = J.laneColumns[(std::ptrdiff_t)J.endRow[l] * J.L + l];
    }
}

// Each inclusion of vlttargets.h must leave VLT_TARGET_INCLUDE undefined, because the next define
// gives it a different value.
#define VLT_TARGET_INCLUDE "OMbatchKernels.h"
#include "vlttargets.h"
#define VLT_TARGET_INCLUDE "OMintKernels.h"
#include "vlttargets.h"
#define VLT_TARGET_INCLUDE "OMcontextKernels.h"
#include "vlttargets.h"
#define VLT_TARGET_INCLUDE "TWEDintKernels.h"
#include "vlttargets.h"

const VltTargets<VltKernelSet> vltEditKernels = VLT_TARGET_TABLE(kernels);
const VltTargets<VltIntKernelSet> vltEditIntKernels = VLT_TARGET_TABLE(intKernels);
const VltTargets<VltContextKernelSet> vltContextKernels = VLT_TARGET_TABLE(contextKernels);
const VltTargets<VltContextIntKernelSet> vltContextIntKernels = VLT_TARGET_TABLE(contextIntKernels);
const VltTargets<VltTwedIntKernelSet> vltTwedIntKernels = VLT_TARGET_TABLE(twedIntKernels);
