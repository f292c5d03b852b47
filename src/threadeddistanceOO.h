#ifndef VELTRIS_THREADEDDISTANCEOO_H
#define VELTRIS_THREADEDDISTANCEOO_H

#include "DistanceCalculator.h"

// Threaded drivers. Each runs the pairs of one call on `threads` worker
// threads, every worker with its own calculator (the configured one, or a
// copy() of it made on R's thread before any worker starts), and returns
// exactly what the serial code computes for each pair. Workers call no R API:
// they read plain pointers taken beforehand and write disjoint elements of
// the result. R's thread waits, polls for a user interrupt without jumping
// out while workers run, optionally draws a progress bar on the error stream,
// and raises any error only after every worker has stopped. At a trace level
// above 2 they run serially so that the trace stays in order.
//
// `threads`: integer, at least 1. `progress`: logical or integer; when true a
// bar with an estimate of the time left is drawn for runs that last long
// enough to need one.
extern "C" {
// Pairwise matrix in `dist` order; the first eight arguments as for
// cstringdistanceOO.
SEXP cstringdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                              SEXP normS, SEXP groupstart, SEXP groupmembers,
                              SEXP disttype, SEXP threads, SEXP progress);

// The same, the result with the attribute "range": c(smallest, largest) of
// its values, NaN and NA left out, as vltValueRange gives it (absent when a
// trace level above 2 hands the call to the serial driver).
SEXP vltDistRanged(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP groupstart, SEXP groupmembers, SEXP disttype, SEXP threads,
                   SEXP progress);

// Distances to a reference row; the first seven arguments as for
// cstringrefseqdistanceOO.
SEXP cstringrefseqdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                    SEXP normS, SEXP disttype, SEXP refseq, SEXP threads,
                                    SEXP progress);

// Block of rows against every row: a real matrix of length(rows) x nseq whose
// element (k, j) is the distance between row rows[k] (counted from 1) and row
// j + 1, computed as distance(smaller row, larger row) like the pairwise
// driver, and 0 where the two rows are the same.
SEXP cstringblockdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP rows, SEXP threads,
                                   SEXP progress);

// The same, the result with the attribute "range" as for vltDistRanged.
SEXP vltBlockRanged(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                    SEXP disttype, SEXP rows, SEXP threads, SEXP progress);

// Consecutive rows from .. to (counted from 1) against every later row: the
// elements of those rows' columns of the `dist` vector of the nseq rows, a
// contiguous slice of it, in the same order.
SEXP cstringslicedistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP from, SEXP to,
                                   SEXP threads, SEXP progress);

// Rows against columns: a real matrix of length(rows) x length(cols) whose
// element (k, c) is distance(row rows[k], row cols[c]) (both counted from
// 1), 0 where the two are the same row. Each column is the shared side of
// the batched runs. With `lowerFirst` TRUE (for symmetric costs) a pair
// whose row comes after its column is taken the other way round, so that
// every pair has the bits of the full `dist` layout.
SEXP cstringcrossdistancethreadsOO(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS,
                                   SEXP normS, SEXP disttype, SEXP rows, SEXP cols,
                                   SEXP lowerFirst, SEXP threads, SEXP progress);

// The same, the result with the attribute "range" as for vltDistRanged.
SEXP vltCrossRanged(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                    SEXP disttype, SEXP rows, SEXP cols, SEXP lowerFirst, SEXP threads,
                    SEXP progress);

// The same without a progress bar, where the columns with a non-NA `have`
// are copied from those columns of `known` instead of computed.
SEXP vltCrossKnown(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP rows, SEXP cols, SEXP lowerFirst, SEXP threads,
                   SEXP known, SEXP have);

// The weighted objective of medoids on the whole set, their columns known
// or computed in blocks of rows, without the columns themselves.
SEXP vltCrossObjective(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                       SEXP disttype, SEXP rows, SEXP cols, SEXP threads, SEXP known,
                       SEXP have, SEXP weights);

// Eager swaps of candidate medoids, a chunk of candidates' distances to
// every distinct sequence at a time (see threadeddistanceOO.cpp).
SEXP vltCrossSwaps(SEXP Ssequences, SEXP seqdim, SEXP lenS, SEXP paramS, SEXP normS,
                   SEXP disttype, SEXP rows, SEXP cand, SEXP medoids, SEXP chunkS,
                   SEXP threads, SEXP cols, SEXP weights, SEXP tolS);

// Expands the `dist` vector between the distinct sequences of a set into the
// `dist` vector of the full set described by the groups (as for
// cstringdistanceOO): pairs inside a group get 0.
SEXP vltExpandDist(SEXP distinctDist, SEXP groupstart, SEXP groupmembers);

// c(smallest, largest) of a double vector, NaN and NA left out.
SEXP vltValueRange(SEXP values);

// Writes into `out`, the `dist` vector of the full set, what the rows
// first .. last (counted from 1) of the distinct sequences' `dist` vector
// give: `slice` holds those rows' elements (as from
// cstringslicedistancethreadsOO), spread to every pair of their members;
// pairs inside their groups get 0. Changes `out` in place and returns it:
// the caller owns `out` and holds its only reference.
SEXP vltExpandRowsInto(SEXP out, SEXP slice, SEXP first, SEXP last, SEXP groupstart,
                       SEXP groupmembers);

}

#endif
