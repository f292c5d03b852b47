#define VLT_UNIT "vltprobes"

// Entry points for the package's tests and benchmarks only, every one of
// them: they look inside the library (the normalization step, the pair
// index, copy(), the batched kernels, the instruction sets, the threaded
// runs, the C heap) or make inputs no R code can (long vectors of zeros).
// Nothing else calls them, and no unit includes this one.

#include "DistanceCalculator.h"
#include "OMdistance.h"
#include "OMbatch.h"
#include "OMbitBatch.h"
#include "OMVI2distance.h"
#include "OMVIdistance.h"
#include "NMSdistance.h"
#include "SUBSEQexact.h"
#include "DHDdistance.h"
#include "vltsimd.h"
#include "distancefunctionsOO.h"
#include "vltpool.h"
#include "vltlayouts.h"
#include "vltmemory.h"

#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define VLT_HAVE_MMAP 1
#endif

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
SEXP vltNormalizeProbe(SEXP normS, SEXP values);
SEXP vltPairIndexProbe(SEXP N, SEXP a, SEXP b);
SEXP vltCopyProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                  SEXP disttype, SEXP pairs);
SEXP vltBatchProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP shared, SEXP others, SEXP reversed);
SEXP vltThreadsProbe();
SEXP vltSimdProbe();
SEXP vltHeapProbe(void);
SEXP vltLongZerosProbe(SEXP lengthS, SEXP withData);
SEXP vltSubseqSweepProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                         SEXP disttype, SEXP pairs);
SEXP vltMemoryRuleProbe(SEXP files, SEXP limitS, SEXP forcedS, SEXP requests);
SEXP vltExactRoundProbe(SEXP halves);
SEXP vltScratchProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                     SEXP disttype);
}

// ---------------------------------------------------------------------------
// Normalization and the pair index

// The normalization of raw distance d with largest value D for lengths m
// and n, from `values` = (d, D, m, n).
SEXP vltNormalizeProbe(SEXP normS, SEXP values) {
    if (TYPEOF(normS) != INTSXP || Rf_xlength(normS) < 1 || TYPEOF(values) != REALSXP ||
        Rf_xlength(values) != 4) {
        Rf_error("expected an integer code and four doubles (d, D, m, n)");
    }
    const double* v = REAL(values);
    return Rf_ScalarReal(vltNormalizeDistance(INTEGER(normS)[0], v[0], v[1], v[2], v[3]));
}

// The 0-based element of pair (a, b) in a set of N sequences, as a double.
SEXP vltPairIndexProbe(SEXP N, SEXP a, SEXP b) {
    if (TYPEOF(N) != INTSXP || TYPEOF(a) != INTSXP || TYPEOF(b) != INTSXP ||
        Rf_xlength(N) < 1 || Rf_xlength(a) < 1 || Rf_xlength(b) < 1) {
        Rf_error("expected three integers");
    }
    return Rf_ScalarReal((double)vltPairIndex(INTEGER(N)[0], INTEGER(a)[0], INTEGER(b)[0]));
}

// ---------------------------------------------------------------------------
// Calculators: copy() and the batched methods

