#ifndef VELTRIS_DISTANCECALCULATOR_H
#define VELTRIS_DISTANCECALCULATOR_H

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "vltdebug.h"
#include "vltstop.h"

// R's fmin2 without the call into R, for the inner loops and for the code
// that runs on worker threads, which call no R API: NaN (x + y) when either
// operand is NaN, otherwise the smaller one (the second on a tie).
inline double vltFmin2(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    return (x < y) ? x : y;
}

// R's imin2 without the call into R.
inline int vltImin2(int x, int y) {
    return (x < y) ? x : y;
}

// R_pow(x, 0.5) without the call into R, case for case: 1 at 1, +0 at +-0,
// pow(x, 0.5) for the other finite x (NaN below 0), x + 0.5 (NaN) at NaN,
// +Inf at +Inf and R_NaN at -Inf (where pow itself would give +Inf).
inline double vltPowHalf(double x) {
    if (x == 1.0) return 1.0;
    if (x == 0.0) return 0.0;
    if (std::isfinite(x)) return std::pow(x, 0.5);
    if (std::isnan(x)) return x + 0.5;
    return x > 0.0 ? x : R_NaN;
}

// The element of `params` named exactly `key` (byte for byte, case-sensitive),
// or R_NilValue. The first element with that name wins. A list without names,
// or with fewer names than elements, matches only where a name exists.
inline SEXP findNamedParameter(SEXP params, const char* key) {
    SEXP result = R_NilValue;
    SEXP names = Rf_getAttrib(params, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return result;
    R_xlen_t n = Rf_xlength(params);
    R_xlen_t nn = Rf_xlength(names);
    for (R_xlen_t i = 0; i < n && i < nn; i++) {
        if (std::strcmp(R_CHAR(STRING_ELT(names, i)), key) == 0) {
            result = VECTOR_ELT(params, i);
            break;
        }
    }
    return result;
}

// Checked parameter access: each reads one key with a fresh lookup and fails
// (vltFail) with a message naming the key when it is absent, of another
// type, or shorter than the reader needs. Nothing is read before the check.
SEXP vltRequireParam(SEXP params, const char* key, SEXPTYPE type, R_xlen_t minlen);
int vltIntParam(SEXP params, const char* key);
double vltRealParam(SEXP params, const char* key);
double* vltRealArrayParam(SEXP params, const char* key, R_xlen_t minlen);

// The normalizations, by the code the R side passes ("norm").
enum VltNorm : int {
    VLT_NORM_NONE = 0,
    VLT_NORM_MAXLENGTH = 1,
    VLT_NORM_GMEAN = 2,
    VLT_NORM_MAXDIST = 3,
    VLT_NORM_YUJIANBO = 4
};

// The largest distance of sequences of lengths m and n for the edit
// distances, which the normalizations divide by: a gap of |m - n| positions
// at `gapCost` each and min(m, n) substitutions at `maxscost`.
inline double vltLargestDistance(double gapCost, double maxscost, int m, int n) {
    return gapCost * (double)(n > m ? n - m : m - n) + maxscost * vltFmin2((double)m, (double)n);
}

// Whether a normalization reads the largest distance of the pair.
inline bool vltNormUsesLargestDistance(int norm) {
    return norm == VLT_NORM_GMEAN || norm == VLT_NORM_MAXDIST || norm == VLT_NORM_YUJIANBO;
}

// Normalization of a raw distance `rawdist` whose largest possible value is
// `maxdist`, for sequences of lengths l1 and l2 (or the quantities that stand
// in their places).
inline double vltNormalizeDistance(int norm, double rawdist, double maxdist, double l1,
                                   double l2) {
    if (rawdist == 0.0) return 0.0;
    switch (norm) {
    case VLT_NORM_MAXLENGTH:
        if (l1 > l2) return rawdist / l1;
        if (l2 > 0.0) return rawdist / l2;
        return 0.0;
    case VLT_NORM_GMEAN:
        if (l1 * l2 != 0.0) {
            double diff = maxdist - rawdist;
            return 1.0 - diff / (2.0 * vltPowHalf(l1) * vltPowHalf(l2));
        }
        return (l1 != l2) ? 1.0 : 0.0;
    case VLT_NORM_MAXDIST:
        return (maxdist != 0.0) ? rawdist / maxdist : 1.0;
    case VLT_NORM_YUJIANBO:
        return (maxdist != 0.0) ? (2.0 * rawdist) / (rawdist + maxdist) : 1.0;
    default:
        return rawdist;
    }
}

// How the calculators, the kernels and the helpers of this unit report a
// failure, on any thread: they throw a VltError holding the message. None of
// them raises an R error, which would jump over C++ frames and which a worker
// thread may not raise at all. Each entry point turns a VltError into the R
// error with the same message in one place, its vltBoundary; the worker pool
// hands a worker's VltError to R's thread first.
class VltError {
public:
    explicit VltError(const char* msg);
    char message[512];
};

// Throws a VltError whose message is `format` filled in as by printf.
[[noreturn]] void vltFail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The boundary of an entry point: returns what `body` returns; a VltError
// leaving it becomes the R error with its message, a std::bad_alloc the R
// error "cannot allocate memory", anything else a generic R error. The R error is raised once the exception
// is gone, outside every handler. R errors raised inside `body` pass through
// unchanged; `body` keeps every object it makes in R handles, so nothing has
// to be unwound.
template <class Body>
inline auto vltBoundary(Body body) -> decltype(body()) {
    char message[sizeof(VltError::message)];
    try {
        return body();
    } catch (const VltError& e) {
        std::memcpy(message, e.message, sizeof(message));
    } catch (const std::bad_alloc&) {
        std::strcpy(message, "cannot allocate memory");
    } catch (...) {
        // Nothing else is thrown on purpose; an exception that left the
        // .Call would end the R process.
        std::strcpy(message, "unexpected failure in the compiled code");
    }
    Rf_error("%s", message);
}

// Exponent e of the largest power of two 2^e of which v (finite, > 0) is a
// whole multiple: what the exact integer lanes take as their unit.
int vltLowestBitExponent(double v);

// Scratch tables of every calculator: n doubles (or ints) set to 0, or
// std::bad_alloc when they do not fit in memory (calloc, never operator new,
// so that a refused request is an exception on every build, sanitizers
// included). Released by vltFreeTable (which accepts NULL).
double* vltNewDoubles(double n);
int* vltNewInts(double n);
void vltFreeTable(void* table);

// Several tables allocated all or nothing: each entry names the pointer that
// receives a table and its number of elements.
struct VltTable {
    double** doubles;
    int** ints;
    double count;
};
inline VltTable vltDoubleTable(double*& table, double count) {
    VltTable t = {&table, NULL, count};
    return t;
}
inline VltTable vltIntTable(int*& table, double count) {
    VltTable t = {NULL, &table, count};
    return t;
}
// Allocates every table of the list, or none: when one does not fit, the
// ones already made are released, every pointer of the list is set to NULL
// and std::bad_alloc is thrown. Each table is released by vltFreeTable.
void vltNewTables(const VltTable* tables, int count);
template <int N>
inline void vltNewTables(const VltTable (&tables)[N]) {
    vltNewTables(tables, N);
}

// Writes the rows x cols corner of a column-major table whose columns are
// `ld` cells apart to the trace stream: a header "Row: rows, Col:cols", then
// one line per row, each cell followed by a tab. With `unit`, the header is a
// trace line of that unit at `line` (the prefix "unit line: ", the header,
// and the newline of every trace line); with NULL it is written bare, right
// after the caller's own trace line. The caller checks the trace level.
void vltTraceTable(const char* unit, int line, const double* table, std::ptrdiff_t ld,
                   int rows, int cols);
void vltTraceTable(const char* unit, int line, const int* table, std::ptrdiff_t ld, int rows,
                   int cols);

// The table as a trace line of the calling unit, above trace level `threshold`.
#define VLT_TRACE_TABLE(threshold, table, ld, rows, cols)                       \
    do {                                                                        \
        if (VELTRIS_DEBUG_LEVEL > (threshold))                                  \
            vltTraceTable(VLT_UNIT, __LINE__, (table), (ld), (rows), (cols));   \
    } while (0)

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

    DistanceCalculator(SEXP normS, SEXP sequencesS, SEXP seqdim, SEXP seqlengthS)
        : norm(INTEGER(normS)[0]), sequences(INTEGER(sequencesS)),
          nseq(INTEGER(seqdim)[0]), seqlength(INTEGER(seqlengthS)),
          maxlen(INTEGER(seqdim)[1]), stopSource(NULL), scratchBytes(0) {}

    // Shares the borrowed pointers of `other`.
    explicit DistanceCalculator(const DistanceCalculator* other)
        : norm(other->norm), sequences(other->sequences), nseq(other->nseq),
          seqlength(other->seqlength), maxlen(other->maxlen), stopSource(NULL),
          scratchBytes(0) {}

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
