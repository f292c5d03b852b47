# Metric and normalization tables, argument preparation and the native calls
# of vlt_dist() and vlt_refdist().

# Method names, their metric codes, whether the metric reads spell
# durations, and the parameters each accepts (beyond `norm`).
.vlt_methods <- list(
  om               = list(code = 1L,  spells = FALSE, args = c("sm", "indel")),
  lcp              = list(code = 2L,  spells = FALSE, args = "direction"),
  dhd              = list(code = 4L,  spells = FALSE, args = "sm"),
  hamming          = list(code = 4L,  spells = FALSE, args = "cost"),
  subseq           = list(code = 5L,  spells = FALSE, args = c("kweights", "kmethod", "logtransform")),
  subseq_time      = list(code = 6L,  spells = TRUE,  args = c("kweights", "kmethod", "logtransform")),
  om_context       = list(code = 7L,  spells = FALSE, args = c("sm", "indel", "indel_method", "indels",
                                                                 "timecost", "localcost")),
  om_spell         = list(code = 8L,  spells = TRUE,  args = c("sm", "indel", "timecost")),
  om_path          = list(code = 9L,  spells = FALSE, args = c("sm", "indel", "timecost", "localcost",
                                                                 "first_state")),
  om_scaled        = list(code = 10L, spells = TRUE,  args = c("sm", "indel", "sublink")),
  subseq_time_soft = list(code = 11L, spells = TRUE,  args = c("softmatch", "kweights", "kmethod",
                                                                 "logtransform")),
  subseq_soft      = list(code = 12L, spells = FALSE, args = c("softmatch", "kweights", "kmethod",
                                                                 "logtransform")),
  subseq_dur_soft  = list(code = 13L, spells = TRUE,  args = c("softmatch", "kweights", "kmethod",
                                                                 "logtransform")),
  twed             = list(code = 14L, spells = FALSE, args = c("sm", "indel", "nu", "lambda"))
)

.vlt_norms <- c(none = 0L, maxlength = 1L, gmean = 2L, maxdist = 3L, yujianbo = 4L)

# The largest set that one distance matrix can hold: N * (N - 1) must fit
# in a 32-bit signed integer.
.vlt_max_n <- 46341L

