#define VLT_UNIT "OMbatchKernels"

// The column builders and kernels of the batched edit distances. The kernels
// are compiled from OMbatchKernels.h once per instruction set: portable, and
// on x86 AVX2 and AVX-512 through function attributes, since the package is
// built without such flags.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <R.h>

// The AVX2 and AVX-512 kernels are built with GCC or clang on x86 outside
// Windows, whose 64-bit ABI does not keep the stack aligned for the 32- and
// 64-byte registers those compilers may spill there.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) && !VLT_PORTABLE_ONLY
#if defined(__GNUC__) || defined(__clang__)
#define VLT_HAVE_X86_KERNELS 1
#include <immintrin.h>
#endif
#endif

#include "vltsimd.h"
#include "OMbatchJob.h"
#include "OMcontextJob.h"
#include "TWEDintPass.h"

// A product followed by a sum must stay two roundings, as in the per-pair
// code, also where the instruction set offers a fused multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// ---------------------------------------------------------------------------
// Column builders (see OMbatchJob.h)

// State of lane l at column b (from 1), or -1 past its end.
static inline int laneState(const VltBatchJob& J, int l, int b) {
    return b <= J.nl[l] ? J.ys[l][(std::ptrdiff_t)(b - 1) * J.step] : -1;
}

void vltBuildOM(VltBatchJob& J, int b) {
    const int L = J.L;
    const double top = J.topRow[b];
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    int y[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        J.laneColumns[l] = top;
        y[l] = laneState(J, l, b);
    }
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
            if (s < 0 || s == x) c[l] = 0.0;
            else c[l] = J.rev ? sc[s + x * A] : sc[x + s * A];
        }
    }
}

void vltBuildTWED(VltBatchJob& J, int b) {
    const int L = J.L;
    const double top = (double)b * J.indel;
    const double* sc = J.scost;
    const std::ptrdiff_t A = J.alphasize;
    int y[VLT_BATCH_MAXLANES], py[VLT_BATCH_MAXLANES];
    for (int l = 0; l < L; l++) {
        J.laneColumns[l] = top;
        y[l] = laneState(J, l, b);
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
            if (s < 0 || (s == x && ps == px)) c[l] = 0.0;
            else if (J.rev) c[l] = sc[s + x * A] + sc[ps + px * A];
            else c[l] = sc[x + s * A] + sc[px + ps * A];
        }
    }
}

// Shared part of the two spell builders: lane states, durations, costs and
// equal-state masks.
template <bool PER>
static void buildSpells(VltBatchJob& J, int b) {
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
                c[l] = J.rev ? sc[s + x * A] : sc[x + s * A];
                e[l] = (s == x) ? 1.0 : 0.0;
            }
        }
    }
}

void vltBuildOMv(VltBatchJob& J, int b) { buildSpells<false>(J, b); }

void vltBuildOMPer(VltBatchJob& J, int b) { buildSpells<true>(J, b); }

// ---------------------------------------------------------------------------
// Kernels, once per instruction set

// After column b: the lanes whose distance lies in that column.
static inline void vltBatchCollect(VltBatchJob& J, int b) {
    J.poll->cells((long long)J.m * J.L);
    for (int l = 0; l < J.L; l++) {
        if (J.endCol[l] == b) J.rawDistance[l] = J.laneColumns[(std::ptrdiff_t)J.endRow[l] * J.L + l];
    }
}

#define VLT_ISA 0
#define VLT_NS vlt_portable
#include "OMbatchKernels.h"
#include "OMintKernels.h"
#include "OMcontextKernels.h"
#include "TWEDintKernels.h"
#undef VLT_NS
#undef VLT_ISA

#ifdef VLT_HAVE_X86_KERNELS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define VLT_ISA 1
#define VLT_NS vlt_avx2
#include "OMbatchKernels.h"
#include "OMintKernels.h"
#include "OMcontextKernels.h"
#include "TWEDintKernels.h"
#undef VLT_NS
#undef VLT_ISA
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
#define VLT_ISA 2
#define VLT_NS vlt_avx512
#include "OMbatchKernels.h"
#include "OMcontextKernels.h"
#undef VLT_NS
#undef VLT_ISA
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

const VltKernelSet& vltKernelSet(int setting) {
    const int instructionSet = setting & VLT_SIMD_SET;
#ifdef VLT_HAVE_X86_KERNELS
    if (instructionSet == VLT_SIMD_AVX512) return vlt_avx512::kernels;
    if (instructionSet == VLT_SIMD_AVX2) return vlt_avx2::kernels;
#else
    (void)instructionSet;
#endif
    return vlt_portable::kernels;
}

// The integer kernels are written for AVX2 and the portable set; a processor
// with AVX-512 runs the AVX2 ones.
const VltIntKernelSet& vltIntKernelSet(int setting) {
#ifdef VLT_HAVE_X86_KERNELS
    const int instructionSet = setting & VLT_SIMD_SET;
    if (instructionSet == VLT_SIMD_AVX512 || instructionSet == VLT_SIMD_AVX2) {
        return vlt_avx2::intKernels;
    }
#else
    (void)setting;
#endif
    return vlt_portable::intKernels;
}

const VltContextKernelSet& vltContextKernelSet(int setting) {
#ifdef VLT_HAVE_X86_KERNELS
    const int instructionSet = setting & VLT_SIMD_SET;
    if (instructionSet == VLT_SIMD_AVX512) return vlt_avx512::contextKernels;
    if (instructionSet == VLT_SIMD_AVX2) return vlt_avx2::contextKernels;
#else
    (void)setting;
#endif
    return vlt_portable::contextKernels;
}

const VltContextIntKernelSet& vltContextIntKernelSet(int setting) {
#ifdef VLT_HAVE_X86_KERNELS
    const int instructionSet = setting & VLT_SIMD_SET;
    if (instructionSet == VLT_SIMD_AVX512 || instructionSet == VLT_SIMD_AVX2) {
        return vlt_avx2::contextIntKernels;
    }
#else
    (void)setting;
#endif
    return vlt_portable::contextIntKernels;
}

const VltTwedIntKernelSet& vltTwedIntKernelSet(int setting) {
#ifdef VLT_HAVE_X86_KERNELS
    const int instructionSet = setting & VLT_SIMD_SET;
    if (instructionSet == VLT_SIMD_AVX512 || instructionSet == VLT_SIMD_AVX2) {
        return vlt_avx2::twedIntKernels;
    }
#else
    (void)setting;
#endif
    return vlt_portable::twedIntKernels;
}
