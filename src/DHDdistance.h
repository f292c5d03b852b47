#ifndef VELTRIS_DHDDISTANCE_H
#define VELTRIS_DHDDISTANCE_H

#include <memory>

#include "DHDbatch.h"
#include "DistanceCalculator.h"

// Position-wise substitution distance over an alphasize x alphasize x maxlen
// array of costs.
class DHDdistance : public DistanceCalculator {
public:
    double* scost;
    int alphasize;
    double maxdist;
    // With one cost (0 for equal states, one value for different ones, at
    // every position) and states that fit a byte: the set packed for the
    // counting kernels, shared by the copies; empty otherwise.
    std::shared_ptr<const VltHammingCodes> oneCost;
    // Kernel setting of the run (vltsimd.h), and the pairs the kernels have
    // computed (the others went to distance()).
    int instructionSet;
    double kernelPairs;
    // The distances of two sequences of `sameLengthOf` positions for every
    // count of differing positions (maxlen + 1 entries, own to each copy;
    // sameLengthOf -1 until filled): what distance() returns for them.
    double* sameLengthDistance;
    int sameLengthOf;
    // The counts of the last block of 64 sequences against a shared one.
    int blockCounts[64];
    int blockOf;
    int blockShared;

    DHDdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit DHDdistance(DHDdistance* other);
    virtual ~DHDdistance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);
    virtual void useInstructionSet(int setting) { instructionSet = setting; }

private:
    // The one cost of the array, or a negative value when it has none.
    double findOneCost() const;
    bool useKernels() const;
    void allocateKernelTables();
    // out[k] = distance for counts[k] differing positions of a sequence of
    // length m and the sequence `others[k]`, in the order (m first or not)
    // of the pair.
    // out[k] = the distance of `shared` and others[k], in that order with
    // `sharedFirst`, in the other order without, k < count.
    void batch(int shared, const int* others, int count, bool sharedFirst, double* out);
    void fillSameLength(int m);
    // out[k] = the distance for counts[k] differing positions of `shared`
    // (of length m, sameLengthDistance filled for m) and others[k].
    void finishCounts(int m, bool sharedFirst, const int* others, const int* counts, int count,
                      double* out) const;
    DHDdistance(const DHDdistance&);
    DHDdistance& operator=(const DHDdistance&);
};

#endif
