#ifndef VELTRIS_NMSMSTDISTANCE_H
#define VELTRIS_NMSMSTDISTANCE_H

#include "SUBSEQdistance.h"

// Duration-weighted matching subsequences: every pair of occurrences of a
// common subsequence of length k weighs the time the two occurrences share,
// the sum over the k matched spells of the smaller of the two durations.
// The grid (see the base): e the counts of matching pairs starting at
// (i, j), e1 the match indicator, t the shared time of the pairs counted in
// e, t1 the shared time of one position pair; two rows.
class NMSMSTdistance : public SUBSEQdistance {
public:
    NMSMSTdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSMSTdistance(NMSMSTdistance* other);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);
    virtual double laneFirst(int l);

private:
    // Cell c of the first length for the states xi, yj and the durations
    // dxi, dyj.
    struct FirstCell {
        VLT_LANE_CELL void operator()(const Tables& T, R_xlen_t c, int xi, int yj, double dxi,
                                      double dyj, double& total) const {
            if (yj == xi) {
                T.e1[c] = T.e[c] = 1.0;
                T.t1[c] = vltFmin2(dxi, dyj);
                T.t[c] = T.t1[c];
                total += T.t1[c];
            } else {
                T.e1[c] = T.e[c] = T.t1[c] = T.t[c] = 0.0;
            }
        }
    };
};

#endif