// Builds the calculator, copies it, deletes the original, and returns the
// copy's distances for the pairs (rows of the 2-column integer matrix
// `pairs`, rows counted from 1).
SEXP vltCopyProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                  SEXP disttype, SEXP pairs) {
    return vltBoundary([&]() -> SEXP {
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        int nseq = INTEGER(seqdim)[0];
        if (TYPEOF(pairs) != INTSXP || Rf_xlength(pairs) % 2 != 0) {
            Rf_error("'pairs' must be an integer matrix of two columns");
        }
        R_xlen_t np = Rf_xlength(pairs) / 2;
        const int* pr = INTEGER(pairs);
        for (R_xlen_t k = 0; k < 2 * np; k++) {
            if (pr[k] == NA_INTEGER || pr[k] < 1 || pr[k] > nseq) {
                Rf_error("'pairs' must hold row numbers within 1 .. %d", nseq);
            }
        }
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        SEXP h0 = vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator, "DistanceCalculator");
        SET_VECTOR_ELT(handles, 0, h0);
        SEXP h1 = vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator, "DistanceCalculator");
        SET_VECTOR_ELT(handles, 1, h1);
        DistanceCalculator* orig =
            vltMakeCalculatorInto(h0, Ssequences, seqdim, lenS, paramS, normS, disttype);
        DistanceCalculator* dup = NULL;
        try {
            dup = orig->copy();
        } catch (std::bad_alloc&) {
            dup = NULL;
        }
        if (dup == NULL) Rf_error("cannot allocate memory for the copy");
        R_SetExternalPtrAddr(h1, dup);
        delete orig;
        R_ClearExternalPtr(h0);
        SEXP result = PROTECT(Rf_allocVector(REALSXP, np));
        for (R_xlen_t k = 0; k < np; k++) {
            REAL(result)[k] = dup->distance(pr[k] - 1, pr[k + np] - 1);
        }
        UNPROTECT(2);
        return result;
    });
}

// The scratch of a calculator: c(reported, copied), the bytes of tables it
// reported to the memory budget of threaded runs, and the bytes that one
// copy of it (a further worker) allocates.
SEXP vltScratchProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                     SEXP disttype) {
    return vltBoundary([&]() -> SEXP {
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        SEXP h0 = vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator, "DistanceCalculator");
        SET_VECTOR_ELT(handles, 0, h0);
        SEXP h1 = vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator, "DistanceCalculator");
        SET_VECTOR_ELT(handles, 1, h1);
        DistanceCalculator* orig =
            vltMakeCalculatorInto(h0, Ssequences, seqdim, lenS, paramS, normS, disttype);
        const double before = vltTableBytesAllocated();
        DistanceCalculator* dup = NULL;
        try {
            dup = orig->copy();
        } catch (std::bad_alloc&) {
            dup = NULL;
        }
        if (dup == NULL) Rf_error("cannot allocate memory for the copy");
        R_SetExternalPtrAddr(h1, dup);
        SEXP result = PROTECT(Rf_allocVector(REALSXP, 2));
        REAL(result)[0] = orig->scratchBytes;
        REAL(result)[1] = vltTableBytesAllocated() - before;
        UNPROTECT(2);
        return result;
    });
}

// The distances of the pairs (rows of `pairs`, from 1) through one
// subsequence calculator, with attributes "sweepPairs" and "sweepSelf", the
// number of pairs and of self vectors that the one-sweep total served.
SEXP vltSubseqSweepProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                         SEXP disttype, SEXP pairs) {
    return vltBoundary([&]() -> SEXP {
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        const int nseq = INTEGER(seqdim)[0];
        if (TYPEOF(pairs) != INTSXP || Rf_xlength(pairs) % 2 != 0) {
            Rf_error("'pairs' must be an integer matrix of two columns");
        }
        const R_xlen_t np = Rf_xlength(pairs) / 2;
        const int* pr = INTEGER(pairs);
        for (R_xlen_t k = 0; k < 2 * np; k++) {
            if (pr[k] == NA_INTEGER || pr[k] < 1 || pr[k] > nseq) {
                Rf_error("'pairs' must hold row numbers within 1 .. %d", nseq);
            }
        }
        const int code = INTEGER(disttype)[0];
        if (code != 5 && code != 6 && code != 11 && code != 12 && code != 13) {
            Rf_error("'disttype' must be a subsequence metric (5, 6, 11, 12 or 13)");
        }
        SEXP handle = PROTECT(
            vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator, "DistanceCalculator"));
        SUBSEQdistance* calc = static_cast<SUBSEQdistance*>(
            vltMakeCalculatorInto(handle, Ssequences, seqdim, lenS, paramS, normS, disttype));
        SEXP result = PROTECT(Rf_allocVector(REALSXP, np));
        for (R_xlen_t k = 0; k < np; k++) {
            REAL(result)[k] = calc->distance(pr[k] - 1, pr[k + np] - 1);
        }
        SEXP served = PROTECT(Rf_ScalarReal((double)calc->sweepPairs));
        Rf_setAttrib(result, Rf_install("sweepPairs"), served);
        served = PROTECT(Rf_ScalarReal((double)calc->sweepSelf));
        Rf_setAttrib(result, Rf_install("sweepSelf"), served);
        served = PROTECT(Rf_ScalarReal((double)calc->exactTotals));
        Rf_setAttrib(result, Rf_install("exactTotals"), served);
        UNPROTECT(5);
        return result;
    });
}

