#define VLT_UNIT "vltprobes"

// Entry points for the package's tests and benchmarks only: they look inside
// the library (the normalization step, the pair index, copy(), the batched
// kernels, the instruction sets, the threaded runs, the C heap). Nothing
// else calls them, and no unit includes this one.

#include "DistanceCalculator.h"
#include "OMdistance.h"
#include "OMbatch.h"
#include "OMVI2distance.h"
#include "OMVIdistance.h"
#include "vltsimd.h"
#include "distancefunctionsOO.h"
#include "vltpool.h"

extern "C" {
SEXP vltThreadsProbe();
SEXP vltSimdProbe();
SEXP vltBatchProbe(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP shared, SEXP others, SEXP reversed);
}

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
// pairs the kernels computed, and attributes "int16" and "int32" the number
// of them computed in integer lanes.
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
        for (int k = 0; k < nshared; k++) {
            double* out = REAL(result) + (R_xlen_t)k * count;
            if (LOGICAL(reversed)[0]) calc->distanceBatchTo(INTEGER(rows), sp[k] - 1, count, out);
            else calc->distanceBatch(sp[k] - 1, INTEGER(rows), count, out);
        }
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
            UNPROTECT(3);
        }
        UNPROTECT(3);
        return result;
    });
}
