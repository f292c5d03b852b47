// Turns R's arguments into distances: it validates them, builds the calculator that a metric code
// selects, and runs it either over the pairs of distinct sequences or over the sequences against
// one reference. Both drivers work inside vltBoundary and follow the same order: checks, protected
// handles, vltMakeCalculator, a VltLayout saying where results go, a task plan, then
// vltRunSerially. The checks must come first, because the later steps read the R vectors without
// testing them again. C++ objects hang on R external pointers, so that an error raised midway
// leaves them to a finalizer instead of needing a delete on each path. The trace level is a global
// that outlives a call.
#define VLT_UNIT "distancefunctionsOO"

#include <new>

#include "distancefunctionsOO.h"
#include "vltplan.h"
#include "vltserial.h"
#include "vltmemory.h"
#include "vltsimd.h"
#include "LCPdistance.h"
#include "DHDdistance.h"
#include "NMSdistance.h"
#include "NMSMSTdistance.h"
#include "NMSMSTSoftdistance.h"
#include "NMSMSTSoftdistanceII.h"
#include "NMSDURSoftdistance.h"
#include "OMdistance.h"
#include "OMvdistance.h"
#include "OMPerdistance.h"
#include "TWEDdistance.h"
#include "OMVIdistance.h"
#include "OMVI2distance.h"

// ---------------------------------------------------------------------------
// Input checks of the entry points

void vltCheckSequenceInputs(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                            SEXP normS, SEXP disttype) {
    // Type and length are tested before INTEGER reads the two counts. The checks below depend on
    // nseq and maxlen, so this one has to stay first.
    if (TYPEOF(seqdim) != INTSXP || Rf_xlength(seqdim) != 2) {
        Rf_error("'seqdim' must be an integer vector of length 2");
    }
    int nseq = INTEGER(seqdim)[0];
    int maxlen = INTEGER(seqdim)[1];
    // Zero is accepted for both counts: an empty set of sequences, or sequences without positions,
    // passes on to the drivers.
    if (nseq == NA_INTEGER || nseq < 0 || maxlen == NA_INTEGER || maxlen < 0) {
        Rf_error("'seqdim' must hold two counts of at least 0");
    }
    if (TYPEOF(Ssequences) != INTSXP) {
        Rf_error("the sequence matrix must be of type integer, not '%s'",
                 Rf_type2char(TYPEOF(Ssequences)));
    }
    // The product is formed in double because two valid int counts can overflow an int: 50000
    // sequences of 50000 positions make 2500000000 elements, above INT_MAX (2147483647).
    if ((double)Rf_xlength(Ssequences) != (double)nseq * (double)maxlen) {
        Rf_error("the sequence matrix has %.0f elements, but 'seqdim' (%d, %d) "
                 "describes %.0f",
                 (double)Rf_xlength(Ssequences), nseq, maxlen, (double)nseq * maxlen);
    }
    // The length must match nseq exactly, since the loop below reads one element per sequence.
    if (TYPEOF(lenS) != INTSXP || Rf_xlength(lenS) != nseq) {
        Rf_error("the lengths must be an integer vector of %d elements (one per sequence)",
                 nseq);
    }
    const int* len = INTEGER(lenS);
    for (int s = 0; s < nseq; s++) {
        // A length of 0 is valid. The upper bound keeps a sequence within its maxlen columns of
        // the matrix. The message counts sequences from 1, as R does, hence s + 1.
        if (len[s] == NA_INTEGER || len[s] < 0 || len[s] > maxlen) {
            Rf_error("length %d of sequence %d is outside 0 .. %d (maxlen)",
                     len[s], s + 1, maxlen);
        }
    }
    // Only the list type is tested here; the entries are left to the calculator's setParameters.
    if (TYPEOF(paramS) != VECSXP) {
        Rf_error("the parameters must be a named list, not of type '%s'",
                 Rf_type2char(TYPEOF(paramS)));
    }
    if (TYPEOF(normS) != INTSXP || Rf_xlength(normS) < 1) {
        Rf_error("the normalization code must be an integer vector of length 1");
    }
    // This guarantees that element 0 can be read. Whether the code names a known metric is decided
    // later, by isSupportedCode.
    if (TYPEOF(disttype) != INTSXP || Rf_xlength(disttype) < 1) {
        Rf_error("the metric code must be an integer vector of length 1");
    }
}

