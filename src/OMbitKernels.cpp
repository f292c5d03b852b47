#define VLT_UNIT "OMbitKernels"

// The bit-parallel kernels of optimal matching, compiled once per instruction
// set (vlttargets.h) from OMbitKernels.h, and their dispatch table.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vlttargets.h"
#include "OMbitPass.h"

#define VLT_TARGET_INCLUDE "OMbitKernels.h"
#include "vlttargets.h"

const VltTargets<VltBitKernelSet> vltOmBitKernels = VLT_TARGET_TABLE(bitKernels);
