#ifndef VELTRIS_OMVIDISTANCE_H
#define VELTRIS_OMVIDISTANCE_H

#include "OMcontextBatch.h"
#include "OMdistance.h"

// Optimal matching whose insertions and deletions are priced by a strategy
// object from the inserted (or deleted) state and its context, the two
// states of the other sequence around the point of the step. "indelmethod"
// chooses the strategy: 0 a cost per state ("indels"), 1 a base cost plus the
// average substitution cost to the context, any other value the same with
// the smaller of the two substitution costs.
class OMVIdistance : public OMdistance {
public:
    // Cost of inserting or deleting `state` between the context states
    // `prev` (before the point) and `next` (at the point).
    class IndelCalculator {
    public:
        virtual ~IndelCalculator() {}
        virtual double getIndel(const int& state, const int& prev, const int& next) = 0;
        virtual IndelCalculator* copy() = 0;
    };

    // A fixed cost per state; the context is ignored.
    class VaryingIndelCalculator : public IndelCalculator {
    public:
        double* indels;

        explicit VaryingIndelCalculator(double* indelsP) : indels(indelsP) {}
        virtual ~VaryingIndelCalculator() {}
        virtual double getIndel(const int& state, const int& prev, const int& next);
        virtual IndelCalculator* copy();
    };

    // timecost plus localcost times the average of the costs of replacing
    // each context state by `state`.
    class OMlocIndelCalculator : public IndelCalculator {
    public:
        double timecost;
        double localcost;
        double* scost;
        int alphasize;

        OMlocIndelCalculator(double timecostP, double localcostP, double* scostP,
                             int alphasizeP)
            : timecost(timecostP), localcost(localcostP), scost(scostP), alphasize(alphasizeP) {}
        virtual ~OMlocIndelCalculator() {}
        virtual double getIndel(const int& state, const int& prev, const int& next);
        virtual IndelCalculator* copy();
    };

    // timecost plus localcost times the smaller of the two costs.
    class OMlocIndelCalculatorMin : public OMlocIndelCalculator {
    public:
        OMlocIndelCalculatorMin(double timecostP, double localcostP, double* scostP,
                                int alphasizeP)
            : OMlocIndelCalculator(timecostP, localcostP, scostP, alphasizeP) {}
        virtual ~OMlocIndelCalculatorMin() {}
        virtual double getIndel(const int& state, const int& prev, const int& next);
        virtual IndelCalculator* copy();
    };

    IndelCalculator* calculator;

    OMVIdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit OMVIdistance(OMVIdistance* other);
    virtual ~OMVIdistance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    // Scratch of the batched kernels (OMcontextBatch.h), made by
    // setParameters once the alphabet is known.
    std::unique_ptr<VltContextScratch, VltContextScratchRelease> contextBatch;
    // Batched forms of distance(), through the kernels of OMcontextBatch.h.
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);

private:
    VltContextInputs contextInputs() const;
    // Fills the table for sequences is and js, pricing indels with `price`;
    // returns its last column.
    template <class Pricer>
    const double* fill(Pricer price, int is, int js, int m, int n);
};

#endif
