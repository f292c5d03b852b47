#ifndef VELTRIS_NMSDURSOFTDISTANCE_H
#define VELTRIS_NMSDURSOFTDISTANCE_H

#include "SUBSEQdistance.h"

// Soft-matched subsequences with duration products: every pair of
// occurrences contributes (total duration of the occurrence in the first
// sequence) x (total duration of the one in the second), weighted by the
// product of its similarities.
class NMSDURSoftdistance : public SUBSEQdistance {
public:
    double* e;          // sums of similarity products of the pairs at (i, j)
    double* e1;         // similarity g(i, j)
    double* t_i;        // similarity-weighted sums of the first durations
    double* t_j;        // the same for the second sequence
    double* t_ij;       // similarity-weighted sums of the duration products
    int side;           // maxlen + 1
    double* seqdur;     // borrowed
    double* softmatch;  // borrowed
    int alphasize;

    NMSDURSoftdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSDURSoftdistance(NMSDURSoftdistance* other);
    virtual ~NMSDURSoftdistance();
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);
    virtual double laneFirst(int l);

protected:
    double* rowsum;  // scratch: 4 x side running sums of the row pass

private:
    void allocScratch();
    void freeScratch();
    void dumpRegion(int k, int rows, int cols) const;
};

#endif
