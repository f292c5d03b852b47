# The distance functions: vlt_dist(), vlt_refdist() and vlt_dist_block(),
# the preamble they share, the runs they hand to the compiled library, and
# the reference and row arguments.

#' Distances between state sequences
#'
#' Computes the matrix of dissimilarities between all sequences of a set and
#' returns it as a `dist` object, ready for [stats::hclust()],
#' [cluster::pam()] or [stats::cmdscale()]. Identical sequences (with
#' identical durations, for the metrics that read durations) are computed
#' once.
#'
#' @section Methods:
#' \tabular{lll}{
#'   method \tab code \tab what it measures \cr
#'   `"om"` \tab 1 \tab optimal matching: least cost of substitutions (`sm`) and insertions/deletions (`indel`) \cr
#'   `"lcp"` \tab 2 \tab states outside the longest common prefix (`direction = "prefix"`) or suffix (`"suffix"`) \cr
#'   `"dhd"` \tab 4 \tab position-wise substitution costs that vary with the position (`sm`, an array) \cr
#'   `"hamming"` \tab 4 \tab number of positions with different states, times `cost` \cr
#'   `"subseq"` \tab 5 \tab counts of common subsequences of every length \cr
#'   `"subseq_time"` \tab 6 \tab common subsequences weighted by the time they share (spells) \cr
#'   `"om_context"` \tab 7 \tab optimal matching with indel costs that depend on the state and its context \cr
#'   `"om_spell"` \tab 8 \tab optimal matching of spells, with a cost per unit of time (`timecost`) \cr
#'   `"om_path"` \tab 9 \tab optimal matching with indel costs that depend on the alignment path \cr
#'   `"om_scaled"` \tab 10 \tab optimal matching of spells with costs scaled by the durations (`sublink`) \cr
#'   `"subseq_time_soft"` \tab 11 \tab as `"subseq_time"`, with soft matching of states (`softmatch`) \cr
#'   `"subseq_soft"` \tab 12 \tab as `"subseq"`, with soft matching of states \cr
#'   `"subseq_dur_soft"` \tab 13 \tab soft-matched subsequences weighted by the products of their durations \cr
#'   `"twed"` \tab 14 \tab time warp edit distance (`nu`, `lambda`)
#' }
#' The methods marked as comparing spells (see [vlt_methods()]) read the
#' durations of a spell sequence; given a sequence of positions, they first
#' turn it into spells with [vlt_spells()]. The other methods read the states
#' only; given a spell sequence they compare its spells' states and ignore
#' the durations.
#'
#' A metric with asymmetric costs (for example `"dhd"` with an asymmetric
#' cost array) gives a different value for (x, y) and (y, x). Each pair is
#' computed once, with first the sequence whose distinct form appears first
#' in the set; [vlt_refdist()] always puts the sequence first and the
#' reference second.
#'
#' @section Normalizations:
#' \tabular{lll}{
#'   norm \tab code \tab result \cr
#'   `"none"` \tab 0 \tab the raw distance \cr
#'   `"maxlength"` \tab 1 \tab divided by the length of the longer sequence \cr
#'   `"gmean"` \tab 2 \tab `1 - (D - d) / (2 sqrt(m n))`, `D` the largest possible distance \cr
#'   `"maxdist"` \tab 3 \tab `d / D` \cr
#'   `"yujianbo"` \tab 4 \tab `2 d / (d + D)`
#' }
#' A raw distance of 0 stays 0. The subsequence methods use their weighted
#' self totals in place of the lengths, and their cosine form (`kmethod =
#' "cosine"`) is normalized by construction.
#'
#' A "normalized" value lies in \[0, 1\] only where the method's raw distance
#' stays within the largest distance `D` the normalization uses, and the
#' formulas are kept as they are. Where a normalization is bounded for a
#' method (with its costs as given; `S` below is the largest substitution
#' cost off the diagonal, `I` the indel cost):
#' \tabular{lllll}{
#'   method \tab `"maxlength"` \tab `"gmean"` \tab `"maxdist"` \tab `"yujianbo"` \cr
#'   `"om"` \tab when `min(S, 2 I) <= 1` and `I <= 1` (not with the default costs) \tab when `min(S, 2 I) <= 2` and no cost below the diagonal exceeds those above it \tab when no cost below the diagonal exceeds those above it (always with symmetric costs) \tab always \cr
#'   `"lcp"` \tab no (up to 2) \tab always \tab always \tab always \cr
#'   `"hamming"` \tab when `cost <= 1` \tab when `cost <= 2`, on sequences of one length \tab always \tab always \cr
#'   `"dhd"` \tab when every cost is at most 1 \tab when `D <= 2 L` (the sum over the `L` positions of the largest cost at each is at most `2 L`), on sequences of one length \tab always \tab always \cr
#'   `"subseq"`, `"subseq_time"` \tab no (up to 2) \tab without `logtransform` \tab always \tab always \cr
#'   `"subseq_soft"`, `"subseq_time_soft"`, `"subseq_dur_soft"` \tab no (up to 2) \tab as `"subseq"`, with a `softmatch` that is an inner product (below) \tab the same \tab the same \cr
#'   `"om_context"`, `"om_spell"`, `"om_path"`, `"om_scaled"`, `"twed"` \tab no \tab no \tab no \tab no
#' }
#' With `kmethod = "cosine"`, the subsequence methods are in \[0, 1\] under
#' every normalization (with a `softmatch` that is an inner product). For the last five methods the raw distance can
#' exceed the largest distance the normalization uses (durations and
#' context-dependent or time costs do not enter it): on the yearly states
#' of the shipped data ([transplant]) with defaults, 53 % of the
#' `"om_spell"` pairs are above 1 under `"maxdist"`, up to 4.
#' The other cases marked "no" or "when" give values above 1 (or below 0 for
#' `"gmean"` with large costs and on sequences of unequal lengths, for the
#' subsequence methods after the log transform, and for the soft-matched
#' methods with similarities that are not an inner product). A call whose normalization is not bounded for its method
#' and costs gets a warning (once per session for each method and
#' normalization), and the result records it: `print()` and
#' `summary()` of the result say which normalization was used and whether
#' it is bounded, and its attribute `bounded` is `TRUE` or `FALSE` (`NA`
#' under `"none"`, where nothing is normalized, but for the cosine form). To
#' compare distances across methods on a common scale, prefer a bounded
#' combination, or rescale the raw distances yourself.
#'
#' The values are the formulas' own: a bounded normalization sets a value
#' to 0 or 1 only where rounding alone puts it past that bound, by at most
#' 2^-46 (64 units in the last place of 1). A value further outside \[0,
#' 1\] marks the result as not bounded, and values below 0 get a warning
#' that counts them (once per call). The soft-matched methods are bounded
#' when `softmatch` is an inner product of the states: symmetric, with a
#' smallest eigenvalue of at least -1e-10 times its largest diagonal
#' similarity (a warning gives the eigenvalue otherwise); `"subseq_dur_soft"`
#' needs besides similarities of 0 and 1, or weight on length 1 only. Where
#' a formula has no value (`"yujianbo"` on a feature distance below 0) the
#' call is an error that names the pair.
#'
#' @section Sequences of unequal lengths:
#' `"hamming"` and `"dhd"` compare sequences position by position. Given
#' sequences of different lengths they are an error: the compiled library
#' would sum only the positions both sequences cover, so that a sequence
#' that ends early is at distance 0 from its own continuation (`"none"` and
#' `"none-none-dead"`), and the empty sequence at distance 0 from every
#' sequence. Make the ends explicit with a state for "after the end"
#' (`na_end = "state"` in [vlt_seq()], [vlt_seq_long()] or
#' [vlt_seq_spells()]), or choose a method that aligns
#' sequences of different lengths (`"om"` and its variants, `"lcp"`). The
#' parameter `unequal = "common"` asks for the positions-in-common rule.
#'
#' The normalizations `"gmean"`, `"maxdist"` and `"yujianbo"` of these two
#' methods divide by the largest distance of two sequences of the longest
#' length of the call's data (`cost` times that length for `"hamming"`, the
#' sum of the largest costs of that many positions for `"dhd"`): the longest
#' sequence of the set for [vlt_dist()] and [vlt_dist_block()], of both sets
#' for [vlt_crossdist()], of the set and the reference for [vlt_refdist()],
#' and of the whole set for [vlt_clara()] (every sample and every block of
#' the assignment). So a value does not depend on how the data are split,
#' sampled or spread over workers; under `unequal = "common"` it does depend
#' on the longest sequence of the call. Give `longest` to fix that length
#' across calls.
#'
#' @section Parameters:
#' Passed by name in `...`; a parameter that the method does not use is an
#' error.
#' \describe{
#'   \item{`sm`}{Substitution costs: a matrix of states by states (rows: state
#'     of the first sequence), or `"constant"` or `"transition"` for
#'     [vlt_costs()] of the data. Default `"constant"` (cost 2). For `"dhd"`
#'     an array of states by states by positions, a matrix (the same at every
#'     position) or a method name; default `"transition"` with
#'     position-dependent rates. Costs must be non-negative.}
#'   \item{`indel`}{Cost of an insertion or deletion; default half the
#'     largest substitution cost. For `"twed"`, the cost of each step along
#'     the borders, which may be `Inf` (see Time warp edit distance).}
#'   \item{`direction`}{`"prefix"` (default) or `"suffix"`, for `"lcp"`.}
#'   \item{`cost`}{Cost of a mismatch for `"hamming"`; default 1.}
#'   \item{`unequal`}{For `"hamming"` and `"dhd"`: `"error"` (default) to
#'     refuse sequences of different lengths, `"common"` to compare only the
#'     positions both sequences cover (see Sequences of unequal lengths).}
#'   \item{`longest`}{For `"hamming"` and `"dhd"`: the length whose largest
#'     distance the normalizations divide by, at least the longest sequence
#'     of the call's data (the default; see Sequences of unequal lengths).}
#'   \item{`kweights`}{Weights of the subsequence lengths 1, 2, ...; default 1
#'     for every length. A shorter vector gives weight 0 to the longer
#'     lengths.}
#'   \item{`kmethod`}{`"feature"` (default): the weighted squared Euclidean
#'     distance between the subsequence measures; `"cosine"`: one minus
#'     their weighted mean cosine similarity.}
#'   \item{`logtransform`}{`TRUE` to take `log(1 + x)` of the weighted totals
#'     before the feature distance; default `FALSE`.}
#'   \item{`softmatch`}{Similarities between states (states by states), or
#'     `"transition"` for `1 - c / 2` with `c` the transition-rate costs of
#'     [vlt_costs()]; default the identity matrix (exact matching).}
#'   \item{`indel_method`}{For `"om_context"`: `"local"` (default; `timecost`
#'     times the largest substitution cost, plus `localcost` times the mean
#'     cost of replacing the two context states by the state), `"min"` (the
#'     same with the smaller of the two costs) or `"state"` (a fixed cost per
#'     state, `indels`).}
#'   \item{`indels`}{One indel cost per state for `indel_method = "state"`;
#'     default `indel` for every state.}
#'   \item{`timecost`}{For `"om_spell"`: cost per unit of duration (default
#'     0.5). For `"om_context"` and `"om_path"`: base indel cost as a share of
#'     the largest substitution cost (default 0.5).}
#'   \item{`localcost`}{Weight of the context part of the indel cost for
#'     `"om_context"` and `"om_path"`; default 0.5.}
#'   \item{`first_state`}{For `"om_path"`: how the first state is inserted or
#'     deleted, `"max"` (default; as if its context were the most distant
#'     state) or `"context"` (in the context of the other sequence's first
#'     state).}
#'   \item{`sublink`}{For `"om_scaled"`: how two durations weigh a
#'     substitution, `"gmean"` (default; square root of their product),
#'     `"sum"` or `"min"`.}
#'   \item{`nu`}{Stiffness of `"twed"`: cost per time unit; default 0.5.}
#'   \item{`lambda`}{Deletion penalty of `"twed"`; default 1.}
#' }
#'
#' @section Time warp edit distance:
#' `"twed"` follows the recurrence of the time warp edit distance (positions
#' as time stamps: a match of positions `i` and `j` costs the substitution
#' costs of the two states and of their predecessors plus `2 nu |i - j|`, a
#' deletion the cost from the state's predecessor plus `nu + lambda`) with
#' two choices of its own, so that its values are not always those of the
#' published definition:
#' \itemize{
#'   \item the first row and column of its table cost `indel` per step
#'     (default half the largest substitution cost), where the published
#'     definition has infinite borders: a path may start by deleting a prefix
#'     for `indel` per state;
#'   \item the predecessor of each sequence's first position is the second
#'     state of the alphabet (state code 1), so the values depend on the
#'     order of the alphabet.
#' }
#' Together they can break the triangle inequality: for the sequences
#' (3, 2), (1) and (2) over the alphabet 1, 2, 3 with `nu = lambda = 0.1`
#' and the default costs, the distances are 4.2 between (3, 2) and (1), but
#' 2.2 between (3, 2) and (2) and 1.2 between (2) and (1); with the alphabet
#' in the order 2, 1, 3 the first two become 2.2 and 3.2.
#'
#' For the published time warp edit distance give `indel = Inf` (allowed
#' for `"twed"` only; a finite indel above a pair's published distance gives
#' that distance too) and a cost matrix with a zero diagonal: then no
#' path starts on a border, the first predecessor only enters through the
#' cost of a state to itself, and the alphabet's order no longer matters. A
#' sequence against the empty sequence is then at distance `Inf`.
#' `norm = "yujianbo"`, whose bound is twice the indel, needs a finite
#' indel.
#'
#' @param seq A [vlt_seq()] object.
#' @param method A method name (see Methods).
#' @param norm A normalization name (see Normalizations).
#' @param ... The method's parameters, by name (see Parameters).
#' @param threads Number of threads of this R process that compute the
#'   pairs; default [vlt_threads()] (the option `veltris.threads`, else the
#'   environment variable `VELTRIS_THREADS`, else the CPUs this process may
#'   use, within the usual limits: see [vlt_threads()]). The result does not depend on it. With
#'   `cluster`, the threads of each worker (default: each worker's own
#'   [vlt_threads()]).
#' @param progress Whether to show a progress bar with an estimate of the
#'   time left, on the message stream; it appears only for runs that last
#'   more than about two seconds. Default `interactive()`.
#' @param cluster `NULL`, a cluster of R processes made by
#'   [parallel::makeCluster()] (its PSOCK workers may run on other machines,
#'   each with veltris installed), or `"future"` for the current
#'   [future::plan()] (with `future.apply` installed). The rows of the matrix
#'   are split into blocks holding about the same number of pairs, computed
#'   by the workers (see [vlt_dist_block()]) and assembled here; the result
#'   is the same.
#' @section Exact subsequence counts:
#' The subsequence methods count pairs of occurrences of common subsequences,
#' numbers that grow about as fast as `2^L` with the length `L` and soon
#' outgrow the 53 bits of a double. Which computation a pair takes:
#' \itemize{
#'   \item With `kmethod = "feature"` and the same weight on every length the
#'     pair has (the default `kweights`), the weighted total over all lengths
#'     comes from one sweep over the pairs of positions (time `m n`) when
#'     every similarity and duration is a whole number. While the counts stay
#'     below `2^50`, the sweep in doubles is exact.
#'   \item Past `2^50`, the same single sweep runs in exact integers and
#'     rounds once: the result is the true weighted total rounded to the
#'     nearest double (relative error at most `2^-53`), the same on every
#'     thread count and instruction set, and it grows as `m n` with the
#'     length instead of `m n L`. So for `"subseq"` (always) and
#'     `"subseq_soft"` (whole similarities of at most `2^32`, the default
#'     identity matrix included), which count the pairs of occurrences of
#'     common subsequences (soft: each weighted by the product of its
#'     similarities); and, with whole durations (the spell lengths of a
#'     sequence of positions are whole) and whole similarities of at most
#'     `2^32`, for the three duration-weighted methods, whose totals run over
#'     the same pairs of occurrences: `"subseq_time"` sums the time each pair
#'     shares (the smaller of the two durations, over its matched spells);
#'     `"subseq_time_soft"` the shared times weighted by the similarities (the
#'     first length over every pair of positions, the longer ones up to the
#'     longest chain of pairs of positive similarity); `"subseq_dur_soft"`
#'     the products of the two occurrences' total durations weighted by the
#'     similarities. For these the largest similarity `g` and duration `d`
#'     must keep `g^2 d` (`"subseq_time_soft"`, also `L^2 d`) and `g d^2`
#'     (`"subseq_dur_soft"`) below `2^63`, which every realistic set does.
#'   \item Every other case takes one pass per length (time `m n L`), rounding
#'     at every step once the counts pass `2^53`: the cosine method, weights
#'     that differ between lengths, fractional similarities or durations
#'     (and totals below `2^50` whose weight has a long mantissa, such as
#'     `1/3`: the counts are exact there). On random and single-state
#'     sequences of lengths 48 to 320 the passes' totals differ from the true
#'     ones by up to about `4e-15` relative (36 units in the last place).
#' }
#' The error "Number of subsequences is getting too big" means that a count,
#' or the weighted total, lies past the largest double (about `1.8e308`):
#' for `"subseq"` on a single state, from length 515 (`choose(2 L, L) - 1`
#' pairs); for `"subseq_time"` on a single state with durations 1, from
#' length 511 (`L choose(2 L - 1, L - 1)`).
#' @section Large sets:
#' A set of N sequences gives N (N - 1) / 2 distances of 8 bytes each: 4 GB
#' for 31,623 sequences, 17 GB for 65,536. Past 65,536 sequences the `dist`
#' holds more than 2^31 - 1 distances and is a long vector. veltris
#' computes and returns it as far as memory allows, but some tools take no
#' more than 65,536 objects ([stats::hclust()] among them). A request whose result cannot fit in
#' the memory this process can get is refused before any work, with the
#' bytes it needs, the figures it rests on and the ways out. That memory is
#' the smallest of the kernel's `MemAvailable`, the headroom of the process's
#' control group and of every group above it (the limit, `memory.max` or
#' `memory.high` in cgroup v2, less the usage without the page cache the
#' kernel can reclaim) and the room left under `ulimit -v`; a request below
#' 64 MiB is never refused on these estimates. The option `veltris.memory`
#' or, where it is unset, the environment variable
#' `VELTRIS_MEMORY_AVAILABLE` (bytes) replaces the estimates, higher or
#' lower, for this check and for the native runs alike. The ways out: [vlt_clara()] to cluster the whole set around
#' medoids found on samples (its memory is bounded by a sample's matrix and
#' the distances to the medoids), [vlt_dist_block()] to build the matrix in
#' pieces, a sample of the sequences, or blocks spread over the machines of
#' a cluster.
#' @return A `dist` object (of class `c("vlt_dist", "dist")`) with the
#'   sequence labels, and the attributes `method` (the method name), `norm`
#'   (the normalization name), `bounded` (whether the normalization keeps
#'   every value in \[0, 1\] for this method and these costs; see
#'   Normalizations) and `call`.
#' @seealso [vlt_refdist()], [vlt_costs()], [vlt_seq()]
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a"), c("a", "a", "b", "c")))
#' vlt_dist(s, "lcp")
#' vlt_dist(s, "hamming", norm = "maxlength")
#' d <- vlt_dist(s, "dhd")
#' hclust(d)
#' # print() and summary() say whether the normalization keeps the values
#' # in [0, 1] for the method and its costs
#' summary(vlt_dist(s, "om", norm = "maxdist"))
#' # hamming compares position by position: sequences of different lengths
#' # are refused, unless unequal = "common" asks for the positions both cover
#' u <- vlt_seq(rbind(c("a", "b", NA), c("a", "b", "c")))
#' try(vlt_dist(u, "hamming"))
#' vlt_dist(u, "hamming", unequal = "common")   # 0: the third position is not compared
#' @export
vlt_dist <- function(seq, method = "om", norm = "none", ..., threads = NULL,
                     progress = interactive(), cluster = NULL) {
  req <- .vlt_request(seq, method, norm, list(...))
  N <- length(seq$lengths)
  .vlt_check_result_size(as.double(N) * (N - 1) / 2, "its distance matrix", N)
  if (req$info$spells) seq <- vlt_spells(seq)
  if (is.null(cluster)) threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  prepared <- .vlt_prepare(seq, spells = req$info$spells)
  params <- .vlt_params(req$method, seq, prepared, req$args, req$norm_code)
  .vlt_check_equal_lengths(req$method, req$args, seq$lengths)
  norm <- .vlt_norm_name(req$norm_code)
  bounded <- .vlt_warn_unbounded(req$method, norm, params, seq$lengths)
  d <- .vlt_name_pair(.vlt_pairwise_run(prepared, req$norm_code, req$info$code, params, threads,
                                         progress, cluster), prepared, .vlt_labels(seq))
  # The range of the values, when the run found it as it wrote them (the
  # attribute goes in .vlt_dist_result(), which sets the others).
  fix <- .vlt_value_fixes(d, req$method, norm, bounded, attr(d, "range"))
  if (length(fix$low)) d[fix$low] <- 0
  if (length(fix$high)) d[fix$high] <- 1
  .vlt_dist_result(d, N, .vlt_labels(seq), req$method, norm, fix$bounded, match.call())
}

