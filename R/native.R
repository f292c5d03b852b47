# Every call into the compiled library, one thin wrapper per entry point.
# The wrappers only pass arguments on: what they receive has been checked and
# prepared (see .vlt_prepare()) by their callers. The native side checks once
# per call whatever could make it read or write outside an object.

# Every distinct pair computed once, serially; the result in `dist` order
# over the full set.
.vlt_pairwise <- function(prepared, norm_code, code, params) {
  .Call("cstringdistanceOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), prepared$groupstart, prepared$groupmembers,
        as.integer(code), PACKAGE = "veltris")
}

# The same on `threads` threads (a whole number already bounded).
.vlt_pairwise_native <- function(prepared, norm_code, code, params, threads, progress) {
  .Call("cstringdistancethreadsOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), prepared$groupstart, prepared$groupmembers,
        as.integer(code), threads, progress, PACKAGE = "veltris")
}

# The same, the result with the attribute "range": the smallest and the
# largest of its values, NaN and NA left out, as .vlt_value_range_native()
# gives them, found as the values are written (absent at a trace level that
# runs the serial driver).
.vlt_pairwise_ranged_native <- function(prepared, norm_code, code, params, threads, progress) {
  .Call("vltDistRanged", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), prepared$groupstart, prepared$groupmembers,
        as.integer(code), threads, progress, PACKAGE = "veltris")
}

# Distance of every row of the prepared (ungrouped) matrix to row `ref`
# (counted from 1), on `threads` threads.
.vlt_refdist_threads_native <- function(prepared, norm_code, code, params, ref, threads,
                                        progress) {
  .Call("cstringrefseqdistancethreadsOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(ref), threads,
        progress, PACKAGE = "veltris")
}

# Rows of the distinct sequences `distinct` (numbers from 1 into the
# prepared matrix) against every distinct sequence.
.vlt_block_native <- function(prepared, norm_code, code, params, distinct, threads, progress) {
  .Call("cstringblockdistancethreadsOO", prepared$seq, prepared$dim, prepared$len,
        params, as.integer(norm_code), as.integer(code), as.integer(distinct),
        threads, progress, PACKAGE = "veltris")
}

# The same, the result with the attribute "range" (as for
# .vlt_pairwise_ranged_native()).
.vlt_block_ranged_native <- function(prepared, norm_code, code, params, distinct, threads,
                                     progress) {
  .Call("vltBlockRanged", prepared$seq, prepared$dim, prepared$len,
        params, as.integer(norm_code), as.integer(code), as.integer(distinct),
        threads, progress, PACKAGE = "veltris")
}

# The slice of the distinct sequences' `dist` vector for the rows first ..
# last, from the data a cluster worker holds (see .vlt_cluster_slice()).
.vlt_slice_native <- function(st, first, last, threads) {
  .Call("cstringslicedistancethreadsOO", st$seq, st$dim, st$len, st$params, st$norm,
        st$code, as.integer(first), as.integer(last), as.integer(threads), FALSE,
        PACKAGE = "veltris")
}

# Writes the slice of the distinct sequences' `dist` vector for the rows
# first .. last into `out`, the `dist` vector of the full set, at the places
# of every pair of their members. `out` is changed in place: the caller
# allocates it and holds the only reference to it.
.vlt_expand_rows_into <- function(out, slice, first, last, prepared) {
  invisible(.Call("vltExpandRowsInto", out, slice, as.integer(first), as.integer(last),
                  prepared$groupstart, prepared$groupmembers, PACKAGE = "veltris"))
}

# Distances of the distinct sequences `rows` to the distinct sequences
# `cols` (numbers from 1 into the prepared matrix), rows first in each pair
# (with `lower_first`, the lower number first, as in the full matrix): a
# length(rows) x length(cols) matrix.
.vlt_cross_native <- function(prepared, norm_code, code, params, rows, cols, threads, progress,
                              lower_first = FALSE) {
  .Call("cstringcrossdistancethreadsOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(rows), as.integer(cols),
        isTRUE(lower_first), threads, progress, PACKAGE = "veltris")
}

# The same, the result with the attribute "range" (as for
# .vlt_pairwise_ranged_native()).
.vlt_cross_ranged_native <- function(prepared, norm_code, code, params, rows, cols, threads,
                                     progress, lower_first = FALSE) {
  .Call("vltCrossRanged", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(rows), as.integer(cols),
        isTRUE(lower_first), threads, progress, PACKAGE = "veltris")
}

# Weighted Euclidean distances between the rows of a double matrix.
.vlt_chisq_native <- function(x, weights) {
  .Call("vltChisq", unname(x), as.integer(dim(x)), as.double(weights), PACKAGE = "veltris")
}

