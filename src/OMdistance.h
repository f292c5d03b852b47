#ifndef VELTRIS_OMDISTANCE_H
#define VELTRIS_OMDISTANCE_H

#include <cstddef>
#include <memory>

#include "DistanceCalculator.h"

// The batched kernels' inputs and scratch (OMbatch.h): the calculators of
// the edit distances include it in their units only.
struct VltEditInputs;
enum VltEditMetric : int;
class VltBatchScratch;
struct VltBatchScratchRelease {
    void operator()(VltBatchScratch* scratch) const;
};

// The three lines traced when the result cell of a pair lies outside the
// table (which lengths of at most maxlen exclude): the index, the state of
// the computation (a format and its values), and the pair. The caller then
// returns NaN without reading the cell.
#define VLT_TRACE_OUTSIDE_TABLE(idx, is, js, ...)                                    \
    do {                                                                            \
        VLT_TRACE(4, "End of dist compute index %d val %g\n", (int)(idx), R_NaN);   \
        VLT_TRACE(4, __VA_ARGS__);                                                  \
        VLT_TRACE(4, "is =%d, js=%d\n", (is), (js));                                \
    } while (0)

// Optimal matching: the least total cost of substitutions (from "scost") and
// insertions and deletions (each "indel") turning one sequence into another.
// Base of every edit distance of the library.
class OMdistance : public DistanceCalculator {
public:
    // Dynamic-programming table, fmatsize x fmatsize, column-major; cell
    // (a, b) is fmat[a + b * fmatsize]. The border (k, 0) and (0, k) holds
    // indel summed k times (see writeBorder). Allocated by vltNewDoubles, released by vltFreeTable.
    // Kept only when the trace level, as the calculator is made, asks for
    // the tables to be printed; NULL otherwise, every edit distance then
    // computing its pairs in `columns`.
    double* fmat;
    // Without fmat: five columns of fmatsize cells that the columns of the
    // table take turns in (optimal matching uses the five, the other edit
    // distances two or three), then `border`, the fmatsize cells of the
    // border (indel summed k times at k): O(maxlen) per worker.
    double* columns;
    double* border;
    // Substitution costs, alphasize x alphasize, column-major, borrowed from
    // the host: the cost of x (first sequence) by y (second) is
    // scost[x + y * alphasize].
    double* scost;
    int alphasize;
    double indel;
    int fmatsize;
    // Substitution cost that bounds the distance from above.
    double maxscost;
    // Scratch of the batched kernels, sized for maxlen.
    std::unique_ptr<VltBatchScratch, VltBatchScratchRelease> batch;

    // With `fullTable` (a subclass whose trace prints its tables at a lower
    // level) or a trace level above 10, the whole table; otherwise the
    // columns only.
    OMdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength, bool fullTable = false);
    explicit OMdistance(OMdistance* other);
    virtual ~OMdistance();
    virtual double distance(const int& is, const int& js);
    virtual void setParameters(SEXP params);
    virtual DistanceCalculator* copy();
    // Batched forms of distance(), through the kernels of OMbatch.h. Every
    // subclass overrides them: with its own kernel (a descriptor of its
    // inputs handed to vltEditBatch), or with the per-pair loop of
    // DistanceCalculator, never inheriting the kernel of optimal matching.
    virtual void distanceBatch(int is, const int* js, int count, double* out);
    virtual void distanceBatchTo(const int* is, int js, int count, double* out);
    virtual void useInstructionSet(int instructionSet);

    // Largest possible distance between sequences of lengths m and n.
    inline double maxDistance(int m, int n) const {
        return vltLargestDistance(indel, maxscost, m, n);
    }

protected:
    // The inputs of the batched kernels that every edit distance shares
    // (sequences, costs, normalization, this calculator's distance() for the
    // pairs left to it), for `metric`; the subclass adds its own.
    VltEditInputs editInputs(VltEditMetric metric) const;
    // Reads "scost", "alphasize" and "indel", derives maxscost, writes the
    // border of fmat and checks the state codes of every sequence against
    // alphasize. With `contextOfEmpty`, the code stored at position 0 of an
    // empty sequence is checked too, for the metrics that read it as context.
    void readParameters(SEXP params, bool contextOfEmpty);
    // fmat, or the columns and the border.
    void allocateTables(bool fullTable);
    // Border of fmat: cells (k, 0) and (0, k) hold indel summed k times;
    // writeMultiplesBorder writes k * indel instead (the time warp distance).
    void writeBorder();
    void writeMultiplesBorder();
    // Reads "seqdur", the spell durations: a real matrix of the shape of the
    // sequence matrix. An empty one is accepted when the sequence matrix is
    // empty too, since no duration is read then.
    double* readDurations(SEXP params) const;
    // Index of cell (a, b) of the tables.
    inline std::ptrdiff_t cell(int a, int b) const {
        return (std::ptrdiff_t)a + (std::ptrdiff_t)b * fmatsize;
    }
    // True when cell index `idx` lies inside the tables.
    inline bool insideTable(std::ptrdiff_t idx) const {
        return idx >= 0 && idx < (std::ptrdiff_t)fmatsize * fmatsize;
    }
};


#endif
