#ifndef VELTRIS_NMSMSTSOFTDISTANCEII_H
#define VELTRIS_NMSMSTSOFTDISTANCEII_H

#include "SUBSEQdistance.h"

// Soft-matched subsequence counts: every pair of occurrences of length k
// contributes the product of the k similarities of its position pairs. The
// first entry of every vector is the similarity total plus one.
class NMSMSTSoftdistanceII : public SUBSEQdistance {
public:
    double* e;          // sums of similarity products of the pairs at (i, j)
    double* e1;         // similarity g(i, j) of each position pair
    int side;           // maxlen + 1
    double* softmatch;  // borrowed: alphasize x alphasize similarities
    int alphasize;

    NMSMSTSoftdistanceII(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSMSTSoftdistanceII(NMSMSTSoftdistanceII* other);
    virtual ~NMSMSTSoftdistanceII();
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);

protected:
    double* rowe;  // scratch: running sums of the row pass

private:
    void allocScratch();
    void freeScratch();
    virtual double laneFirst(int l);
};

#endif
