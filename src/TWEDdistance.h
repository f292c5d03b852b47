#ifndef VELTRIS_TWEDDISTANCE_H
#define VELTRIS_TWEDDISTANCE_H

#include <memory>

#include "OMdistance.h"
#include "TWEDintBatch.h"

// Time warp edit distance, positions 1, 2, ... as time stamps: a deletion
// costs the substitution cost between the state and its predecessor plus nu
// and lambda; a match the substitution costs of the two states and of their
// predecessors plus 2 nu times the position gap. The predecessor of the
// first position is state 1.
class TWEDdistance : public OMdistance {
public:
    double nu;
    double lambda;

    TWEDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit TWEDdistance(TWEDdistance* other);
    virtual ~TWEDdistance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    // Batched forms of distance(), through the kernels of OMbatch.h.
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);

    // Scratch of the integer lanes (TWEDintBatch.h), for alphabets below 16
    // states; null otherwise.
    std::unique_ptr<VltTwedIntScratch, VltTwedIntScratchRelease> twedInt;

private:
    VltEditInputs batchInputs() const;
};

#endif
