#ifndef VELTRIS_VLTDEBUG_H
#define VELTRIS_VLTDEBUG_H

#include <R.h>

// Process-wide trace level; 0 at load. Read without synchronization: the
// threaded code paths never trace (they fall back to serial when the level is
// high enough for per-pair messages).
extern "C" int VELTRIS_DEBUG_LEVEL;

// Trace one message of the calling unit. Each unit defines VLT_UNIT (its own
// name) before including this header. The message is written in three
// REprintf calls: the "unit line: " prefix, the message, and a newline.
#define VLT_TRACE(threshold, ...)                                   \
    do {                                                            \
        if (VELTRIS_DEBUG_LEVEL > (threshold)) {                    \
            REprintf("%s %d: ", VLT_UNIT, __LINE__);                \
            REprintf(__VA_ARGS__);                                  \
            REprintf("\n");                                         \
        }                                                           \
    } while (0)

#define VLT_TRACE_ON(threshold) (VELTRIS_DEBUG_LEVEL > (threshold))

#endif
