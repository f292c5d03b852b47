#ifndef VELTRIS_NMSMSTSOFTDISTANCEII_H
#define VELTRIS_NMSMSTSOFTDISTANCEII_H

#include "SUBSEQdistance.h"

// Soft-matched subsequence counts: every pair of occurrences of length k
// contributes the product of the k similarities of its position pairs. The
// first entry of every vector is the similarity total plus one.
// The grid (see the base): e the sums of similarity products of the pairs
// at (i, j), e1 the similarity g(i, j) of each position pair; one row.
class NMSMSTSoftdistanceII : public SUBSEQdistance {
public:
    NMSMSTSoftdistanceII(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSMSTSoftdistanceII(NMSMSTSoftdistanceII* other);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);

private:
    virtual double laneFirst(int l);
    struct FirstCell {
        const double* softmatch;
        R_xlen_t alphasize;
        VLT_LANE_CELL void operator()(const Tables& T, R_xlen_t c, int xi, int yj, double,
                                      double, double& total) const {
            const double g = softmatch[xi + yj * alphasize];
            T.e1[c] = T.e[c] = g;
            total += g;
        }
    };
};

#endif