// The whole number whose 32-bit halves are `halves` (least significant
// first, an even number of them), rounded to the nearest double as the
// exact subsequence counts are.
SEXP vltExactRoundProbe(SEXP halves) {
    const R_xlen_t n = TYPEOF(halves) == REALSXP ? Rf_xlength(halves) : -1;
    if (n < 2 || n % 2 != 0 || n > 512) {
        Rf_error("'halves' must be a double vector of 2 to 512 halves, an even number");
    }
    const double* h = REAL(halves);
    for (R_xlen_t k = 0; k < n; k++) {
        if (!(h[k] >= 0.0 && h[k] < 4294967296.0 && h[k] == std::floor(h[k]))) {
            Rf_error("'halves' must hold whole numbers within 0 .. 2^32 - 1");
        }
    }
    std::vector<uint64_t> limbs((size_t)(n / 2));
    for (R_xlen_t k = 0; k < n / 2; k++) {
        limbs[(size_t)k] = (uint64_t)h[2 * k] | ((uint64_t)h[2 * k + 1] << 32);
    }
    return Rf_ScalarReal(vltExactToDouble(limbs.data(), (int)(n / 2), 0));
}

// ---------------------------------------------------------------------------
// Threads and instruction sets

// Integer (live pools of threaded runs, live calculator copies, running
// worker threads).
SEXP vltThreadsProbe() {
    int counts[3];
    VltPool::counts(counts);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
    for (int k = 0; k < 3; k++) INTEGER(out)[k] = counts[k];
    UNPROTECT(1);
    return out;
}

// A character vector whose first element is the instruction set the batched
// kernels use under the current option and environment, followed by every
// set this processor runs.
SEXP vltSimdProbe() {
    const int active = vltSimdConfigure() & VLT_SIMD_SET;
    const int best = vltSimdBest();
    SEXP out = PROTECT(Rf_allocVector(STRSXP, best + 2));
    SET_STRING_ELT(out, 0, Rf_mkChar(vltSimdName(active)));
    for (int l = 0; l <= best; l++) SET_STRING_ELT(out, l + 1, Rf_mkChar(vltSimdName(l)));
    UNPROTECT(1);
    return out;
}

