#ifndef VELTRIS_OMPERDISTANCE_H
#define VELTRIS_OMPERDISTANCE_H

#include "OMdistance.h"

// Optimal matching of spells with a time cost: an indel costs indel plus
// timecost times the spell's duration ("seqdur"), a substitution its cost
// plus timecost times both durations, and a match of equal states timecost
// times the difference of the durations.
class OMPerdistance : public OMdistance {
public:
    double timecost;
    double* seqdur;

    OMPerdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit OMPerdistance(OMPerdistance* other);
    virtual ~OMPerdistance();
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
