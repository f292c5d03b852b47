#ifndef VELTRIS_DHDDISTANCE_H
#define VELTRIS_DHDDISTANCE_H

#include "DistanceCalculator.h"

// Position-wise substitution distance over an alphasize x alphasize x maxlen
// array of costs.
class DHDdistance : public DistanceCalculator {
public:
    double* scost;
    int alphasize;
    double maxdist;

    DHDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit DHDdistance(DHDdistance* other);
    virtual ~DHDdistance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
};

#endif