// For each row of `shared` (from 1) in turn, its distances to the rows
// `others` (from 1) through one call of the calculator's batched method (with
// `reversed` TRUE the distances of the rows `others` to it), all in one
// vector, with attribute "lanes" (for the edit distances) the number of
// pairs the kernels computed, attributes "int16" and "int32" the number
// of them computed in integer lanes and "bits" in bit-parallel lanes.
SEXP vltBatchProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP shared, SEXP others, SEXP reversed) {
    return vltBoundary([&]() -> SEXP {
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        const int nseq = INTEGER(seqdim)[0];
        if (TYPEOF(shared) != INTSXP || Rf_xlength(shared) > INT_MAX) {
            Rf_error("'shared' must be an integer vector of row numbers");
        }
        const int nshared = (int)Rf_xlength(shared);
        const int* sp = INTEGER(shared);
        for (int k = 0; k < nshared; k++) {
            if (sp[k] == NA_INTEGER || sp[k] < 1 || sp[k] > nseq) {
                Rf_error("'shared' element %d (%d) is outside 1 .. %d", k + 1, sp[k], nseq);
            }
        }
        if (TYPEOF(others) != INTSXP || Rf_xlength(others) > INT_MAX) {
            Rf_error("'others' must be an integer vector of row numbers");
        }
        const int count = (int)Rf_xlength(others);
        const int* op = INTEGER(others);
        for (int k = 0; k < count; k++) {
            if (op[k] == NA_INTEGER || op[k] < 1 || op[k] > nseq) {
                Rf_error("'others' element %d (%d) is outside 1 .. %d", k + 1, op[k], nseq);
            }
        }
        if (TYPEOF(reversed) != LGLSXP || Rf_xlength(reversed) != 1 ||
            LOGICAL(reversed)[0] == NA_LOGICAL) {
            Rf_error("'reversed' must be TRUE or FALSE");
        }
        const int instructionSet = vltSimdConfigure();
        SEXP result = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count * nshared));
        SEXP rows = PROTECT(Rf_allocVector(INTSXP, count > 0 ? count : 1));
        for (int k = 0; k < count; k++) INTEGER(rows)[k] = op[k] - 1;
        SEXP handle = PROTECT(vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator,
                                            "DistanceCalculator"));
        DistanceCalculator* calc =
            vltMakeCalculatorInto(handle, Ssequences, seqdim, lenS, paramS, normS, disttype);
        calc->useInstructionSet(instructionSet);
        // Touched before the clock starts: the time is the batched methods'.
        std::memset(REAL(result), 0, sizeof(double) * (size_t)count * (size_t)nshared);
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        for (int k = 0; k < nshared; k++) {
            double* out = REAL(result) + (R_xlen_t)k * count;
            if (LOGICAL(reversed)[0]) calc->distanceBatchTo(INTEGER(rows), sp[k] - 1, count, out);
            else calc->distanceBatch(sp[k] - 1, INTEGER(rows), count, out);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With attribute "lanes" the number of pairs the kernels computed (the
        // others went to the per-pair code), for calculators with kernels.
        OMdistance* om = dynamic_cast<OMdistance*>(calc);
        if (om != NULL) {
            double pairs = om->batch->lanePairs;
            OMVIdistance* context = dynamic_cast<OMVIdistance*>(calc);
            OMVI2distance* path = dynamic_cast<OMVI2distance*>(calc);
            if (context != NULL && context->contextBatch) pairs += context->contextBatch->lanePairs;
            if (path != NULL && path->contextBatch) pairs += path->contextBatch->lanePairs;
            SEXP lanes = PROTECT(Rf_ScalarReal(pairs));
            Rf_setAttrib(result, Rf_install("lanes"), lanes);
            // Of which in integer lanes.
            double p16 = om->batch->int16Pairs, p32 = om->batch->int32Pairs;
            if (context != NULL && context->contextBatch) {
                p16 += context->contextBatch->int16Pairs;
                p32 += context->contextBatch->int32Pairs;
            }
            if (path != NULL && path->contextBatch) {
                p16 += path->contextBatch->int16Pairs;
                p32 += path->contextBatch->int32Pairs;
            }
            SEXP int16 = PROTECT(Rf_ScalarReal(p16));
            Rf_setAttrib(result, Rf_install("int16"), int16);
            SEXP int32 = PROTECT(Rf_ScalarReal(p32));
            Rf_setAttrib(result, Rf_install("int32"), int32);
            // And in bit-parallel lanes (counted in "lanes" too).
            SEXP bits = PROTECT(Rf_ScalarReal(om->batch->bits->pairs));
            Rf_setAttrib(result, Rf_install("bits"), bits);
            UNPROTECT(4);
        }
        // The position-wise counts hold no doubles at all.
        // With the seconds the batched methods took (for the benchmarks).
        DHDdistance* dhd = dynamic_cast<DHDdistance*>(calc);
        if (dhd != NULL) {
            SEXP lanes = PROTECT(Rf_ScalarReal(dhd->kernelPairs));
            Rf_setAttrib(result, Rf_install("lanes"), lanes);
            SEXP none = PROTECT(Rf_ScalarReal(0.0));
            Rf_setAttrib(result, Rf_install("int16"), none);
            Rf_setAttrib(result, Rf_install("int32"), none);
            SEXP time = PROTECT(Rf_ScalarReal(seconds));
            Rf_setAttrib(result, Rf_install("seconds"), time);
            UNPROTECT(3);
        }
        // The subsequence metrics' lanes hold doubles only.
        SUBSEQdistance* subseq = dynamic_cast<SUBSEQdistance*>(calc);
        if (subseq != NULL) {
            SEXP lanes = PROTECT(Rf_ScalarReal((double)subseq->lanePairs));
            Rf_setAttrib(result, Rf_install("lanes"), lanes);
            SEXP none = PROTECT(Rf_ScalarReal(0.0));
            Rf_setAttrib(result, Rf_install("int16"), none);
            Rf_setAttrib(result, Rf_install("int32"), none);
            UNPROTECT(2);
        }
        UNPROTECT(3);
        return result;
    });
}