// The groups must partition 1 .. N: groupstart holds nseq + 1 non-decreasing
// offsets from 0 to N into groupmembers, whose N numbers are distinct and
// within 1 .. N.
void vltCheckGroups(SEXP groupstart, SEXP groupmembers, int nseq) {
    if (TYPEOF(groupmembers) != INTSXP) {
        Rf_error("'groupmembers' must be an integer vector");
    }
    // Rejecting long vectors here makes the narrowing to int below exact, and lets total and the
    // loop index k stay int.
    if (Rf_xlength(groupmembers) > INT_MAX) {
        Rf_error("'groupmembers' is too long");
    }
    int total = (int)Rf_xlength(groupmembers);
    if (TYPEOF(groupstart) != INTSXP || Rf_xlength(groupstart) < (R_xlen_t)nseq + 1) {
        // In double: nseq may be INT_MAX.
        Rf_error("'groupstart' must be an integer vector of at least %.0f elements "
                 "(one per distinct sequence, plus one)",
                 (double)nseq + 1);
    }
    const int* gs = INTEGER(groupstart);
    // For 3 distinct sequences and 5 members, offsets 0 2 3 5 give groups of 2, 1 and 2 members.
    // With nseq = 0 the first and last offset are the same element, so the test passes only when
    // there are no members either.
    if (gs[0] != 0 || gs[nseq] != total) {
        Rf_error("'groupstart' must run from 0 to %d (the length of 'groupmembers')", total);
    }
    for (int i = 0; i < nseq; i++) {
        // Together with the fixed ends 0 and total, the non-decreasing order confines each offset
        // to 0 .. total, so no group can reach outside groupmembers. Equal neighbours are accepted
        // and describe an empty group.
        if (gs[i + 1] == NA_INTEGER || gs[i + 1] < gs[i]) {
            Rf_error("'groupstart' must be non-decreasing (element %.0f)", (double)i + 2);
        }
    }
    const int* gm = INTEGER(groupmembers);
    // Scratch of R_alloc is released by R when the call ends, error or not.
    char* seen = R_alloc(total > 0 ? total : 1, 1);
    // R_alloc returns uninitialised memory, so the marks have to be cleared before the loop reads
    // them.
    std::memset(seen, 0, total > 0 ? total : 1);
    for (int k = 0; k < total; k++) {
        int m = gm[k];
        // The range test must precede the use of seen, where m - 1 is an index.
        if (m == NA_INTEGER || m < 1 || m > total) {
            Rf_error("'groupmembers' element %d (%d) is outside 1 .. %d", k + 1, m, total);
        }
        // total numbers within 1 .. total without a repeat are a permutation, so this test also
        // proves that no sequence number is missing; no second pass is needed.
        if (seen[m - 1]) {
            Rf_error("sequence number %d occurs more than once in 'groupmembers'", m);
        }
        seen[m - 1] = 1;
    }
}

// Validates R's 1-based reference number and returns it as a 0-based row: 1 becomes 0, nseq
// becomes nseq - 1. With nseq = 0 no number passes.
int vltCheckReference(SEXP refseq, int nseq) {
    if (TYPEOF(refseq) != INTSXP || Rf_xlength(refseq) < 1) {
        Rf_error("'refseq' must be an integer vector of length 1");
    }
    const int r = INTEGER(refseq)[0];
    if (r == NA_INTEGER || r < 1 || r > nseq) {
        Rf_error("'refseq' (%d) must lie within 1 .. %d (the number of sequences)", r, nseq);
    }
    return r - 1;
}

// ---------------------------------------------------------------------------
// Handles and the factory

