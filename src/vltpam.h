#ifndef VELTRIS_VLTPAM_H
#define VELTRIS_VLTPAM_H

// The eager swaps of medoids over columns of distances, shared by the swap
// entry point of k-medoids and the whole-set refinement of clustering on
// samples.

#include <R.h>
#include <Rinternals.h>

// Returns the columns to write a swap into (copying them first when the
// caller's columns may not be written), given the caller's context.
typedef double* (*VltWritableColumns)(void* ctx);

// Eager swaps between the k medoids whose distances to the n points are the
// columns of *cols (n x k, read there until the first swap) and the m
// candidates whose distances are the columns of `cand` (n x m), taken in
// turn: candidate j replaces the medoid whose exchange lowers the weighted
// objective most (the first slot on a tie), when that lowers it by more
// than `tol` times the objective; a swap writes into the columns that
// `writable` returns, and *cols then points there. replaced[j] is the slot
// (from 1) candidate j took, 0 for none. `scratch` holds 2 n + 2 k doubles,
// `nr` n integers. Every sum runs over the points in increasing order in
// plain doubles. Returns the number of swaps; may check for an interrupt.
int vltSwapColumns(const double** cols, R_xlen_t n, int k, const double* w, const double* cand,
                   int m, double tol, int* replaced, double* scratch, int* nr,
                   VltWritableColumns writable, void* ctx);

#endif
