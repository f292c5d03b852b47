#ifndef VELTRIS_TWEDINTBATCH_H
#define VELTRIS_TWEDINTBATCH_H

// The batched time warp edit distance in exact integer lanes
// (TWEDintKernels.h), for the calculators whose costs allow it: the same
// bits as distance(). TWEDdistance owns a VltTwedIntScratch and tries
// vltTwedIntBatch before the double kernels of OMbatch.h.

#include "OMbatch.h"

class VltTwedIntScratch {
public:
    // Allocates every table for sequences of up to `maxlen` positions over
    // `alphasize` states (below 16), all or none; throws std::bad_alloc.
    VltTwedIntScratch(int maxlen, int alphasize);
    ~VltTwedIntScratch();

    // Per position of the shared sequence: class, step along it (units).
    int* classOfPosition;
    int* rowStep;
    // Per class: state, predecessor, rows of 16 bytes of their costs.
    int* classState;
    int* classPred;
    int* stateBytes;  // maxlen x 16 bytes
    int* predBytes;   // maxlen x 16 bytes
    // Each state's row of 16 bytes (alphasize rows), and the lanes' rows by
    // state (2 x alphasize x VLT_TWED_INT_MAXLANES values), used when every
    // state costs 0 against itself (diagonalZero).
    int* rowBytes;
    int* byState;
    bool diagonalZero;
    // The lane's steps (alphasize x 16 bytes) and 2 nu k for k = 0 ..
    // maxlen, in units.
    int* laneStepBytes;
    int* gapCost;
    // The lanes' scratch: (maxlen + 1), maxlen and 3 rows of
    // VLT_TWED_INT_MAXLANES values.
    int* laneColumns;
    int* costByClass;
    int* laneValues;

    int state;         // 0 unknown, 1 the costs fit the integer lanes, 2 not
    int unitExp;       // the unit is 2^unitExp
    int indelUnits;
    int nuLambdaUnits;
    int maxCostUnits;  // the dearest substitution
    int classCount;
    int cachedShared;  // row of the cached shared sequence, -1 for none
    int cachedSide;    // 1 first, 2 second of each pair
    int maxlen;
    int alphasize;

private:
    void release();
    VltTwedIntScratch(const VltTwedIntScratch&);
    VltTwedIntScratch& operator=(const VltTwedIntScratch&);
};

struct VltTwedIntScratchRelease {
    void operator()(VltTwedIntScratch* scratch) const { delete scratch; }
};

// As vltEditBatch (metric VLT_EDIT_TWED), when the integer lanes apply to
// the calculator's costs and the run's lane setting (S.instructionSet)
// allows them: then out[k] is filled for every k < count (windows whose
// values would not fit go to vltEditBatch) and true is returned. Otherwise
// nothing is computed and false is returned.
bool vltTwedIntBatch(const VltEditInputs& in, VltTwedIntScratch& T, VltBatchScratch& S,
                     int shared, const int* others, int count, bool rev, double* out);

#endif
