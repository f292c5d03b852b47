#ifndef VELTRIS_OMVI2DISTANCE_H
#define VELTRIS_OMVI2DISTANCE_H

#include "OMcontextBatch.h"
#include "OMdistance.h"

// Optimal matching with path-dependent indels: every cell remembers the
// states its best path ends with, and the next insertion or deletion is
// priced against them (timecost plus localcost times the cheaper of the two
// substitution costs). Candidates closer than 1e-7 count as equal, and a
// substitution that repeats the pair of the previous substitution on the path
// costs 2 * timecost times its cost.
class OMVI2distance : public OMdistance {
public:
    double timecost;
    double localcost;
    int firststatemethod;
    // Last step of each cell's best path: 0 origin, 1 deletion, 2 insertion,
    // -1 substitution or match, -2 tied deletion and insertion.
    int* choosingmat;
    // Context states of each cell, on the side of the second sequence and of
    // the first.
    int* pjmat;
    int* pimat;

    OMVI2distance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength);
    explicit OMVI2distance(OMVI2distance* other);
    virtual ~OMVI2distance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    // Scratch of the batched kernels (OMcontextBatch.h), made by
    // setParameters once the alphabet is known.
    std::unique_ptr<VltContextScratch, VltContextScratchRelease> contextBatch;
    // Batched forms of distance(), through the kernels of OMcontextBatch.h.
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);

    // Cost of inserting or deleting `state` after a path whose context is
    // (prev, next).
    inline double getIndel(const int& state, const int& prev, const int& next) const {
        if (VELTRIS_DEBUG_LEVEL > 7) {
            REprintf("%s %d: ", "OMVI2distance", __LINE__);
            REprintf("state =%d, previ=%d, prevj=%d\n", state, prev, next);
            REprintf("\n");
        }
        const std::ptrdiff_t col = (std::ptrdiff_t)state * alphasize;
        if (prev == next) return localcost * scost[prev + col] + timecost;
        return vltFmin2(scost[prev + col], scost[next + col]) * localcost + timecost;
    }

private:
    void allocateTables();
    VltContextInputs contextInputs() const;
};

#endif