static DistanceCalculator* constructCalculator(int code, SEXP normS, SEXP Ssequences,
                                               SEXP seqdim, SEXP lenS) {
    // The codes have a gap at 3, which falls to the default and yields NULL. The caller owns the
    // new object, and an exception from a constructor passes through to it.
    switch (code) {
    case 1: return new OMdistance(normS, Ssequences, seqdim, lenS, false);
    case 2: return new LCPdistance(normS, Ssequences, seqdim, lenS);
    case 4: return new DHDdistance(normS, Ssequences, seqdim, lenS);
    case 5: return new NMSdistance(normS, Ssequences, seqdim, lenS);
    case 6: return new NMSMSTdistance(normS, Ssequences, seqdim, lenS);
    case 7: return new OMVIdistance(normS, Ssequences, seqdim, lenS);
    case 8: return new OMPerdistance(normS, Ssequences, seqdim, lenS);
    case 9: return new OMVI2distance(normS, Ssequences, seqdim, lenS);
    case 10: return new OMvdistance(normS, Ssequences, seqdim, lenS);
    case 11: return new NMSMSTSoftdistance(normS, Ssequences, seqdim, lenS);
    case 12: return new NMSMSTSoftdistanceII(normS, Ssequences, seqdim, lenS);
    case 13: return new NMSDURSoftdistance(normS, Ssequences, seqdim, lenS);
    case 14: return new TWEDdistance(normS, Ssequences, seqdim, lenS);
    default: return NULL;
    }
}

// Must list the same codes as constructCalculator. A code added only there is refused as
// unsupported; one added only here gets NULL from the factory and is reported as a memory failure.
static bool isSupportedCode(int code) {
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
        return true;
    default:
        return false;
    }
}

// The error of a scratch table refused before it was attempted.
[[noreturn]] static void vltRaiseTooBig(double bytes, double available, int maxlen) {
    // The texts are formatted into local arrays, so the temporary string from describe() is
    // already destroyed when vltFail leaves the function. A description longer than 399 characters
    // is cut.
    char need[64], have[64], figures[400];
    vltFormatBytes(bytes, need, sizeof(need));
    vltFormatBytes(available, have, sizeof(have));
    std::snprintf(figures, sizeof(figures), "%s", vltMemoryNow().describe().c_str());
    vltFail("the distance calculator needs a table of %s for sequences of up to %d "
            "positions, more than the %s of memory available (%s)",
            need, maxlen, have, figures);
}

// Builds the calculator in two stages, construction and setParameters, and stores it in the handle
// between them. The caller must have run vltCheckSequenceInputs, since disttype and seqdim are
// read unchecked, and must keep the handle protected throughout.
DistanceCalculator* vltMakeCalculatorInto(SEXP handle, SEXP Ssequences, SEXP seqdim,
                                          SEXP lenS, SEXP paramS, SEXP normS,
                                          SEXP disttype) {
    int code = INTEGER(disttype)[0];
    VLT_TRACE(5, "Choosing distance type\n");
    // Tested before construction, so that a NULL calculator further down can be reported as a lack
    // of memory.
    if (!isSupportedCode(code)) {
        Rf_error("Unsupported distance type");
    }
    // Failures are recorded in these variables and raised after the catch blocks end, when the
    // exception object has been destroyed. A refused size above 0 marks a table rejected in
    // advance; outOfMemory marks an allocation that failed.
    DistanceCalculator* calc = NULL;
    bool outOfMemory = false;
    double refused = 0.0, available = 0.0;
    const double before = vltTableBytesAllocated();
    try {
        calc = constructCalculator(code, normS, Ssequences, seqdim, lenS);
    } catch (VltTooBig& e) {
        refused = e.bytes;
        available = e.available;
    } catch (std::bad_alloc&) {
        outOfMemory = true;
    }
    if (refused > 0.0) vltRaiseTooBig(refused, available, INTEGER(seqdim)[1]);
    if (outOfMemory || calc == NULL) {
        vltFail("cannot allocate memory for the distance calculator");
    }
    // From here the handle owns the calculator. This has to precede setParameters: if that fails
    // or is interrupted, the finalizer can still reach the object. Before this point a throwing
    // constructor leaves nothing to own, as new releases its memory.
    R_SetExternalPtrAddr(handle, calc);
    VLT_TRACE(5, "Initparameters\n");
    // The kernel setting of setParameters' own work, read on R's thread while
    // the handle owns the calculator; a run's pool reads it again for the
    // pairs.
    calc->useSetupInstructionSet(vltSimdConfigure());
    try {
        // The subsequence metrics compute their self vectors here, which on
        // long sequences takes as long as many pairs: interruptible.
        vltRunInterruptible(calc->stopSource, [calc, paramS] { calc->setParameters(paramS); });
    } catch (VltTooBig& e) {
        refused = e.bytes;
        available = e.available;
    } catch (std::bad_alloc&) {
        outOfMemory = true;
    }
    // calc is not deleted on these error paths, because the handle already owns it and a delete
    // would leave the finalizer a dangling address.
    if (refused > 0.0) vltRaiseTooBig(refused, available, INTEGER(seqdim)[1]);
    if (outOfMemory) {
        vltFail("cannot allocate memory for the distance calculator's parameters");
    }
    // The difference covers both stages, the tables of the constructor and those of setParameters,
    // because the counter was read before the first.
    calc->scratchBytes = vltTableBytesAllocated() - before;
    return calc;
}