#' Method and normalization tables
#'
#' The tables that map the method and normalization names of [vlt_dist()]
#' to the codes of the compiled library.
#'
#' @return `vlt_methods()`: a data frame with the method name, its metric
#'   code, whether it compares spells (durations) and its parameters.
#'   `vlt_norms()`: a named integer vector of normalization codes.
#' @examples
#' vlt_methods()
#' vlt_norms()
#' @export
vlt_methods <- function() {
  data.frame(method = names(.vlt_methods),
             code = vapply(.vlt_methods, `[[`, 1L, "code"),
             spells = vapply(.vlt_methods, `[[`, TRUE, "spells"),
             parameters = vapply(.vlt_methods, function(m) paste(m$args, collapse = ", "), ""),
             row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname vlt_methods
#' @export
vlt_norms <- function() .vlt_norms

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
#'     largest substitution cost.}
#'   \item{`direction`}{`"prefix"` (default) or `"suffix"`, for `"lcp"`.}
#'   \item{`cost`}{Cost of a mismatch for `"hamming"`; default 1.}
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
#' @param seq A [vlt_seq()] object.
#' @param method A method name (see Methods).
#' @param norm A normalization name (see Normalizations).
#' @param ... The method's parameters, by name (see Parameters).
#' @param threads Number of threads of this R process that compute the
#'   pairs; default [vlt_threads()] (the option `veltris.threads`, else the
#'   environment variable `VELTRIS_THREADS`, else every core, bounded by the
#'   cores of the machine). The result does not depend on it. With
#'   `cluster`, the threads of each worker (default: each worker's own
#'   [vlt_threads()]).
#' @param progress Whether to show a progress bar with an estimate of the
#'   time left, on the message stream; it appears only for runs that last
#'   more than about two seconds. Default `interactive()`.
#' @param cluster `NULL`, or a cluster of R processes made by
#'   [parallel::makeCluster()] (its PSOCK workers may run on other machines,
#'   each with veltris installed). The rows of the matrix are split into
#'   blocks holding about the same number of pairs, computed by the workers
#'   (see [vlt_dist_block()]) and assembled here; the result is the same.
#' @section Large sets:
#' A set of N sequences gives N (N - 1) / 2 distances (8 bytes each), so
#' sets past 46341 sequences give long vectors; they are supported as far as
#' memory allows. To build a matrix in pieces, see [vlt_dist_block()].
#' @return A `dist` object with the sequence labels, and the attributes
#'   `method` (the method name) and `call`.
#' @seealso [vlt_refdist()], [vlt_costs()], [vlt_seq()]
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a"), c("a", "a", "b", "c")))
#' vlt_dist(s, "lcp")
#' vlt_dist(s, "hamming", norm = "maxlength")
#' d <- vlt_dist(s, "dhd")
#' hclust(d)
#' @export
vlt_dist <- function(seq, method = "om", norm = "none", ..., threads = NULL,
                     progress = interactive(), cluster = NULL) {
  .vlt_check_seq(seq)
  method <- .vlt_choice(method, names(.vlt_methods), "method")
  norm_code <- .vlt_norm_code(norm)
  info <- .vlt_methods[[method]]
  args <- .vlt_method_args(method, list(...))
  if (info$spells) seq <- vlt_spells(seq)
  N <- length(seq$lengths)
  if (is.null(cluster)) threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  prepared <- .vlt_prepare(seq, spells = info$spells)
  params <- .vlt_params(method, seq, prepared, args, norm_code)
  d <- .vlt_pairwise_run(prepared, norm_code, info$code, params, threads, progress, cluster)
  structure(d, Size = N, Labels = .vlt_labels(seq), Diag = FALSE, Upper = FALSE,
            method = method, call = match.call(), class = "dist")
}

#' Distances to a reference sequence
#'
#' The distance of every sequence of a set to one reference sequence, given
#' either as the index (or label) of a sequence of the set or as a sequence
#' outside the set. Each distance is that from the sequence to the
#' reference (the sequence in the first place), which matters for the
#' metrics whose costs are not symmetric.
#'
#' @inheritParams vlt_dist
#' @param ref The reference: a number or label of a sequence of `seq`, a
#'   [vlt_seq()] object holding one sequence whose states are in the
#'   alphabet of `seq`, or a vector of states. A single number is always a
#'   sequence number, and a single string that is a label of `seq` a label;
#'   give a one-state reference as a [vlt_seq()] object.
#' @param durations For a reference given as a vector of states, its
#'   durations (for spell sequences).
#' @param threads,progress As for [vlt_dist()].
#' @return A numeric vector of distances named by the sequence labels.
#' @examples
#' s <- vlt_seq(rbind(a = c("x", "x", "y"), b = c("x", "y", "y"), c = c("y", "y", "y")))
#' vlt_refdist(s, 1, "lcp")
#' vlt_refdist(s, c("y", "y"), "lcp", direction = "suffix")
#' @export
vlt_refdist <- function(seq, ref, method = "om", norm = "none", ..., durations = NULL,
                        threads = NULL, progress = interactive()) {
  .vlt_check_seq(seq)
  method <- .vlt_choice(method, names(.vlt_methods), "method")
  norm_code <- .vlt_norm_code(norm)
  info <- .vlt_methods[[method]]
  args <- .vlt_method_args(method, list(...))
  N <- length(seq$lengths)
  labels <- .vlt_labels(seq)
  if (missing(ref)) .vlt_stop("ref", "is missing")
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
  if (info$spells) {
    full <- vlt_spells(full)
    seq <- vlt_spells(seq)
  }
  # Costs derived from the data come from the set alone, not from the
  # reference, so that they are those vlt_dist() uses for the set.
  args <- .vlt_costs_from_set(method, args, seq, ncol(full$codes))
  prepared <- .vlt_prepare(full, spells = info$spells, group = FALSE)
  params <- .vlt_params(method, full, prepared, args, norm_code)
  d <- .vlt_refdist_run(prepared, norm_code, info$code, params, r, threads, progress)
  d <- d[seq_len(N)]
  names(d) <- labels
  d
}

# Replaces the cost arguments given as "transition" (or left to that
# default) by the costs of the set `seq`; position-dependent costs cover
# `maxlen` positions (positions no sequence of the set reaches have no
# transitions, and so the largest costs).
.vlt_costs_from_set <- function(method, args, seq, maxlen) {
  sm <- args[["sm"]]
  if (method == "dhd") {
    if (is.null(sm)) sm <- "transition"
    if (is.character(sm) && length(sm) == 1L) {
      sm <- .vlt_choice(sm, c("constant", "transition"), "sm")
      wide <- seq
      extra <- maxlen - ncol(seq$codes)
      if (extra > 0L) wide$codes <- cbind(seq$codes, matrix(NA_integer_, nrow(seq$codes), extra))
      args[["sm"]] <- vlt_costs(wide, sm, time_varying = TRUE)
    }
  } else if ("sm" %in% .vlt_methods[[method]]$args && identical(sm, "transition")) {
    args[["sm"]] <- vlt_costs(seq, "transition")
  }
  if (identical(args[["softmatch"]], "transition")) {
    args[["softmatch"]] <- 1 - vlt_costs(seq, "transition") / 2
  }
  args
}

.vlt_norm_code <- function(norm) {
  .vlt_choice(norm, names(.vlt_norms), "norm")
  .vlt_norms[[norm]]
}

# Checks the names of the method's parameters: all named, each once, each
# used by the method.
.vlt_method_args <- function(method, args) {
  if (!length(args)) return(list())
  nm <- names(args)
  if (is.null(nm) || any(nm == "")) {
    stop("the parameters of the method must be given by name", call. = FALSE)
  }
  if (anyDuplicated(nm)) {
    .vlt_stop(nm[anyDuplicated(nm)], "is given more than once")
  }
  unused <- setdiff(nm, .vlt_methods[[method]]$args)
  if (length(unused)) {
    .vlt_stop(unused[1], sprintf("is not a parameter of method \"%s\" (its parameters: %s)", method,
                                 paste(.vlt_methods[[method]]$args, collapse = ", ")))
  }
  args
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
    st <- as.character(ref)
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

# Arguments of the native calls. With `group`, identical rows are collapsed:
# the sequence matrix holds each distinct row once (in order of first
# appearance), `groupstart` holds D + 1 offsets from 0 to N into
# `groupmembers`, which lists 1 .. N group after group. Positions after the
# end of a sequence are filled with state 0 and duration 0.
.vlt_prepare <- function(seq, spells = FALSE, group = TRUE) {
  codes <- seq$codes
  dur <- if (spells) seq$durations else NULL
  N <- nrow(codes)
  if (group) {
    key <- .vlt_row_keys(codes, dur)
    first <- which(!duplicated(key))
    gid <- match(key, key[first])
    groupmembers <- order(gid, method = "radix")
    groupstart <- c(0L, cumsum(tabulate(gid, length(first))))
  } else {
    first <- seq_len(N)
    groupmembers <- seq_len(N)
    groupstart <- 0:N
  }
  m <- codes[first, , drop = FALSE]
  m[is.na(m)] <- 0L
  storage.mode(m) <- "integer"
  dimnames(m) <- NULL
  if (!is.null(dur)) {
    dur <- dur[first, , drop = FALSE]
    dur[is.na(dur)] <- 0
    storage.mode(dur) <- "double"
    dimnames(dur) <- NULL
  }
  list(seq = m, dim = as.integer(dim(m)), len = as.integer(seq$lengths[first]),
       dur = dur, groupstart = as.integer(groupstart), groupmembers = as.integer(groupmembers),
       N = N)
}

# The native pairwise driver: every distinct pair computed once, the
# result in `dist` order over the full set.
.vlt_pairwise <- function(prepared, norm_code, code, params) {
  .Call("cstringdistanceOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), prepared$groupstart, prepared$groupmembers,
        as.integer(code), PACKAGE = "veltris")
}

# The native reference driver: distance of every row of the prepared
# (ungrouped) matrix to row `ref` (counted from 1).
.vlt_refdist_native <- function(prepared, norm_code, code, params, ref) {
  .Call("cstringrefseqdistanceOO", prepared$seq, prepared$dim, prepared$len, params,
        as.integer(norm_code), as.integer(code), as.integer(ref), PACKAGE = "veltris")
}
