// What every calculator shares: the trace level, the checked parameter
// accessors, the check of the state codes, the finalizer of the handles, the
// scratch-table allocator and the trace of a table.

#include <cmath>
#include <new>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "DistanceCalculator.h"
#include "vltmemory.h"

extern "C" {
int VELTRIS_DEBUG_LEVEL = 0;
}

// ---------------------------------------------------------------------------
// Failures

VltError::VltError(const char* msg) {
    // A message longer than 511 characters is cut, and the buffer still ends in a null.
    std::snprintf(message, sizeof(message), "%s", msg);
}

void vltFail(const char* format, ...) {
    // As large as the exception's own buffer, so copying it into VltError cuts nothing further.
    char msg[sizeof(VltError::message)];
    va_list args;
    va_start(args, format);
    std::vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    throw VltError(msg);
}

// ---------------------------------------------------------------------------
// Checked parameter access

static const char* typeLabel(SEXPTYPE type) {
    // The labels carry their article because the caller appends "vector", as in "must be a double
    // vector".
    switch (type) {
    case INTSXP: return "an integer";
    case REALSXP: return "a double";
    default: return Rf_type2char(type);
    }
}

SEXP vltRequireParam(SEXP params, const char* key, SEXPTYPE type, R_xlen_t minlen) {
    SEXP value = findNamedParameter(params, key);
    if (value == R_NilValue) {
        vltFail("parameter \"%s\" is missing from the parameter list", key);
    }
    if ((SEXPTYPE)TYPEOF(value) != type) {
        vltFail("parameter \"%s\" must be %s vector, not of type '%s'", key,
                 typeLabel(type), Rf_type2char(TYPEOF(value)));
    }
    R_xlen_t len = Rf_xlength(value);
    if (len == 0) {
        vltFail("parameter \"%s\" is empty", key);
    }
    if (len < minlen) {
        vltFail("parameter \"%s\" has %.0f elements, at least %.0f are needed", key,
                 (double)len, (double)minlen);
    }
    return value;
}

int vltIntParam(SEXP params, const char* key) {
    // Extra elements are ignored and NA is not rejected: it arrives as NA_INTEGER, the smallest
    // int, so a caller has to test the range itself.
    return INTEGER(vltRequireParam(params, key, INTSXP, 1))[0];
}

double vltRealParam(SEXP params, const char* key) {
    return REAL(vltRequireParam(params, key, REALSXP, 1))[0];
}

double* vltRealArrayParam(SEXP params, const char* key, R_xlen_t minlen) {
    return REAL(vltRequireParam(params, key, REALSXP, minlen));
}

// ---------------------------------------------------------------------------
// Calculator base

void DistanceCalculator::finalizeDistanceCalculator(SEXP handle) {
    // vltMakeHandle creates the handle with a NULL address, so one collected before a calculator
    // was stored in it has nothing to delete. Otherwise the virtual destructor also releases what
    // the derived class owns.
    DistanceCalculator* calc = static_cast<DistanceCalculator*>(R_ExternalPtrAddr(handle));
    if (calc != NULL) {
        delete calc;
    }
}

