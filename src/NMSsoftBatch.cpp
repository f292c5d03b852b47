#define VLT_UNIT "NMSsoftBatch"

// The batched passes of the soft-matched subsequence counts, compiled from
// NMSsoftKernels.h once per instruction set (vlttargets.h).

#include <cstring>

#include "NMSsoftBatch.h"
#include "vlttargets.h"

// The lanes are a GCC vector type wider than the registers of some sets; it
// never crosses a call boundary between them, so no argument or result of
// that type changes its ABI with the instruction set (and GCC has nothing to
// warn about).

VLT_NO_FP_CONTRACTION

#define VLT_TARGET_INCLUDE "NMSsoftKernels.h"
#include "vlttargets.h"

const VltTargets<VltSoftKernelSet> vltSoftKernels = VLT_TARGET_TABLE(softKernels);
