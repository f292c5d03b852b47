#ifndef VELTRIS_NMSMSTDISTANCE_H
#define VELTRIS_NMSMSTDISTANCE_H

#include "SUBSEQdistance.h"

// Duration-weighted matching subsequences: every pair of occurrences of a
// common subsequence of length k weighs the time the two occurrences share,
// the sum over the k matched spells of the smaller of the two durations.
class NMSMSTdistance : public SUBSEQdistance {
public:
    double* e;       // counts of matching pairs starting at (i, j)
    double* e1;      // match indicator
    double* t;       // shared time of the pairs counted in e
    double* t1;      // shared time of one position pair
    int side;        // maxlen + 1: rows and columns of the four matrices
    double* seqdur;  // borrowed: durations, laid out like the sequences

    NMSMSTdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSMSTdistance(NMSMSTdistance* other);
    virtual ~NMSMSTdistance();
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);
    virtual double laneFirst(int l);

protected:
    double* rowe;    // scratch: running sums of the row pass
    double* rowt;

private:
    void allocScratch();
    void freeScratch();
};

#endif
