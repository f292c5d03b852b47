#ifndef VELTRIS_NMSMSTSOFTDISTANCE_H
#define VELTRIS_NMSMSTSOFTDISTANCE_H

#include "SUBSEQdistance.h"

// Soft-matched form of the duration-weighted matching subsequences: every
// pair of states is weighed by its similarity in "softmatch" instead of an
// equality test. The first length sums the shared time of every position
// pair, whatever the similarity.
class NMSMSTSoftdistance : public SUBSEQdistance {
public:
    double* e;          // as in NMSMSTdistance
    double* e1;         // similarity g(i, j) of each position pair
    double* t;
    double* t1;         // min(dx_i, dy_j) for every position pair
    int side;           // maxlen + 1
    double* seqdur;     // borrowed
    double* softmatch;  // borrowed: alphasize x alphasize similarities
    int alphasize;

    NMSMSTSoftdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSMSTSoftdistance(NMSMSTSoftdistance* other);
    virtual ~NMSMSTSoftdistance();
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);
    virtual double laneFirst(int l);

protected:
    double* rowe;
    double* rowt;

private:
    void allocScratch();
    void freeScratch();
};

#endif
