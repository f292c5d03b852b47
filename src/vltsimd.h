#ifndef VELTRIS_VLTSIMD_H
#define VELTRIS_VLTSIMD_H

// Choice of the instruction set of the batched kernels. The setting is read
// once per run, on R's thread, and passed down to the calculators of that run
// (DistanceCalculator::useInstructionSet): no worker reads a process-wide
// value that a re-entrant call could change under it.

// VLT_PORTABLE_ONLY, set to 1 by src/Makevars when the build's environment has
// VELTRIS_PORTABLE=1, compiles no x86 kernel at all: the build then stands
// for a processor with the portable kernels only (vltSimdBest() is
// VLT_SIMD_PORTABLE), whatever the machine it is built on.

enum { VLT_SIMD_PORTABLE = 0, VLT_SIMD_AVX2 = 1, VLT_SIMD_AVX512 = 2 };

// The run's kernel setting is the instruction set (the bits of
// VLT_SIMD_SET) together with the narrowest lane type the exact integer
// kernels of optimal matching may use: int16 when no bit is set, int32 with
// VLT_LANES_INT32, none (doubles only) with VLT_LANES_DOUBLE; and, when no
// bit is set, its bit-parallel lanes too (VLT_LANES_NOBITS: int16 at most).
enum { VLT_SIMD_SET = 0xF, VLT_LANES_INT32 = 0x10, VLT_LANES_DOUBLE = 0x20, VLT_LANES_NOBITS = 0x40 };

// Best instruction set this processor (and its operating system) runs;
// "avx512" needs AVX-512 F and BW.
int vltSimdBest();

// Name of an instruction set: "portable", "avx2" or "avx512".
const char* vltSimdName(int level);

// The kernel setting: the instruction set asked for by the R option
// "veltris.simd", or when it is unset by the environment variable
// VELTRIS_SIMD: "auto" (or unset, or empty) picks the best set, "portable",
// "avx2" and "avx512" force one; and the lane types allowed by the option
// "veltris.lanes", or the environment variable VELTRIS_LANES: "auto" (or
// unset, or empty) allows every one, the bit-parallel lanes included,
// "int16" the integer lanes of every width but not the bit-parallel ones,
// "int32" none narrower, "double" no integer lanes (for tests and
// benchmarks: the results are the same bits). R's thread only; raises an R
// error for another value or for a set the processor lacks.
int vltSimdConfigure();

#endif