// ---------------------------------------------------------------------------
// Memory: the C heap, and long vectors of zeros

// The bytes that the C allocator has handed out and not yet had back (small
// blocks plus mapped ones), or NA where the allocator does not tell. Unlike
// the size of the process, it falls back as soon as blocks are freed, so a
// leak shows as growth over repeated calls.
SEXP vltHeapProbe(void) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    struct mallinfo2 mi = mallinfo2();
    return Rf_ScalarReal((double)mi.uordblks + (double)mi.hblkhd);
#else
    return Rf_ScalarReal(NA_REAL);
#endif
}

// Integer vectors of any length, every element 0, that cost (next to) no
// memory, so that the tests can hand the entry points vectors longer than
// 2^31 - 1 elements or sequence counts near that limit on any machine. They are ALTREP vectors: the length and the
// elements come from methods, and the data, where there is any, is a private
// anonymous mapping whose pages are never written (so reading them only ever
// touches the kernel's page of zeros).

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

// ---------------------------------------------------------------------------
// The memory rule on given text

namespace {
// The files of a system as text: `files` is a character vector named by
// path; a path not in it cannot be read.
class TextInputs : public VltMemoryInputs {
public:
    TextInputs(SEXP files, double limit, double forced)
        : files(files), names(Rf_getAttrib(files, R_NamesSymbol)), limit(limit),
          forcedBytes(forced) {}
    bool read(const std::string& path, std::string& text) const {
        for (R_xlen_t i = 0; i < Rf_xlength(files); i++) {
            if (path == CHAR(STRING_ELT(names, i))) {
                text = CHAR(STRING_ELT(files, i));
                return true;
            }
        }
        return false;
    }
    double addressSpaceLimit() const { return limit; }
    double forced(const char** by) const {
        if (!std::isnan(forcedBytes)) *by = "the test";
        return forcedBytes;
    }

private:
    SEXP files;
    SEXP names;
    double limit;
    double forcedBytes;
};
}  // namespace