void DistanceCalculator::checkStateCodes(int alphasize, bool contextOfEmpty) const {
    for (int s = 0; s < nseq; s++) {
        int len = seqlength[s];
        // An empty sequence still has a cell at position 0 if the matrix has a column, so treating
        // its length as 1 gets that cell checked.
        if (contextOfEmpty && len == 0 && maxlen > 0) len = 1;
        for (int p = 0; p < len; p++) {
            // Sequences are the rows of a column-major matrix: with nseq = 3, position 2 of
            // sequence 1 is cell 1 + 2 * 3 = 7.
            int code = sequences[s + (R_xlen_t)p * nseq];
            if (code < 0 || code >= alphasize) {
                // NA_INTEGER is negative and so already fails the range test; it is singled out
                // only for a clearer message. Both messages count sequences and positions from 1,
                // as R does.
                if (code == NA_INTEGER) {
                    vltFail("sequence %d holds NA at position %d", s + 1, p + 1);
                }
                vltFail("state code %d of sequence %d at position %d is outside 0 .. %d "
                         "(\"alphasize\" is %d)",
                         code, s + 1, p + 1, alphasize - 1, alphasize);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Scratch tables

// calloc: the tables come zero-filled (so that a trace of a table never shows
// undefined cells), and a large table's pages are only committed where a
// pair of sequences touches them. Each table starts on a 64-byte boundary (a
// cache line), which the vector kernels need: a 64-byte load or store across
// two lines costs about twice one within a line. The block returned by calloc
// is kept just before the table, for vltFreeTable.
const std::size_t VLT_TABLE_ALIGN = 64;

static void* zeroedBlock(double n, std::size_t size) {
    if (!(n >= 1.0)) n = 1.0;
    if (n > (double)((PTRDIFF_MAX - 2 * (std::ptrdiff_t)VLT_TABLE_ALIGN) / (std::ptrdiff_t)size))
        throw std::bad_alloc();
    // A large request is weighed against the memory available before it is
    // made: calloc would grant it lazily, and the pages touched later could
    // bring the out-of-memory killer instead of an error.
    const double bytes = n * (double)size;
    if (bytes >= VLT_CHECKED_BYTES) {
        const double available = vltMemoryAvailable();
        if (bytes > available) throw VltTooBig(bytes, available);
    }
    void* raw = std::calloc((std::size_t)n * size + VLT_TABLE_ALIGN + sizeof(void*), 1);
    if (raw == NULL) throw std::bad_alloc();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    void* p = reinterpret_cast<void*>((first + VLT_TABLE_ALIGN - 1) & ~(std::uintptr_t)(VLT_TABLE_ALIGN - 1));
    static_cast<void**>(p)[-1] = raw;
    vltCountTableBytes(bytes);
    return p;
}

// Requires a nonzero v, since a zero mantissa would keep the loop below running forever. For v =
// 6, frexp gives 0.75 and e = 3; the mantissa 3 * 2^51 has 51 trailing zeros, so the result is 3 -
// 53 + 51 = 1, and 6 is 3 * 2^1.
int vltLowestBitExponent(double v) {
    int e = 0;
    const double f = std::frexp(v, &e);  // v = f * 2^e, 0.5 <= f < 1
    std::uint64_t mantissa = (std::uint64_t)std::ldexp(f, 53);  // exact
    int zeros = 0;
    while ((mantissa & 1u) == 0) {
        mantissa >>= 1;
        zeros++;
    }
    return e - 53 + zeros;
}

// The count is a double so that a caller's product of table sides cannot wrap around as an int
// would; zeroedBlock refuses what is too large.
double* vltNewDoubles(double n) {
    return static_cast<double*>(zeroedBlock(n, sizeof(double)));
}

int* vltNewInts(double n) {
    return static_cast<int*>(zeroedBlock(n, sizeof(int)));
}

void vltFreeTable(void* table) {
    if (table != NULL) std::free(static_cast<void**>(table)[-1]);
}

void vltNewTables(const VltTable* tables, int count) {
    // Every pointer is cleared before the first allocation, so after a failure the entries not yet
    // reached are NULL too.
    for (int k = 0; k < count; k++) {
        if (tables[k].doubles) *tables[k].doubles = NULL;
        else *tables[k].ints = NULL;
    }
    // Declared outside the try block because the handler needs it. It advances only after a table
    // is stored, so if the second of three fails it is 1 and exactly one table is released.
    int made = 0;
    try {
        for (; made < count; made++) {
            if (tables[made].doubles) *tables[made].doubles = vltNewDoubles(tables[made].count);
            else *tables[made].ints = vltNewInts(tables[made].count);
        }
    } catch (std::bad_alloc&) {
        for (int k = 0; k < made; k++) {
            if (tables[k].doubles) {
                vltFreeTable(*tables[k].doubles);
                *tables[k].doubles = NULL;
            } else {
                vltFreeTable(*tables[k].ints);
                *tables[k].ints = NULL;
            }
        }
        throw;
    }
}

SEXP vltMakeHandle(R_CFinalizer_t finalizer, const char* klass) {
    // Protected because the calls that follow allocate and may start a garbage collection. Both
    // protections are dropped before returning, so the caller must protect the result before it
    // allocates again.
    SEXP handle = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(handle, finalizer, TRUE);
    SEXP cls = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(cls, 0, Rf_mkChar(klass));
    Rf_classgets(handle, cls);
    UNPROTECT(2);
    return handle;
}

// ---------------------------------------------------------------------------
// Trace of a table

namespace {
inline void traceCell(double v) { REprintf("%g\t", v); }
inline void traceCell(int v) { REprintf("%d\t", v); }

template <class T>
void traceTable(const char* unit, int line, const T* table, std::ptrdiff_t ld, int rows,
                int cols) {
    if (unit != NULL) REprintf("%s %d: ", unit, line);
    REprintf("Row: %d, Col:%d\n", rows, cols);
    if (unit != NULL) REprintf("\n");
    for (int r = 0; r < rows; r++) {
        // The overload of traceCell picks the format from the cell type. ld may exceed rows: with
        // ld = 5, row 1 of column 1 is cell 6.
        for (int c = 0; c < cols; c++) traceCell(table[r + (std::ptrdiff_t)c * ld]);
        REprintf("\n");
    }
}
}  // namespace

void vltTraceTable(const char* unit, int line, const double* table, std::ptrdiff_t ld,
                   int rows, int cols) {
    traceTable(unit, line, table, ld, rows, cols);
}

void vltTraceTable(const char* unit, int line, const int* table, std::ptrdiff_t ld, int rows,
                   int cols) {
    traceTable(unit, line, table, ld, rows, cols);
}
