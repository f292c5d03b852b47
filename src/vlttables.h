#ifndef VELTRIS_VLTTABLES_H
#define VELTRIS_VLTTABLES_H

// The scratch tables of the calculators and kernels (one way to allocate and
// release them) and the trace of a table.

#include <cstddef>

#include "vltdebug.h"

// Scratch tables of every calculator: n doubles (or ints) set to 0, or
// std::bad_alloc when they do not fit in memory (calloc, never operator new,
// so that a refused request is an exception on every build, sanitizers
// included). Each table starts on a 64-byte boundary. Released by
// vltFreeTable (which accepts NULL).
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

#endif