#' Distances to a reference sequence
#'
#' The distance of every sequence of a set to one reference sequence, given
#' either as the index (or label) of a sequence of the set or as a sequence
#' outside the set. Each distance is that from the sequence to the
#' reference (the sequence in the first place), which matters for the
#' metrics whose costs are not symmetric. With symmetric costs and a
#' reference of the set, each pair is computed as [vlt_dist()] computes it,
#' so that the result is the column of the full matrix, bit for bit.
#'
#' @inheritParams vlt_dist
#' @param ref The reference: a number or label of a sequence of `seq`, a
#'   [vlt_seq()] object holding one sequence whose states are in the
#'   alphabet of `seq`, or a vector of states. A single number is always a
#'   sequence number, and a single string that is a label of `seq` a label;
#'   give a one-state reference as a [vlt_seq()] object. Several references
#'   are given as a [vlt_seq()] object holding them (for example
#'   `seq[c(3, 8)]`), with the alphabet of `seq`: the result is then the
#'   matrix of [vlt_crossdist()]`(seq, ref)`.
#' @param durations For a reference given as a vector of states, its
#'   durations (for spell sequences).
#' @param threads,progress As for [vlt_dist()].
#' @return A numeric vector of distances named by the sequence labels; for
#'   several references, a matrix with one column per reference.
#' @examples
#' s <- vlt_seq(rbind(a = c("x", "x", "y"), b = c("x", "y", "y"), c = c("y", "y", "y")))
#' vlt_refdist(s, 1, "lcp")
#' vlt_refdist(s, c("y", "y"), "lcp", direction = "suffix")
#' @export
vlt_refdist <- function(seq, ref, method = "om", norm = "none", ..., durations = NULL,
                        threads = NULL, progress = interactive()) {
  req <- .vlt_request(seq, method, norm, list(...))
  N <- length(seq$lengths)
  labels <- .vlt_labels(seq)
  if (missing(ref)) .vlt_stop("ref", "is missing")
  if (inherits(ref, "vlt_seq") && length(ref$lengths) != 1L) {
    # Several references: one column each, as vlt_crossdist() computes them.
    if (!length(ref$lengths)) .vlt_stop("ref", "holds no sequence")
    .vlt_cross_check(seq, ref, "ref")
    if (!is.null(durations)) .vlt_stop("durations", "is for a reference given as states")
    return(.vlt_cross_run(seq, ref, req, .vlt_threads_arg(threads),
                          .vlt_flag(progress, "progress")))
  }
  inside <- (is.numeric(ref) || is.character(ref)) && length(ref) == 1L && is.null(durations) &&
    !inherits(ref, "vlt_seq") && (is.numeric(ref) || ref %in% labels)
  if (inside) {
    r <- if (is.numeric(ref)) ref else match(ref, labels)
    if (is.na(r) || r != round(r) || r < 1 || r > N) {
      .vlt_stop("ref", sprintf("must be a sequence number from 1 to %d, a label of 'seq' or a sequence", N))
    }
    full <- seq
    r <- as.integer(r)
  } else {
    refseq <- .vlt_as_ref(ref, seq, durations)
    full <- .vlt_rbind_seq(seq, refseq)
    r <- N + 1L
  }
  if (req$info$spells) {
    full <- vlt_spells(full)
    seq <- vlt_spells(seq)
  }
  # Costs derived from the data come from the set alone, not from the
  # reference, so that they are those vlt_dist() uses for the set.
  req$args <- .vlt_costs_from_set(req$method, req$args, seq, ncol(full$codes))
  # Each distance is taken one way (sequence to reference), so costs that
  # are not symmetric are meant here, not a slip.
  attr(req$args, "one_way") <- TRUE
  prepared <- .vlt_prepare(full, spells = req$info$spells, group = FALSE)
  params <- .vlt_params(req$method, full, prepared, req$args, req$norm_code)
  .vlt_check_equal_lengths(req$method, req$args, full$lengths)
  norm <- .vlt_norm_name(req$norm_code)
  bounded <- .vlt_warn_unbounded(req$method, norm, params, full$lengths)
  if (inside && .vlt_symmetric_params(params)) {
    # With symmetric costs a reference of the set is taken the way
    # vlt_dist() takes each pair (the distinct sequence that comes first,
    # first), so that the result is the full matrix's column, bit for bit.
    d <- .vlt_cross_run(seq, seq[r], req, .vlt_threads_arg(threads),
                        .vlt_flag(progress, "progress"))[, 1L]
  } else {
    d <- .vlt_name_pair(.vlt_refdist_run(prepared, req$norm_code, req$info$code, params, r,
                                         threads, progress), prepared, .vlt_labels(full))
    fix <- .vlt_value_fixes(d, req$method, norm, bounded)
    if (length(fix$low)) d[fix$low] <- 0
    if (length(fix$high)) d[fix$high] <- 1
  }
  d <- as.vector(d)[seq_len(N)]
  names(d) <- labels
  d
}

