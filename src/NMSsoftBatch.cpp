#define VLT_UNIT "NMSsoftBatch"

// The batched passes of the soft-matched subsequence counts, compiled from
// NMSsoftBatchKernel.h once per instruction set: portable, and on x86 AVX2
// and AVX-512 through function attributes, since the package is built
// without such flags.

#include <cstring>

#include "NMSsoftBatch.h"
#include "vltsimd.h"

// As for the edit kernels: the AVX2 and AVX-512 variants are built with GCC
// or clang on x86 outside Windows.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) && !VLT_PORTABLE_ONLY
#if defined(__GNUC__) || defined(__clang__)
#define VLT_HAVE_X86_SOFT 1
#endif
#endif

// The lanes are a GCC vector type wider than the registers of some sets; it
// never crosses a call boundary between them, so no argument or result of
// that type changes its ABI with the instruction set (and GCC has nothing to
// warn about).

// A product followed by a sum stays two roundings, as in the per-pair code,
// also where the instruction set offers a fused multiply-add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#define VLT_NS vlt_soft_portable
#include "NMSsoftBatchKernel.h"
#undef VLT_NS

#ifdef VLT_HAVE_X86_SOFT
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define VLT_NS vlt_soft_avx2
#include "NMSsoftBatchKernel.h"
#undef VLT_NS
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
#define VLT_NS vlt_soft_avx512
#include "NMSsoftBatchKernel.h"
#undef VLT_NS
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

void vltSoftPasses(VltSoftBatch& batch, int instructionSet, VltPoll& poll) {
#ifdef VLT_HAVE_X86_SOFT
    const int set = instructionSet & VLT_SIMD_SET;
    if (set == VLT_SIMD_AVX512) {
        vlt_soft_avx512::softPasses(batch, poll);
        return;
    }
    if (set == VLT_SIMD_AVX2) {
        vlt_soft_avx2::softPasses(batch, poll);
        return;
    }
#else
    (void)instructionSet;
#endif
    vlt_soft_portable::softPasses(batch, poll);
}

void vltDurPasses(VltSoftBatch& batch, int instructionSet, VltPoll& poll) {
#ifdef VLT_HAVE_X86_SOFT
    const int set = instructionSet & VLT_SIMD_SET;
    if (set == VLT_SIMD_AVX512) {
        vlt_soft_avx512::durPasses(batch, poll);
        return;
    }
    if (set == VLT_SIMD_AVX2) {
        vlt_soft_avx2::durPasses(batch, poll);
        return;
    }
#else
    (void)instructionSet;
#endif
    vlt_soft_portable::durPasses(batch, poll);
}

void vltCountSweeps(const double* table, const int* rowOf, int m, int cols, double* colsum,
                    double start, double* totals, int instructionSet, VltPoll& poll) {
#ifdef VLT_HAVE_X86_SOFT
    const int set = instructionSet & VLT_SIMD_SET;
    if (set == VLT_SIMD_AVX512) {
        vlt_soft_avx512::countSweeps(table, rowOf, m, cols, colsum, start, totals, poll);
        return;
    }
    if (set == VLT_SIMD_AVX2) {
        vlt_soft_avx2::countSweeps(table, rowOf, m, cols, colsum, start, totals, poll);
        return;
    }
#else
    (void)instructionSet;
#endif
    vlt_soft_portable::countSweeps(table, rowOf, m, cols, colsum, start, totals, poll);
}

void vltDurSweeps(const double* table, const int* rowOf, const double* dx, const double* dy,
                  int m, int cols, double* colsum, double* out, int instructionSet,
                  VltPoll& poll) {
#ifdef VLT_HAVE_X86_SOFT
    const int set = instructionSet & VLT_SIMD_SET;
    if (set == VLT_SIMD_AVX512) {
        vlt_soft_avx512::durSweeps(table, rowOf, dx, dy, m, cols, colsum, out, poll);
        return;
    }
    if (set == VLT_SIMD_AVX2) {
        vlt_soft_avx2::durSweeps(table, rowOf, dx, dy, m, cols, colsum, out, poll);
        return;
    }
#else
    (void)instructionSet;
#endif
    vlt_soft_portable::durSweeps(table, rowOf, dx, dy, m, cols, colsum, out, poll);
}

void vltTimePasses(VltSoftBatch& batch, int instructionSet, VltPoll& poll) {
#ifdef VLT_HAVE_X86_SOFT
    const int set = instructionSet & VLT_SIMD_SET;
    if (set == VLT_SIMD_AVX512) {
        vlt_soft_avx512::timePasses(batch, poll);
        return;
    }
    if (set == VLT_SIMD_AVX2) {
        vlt_soft_avx2::timePasses(batch, poll);
        return;
    }
#else
    (void)instructionSet;
#endif
    vlt_soft_portable::timePasses(batch, poll);
}