# Weighted transition counts of a set (see vltdescribe.cpp for the modes):
# per step, summed over the steps, or per group.
.vlt_transition_counts_native <- function(codes, lengths, durations, weights, nstates, groups,
                                          ngroups, mode) {
  .Call("vltTransitionCounts", codes, lengths, durations, weights, as.integer(nstates),
        groups, as.integer(ngroups), as.integer(mode), PACKAGE = "veltris")
}

# The measures of every sequence: an n x 9 matrix.
.vlt_indicators_native <- function(codes, lengths, durations, nstates, threads) {
  .Call("vltIndicators", codes, lengths, durations, as.integer(nstates), as.integer(threads),
        PACKAGE = "veltris")
}

# Weighted state counts at each position (NA codes left out): states x
# positions.
.vlt_state_counts_native <- function(codes, weights, nstates) {
  .Call("vltStateCounts", codes, weights, as.integer(nstates), PACKAGE = "veltris")
}

# Within-group sums of weighted distance products for every relabelling (a
# P x N integer matrix of labels from 0): a P x G matrix.
.vlt_discrepancy_sums_native <- function(d, weights, labels, ngroups, threads) {
  .Call("vltDiscrepancySums", d, weights, labels, as.integer(ngroups), as.integer(threads),
        PACKAGE = "veltris")
}

# Each sequence's weighted sum of distances to the others of its group.
.vlt_discrepancy_rows_native <- function(d, weights, labels) {
  .Call("vltDiscrepancyRows", d, weights, labels, PACKAGE = "veltris")
}

.vlt_trace_get <- function() .Call("getSDDebugLevel", PACKAGE = "veltris")

.vlt_trace_set <- function(level) .Call("setSDDebugLevel", as.integer(level), PACKAGE = "veltris")

# k-medoids on a `dist` vector of n points for the increasing values `ks`,
# from BUILD (init NULL) or from the points `init` (one k).
.vlt_pam_native <- function(d, n, ks, weights, init, threads) {
  .Call("vltPam", d, as.integer(n), as.integer(ks), as.double(weights),
        if (is.null(init)) NULL else as.integer(init), as.integer(threads),
        PACKAGE = "veltris")
}

# Eager swaps of the medoids whose distances are the columns of `cols` with
# the candidates whose distances are the columns of `cand`.
.vlt_pam_columns_native <- function(cols, weights, cand, tolerance) {
  .Call("vltPamColumns", cols, as.double(weights), cand, as.double(tolerance),
        PACKAGE = "veltris")
}

# The columns of distances of the distinct sequences `rows` to the distinct
# sequences `cols`, as .vlt_cross_native with lower_first, where column c is
# copied from column have[c] of `known` when have[c] is not NA.
.vlt_cross_known_native <- function(prepared, norm_code, code, params, rows, cols, threads,
                                    known, have) {
  .Call("vltCrossKnown", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(rows), as.integer(cols), TRUE,
        threads, known, as.integer(have), PACKAGE = "veltris")
}

# The weighted objective of the medoids `cols` (distinct sequences) on every
# distinct sequence (rows), column c known as column have[c] of `known`,
# the others computed in blocks, without keeping the columns.
.vlt_cross_objective_native <- function(prepared, norm_code, code, params, rows, cols, threads,
                                        known, have, weights) {
  .Call("vltCrossObjective", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(rows), as.integer(cols), threads,
        known, as.integer(have), as.double(weights), PACKAGE = "veltris")
}

# Eager swaps of the candidates `cand` (distinct sequences) for the medoids
# `medoids` (distinct sequences) whose distances are the columns of `cols`,
# `chunk` candidates' distances to every distinct sequence at a time: the
# medoids after the swaps, their columns and the number of swaps.
.vlt_cross_swaps_native <- function(prepared, norm_code, code, params, rows, cand, medoids,
                                    chunk, threads, cols, weights, tolerance) {
  .Call("vltCrossSwaps", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(rows), as.integer(cand),
        as.integer(medoids), as.integer(chunk), threads, cols, as.double(weights),
        as.double(tolerance), PACKAGE = "veltris")
}

# The nearest of the medoids whose distances are the columns of `cols`
# (visited in `order`), with the weighted objective: what = 0 the objective,
# 1 also each row's cluster and the members of each cluster, 2 also the
# clustering and distances of the full set through `gid`.
.vlt_clara_nearest_native <- function(cols, weights, order, gid, what) {
  .Call("vltClaraNearest", cols, weights, if (is.null(order)) NULL else as.integer(order),
        gid, as.integer(what), PACKAGE = "veltris")
}

# The weight of each distinct sequence: the weights of its copies (`gid`)
# added in row order, as rowsum() adds them.
.vlt_clara_weights_native <- function(weights, gid, groups) {
  .Call("vltClaraWeights", as.double(weights), gid, as.integer(groups), PACKAGE = "veltris")
}

