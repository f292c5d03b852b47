#define VLT_UNIT "vltmemprobe"

#include <R.h>
#include <Rinternals.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Internal probe for the package's tests: the bytes that the C allocator
// has handed out and not yet had back (small blocks plus mapped ones), or NA
// where the allocator does not tell. Unlike the size of the process, it
// falls back as soon as blocks are freed, so a leak shows as growth over
// repeated calls.
extern "C" SEXP vltHeapProbe(void);

SEXP vltHeapProbe(void) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    struct mallinfo2 mi = mallinfo2();
    return Rf_ScalarReal((double)mi.uordblks + (double)mi.hblkhd);
#else
    return Rf_ScalarReal(NA_REAL);
#endif
}
