// Internal probe for the package's tests: integer vectors of any length,
// every element 0, that cost (next to) no memory, so that the tests can hand
// the entry points vectors longer than 2^31 - 1 elements or sequence counts
// near that limit on any machine. They are ALTREP vectors: the length and the
// elements come from methods, and the data, where there is any, is a private
// anonymous mapping whose pages are never written (so reading them only ever
// touches the kernel's page of zeros).

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define VLT_HAVE_MMAP 1
#endif

#include <cstddef>
#include <new>

namespace {

R_altrep_class_t zerosClass;

struct Mapping {
    void* addr;
    size_t bytes;
};

// data1: an external pointer to the Mapping (or to nothing: no data);
// data2: the length, as a double.
R_xlen_t zerosLength(SEXP x) {
    return (R_xlen_t)REAL(R_altrep_data2(x))[0];
}

void* mappedData(SEXP x) {
    Mapping* m = static_cast<Mapping*>(R_ExternalPtrAddr(R_altrep_data1(x)));
    return m == NULL ? NULL : m->addr;
}

const void* zerosDataOrNull(SEXP x) {
    return mappedData(x);
}

void* zerosData(SEXP x, Rboolean) {
    void* p = mappedData(x);
    if (p == NULL) Rf_error("the probe's long vector has no data to read");
    return p;
}

int zerosElt(SEXP, R_xlen_t) {
    return 0;
}

Rboolean zerosInspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" veltris zeros probe, length %.0f\n", (double)zerosLength(x));
    return TRUE;
}

void finalizeMapping(SEXP handle) {
    Mapping* m = static_cast<Mapping*>(R_ExternalPtrAddr(handle));
    if (m == NULL) return;
#ifdef VLT_HAVE_MMAP
    munmap(m->addr, m->bytes);
#endif
    delete m;
    R_ClearExternalPtr(handle);
}

}  // namespace

extern "C" SEXP vltLongZerosProbe(SEXP lengthS, SEXP withData);

// An integer vector of `lengthS` zeros. With `withData` FALSE it has no data
// pointer: reading it through INTEGER() raises an R error, so a test can show
// that an entry point refused it from its length alone.
SEXP vltLongZerosProbe(SEXP lengthS, SEXP withData) {
    double len = Rf_asReal(lengthS);
    int data = Rf_asLogical(withData);
    if (ISNAN(len) || len < 0 || len > 4503599627370496.0 || data == NA_LOGICAL) {
        Rf_error("expected a length within 0 .. 2^52 and TRUE or FALSE");
    }
    SEXP handle = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(handle, finalizeMapping, TRUE);
    if (data) {
#ifdef VLT_HAVE_MMAP
        size_t bytes = (size_t)len * sizeof(int);
        if (bytes == 0) bytes = sizeof(int);
        void* addr = mmap(NULL, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (addr == MAP_FAILED) Rf_error("cannot map %.0f bytes for the probe", (double)bytes);
#ifdef MADV_HUGEPAGE
        // Reads then fault in the huge page of zeros: far fewer faults.
        madvise(addr, bytes, MADV_HUGEPAGE);
#endif
        Mapping* m = new (std::nothrow) Mapping;
        if (m == NULL) {
            munmap(addr, bytes);
            Rf_error("cannot allocate memory for the probe");
        }
        m->addr = addr;
        m->bytes = bytes;
        R_SetExternalPtrAddr(handle, m);
#else
        Rf_error("long vectors with data need mmap");
#endif
    }
    SEXP lenV = PROTECT(Rf_ScalarReal(len));
    SEXP out = R_new_altrep(zerosClass, handle, lenV);
    UNPROTECT(2);
    return out;
}

void vltRegisterLongProbe(DllInfo* dll) {
    zerosClass = R_make_altinteger_class("vlt_zeros", "veltris", dll);
    R_set_altrep_Length_method(zerosClass, zerosLength);
    R_set_altrep_Inspect_method(zerosClass, zerosInspect);
    R_set_altvec_Dataptr_method(zerosClass, zerosData);
    R_set_altvec_Dataptr_or_null_method(zerosClass, zerosDataOrNull);
    R_set_altinteger_Elt_method(zerosClass, zerosElt);
}