#' Distances between some sequences and all sequences
#'
#' Computes the rows of the full distance matrix that belong to the
#' sequences `rows`: the distances between each of them and every sequence
#' of the set. This builds a distance matrix piece by piece when the whole
#' would not fit in memory (a set of N sequences needs 4 N (N - 1) bytes for
#' [vlt_dist()]), or spreads it over machines. Each distance is the one that
#' [vlt_dist()] returns for the pair; identical sequences are computed once.
#' (With the batched optimal-matching kernels and costs that are not exact in
#' binary, a pair whose column comes before its row in the block may differ
#' from [vlt_dist()] in the last bits, a few units in the last place, since
#' the kernels see that pair among other pairs.)
#'
#' @inheritParams vlt_dist
#' @param rows The sequences of the block: numbers (from 1) or labels of
#'   sequences of `seq`. Repeats are allowed.
#' @return A numeric matrix with one row per element of `rows` and one
#'   column per sequence of `seq`, with the sequence labels as dimnames, and
#'   the attribute `method`.
#' @seealso [vlt_dist()], whose `cluster` argument uses blocks of rows.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a"), c("a", "a", "b", "c")))
#' vlt_dist_block(s, c(1, 3), "lcp")
#' # the same rows as the full matrix
#' as.matrix(vlt_dist(s, "lcp"))[c(1, 3), ]
#' @export
vlt_dist_block <- function(seq, rows, method = "om", norm = "none", ..., threads = NULL,
                           progress = interactive()) {
  req <- .vlt_request(seq, method, norm, list(...))
  threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  if (req$info$spells) seq <- vlt_spells(seq)
  N <- length(seq$lengths)
  labels <- .vlt_labels(seq)
  if (missing(rows)) .vlt_stop("rows", "is missing")
  r <- .vlt_rows_arg(rows, N, labels)
  .vlt_check_result_size(as.double(length(r)) * N, "the block", N)
  prepared <- .vlt_prepare(seq, spells = req$info$spells)
  params <- .vlt_params(req$method, seq, prepared, req$args, req$norm_code)
  .vlt_check_equal_lengths(req$method, req$args, seq$lengths)
  norm <- .vlt_norm_name(req$norm_code)
  bounded <- .vlt_warn_unbounded(req$method, norm, params, seq$lengths)
  gid <- .vlt_group_ids(prepared)
  want <- gid[r]
  distinct <- unique(want)
  th <- .vlt_threads_for(as.double(length(distinct)) * prepared$dim[1], threads)
  blk <- .vlt_name_pair(.vlt_block_ranged_native(prepared, req$norm_code, req$info$code, params,
                                                  distinct, th, progress), prepared, labels)
  fix <- .vlt_value_fixes(blk, req$method, norm, bounded, attr(blk, "range"))
  if (length(fix$low)) blk[fix$low] <- 0
  if (length(fix$high)) blk[fix$high] <- 1
  # The block as the native code wrote it, unless rows repeat or the set
  # holds identical sequences: then it is spread to the rows and columns.
  # One structure() call sets the attributes (and drops the native "range")
  # without copying the values.
  if (!identical(distinct, want) || !identical(gid, seq_len(N))) {
    blk <- blk[match(want, distinct), gid, drop = FALSE]
  }
  structure(blk, range = NULL, dimnames = list(labels[r], labels), method = req$method)
}