// The figure of the rule on the files `files` (text named by path), the
// address-space limit `limitS` (Inf for none) and the user's figure
// `forcedS` (NA for none); `requests` is a two-column matrix of (bytes,
// reserved) whose fit is returned. list(available, group, headroom,
// address_room, fits, figures).
SEXP vltMemoryRuleProbe(SEXP files, SEXP limitS, SEXP forcedS, SEXP requests) {
    if (TYPEOF(files) != STRSXP || Rf_getAttrib(files, R_NamesSymbol) == R_NilValue ||
        TYPEOF(limitS) != REALSXP || Rf_xlength(limitS) != 1 || TYPEOF(forcedS) != REALSXP ||
        Rf_xlength(forcedS) != 1 || TYPEOF(requests) != REALSXP || !Rf_isMatrix(requests) ||
        Rf_ncols(requests) != 2) {
        Rf_error("expected named text, two doubles and a two-column double matrix");
    }
    const int nreq = Rf_nrows(requests);
    const double* req = REAL(requests);
    SEXP fits = PROTECT(Rf_allocVector(LGLSXP, nreq));
    char group[512], text[1024];
    double available, headroom, room;
    {
        TextInputs in(files, REAL(limitS)[0], ISNAN(REAL(forcedS)[0]) ? NAN : REAL(forcedS)[0]);
        VltMemoryFigure f = vltMemoryRule(in);
        for (int i = 0; i < nreq; i++) LOGICAL(fits)[i] = f.fits(req[i], req[i + nreq]);
        available = f.available();
        headroom = f.groupHeadroom;
        room = f.addressRoom;
        std::snprintf(group, sizeof(group), "%s", f.group.c_str());
        std::snprintf(text, sizeof(text), "%s", f.describe().c_str());
    }
    const char* names[] = {"available", "group", "headroom", "address_room", "fits", "figures", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(available));
    SET_VECTOR_ELT(out, 1, Rf_mkString(group));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(std::isnan(headroom) ? NA_REAL : headroom));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(std::isnan(room) ? NA_REAL : room));
    SET_VECTOR_ELT(out, 4, fits);
    SET_VECTOR_ELT(out, 5, Rf_mkString(text));
    UNPROTECT(2);
    return out;
}

// ---------------------------------------------------------------------------
// Latency and throughput of the vector operations of the batched kernels, on
// this processor as it runs now, for the benchmarks' bounds (bench/bounds.R).
// Each figure is nanoseconds per operation: a chain of dependent operations
// (latency), twelve independent chains (the reciprocal throughput of the
// operation), or loads and stores to the first level cache; written in
// assembly so that the compiler keeps every operation. The best of five
// timings of a few milliseconds each.

#include "vlttargets.h"

#include <ctime>
#include <utility>
#include <vector>

namespace {

double probeSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

const long PROBE_N = 2000000;

// ns per operation of body(n), which runs n iterations of `ops` operations.
double probeBest(void (*body)(long), int ops) {
    double best = 1e300;
    for (int rep = 0; rep < 5; rep++) {
        const double t0 = probeSeconds();
        body(PROBE_N);
        const double t = probeSeconds() - t0;
        if (t < best) best = t;
    }
    return 1e9 * best / ((double)PROBE_N * ops);
}

void scalarChain(long n) {
    long x = 0;
    for (long i = 0; i < n; i++) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
        __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                         : "+r"(x));
#else
        x = x * 3 + 1;  // not one cycle: this figure is then no clock
#endif
    }
    volatile long sink = x;
    (void)sink;
}

#ifdef VLT_HAVE_X86_TARGETS

#define VLT_OP(op, r, s) op " " s ", " r ", " r "\n\t"
#define VLT_CHAIN8(op)                                                                       \
    VLT_OP(op, "%0", "%1") VLT_OP(op, "%0", "%1") VLT_OP(op, "%0", "%1") VLT_OP(op, "%0", "%1") \
    VLT_OP(op, "%0", "%1") VLT_OP(op, "%0", "%1") VLT_OP(op, "%0", "%1") VLT_OP(op, "%0", "%1")
#define VLT_WIDE12(op)                                                                         \
    VLT_OP(op, "%0", "%12") VLT_OP(op, "%1", "%12") VLT_OP(op, "%2", "%12") VLT_OP(op, "%3", "%12") \
    VLT_OP(op, "%4", "%12") VLT_OP(op, "%5", "%12") VLT_OP(op, "%6", "%12") VLT_OP(op, "%7", "%12") \
    VLT_OP(op, "%8", "%12") VLT_OP(op, "%9", "%12") VLT_OP(op, "%10", "%12") VLT_OP(op, "%11", "%12")

