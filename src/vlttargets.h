// The instruction sets the batched kernels are compiled for, and how.
//
// A kernel family is one source file (a header without include guard) whose
// code stands inside `namespace VLT_NS { ... }` and may test VLT_ISA (0
// portable, 1 AVX2, 2 AVX-512: the values of VLT_SIMD_*). Its unit compiles it
// once per target with
//
//     #define VLT_TARGET_INCLUDE "Kernels.h"
//     #include "vlttargets.h"
//
// which defines its code in vlt_portable, and on x86 also in vlt_avx2 and
// vlt_avx512 with the set enabled for the compiler (AVX-512 F and BW, the
// byte and word instructions of the int16 lanes; the package is built
// without such flags); a family written for AVX2 and the portable set only
// defines VLT_TARGET_UPTO_AVX2 as well, and is not compiled for AVX-512.
// Each family has one dispatch table, VltTargets, of its set of kernels for
// each target, which its unit fills with VLT_TARGET_TABLE; the caller picks
// the entry with the kernel setting of its run (read once, on R's thread:
// vltsimd.h).

#ifndef VELTRIS_VLTTARGETS_H
#define VELTRIS_VLTTARGETS_H

#include "vltsimd.h"

// The AVX2 and AVX-512 variants are built with GCC or clang on x86 outside
// Windows, whose 64-bit ABI does not keep the stack aligned for the 32- and
// 64-byte registers those compilers may spill there; and not at all in a
// portable build (VLT_PORTABLE_ONLY, vltsimd.h).
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) && !VLT_PORTABLE_ONLY && \
    (defined(__GNUC__) || defined(__clang__))
#define VLT_HAVE_X86_TARGETS 1
#include <immintrin.h>
#endif

// Placed after the includes of a unit: from there on, a product followed by
// a sum stays two roundings, as in the per-pair code, also where the
// instruction set offers a fused multiply-add.
#if defined(__clang__)
#define VLT_NO_FP_CONTRACTION _Pragma("clang fp contract(off)")
#elif defined(__GNUC__)
#define VLT_NO_FP_CONTRACTION _Pragma("GCC optimize(\"fp-contract=off\")")
#else
#define VLT_NO_FP_CONTRACTION
#endif

static_assert(VLT_SIMD_PORTABLE == 0 && VLT_SIMD_AVX2 == 1 && VLT_SIMD_AVX512 == 2,
              "VLT_ISA takes the values of VLT_SIMD_*");

// A kernel family's dispatch table: its set of kernels for each instruction
// set, indexed by VLT_SIMD_*.
template <class Set>
struct VltTargets {
    const Set* bySet[3];
    // The set of the run's kernel setting (vltSimdConfigure).
    const Set& forSetting(int setting) const {
        const int set = setting & VLT_SIMD_SET;
        return *bySet[set <= VLT_SIMD_AVX512 ? set : VLT_SIMD_PORTABLE];
    }
};

// The table of a family whose sets are named `name` in each target's
// namespace; VLT_TARGET_TABLE_AVX2 for a family written for AVX2 and the
// portable set only, whose AVX2 kernels AVX-512 processors run.
#ifdef VLT_HAVE_X86_TARGETS
#define VLT_TARGET_TABLE(name) {{&vlt_portable::name, &vlt_avx2::name, &vlt_avx512::name}}
#define VLT_TARGET_TABLE_AVX2(name) {{&vlt_portable::name, &vlt_avx2::name, &vlt_avx2::name}}
#else
#define VLT_TARGET_TABLE(name) {{&vlt_portable::name, &vlt_portable::name, &vlt_portable::name}}
#define VLT_TARGET_TABLE_AVX2(name) VLT_TARGET_TABLE(name)
#endif

#endif

// ---------------------------------------------------------------------------
// Compiling VLT_TARGET_INCLUDE once per target (each inclusion of this file).

#ifdef VLT_TARGET_INCLUDE

#define VLT_ISA 0
#define VLT_NS vlt_portable
#include VLT_TARGET_INCLUDE
#undef VLT_NS
#undef VLT_ISA

#ifdef VLT_HAVE_X86_TARGETS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define VLT_ISA 1
#define VLT_NS vlt_avx2
#include VLT_TARGET_INCLUDE
#undef VLT_NS
#undef VLT_ISA
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#ifndef VLT_TARGET_UPTO_AVX2
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
#define VLT_ISA 2
#define VLT_NS vlt_avx512
#include VLT_TARGET_INCLUDE
#undef VLT_NS
#undef VLT_ISA
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
#endif

#undef VLT_TARGET_INCLUDE
#undef VLT_TARGET_UPTO_AVX2
#endif
