#ifndef VELTRIS_LCPDISTANCE_H
#define VELTRIS_LCPDISTANCE_H

#include "DistanceCalculator.h"

// Longest common prefix (sign > 0) or suffix (sign <= 0) distance.
class LCPdistance : public DistanceCalculator {
public:
    int sign;

    LCPdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit LCPdistance(LCPdistance* other);
    virtual ~LCPdistance();
    virtual double distance(const int& is, const int& js);
    // distance() of each pair, without a virtual call per pair.
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();

private:
    inline double pair(int is, int js) const;
};

#endif