// The chain and the independent chains of one operation `op` on registers
// of type V.
#define VLT_PROBE_OP(name, isa, V, zero, op)                                                 \
    __attribute__((target(isa))) void name##Chain(long n) {                                  \
        V a = zero, b = zero;                                                                \
        for (long i = 0; i < n; i++) __asm__ volatile(VLT_CHAIN8(op) : "+v"(a) : "v"(b));    \
    }                                                                                        \
    __attribute__((target(isa))) void name##Wide(long n) {                                   \
        V a0 = zero, a1 = zero, a2 = zero, a3 = zero, a4 = zero, a5 = zero, a6 = zero,       \
          a7 = zero, a8 = zero, a9 = zero, a10 = zero, a11 = zero, b = zero;                 \
        for (long i = 0; i < n; i++) {                                                       \
            __asm__ volatile(VLT_WIDE12(op)                                                  \
                             : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5),   \
                               "+v"(a6), "+v"(a7), "+v"(a8), "+v"(a9), "+v"(a10), "+v"(a11)  \
                             : "v"(b));                                                      \
        }                                                                                    \
    }

VLT_PROBE_OP(add16x256, "avx2", __m256i, _mm256_setzero_si256(), "vpaddw")
VLT_PROBE_OP(min16x256, "avx2", __m256i, _mm256_setzero_si256(), "vpminsw")
VLT_PROBE_OP(add32x256, "avx2", __m256i, _mm256_setzero_si256(), "vpaddd")
VLT_PROBE_OP(and256, "avx2", __m256i, _mm256_setzero_si256(), "vpand")
VLT_PROBE_OP(blend256, "avx2", __m256i, _mm256_setzero_si256(), "vpblendvb %0,")
VLT_PROBE_OP(addpd256, "avx2", __m256d, _mm256_setzero_pd(), "vaddpd")
VLT_PROBE_OP(minpd256, "avx2", __m256d, _mm256_setzero_pd(), "vminpd")
VLT_PROBE_OP(add16x512, "avx512f,avx512bw", __m512i, _mm512_setzero_si512(), "vpaddw")
VLT_PROBE_OP(min16x512, "avx512f,avx512bw", __m512i, _mm512_setzero_si512(), "vpminsw")
VLT_PROBE_OP(add32x512, "avx512f,avx512bw", __m512i, _mm512_setzero_si512(), "vpaddd")
VLT_PROBE_OP(and512, "avx512f,avx512bw", __m512i, _mm512_setzero_si512(), "vpandq")
VLT_PROBE_OP(addpd512, "avx512f,avx512bw", __m512d, _mm512_setzero_pd(), "vaddpd")
VLT_PROBE_OP(minpd512, "avx512f,avx512bw", __m512d, _mm512_setzero_pd(), "vminpd")

// Loads and stores of a register from and to a buffer in the first level
// cache, eight per iteration at different offsets.
alignas(64) unsigned char probeBuffer[16 * 64];