// Puts the new handle into the list at once, so that the list protects it during the allocations
// that follow. The caller must hold handles protected for as long as it uses the returned pointer.
DistanceCalculator* vltMakeCalculator(SEXP handles, int slot, SEXP Ssequences, SEXP seqdim,
                                      SEXP lenS, SEXP paramS, SEXP normS, SEXP disttype) {
    SEXP chandle = vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator,
                                 "DistanceCalculator");
    SET_VECTOR_ELT(handles, slot, chandle);
    return vltMakeCalculatorInto(chandle, Ssequences, seqdim, lenS, paramS, normS, disttype);
}

DistanceCalculator* getDistanceCalculatorObject(SEXP Ssequences, SEXP seqdim, SEXP lenS,
                                                SEXP paramS, SEXP normS, SEXP disttype) {
    return vltBoundary([&]() -> DistanceCalculator* {
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        // A guard handle owns the calculator until it is configured; on success it
        // lets go, and the caller owns the result.
        SEXP guard = PROTECT(vltMakeHandle(DistanceCalculator::finalizeDistanceCalculator,
                                           "DistanceCalculator"));
        DistanceCalculator* calc =
            vltMakeCalculatorInto(guard, Ssequences, seqdim, lenS, paramS, normS, disttype);
        // Clearing the address hands ownership to the caller; otherwise collecting the guard would
        // destroy the calculator the caller has just received.
        R_ClearExternalPtr(guard);
        UNPROTECT(1);
        return calc;
    });
}

// ---------------------------------------------------------------------------
// Pairwise driver

DistanceObject::DistanceObject(SEXP groupstartS, SEXP groupmembersS)
    : groupstart(INTEGER(groupstartS)), groupmembers(INTEGER(groupmembersS)),
      totalnseq((int)Rf_xlength(groupmembersS)), result(R_NilValue), resultdata(NULL) {
    // Widened to R_xlen_t so the product does not overflow: 100000 sequences give 4999950000
    // pairs. For 0 or 1 sequence the formula gives 0, an empty vector.
    R_xlen_t n = totalnseq;
    result = Rf_allocVector(REALSXP, n * (n - 1) / 2);
    // This protection outlasts the constructor, and cstringdistanceOO releases it. Whoever
    // constructs a DistanceObject has to count it in its own UNPROTECT.
    Rf_protect(result);
    resultdata = REAL(result);
}

// Frees the object that cstringdistanceOO placed in the handle; the driver itself never deletes
// it. A handle whose address was not set is passed over.
void finalizeDistanceObject(SEXP handle) {
    DistanceObject* obj = static_cast<DistanceObject*>(R_ExternalPtrAddr(handle));
    if (obj != NULL) {
        delete obj;
    }
}

