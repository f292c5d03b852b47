#ifndef VELTRIS_OMVDISTANCE_H
#define VELTRIS_OMVDISTANCE_H

#include "OMdistance.h"

// Optimal matching of spells whose edit costs are scaled by their durations
// ("seqdur"): an indel costs indel times the spell's duration, a substitution
// its cost times a weight of the two durations chosen by "sublink" (1: sum,
// 2: minimum, otherwise: square root of the product).
class OMvdistance : public OMdistance {
public:
    double* seqdur;
    int sublink;

    OMvdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit OMvdistance(OMvdistance* other);
    virtual ~OMvdistance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    // Batched forms of distance(), through the kernels of OMbatch.h.
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);

private:
    VltEditInputs batchInputs() const;
};

#endif
