#ifndef VELTRIS_VLTMEMORY_H
#define VELTRIS_VLTMEMORY_H

// How much memory a run may still take, and the bytes of scratch tables
// handed out so far: the drivers size their runs from these before any work,
// so that a run that cannot fit is refused (or given fewer workers) instead
// of being ended by the kernel's out-of-memory killer.

#include <new>

// Bytes this process may still allocate, the smallest of: the kernel's
// MemAvailable (/proc/meminfo); the room left under the memory limit of the
// process's control group (v2 memory.max - memory.current, or v1
// memory.limit_in_bytes - memory.usage_in_bytes); the room left under the
// address-space limit (ulimit -v) beyond the current size; and the
// environment variable VELTRIS_MEMORY_AVAILABLE (bytes), which the tests use
// to force a small budget. +Inf when none of them is known.
double vltMemoryAvailable();

// Scratch requests of at least this many bytes are checked against
// vltMemoryAvailable() before they are attempted.
const double VLT_CHECKED_BYTES = 64.0 * 1024 * 1024;

// A scratch request refused before it was attempted: more bytes than the
// memory available. A std::bad_alloc, so that every handler of a failed
// allocation handles it; the drivers that catch it name the bytes.
class VltTooBig : public std::bad_alloc {
public:
    VltTooBig(double bytes, double available) : bytes(bytes), available(available) {}
    const char* what() const noexcept { return "scratch request above the memory available"; }
    double bytes;
    double available;
};

// Adds `bytes` to the total of scratch handed out (the allocator calls it);
// the total lets a driver measure what building a calculator took.
void vltCountTableBytes(double bytes);
double vltTableBytesAllocated();

// "1.5 GB (1500000000 bytes)" style, for the messages: `bytes` in the
// largest power of 1000 that keeps the value at least 1, with one decimal,
// and in bytes.
void vltFormatBytes(double bytes, char* buf, unsigned long size);

#endif