SEXP cstringdistanceOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                       SEXP groupstart, SEXP groupmembers, SEXP disttype) {
    return vltBoundary([&]() -> SEXP {
        VLT_TRACE(5, "Starting cstringdistance\n");
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        int nseq = INTEGER(seqdim)[0];
        // Runs after the sequence checks, because it relies on the nseq they validated.
        vltCheckGroups(groupstart, groupmembers, nseq);

        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 2));
        SEXP dhandle = vltMakeHandle(finalizeDistanceObject, "DistanceObject");
        SET_VECTOR_ELT(handles, 0, dhandle);
        // The handle owns the storage before the constructor allocates the result,
        // so an allocation error there leaves nothing behind.
        void* mem = ::operator new(sizeof(DistanceObject), std::nothrow);
        // The nothrow form returns NULL instead of throwing, which is turned into an R error here.
        if (mem == NULL) {
            Rf_error("cannot allocate memory for the distance result");
        }
        R_SetExternalPtrAddr(dhandle, mem);
        DistanceObject* dobj = new (mem) DistanceObject(groupstart, groupmembers);

        VLT_TRACE(5, "Choosing distance type\n");
        DistanceCalculator* calc =
            vltMakeCalculator(handles, 1, Ssequences, seqdim, lenS, paramS, normS, disttype);
        VLT_TRACE(5, "Initparameters finished\n");

        // One task per row, polled before the row's work: the group's zeros,
        // then each pair j > i, traced and fanned out to the groups' members.
        VltLayout layout = VltLayout();
        layout.result = dobj->resultdata;
        layout.groupstart = dobj->groupstart;
        layout.groupmembers = dobj->groupmembers;
        layout.totalnseq = dobj->totalnseq;
        size_t ntasks = 0;
        // nseq is widened before 1 is added, as INT_MAX + 1 would overflow an int.
        const VltTask* tasks = vltPlanFullDist((long long)nseq + 1, nseq, &ntasks);
        vltRunSerially(vltFullDistTask, layout, calc, tasks, ntasks, VLT_UNIT);
        SEXP result = dobj->result;
        // Two protections are released: the handles list, and the result vector protected inside
        // the DistanceObject constructor. The result pointer is copied out first, while the list
        // still keeps the object alive.
        UNPROTECT(2);
        return result;
    });
}

// Takes the same arguments as cstringdistanceOO and forwards them unchanged, so it runs the same
// serial path and gives the same result.
SEXP cstringdistanceOOomp(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                          SEXP groupstart, SEXP groupmembers, SEXP disttype) {
    return cstringdistanceOO(Ssequences, seqdim, lenS, paramS, normS, groupstart,
                             groupmembers, disttype);
}

// ---------------------------------------------------------------------------
// Reference driver

SEXP cstringrefseqdistanceOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                             SEXP normS, SEXP disttype, SEXP refseq) {
    return vltBoundary([&]() -> SEXP {
        VLT_TRACE(5, "Starting cstringdistancerefseq\n");
        vltCheckSequenceInputs(Ssequences, seqdim, lenS, paramS, normS, disttype);
        int nseq = INTEGER(seqdim)[0];
        const int r = vltCheckReference(refseq, nseq);

        // Unlike in the pairwise driver, the result is protected here directly, so this and the
        // handles list make up the two released at the end. It has one element per sequence, the
        // reference included.
        SEXP result = PROTECT(Rf_allocVector(REALSXP, nseq));
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, 1));
        VLT_TRACE(5, "Choosing distance type\n");
        DistanceCalculator* calc =
            vltMakeCalculator(handles, 0, Ssequences, seqdim, lenS, paramS, normS, disttype);
        VLT_TRACE(5, "Initparameters finished\n");

        // One task per sequence, polled before it: distance(i, r), the
        // reference itself 0, each traced.
        VltLayout layout = VltLayout();
        layout.result = REAL(result);
        // The 0-based row from vltCheckReference, not R's number.
        layout.refrow = r;
        size_t ntasks = 0;
        const VltTask* tasks = vltPlanReference(1, nseq, &ntasks);
        vltRunSerially(vltReferenceTask, layout, calc, tasks, ntasks, VLT_UNIT);
        UNPROTECT(2);
        return result;
    });
}

// ---------------------------------------------------------------------------
// Trace level

SEXP setSDDebugLevel(SEXP level) {
    if (TYPEOF(level) != INTSXP || Rf_xlength(level) < 1) {
        Rf_error("the trace level must be an integer vector of length 1");
    }
    // The setting is global: it stays in force for later calls until it is set again.
    VELTRIS_DEBUG_LEVEL = INTEGER(level)[0];
    return R_NilValue;
}

// Returns a double, whereas setSDDebugLevel accepts only an integer vector, so a saved level must
// be converted in R before it is passed back.
SEXP getSDDebugLevel() {
    return Rf_ScalarReal((double)VELTRIS_DEBUG_LEVEL);
}
