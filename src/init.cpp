// What R runs when it loads and unloads the library: the table of .Call entry
// points, and the collection of handles on unload.

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

// Every .Call entry point of the library, whatever unit defines it.
extern "C" {
SEXP cstringdistanceOO(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cstringdistanceOOomp(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cstringrefseqdistanceOO(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP setSDDebugLevel(SEXP);
SEXP getSDDebugLevel();
SEXP vltChisq(SEXP, SEXP, SEXP);
SEXP vltPanelPlace(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cstringdistancethreadsOO(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cstringrefseqdistancethreadsOO(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cstringblockdistancethreadsOO(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cstringslicedistancethreadsOO(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltExpandDist(SEXP, SEXP, SEXP);
SEXP vltValueRange(SEXP);
SEXP vltDistRanged(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltCrossRanged(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltBlockRanged(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltExpandRowsInto(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cstringcrossdistancethreadsOO(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltCrossKnown(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltCrossObjective(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltCrossSwaps(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltThreadsProbe();
SEXP vltSimdProbe();
SEXP vltOpsProbe();
SEXP vltBatchProbe(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltNormalizeProbe(SEXP, SEXP);
SEXP vltPairIndexProbe(SEXP, SEXP, SEXP);
SEXP vltCopyProbe(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltHeapProbe();
SEXP vltLongZerosProbe(SEXP, SEXP);
SEXP vltSubseqSweepProbe(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltExactRoundProbe(SEXP);
SEXP vltPam(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltPamColumns(SEXP, SEXP, SEXP, SEXP);
SEXP vltClaraNearest(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltSortRows(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltClaraWeights(SEXP, SEXP, SEXP);
SEXP vltIntegerGroups(SEXP);
SEXP vltClusterRows(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltRankPairs(SEXP, SEXP, SEXP);
SEXP vltGammaC(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltMemoryRuleProbe(SEXP, SEXP, SEXP, SEXP);
SEXP vltScratchProbe(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltMemoryCheck(SEXP, SEXP);
SEXP vltBytesFormat(SEXP);
SEXP vltSeqDistinctValues(SEXP);
SEXP vltSeqCode(SEXP, SEXP, SEXP);
SEXP vltSeqMissing(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltSeqGroups(SEXP, SEXP, SEXP);
SEXP vltSeqPrepare(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltSeqGroupSums(SEXP, SEXP, SEXP);
SEXP vltSeqSpells(SEXP, SEXP, SEXP);
SEXP vltTransitionCounts(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltIndicators(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltStateCounts(SEXP, SEXP, SEXP);
SEXP vltDiscrepancySums(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP vltDiscrepancyRows(SEXP, SEXP, SEXP);
}

// The class of the long-vector probe (vltprobes.cpp), made at load.
void vltRegisterLongProbe(DllInfo* dll);

// With the number of arguments registered, R refuses a .Call with another
// count ("Incorrect number of arguments"); without it, the function would read
// arguments that were never passed and crash. Callers still name the entry
// point by its string with PACKAGE = "veltris". An entry point missing here is
// not found at all: dynamic lookup is off below.
#define VLT_CALL(name, nargs) {#name, (DL_FUNC)&name, nargs}

static const R_CallMethodDef callMethods[] = {
    VLT_CALL(cstringdistanceOO, 8),
    VLT_CALL(cstringdistanceOOomp, 8),
    VLT_CALL(cstringrefseqdistanceOO, 7),
    VLT_CALL(setSDDebugLevel, 1),
    VLT_CALL(getSDDebugLevel, 0),
    VLT_CALL(vltChisq, 3),
    VLT_CALL(vltPanelPlace, 7),
    VLT_CALL(cstringdistancethreadsOO, 10),
    VLT_CALL(cstringrefseqdistancethreadsOO, 9),
    VLT_CALL(cstringblockdistancethreadsOO, 9),
    VLT_CALL(cstringslicedistancethreadsOO, 10),
    VLT_CALL(vltExpandDist, 3),
    VLT_CALL(vltValueRange, 1),
    VLT_CALL(vltDistRanged, 10),
    VLT_CALL(vltCrossRanged, 11),
    VLT_CALL(vltBlockRanged, 9),
    VLT_CALL(vltExpandRowsInto, 6),
    VLT_CALL(cstringcrossdistancethreadsOO, 11),
    VLT_CALL(vltCrossKnown, 12),
    VLT_CALL(vltCrossSwaps, 14),
    VLT_CALL(vltCrossObjective, 12),
    VLT_CALL(vltThreadsProbe, 0),
    VLT_CALL(vltSimdProbe, 0),
    VLT_CALL(vltOpsProbe, 0),
    VLT_CALL(vltBatchProbe, 9),
    VLT_CALL(vltNormalizeProbe, 2),
    VLT_CALL(vltPairIndexProbe, 3),
    VLT_CALL(vltCopyProbe, 7),
    VLT_CALL(vltHeapProbe, 0),
    VLT_CALL(vltLongZerosProbe, 2),
    VLT_CALL(vltSubseqSweepProbe, 7),
    VLT_CALL(vltExactRoundProbe, 1),
    VLT_CALL(vltPam, 6),
    VLT_CALL(vltPamColumns, 4),
    VLT_CALL(vltClaraNearest, 5),
    VLT_CALL(vltSortRows, 5),
    VLT_CALL(vltClaraWeights, 3),
    VLT_CALL(vltIntegerGroups, 1),
    VLT_CALL(vltClusterRows, 7),
    VLT_CALL(vltRankPairs, 3),
    VLT_CALL(vltGammaC, 6),
    VLT_CALL(vltMemoryRuleProbe, 4),
    VLT_CALL(vltScratchProbe, 6),
    VLT_CALL(vltMemoryCheck, 2),
    VLT_CALL(vltBytesFormat, 1),
    VLT_CALL(vltSeqDistinctValues, 1),
    VLT_CALL(vltSeqCode, 3),
    VLT_CALL(vltSeqMissing, 5),
    VLT_CALL(vltSeqGroups, 3),
    VLT_CALL(vltSeqPrepare, 6),
    VLT_CALL(vltSeqGroupSums, 3),
    VLT_CALL(vltSeqSpells, 3),
    VLT_CALL(vltTransitionCounts, 8),
    VLT_CALL(vltIndicators, 5),
    VLT_CALL(vltStateCounts, 3),
    VLT_CALL(vltDiscrepancySums, 5),
    VLT_CALL(vltDiscrepancyRows, 3),
    {NULL, NULL, 0}};

extern "C" void R_unload_veltris(DllInfo*);

// With dynamic lookup off, R looks up the unload hook below among the
// registered routines only, so it must be in a table to run at all. The .C
// table is the one whose calling convention tolerates it: a .C call with no
// arguments calls it with none, which it does not read, and only runs a
// collection.
static const R_CMethodDef cMethods[] = {
    {"R_unload_veltris", (DL_FUNC)&R_unload_veltris, 0, NULL},
    {NULL, NULL, 0, NULL}};

extern "C" void R_init_veltris(DllInfo* dll) {
    R_registerRoutines(dll, cMethods, callMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    vltRegisterLongProbe(dll);
}

// Every handle the library makes carries a finalizer in this library's code.
// A handle still waiting for the garbage collector when the library is
// unloaded (a development reload does that) would call into unmapped code at
// the next collection. The handles are never reachable after the call that
// made them, so a full collection here, while the code is still mapped, runs
// every such finalizer.
extern "C" void R_unload_veltris(DllInfo*) {
    R_gc();
}