# factor() of an integer vector without NA, with the positions of each
# level (as split(seq_along(x), factor(x)) gives them), in one pass.
.vlt_integer_groups_native <- function(x) {
  .Call("vltIntegerGroups", x, PACKAGE = "veltris")
}

# The rows `rows` of a code matrix in the order of their states (from the
# first position, or from the last state backwards), ties in given order.
.vlt_sort_rows_native <- function(codes, rows, lengths, from_end) {
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  .Call("vltSortRows", codes, as.integer(dim(codes)), as.integer(rows), as.integer(lengths),
        isTRUE(from_end), PACKAGE = "veltris")
}

# Per point of a `dist` vector: weighted sums of distances to its own
# cluster and to every point, and its silhouette (cluster numbers 1 .. groups).
.vlt_cluster_rows_native <- function(d, n, cluster, groups, weights, sil_weights, threads) {
  .Call("vltClusterRows", d, as.integer(n), as.integer(cluster), as.integer(groups),
        as.double(weights), as.double(sil_weights), as.integer(threads), PACKAGE = "veltris")
}

# The pairs of a `dist` vector (all, or those at the positions `pairs`) in
# increasing order of distance, with their points.
.vlt_rank_pairs_native <- function(d, n, pairs) {
  .Call("vltRankPairs", d, as.integer(n), if (is.null(pairs)) NULL else as.double(pairs),
        PACKAGE = "veltris")
}

# Hubert's gamma and the C index of a clustering over ranked pairs, with
# within-cluster pairs of distance 0 of total weight `self_weight`.
.vlt_gamma_c_native <- function(ranked, cluster, weights, self_weight) {
  .Call("vltGammaC", ranked$distance, ranked$i, ranked$j, as.integer(cluster),
        as.double(weights), as.double(self_weight), PACKAGE = "veltris")
}

# Long data placed on a grid (see src/vltpanels.cpp): `index` the id number
# of every row (from 1), `time` its time as a double, `grid` the points (a
# vector, or a matrix of one row per id), `rule` 0 (exact), 1 (nearest) or 2
# (last). Returns the row that stands for every cell, the status of every
# row, and the rows that repeat an id and time.
.vlt_panel_place_native <- function(index, time, grid, n, rule, keep_first, max_gap) {
  .Call("vltPanelPlace", index, time, grid, as.integer(n), as.integer(rule), keep_first,
        as.double(max_gap), PACKAGE = "veltris")
}

# Whether `bytes` of memory (of which `reserved` are already allocated) fit,
# by the library's rule: list(fits, available, figures).
.vlt_memory_check_native <- function(bytes, reserved) {
  .Call("vltMemoryCheck", as.double(bytes), as.double(reserved), PACKAGE = "veltris")
}

# Numbers of bytes in the format of every message.
.vlt_bytes_native <- function(bytes) .Call("vltBytesFormat", as.double(bytes), PACKAGE = "veltris")

# The building of sets (src/vltseq.cpp): see each function's comment there.
# The distinct values of a table of states other than NA, in order of first
# appearance (strings by identity, numbers by value).
.vlt_seq_distinct_values_native <- function(x) .Call("vltSeqDistinctValues", x, PACKAGE = "veltris")

# Codes from 0 of an n x L table of states over `key`, or NULL when a value
# matches no key by identity.
.vlt_seq_code_native <- function(x, dims, key) .Call("vltSeqCode", x, dims, key, PACKAGE = "veltris")

# The missing-value rules (0 drop, 1 state, 2 error, 3 carry) over a code
# matrix.
.vlt_seq_missing_native <- function(codes, dims, rules, missing_code, reuse) {
  .Call("vltSeqMissing", codes, dims, rules, missing_code, reuse, PACKAGE = "veltris")
}

# The groups of identical rows of a code matrix (and durations).
.vlt_seq_groups_native <- function(codes, dims, durations) {
  .Call("vltSeqGroups", codes, dims, durations, PACKAGE = "veltris")
}

# The distinct rows, lengths, durations and group offsets of a set.
.vlt_seq_prepare_native <- function(codes, dims, lengths, durations, map, first) {
  .Call("vltSeqPrepare", codes, dims, lengths, durations, map, first, PACKAGE = "veltris")
}

# The summed weights of each group, as sum() adds them.
.vlt_seq_group_sums_native <- function(weights, map, groups) {
  .Call("vltSeqGroupSums", weights, map, groups, PACKAGE = "veltris")
}

# The spells of a code matrix, or the first missing code within a length.
.vlt_seq_spells_native <- function(codes, dims, lengths) {
  .Call("vltSeqSpells", codes, dims, lengths, PACKAGE = "veltris")
}

# c(smallest, largest) of the values of a result, NA and NaN left out.
.vlt_value_range_native <- function(values) {
  .Call("vltValueRange", values, PACKAGE = "veltris")
}