# Rows given as numbers from 1 or as labels.
.vlt_rows_arg <- function(rows, N, labels) {
  if (is.character(rows)) {
    r <- match(rows, labels)
    if (anyNA(r)) .vlt_stop("rows", sprintf("holds \"%s\", which is not a label of 'seq'",
                                             rows[is.na(r)][1]))
    return(r)
  }
  if (!is.numeric(rows) || anyNA(rows) || any(rows != round(rows)) || any(rows < 1) ||
      any(rows > N)) {
    .vlt_stop("rows", sprintf("must hold sequence numbers from 1 to %d or labels of 'seq'", N))
  }
  as.integer(rows)
}

# What the three distance functions check first, in this order: the set,
# the method, the normalization and the names of the method's parameters
# (given as the list of `...`). Returns the method name, its table entry,
# the normalization code and the parameters.
.vlt_request <- function(seq, method, norm, args) {
  .vlt_check_seq(seq)
  method <- .vlt_choice(method, names(.vlt_methods), "method")
  norm_code <- .vlt_norm_code(norm)
  list(method = method, info = .vlt_methods[[method]], norm_code = norm_code,
       args = .vlt_method_args(method, args))
}

# The pairwise matrix over the full set in `dist` order: on threads of this
# process (with the attribute "range" of .vlt_pairwise_ranged_native()), or
# over the workers of a cluster.
.vlt_pairwise_run <- function(prepared, norm_code, code, params, threads, progress,
                              cluster = NULL) {
  if (!is.null(cluster)) {
    return(.vlt_pairwise_cluster(cluster, prepared, norm_code, code, params, threads, progress))
  }
  d <- prepared$dim[1]
  th <- .vlt_threads_for(d * (d - 1) / 2, .vlt_threads_arg(threads))
  .vlt_pairwise_ranged_native(prepared, norm_code, code, params, th, .vlt_flag(progress, "progress"))
}

