#ifndef VELTRIS_DISTANCEFUNCTIONSOO_H
#define VELTRIS_DISTANCEFUNCTIONSOO_H

#include "DistanceCalculator.h"
#include "vltlayouts.h"

// Result holder of the pairwise driver: the full set's group layout and the
// result vector in `dist` order.
class DistanceObject {
public:
    int* groupstart;
    int* groupmembers;
    int totalnseq;
    SEXP result;
    double* resultdata;

    DistanceObject(SEXP groupstartS, SEXP groupmembersS);
    ~DistanceObject() {}
};

extern "C" {
SEXP cstringdistanceOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                       SEXP normS, SEXP groupstart, SEXP groupmembers, SEXP disttype);
SEXP cstringdistanceOOomp(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                          SEXP normS, SEXP groupstart, SEXP groupmembers, SEXP disttype);
SEXP cstringrefseqdistanceOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                             SEXP normS, SEXP disttype, SEXP refseq);
SEXP setSDDebugLevel(SEXP level);
SEXP getSDDebugLevel();
void finalizeDistanceObject(SEXP handle);
}

// Builds and configures the calculator of metric code `disttype`. The caller
// owns the result.
DistanceCalculator* getDistanceCalculatorObject(SEXP Ssequences, SEXP seqdim, SEXP lenS,
                                                SEXP paramS, SEXP normS, SEXP disttype);

// As getDistanceCalculatorObject, but the new calculator is stored in
// `handle` (an external pointer whose finalizer deletes it) right after
// construction, so that an error raised by setParameters cannot leak it.
DistanceCalculator* vltMakeCalculatorInto(SEXP handle, SEXP Ssequences, SEXP seqdim,
                                          SEXP lenS, SEXP paramS, SEXP normS,
                                          SEXP disttype);

// As vltMakeCalculatorInto, into a new calculator handle stored in
// `handles`[slot].
DistanceCalculator* vltMakeCalculator(SEXP handles, int slot, SEXP Ssequences, SEXP seqdim,
                                      SEXP lenS, SEXP paramS, SEXP normS, SEXP disttype);

// Checks the inputs shared by every calculator-driven entry point: types,
// seqdim against the sequence matrix, every length within 0 .. maxlen, the
// parameter list, the normalization and metric codes. Raises an R error.
void vltCheckSequenceInputs(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                            SEXP normS, SEXP disttype);

// Checks that the groups partition 1 .. N (N = length of groupmembers):
// groupstart holds nseq + 1 non-decreasing offsets from 0 to N, and the
// members are distinct numbers within 1 .. N. Raises an R error.
void vltCheckGroups(SEXP groupstart, SEXP groupmembers, int nseq);

// Checks the reference row `refseq` (counted from 1) of a set of nseq
// sequences and returns it counted from 0. Raises an R error.
int vltCheckReference(SEXP refseq, int nseq);


#endif
