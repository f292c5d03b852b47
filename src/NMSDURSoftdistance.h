#ifndef VELTRIS_NMSDURSOFTDISTANCE_H
#define VELTRIS_NMSDURSOFTDISTANCE_H

#include "SUBSEQdistance.h"

// Soft-matched subsequences with duration products: every pair of
// occurrences contributes (total duration of the occurrence in the first
// sequence) x (total duration of the one in the second), weighted by the
// product of its similarities.
// The grid (see the base): e the sums of similarity products of the pairs
// at (i, j), e1 the similarity g(i, j), t and t1 the similarity-weighted sums
// of the first and of the second durations, tij those of the duration
// products; four rows.
class NMSDURSoftdistance : public SUBSEQdistance {
public:
    NMSDURSoftdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSDURSoftdistance(NMSDURSoftdistance* other);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);
    virtual double laneFirst(int l);

private:
    void dumpRegion(int k, int rows, int cols) const;
    struct FirstCell {
        const double* softmatch;
        R_xlen_t alphasize;
        VLT_LANE_CELL void operator()(const Tables& T, R_xlen_t c, int xi, int yj, double dxi,
                                      double dyj, double& total) const {
            const double g = softmatch[xi + yj * alphasize];
            T.e1[c] = T.e[c] = g;
            T.t[c] = g * dxi;
            T.t1[c] = dyj * g;
            T.tij[c] = (g * dxi) * (dyj * g);
            total += T.tij[c];
        }
    };
};

#endif