#define VLT_PROBE_MEM(name, isa, V, zero, mov, bytes)                                        \
    __attribute__((target(isa))) void name##Loads(long n) {                                  \
        V a0, a1, a2, a3;                                                                    \
        for (long i = 0; i < n; i++) {                                                       \
            __asm__ volatile(mov " 0(%4), %0\n\t" mov " " #bytes "(%4), %1\n\t"              \
                             mov " 2*" #bytes "(%4), %2\n\t" mov " 3*" #bytes "(%4), %3\n\t" \
                             mov " 4*" #bytes "(%4), %0\n\t" mov " 5*" #bytes "(%4), %1\n\t" \
                             mov " 6*" #bytes "(%4), %2\n\t" mov " 7*" #bytes "(%4), %3"     \
                             : "=&v"(a0), "=&v"(a1), "=&v"(a2), "=&v"(a3)                    \
                             : "r"(probeBuffer)                                              \
                             : "memory");                                                    \
        }                                                                                    \
    }                                                                                        \
    __attribute__((target(isa))) void name##Stores(long n) {                                 \
        V a = zero;                                                                          \
        for (long i = 0; i < n; i++) {                                                       \
            __asm__ volatile(mov " %0, 0(%1)\n\t" mov " %0, " #bytes "(%1)\n\t"              \
                             mov " %0, 2*" #bytes "(%1)\n\t" mov " %0, 3*" #bytes "(%1)\n\t" \
                             mov " %0, 4*" #bytes "(%1)\n\t" mov " %0, 5*" #bytes "(%1)\n\t" \
                             mov " %0, 6*" #bytes "(%1)\n\t" mov " %0, 7*" #bytes "(%1)"     \
                             :                                                               \
                             : "v"(a), "r"(probeBuffer)                                      \
                             : "memory");                                                    \
        }                                                                                    \
    }

VLT_PROBE_MEM(mem256, "avx2", __m256i, _mm256_setzero_si256(), "vmovdqu", 32)
VLT_PROBE_MEM(mem512, "avx512f,avx512bw", __m512i, _mm512_setzero_si512(), "vmovdqu64", 64)

#endif

}  // namespace

extern "C" SEXP vltOpsProbe() {
    // Names "<operation> <bits> latency|throughput", "load|store <bits>
    // throughput" and "scalar add latency" (one cycle: the clock), the
    // vector ones for the sets this processor runs.
    std::vector<std::pair<std::string, double> > out;
    // A first chain brings the core to its running clock.
    probeBest(scalarChain, 8);
    out.push_back(std::make_pair(std::string("scalar add latency"), probeBest(scalarChain, 8)));
#ifdef VLT_HAVE_X86_TARGETS
    const int best = vltSimdBest();
#define VLT_PUSH_OP(label, name)                                                          \
    out.push_back(std::make_pair(std::string(label " latency"), probeBest(name##Chain, 8))); \
    out.push_back(std::make_pair(std::string(label " throughput"), probeBest(name##Wide, 12)));
    if (best >= VLT_SIMD_AVX2) {
        VLT_PUSH_OP("add int16 256", add16x256)
        VLT_PUSH_OP("min int16 256", min16x256)
        VLT_PUSH_OP("add int32 256", add32x256)
        VLT_PUSH_OP("and 256", and256)
        VLT_PUSH_OP("blend 256", blend256)
        VLT_PUSH_OP("add double 256", addpd256)
        VLT_PUSH_OP("min double 256", minpd256)
        out.push_back(std::make_pair(std::string("load 256 throughput"), probeBest(mem256Loads, 8)));
        out.push_back(std::make_pair(std::string("store 256 throughput"), probeBest(mem256Stores, 8)));
    }
    if (best >= VLT_SIMD_AVX512) {
        VLT_PUSH_OP("add int16 512", add16x512)
        VLT_PUSH_OP("min int16 512", min16x512)
        VLT_PUSH_OP("add int32 512", add32x512)
        VLT_PUSH_OP("and 512", and512)
        VLT_PUSH_OP("add double 512", addpd512)
        VLT_PUSH_OP("min double 512", minpd512)
        out.push_back(std::make_pair(std::string("load 512 throughput"), probeBest(mem512Loads, 8)));
        out.push_back(std::make_pair(std::string("store 512 throughput"), probeBest(mem512Stores, 8)));
    }
#undef VLT_PUSH_OP
#endif
    SEXP res = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)out.size()));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t)out.size()));
    for (std::size_t i = 0; i < out.size(); i++) {
        REAL(res)[i] = out[i].second;
        SET_STRING_ELT(names, (R_xlen_t)i, Rf_mkChar(out[i].first.c_str()));
    }
    Rf_setAttrib(res, R_NamesSymbol, names);
    UNPROTECT(2);
    return res;
}
