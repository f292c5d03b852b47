#ifndef VELTRIS_DISTANCECALCULATOR_H
#define VELTRIS_DISTANCECALCULATOR_H

// The abstract calculator and the handles that own calculators; through the
// headers it includes, the base every unit stands on: math stand-ins
// (vltmath.h), parameter access (vltparams.h), the normalizations
// (vltnorm.h), failures and the boundary (vlterror.h), scratch tables and
// their trace (vlttables.h).

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "vltdebug.h"
#include "vlterror.h"
#include "vltmath.h"
#include "vltnorm.h"
#include "vltparams.h"
#include "vltstop.h"
#include "vlttables.h"

// An external pointer holding nothing yet, with `finalizer` registered
// (run at exit) and `klass` as class attribute. Not protected.
SEXP vltMakeHandle(R_CFinalizer_t finalizer, const char* klass);

class DistanceCalculator {
public:
    int norm;
    int* sequences;
    int nseq;
    int* seqlength;
    int maxlen;
    // Where the polls of the long computations look for a stop (vltstop.h):
    // NULL (never) unless the runner of the calculator installs a source for
    // the thread that runs it. Copies start with none.
    const VltStopSource* stopSource;
    // Bytes of scratch tables the factory's construction and configuration
    // of this calculator took (0 for copies): what a worker needs.
    double scratchBytes;
    // The part of scratchBytes that worker copies share with this calculator
    // instead of allocating their own (read-only tables): counted once per
    // run, not once per worker.
    double sharedBytes;

    DistanceCalculator(SEXP normS, SEXP sequencesS, SEXP seqdim, SEXP seqlengthS)
        : norm(INTEGER(normS)[0]), sequences(INTEGER(sequencesS)),
          nseq(INTEGER(seqdim)[0]), seqlength(INTEGER(seqlengthS)),
          maxlen(INTEGER(seqdim)[1]), stopSource(NULL), scratchBytes(0), sharedBytes(0) {}

    // Shares the borrowed pointers of `other`.
    explicit DistanceCalculator(const DistanceCalculator* other)
        : norm(other->norm), sequences(other->sequences), nseq(other->nseq),
          seqlength(other->seqlength), maxlen(other->maxlen), stopSource(NULL),
          scratchBytes(0), sharedBytes(0) {}
    // A calculator owns its scratch: a copy is made by copy() or
    // workerCopy(), each with scratch of its own, never by assignment.
    DistanceCalculator(const DistanceCalculator&) = delete;
    DistanceCalculator& operator=(const DistanceCalculator&) = delete;

    virtual ~DistanceCalculator() {}
    virtual double distance(const int& is, const int& js) = 0;
    virtual void setParameters(SEXP params) = 0;
    virtual DistanceCalculator* copy() = 0;
    // A copy for a worker of the pool, which lives no longer than this
    // calculator: it may share tables that are read-only once configured.
    // By default a full copy().
    virtual DistanceCalculator* workerCopy() { return copy(); }

    // Distances of sequence `is` to the `count` sequences js[0 .. count-1]:
    // out[k] = distance(is, js[k]). A calculator with a kernel that computes
    // several pairs at once overrides it and returns what distance() returns.
    virtual void distanceBatch(int is, const int* js, int count, double* out) {
        for (int k = 0; k < count; k++) out[k] = distance(is, js[k]);
    }
    // The same with the second sequence shared: out[k] = distance(is[k], js).
    virtual void distanceBatchTo(const int* is, int js, int count, double* out) {
        for (int k = 0; k < count; k++) out[k] = distance(is[k], js);
    }
    // The instruction set (VLT_SIMD_* of vltsimd.h) of the batched kernels,
    // chosen once per run on R's thread before any worker starts; copy()
    // keeps it. Calculators without kernels ignore it.
    virtual void useInstructionSet(int instructionSet) { (void)instructionSet; }
    // The instruction set of the work setParameters does (the subsequence
    // metrics' self vectors), read on R's thread before it is called.
    virtual void useSetupInstructionSet(int instructionSet) { (void)instructionSet; }

    // Finalizer of every calculator handle.
    static void finalizeDistanceCalculator(SEXP handle);

    // Fails (vltFail) when a used position of some sequence holds a state
    // code outside 0 .. alphasize-1. With `contextOfEmpty`, the code stored at
    // position 0 of an empty sequence is checked too (when maxlen > 0), for
    // the metrics that read it as context.
    void checkStateCodes(int alphasize, bool contextOfEmpty = false) const;

protected:
    inline double normalizeDistance(const double& rawdist, const double& maxdist,
                                    const double& l1, const double& l2) const {
        return vltNormalizeDistance(norm, rawdist, maxdist, l1, l2);
    }
};

#endif
