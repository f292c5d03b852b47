#ifndef VELTRIS_NMSDISTANCE_H
#define VELTRIS_NMSDISTANCE_H

#include "SUBSEQdistance.h"


// Matching subsequence counts: kvect[k-1] is the number of pairs made of an
// occurrence of a subsequence of length k in the first sequence and one of
// the same subsequence in the second.
class NMSdistance : public SUBSEQdistance {
public:
    R_xlen_t zmatsize;  // maxlen^2, the capacity of each column of zmat
    double* fmat;       // H: maxlen x maxlen
    double* vmat;       // V: maxlen x maxlen
    int* zmat;          // list of matching position pairs, 2 x zmatsize

    NMSdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit NMSdistance(NMSdistance* other);
    virtual ~NMSdistance();
    virtual DistanceCalculator* copy();
    virtual void computeattr(const int& is, const int& js);
    virtual bool sweepTotal(const int& is, const int& js, double& total, double& bound);

private:
    void allocScratch();
    void freeScratch();
    static void suffixPass(double* V, const double* H, R_xlen_t ld, int ri, int cj,
                           VltPoll& poll);
};

#endif
