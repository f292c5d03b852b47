// What every calculator shares: the scratch-table allocator.

#include <new>
#include <cstdint>
#include <cstdlib>

#include "DistanceCalculator.h"

// calloc: the tables come zero-filled (so that a trace of a table never shows
// undefined cells), and a large table's pages are only committed where a
// pair of sequences touches them.
static void* zeroedBlock(double n, std::size_t size) {
    if (!(n >= 1.0)) n = 1.0;
    if (n > (double)(PTRDIFF_MAX / (std::ptrdiff_t)size)) throw std::bad_alloc();
    void* p = std::calloc((std::size_t)n, size);
    if (p == NULL) throw std::bad_alloc();
    return p;
}

double* vltNewDoubles(double n) {
    return static_cast<double*>(zeroedBlock(n, sizeof(double)));
}

int* vltNewInts(double n) {
    return static_cast<int*>(zeroedBlock(n, sizeof(int)));
}

void vltFreeTable(void* table) {
    std::free(table);
}

void vltNewTables(const VltTable* tables, int count) {
    for (int k = 0; k < count; k++) {
        if (tables[k].doubles) *tables[k].doubles = NULL;
        else *tables[k].ints = NULL;
    }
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
    SEXP handle = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(handle, finalizer, TRUE);
    SEXP cls = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(cls, 0, Rf_mkChar(klass));
    Rf_classgets(handle, cls);
    UNPROTECT(2);
    return handle;
}
