#ifndef VELTRIS_VLTMEMORY_H
#define VELTRIS_VLTMEMORY_H

// How much memory a run may still take, and the bytes of scratch tables
// handed out so far: the drivers and the R side size their runs from these
// before any work, so that a run that cannot fit is refused (or given fewer
// workers) instead of being ended by the kernel's out-of-memory killer. One
// rule, here, for both sides: R asks for the same figure through an entry
// point (vltMemoryCheck).

#include <new>
#include <string>

// Below this many bytes a request is never refused on an estimate alone:
// the estimates miss memory the kernel would give back (caches other than
// the inactive file pages, memory a sibling group frees), and a request this
// small cannot bring the out-of-memory killer on a machine that runs R at
// all. A figure set by the user (the option veltris.memory or the
// environment variable VELTRIS_MEMORY_AVAILABLE) holds below it too, as the
// user's word. Scratch tables are only weighed from this size on.
const double VLT_MEMORY_FLOOR = 64.0 * 1024 * 1024;
const double VLT_CHECKED_BYTES = VLT_MEMORY_FLOOR;

// Where the rule reads the system: files of /proc and /sys, the address-space
// limit and the figure set by the user. The library reads the running
// process (vltMemoryNow); the tests hand in text (vltprobes.cpp).
class VltMemoryInputs {
public:
    virtual ~VltMemoryInputs() {}
    // The whole content of `path`; false when it cannot be read.
    virtual bool read(const std::string& path, std::string& text) const = 0;
    // The soft limit of the address space (ulimit -v) in bytes, +Inf for none.
    virtual double addressSpaceLimit() const = 0;
    // The figure the user set, in bytes, and what set it; NaN for none.
    virtual double forced(const char** by) const = 0;
};

// What the rule found. Every bound is NaN where it is unknown or absent.
struct VltMemoryFigure {
    // MemAvailable of /proc/meminfo: free memory plus what the kernel can
    // reclaim without swapping.
    double memAvailable;
    // The level of the process's control group (from its own group up to the
    // top of the hierarchy visible here) with the smallest headroom: its
    // limit (memory.max, or memory.high where lower; v1
    // memory.limit_in_bytes), its usage and the inactive file pages in that
    // usage, which the kernel reclaims on demand:
    //   headroom = limit - (usage - inactive file pages).
    double groupHeadroom;
    double groupLimit;
    double groupUsage;
    double groupReclaimable;
    std::string group;  // its path in the hierarchy, "/" for the top
    // The address-space limit and its room beyond the current size (VmSize):
    // memory already allocated (a result, scratch tables) is in VmSize.
    double addressLimit;
    double addressRoom;
    // The figure set by the user (it replaces every estimate).
    double forced;
    const char* forcedBy;

    VltMemoryFigure();

    // Memory a request may take: the forced figure, or the smallest of
    // MemAvailable and the group's headroom, and of the address-space room
    // plus `reserved` (bytes of the request already allocated, so counted in
    // VmSize and not a second time). +Inf when nothing is known.
    double available(double reserved = 0.0) const;

    // Whether a request of `bytes`, of which `reserved` are already
    // allocated (not yet touched), fits: a forced figure decides alone; else
    // a request below VLT_MEMORY_FLOOR always fits, a larger one must fit
    // under the physical bounds with all its bytes and under the address
    // space with its new ones.
    bool fits(double bytes, double reserved = 0.0) const;

    // The figures the rule used and how to override them, for a refusal:
    // "MemAvailable 7.8 GB; control group /job: limit 1.0 GB, 900.0 MB in use
    // of which 600.0 MB reclaimable cache, ...; the option veltris.memory or
    // the environment variable VELTRIS_MEMORY_AVAILABLE sets the figure".
    std::string describe() const;
};

// The rule on the given inputs.
VltMemoryFigure vltMemoryRule(const VltMemoryInputs& in);

// The rule on the running process. The option veltris.memory is read on R's
// thread only (elsewhere the environment variable and the estimates hold).
VltMemoryFigure vltMemoryNow();

// vltMemoryNow().available(): the memory a new allocation may take.
double vltMemoryAvailable();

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

// The one format of a number of bytes in every message, R's included:
// "520 bytes" below 1000, else the largest power of 1000 that keeps the
// value at least 1, with one decimal ("1.5 kB", "16.0 TB").
void vltFormatBytes(double bytes, char* buf, unsigned long size);
std::string vltBytesText(double bytes);

#endif
