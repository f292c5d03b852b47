#ifndef VELTRIS_NMSMSTSOFTDISTANCE_H
#define VELTRIS_NMSMSTSOFTDISTANCE_H

#include "SUBSEQdistance.h"

// Soft-matched form of the duration-weighted matching subsequences: every
// pair of states is weighed by its similarity in "softmatch" instead of an
// equality test. The first length sums the shared time of every position
// pair, whatever the similarity.
// The grid as NMSMSTdistance's, e1 holding the similarity g(i, j) of each
// position pair and t1 min(dx_i, dy_j) for every position pair.
class NMSMSTSoftdistance : public SUBSEQdistance {
public:
    NMSMSTSoftdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSMSTSoftdistance(NMSMSTSoftdistance* other);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);
    virtual double laneFirst(int l);

private:
    struct FirstCell {
        const double* softmatch;
        R_xlen_t alphasize;
        VLT_LANE_CELL void operator()(const Tables& T, R_xlen_t c, int xi, int yj, double dxi,
                                      double dyj, double& total) const {
            const double g = softmatch[xi + yj * alphasize];
            T.e1[c] = T.e[c] = g;
            T.t1[c] = vltFmin2(dxi, dyj);
            T.t[c] = T.t1[c];
            total += T.t1[c];
        }
    };
};

#endif
