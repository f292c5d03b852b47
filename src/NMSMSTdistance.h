#ifndef VELTRIS_NMSMSTDISTANCE_H
#define VELTRIS_NMSMSTDISTANCE_H

#include "NMSdistance.h"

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

    // The passes from the second length on, over the working region that
    // loses one row and one column per length, shared with the soft-matched
    // variant. e, e1, t, t1 hold the first length over rows 0 .. m and
    // columns 0 .. n (row m and column n zero). Writes kvect[1], ...,
    // kvect[maxlen - 1] at most (no length beyond maxlen has a match; the
    // callers may pass a smaller last length);
    // `rowe` and `rowt` are scratch of side values; `poll` counts the cells.
    // Returns true when a length's total overflowed.
    static bool shrinkingPasses(double* e, const double* e1, double* t, const double* t1,
                                R_xlen_t ld, int m, int n, double* kvect, int maxlen,
                                double* rowe, double* rowt, VltPoll& poll);

    // Zeroes column n (rows 0 .. m-1) and row m (columns 0 .. n) of the four
    // matrices, the border that the passes read past the first length.
    static void zeroBorders(double* e1, double* e, double* t1, double* t, R_xlen_t ld, int m,
                            int n);

    // The scratch of those passes, shared with the soft-matched variant:
    // four side x side matrices and two rows of side values, all or nothing
    // (on failure what was made is freed and std::bad_alloc propagates).
    // freeGrid releases them and clears the pointers.
    static void allocGrid(R_xlen_t side, double*& e1, double*& e, double*& t1, double*& t,
                          double*& rowe, double*& rowt);
    static void freeGrid(double*& e1, double*& e, double*& t1, double*& t, double*& rowe,
                         double*& rowt);

protected:
    double* rowe;    // scratch: running sums of the row pass
    double* rowt;

private:
    void allocScratch();
    void freeScratch();
};

#endif
