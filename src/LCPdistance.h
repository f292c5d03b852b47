/*
 * Declares a calculator whose only state beyond the base class is the direction of comparison, so
 * a copy needs just the borrowed pointers and that sign.
 */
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
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
};

#endif