# Distances of every row of the prepared (ungrouped) matrix to row `ref`.
.vlt_refdist_run <- function(prepared, norm_code, code, params, ref, threads, progress) {
  th <- .vlt_threads_for(prepared$dim[1], .vlt_threads_arg(threads))
  .vlt_refdist_threads_native(prepared, norm_code, code, params, ref, th,
                              .vlt_flag(progress, "progress"))
}

# A reference sequence given outside the set, as a vlt_seq over the set's
# alphabet.
.vlt_as_ref <- function(ref, seq, durations) {
  if (inherits(ref, "vlt_seq")) {
    if (length(ref$lengths) != 1L) .vlt_stop("ref", "must hold exactly one sequence")
    if (!identical(ref$alphabet, seq$alphabet)) {
      # Recode over the set's alphabet when every state of the reference is in it.
      st <- ref$alphabet[ref$codes[1, seq_len(ref$lengths)] + 1L]
      if (!all(st %in% seq$alphabet)) .vlt_stop("ref", "holds states that are not in the alphabet of 'seq'")
      codes <- matrix(match(st, seq$alphabet) - 1L, 1L)
      dur <- if (is.null(ref$durations)) NULL else ref$durations[, seq_len(ref$lengths), drop = FALSE]
      ref <- .vlt_new_seq(codes, ref$lengths, seq$alphabet, dur)
    }
  } else {
    if (!is.atomic(ref) || is.null(ref)) .vlt_stop("ref", "must be a sequence number, a label or a sequence")
    st <- .vlt_state_labels_in(ref, seq$alphabet)
    # NA, character(0) and the like would make an empty reference unnoticed.
    if (!length(st) || is.na(st[1])) {
      .vlt_stop("ref", "holds no state: give a sequence number, a label or a sequence of at least one state")
    }
    bad <- !is.na(st) & !(st %in% seq$alphabet)
    if (any(bad)) {
      .vlt_stop("ref", sprintf("holds the state \"%s\", which is not in the alphabet of 'seq'", st[bad][1]))
    }
    ref <- tryCatch(vlt_seq(matrix(st, 1L), alphabet = seq$alphabet,
                            durations = if (is.null(durations)) NULL else matrix(durations, 1L)),
                    error = function(e) .vlt_stop("ref", conditionMessage(e)))
  }
  rownames(ref$codes) <- "ref"
  if (is.null(seq$durations) != is.null(ref$durations)) {
    if (is.null(seq$durations)) {
      .vlt_stop("ref", "has durations but 'seq' has none")
    } else {
      ref <- vlt_spells(ref)
    }
  }
  ref
}

.vlt_rbind_seq <- function(a, b) {
  L <- max(ncol(a$codes), ncol(b$codes))
  pad <- function(m, fill) {
    out <- matrix(fill, nrow(m), L)
    out[, seq_len(ncol(m))] <- m
    out
  }
  codes <- rbind(pad(a$codes, NA_integer_), pad(b$codes, NA_integer_))
  rownames(codes) <- c(.vlt_labels(a), .vlt_labels(b))
  dur <- if (is.null(a$durations)) NULL else rbind(pad(a$durations, NA_real_), pad(b$durations, NA_real_))
  .vlt_new_seq(codes, c(a$lengths, b$lengths), a$alphabet, dur)
}
