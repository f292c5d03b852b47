# Measures of each sequence (length, spells, entropy, complexity,
# turbulence) and the cross-sectional entropy at each position.

.vlt_indicator_names <- c("length", "spells", "transitions", "states", "entropy",
                          "entropy_norm", "complexity", "turbulence")

#' Measures of each sequence
#'
#' One row per sequence, one column per measure, computed in one pass over
#' the set. For a sequence of positions time is counted in positions; for a
#' set of spells in durations. A spell is a run of one state: consecutive
#' spells in the same state count as one.
#'
#' \describe{
#'   \item{`length`}{`l`, the number of positions (for spells, the total
#'     duration).}
#'   \item{`spells`}{`n`, the number of spells.}
#'   \item{`transitions`}{the number of changes of state, `n - 1` (0 for an
#'     empty sequence).}
#'   \item{`states`}{the number of distinct states visited.}
#'   \item{`entropy`}{the Shannon entropy of the time spent in each state,
#'     `h = -sum_s p_s log(p_s)` with `p_s` the share of the sequence's time
#'     in state `s` (natural logarithm; states not visited count 0).}
#'   \item{`entropy_norm`}{`h / log(a)`, with `a` the size of the alphabet
#'     (`length(seq$alphabet)`, the explicit missing state included), between
#'     0 and 1; 0 when the alphabet has one state.}
#'   \item{`complexity`}{the complexity index
#'     `sqrt((n - 1) / (l - 1) * h / log(a))`, between 0 and 1; 0 for a
#'     sequence of length 1 (or less).}
#'   \item{`turbulence`}{`log2(phi * (s2max + 1) / (s2 + 1))`, where `phi`
#'     is the number of distinct subsequences of the sequence of distinct
#'     successive states (the states of the spells in order), the empty one
#'     included, `s2` the variance of the spell durations
#'     `t_1, ..., t_n` around their mean `tbar` (divided by `n`) and
#'     `s2max = (n - 1) (1 - tbar)^2`. One spell gives `phi = 2` and a
#'     turbulence of 1. `phi` is counted by dynamic programming over the
#'     spells (each spell doubles the count of the spells before it, less the
#'     count before the previous spell in the same state) in double
#'     precision, exact up to `2^53`.}
#' }
#' An empty sequence has length, spells, transitions and states 0 and `NA`
#' for the others.
#'
#' @section A worked example:
#' The sequence `a-a-b-b-b-a` over the alphabet `a, b, c` (`a = 3`) has
#' `l = 6`, three spells `a`, `b`, `a` of durations 2, 3, 1 (`n = 3`), two
#' transitions and two distinct states. The time shares are 3/6 in `a` and
#' 3/6 in `b`, so `h = log(2) = 0.693` and `h / log(3) = 0.631`. The
#' complexity is `sqrt(2 / 5 * 0.631) = 0.502`. The distinct subsequences of
#' `a-b-a` are the empty one, `a`, `b`, `ab`, `ba`, `aa` and `aba`:
#' `phi = 7` (by the recurrence: 1, 2, 4, then `2 * 4 - 1 = 7`). The spell
#' durations have mean `tbar = 2` and variance `s2 = (0 + 1 + 1) / 3 = 2/3`;
#' `s2max = 2 * (1 - 2)^2 = 2`; the turbulence is
#' `log2(7 * 3 / (5/3)) = log2(12.6) = 3.655`.
#'
#' @param seq A [vlt_seq()] object.
#' @param threads The number of threads (default [vlt_threads()]); the
#'   results are the same for any number.
#' @param which The measures, any of `"length"`, `"spells"`,
#'   `"transitions"`, `"states"`, `"entropy"`, `"entropy_norm"`,
#'   `"complexity"`, `"turbulence"`; `"all"` (default) for every one.
#' @return A data frame, one row per sequence (row names the sequence
#'   labels), one column per measure in the order above.
#' @seealso [vlt_entropy()] for the entropy at each position,
#'   [vlt_transitions()].
#' @examples
#' s <- vlt_seq(rbind(x = c("a", "a", "b", "b", "b", "a"),
#'                    y = c("c", "c", "c", "c", "c", "c")), states = c("a", "b", "c"))
#' vlt_indicators(s)
#' vlt_indicators(s, c("entropy", "turbulence"))
#' @export
vlt_indicators <- function(seq, which = "all", threads = NULL) {
  .vlt_check_seq(seq)
  threads <- .vlt_threads_arg(threads)
  if (!is.character(which) || !length(which) || anyNA(which)) {
    .vlt_stop("which", "must name measures: ", paste0('"', c("all", .vlt_indicator_names), '"',
                                                     collapse = ", "))
  }
  if (identical(which, "all")) {
    which <- .vlt_indicator_names
  } else {
    which <- vapply(which, .vlt_choice, "", choices = .vlt_indicator_names, arg = "which")
    which <- .vlt_indicator_names[.vlt_indicator_names %in% which]
  }
  tab <- .vlt_indicator_table(seq, threads)
  # Built column by column: as.data.frame() of the matrix and its row names
  # would take longer than the measures at a million sequences.
  out <- lapply(which, function(k) unname(tab[, k]))
  names(out) <- which
  labels <- .vlt_labels(seq)
  if (anyDuplicated(labels)) labels <- make.unique(labels)
  structure(out, class = "data.frame", row.names = labels)
}

# Every measure, and phi, as a numeric matrix (one row per sequence).
.vlt_indicator_table <- function(seq, threads = 1L) {
  codes <- seq$codes
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  dur <- seq$durations
  if (!is.null(dur) && !is.double(dur)) storage.mode(dur) <- "double"
  m <- .vlt_indicators_native(codes, as.integer(seq$lengths), dur, length(seq$alphabet), threads)
  colnames(m) <- c(.vlt_indicator_names, "phi")
  m
}

#' Entropy of the state distribution at each position
#'
#' At each position `t`, the Shannon entropy of the (weighted) distribution
#' of the states of the sequences observed there,
#' `h_t = -sum_s p_ts log(p_ts)` with `p_ts` the weighted share of the
#' sequences in state `s` at `t` among those that have not ended (natural
#' logarithm); 0 when every sequence is in one state, `log(a)` when the
#' `a` states of the alphabet are equally frequent. `normalized` is
#' `h_t / log(a)` (0 for an alphabet of one state). The weights are those of
#' the set (see [vlt_seq()]). `plot(seq, type = "entropy")` draws it, one
#' panel per group.
#'
#' For example, at a position where the weighted shares of three states are
#' 1/2, 1/4 and 1/4, `h = -(0.5 log 0.5 + 2 * 0.25 log 0.25) = 1.040` and
#' `h / log(3) = 0.946`.
#'
#' @param seq A [vlt_seq()] object. For a set of spells (of whole
#'   durations) the positions are the units of time from the start of each
#'   sequence.
#' @return A data frame, one row per position: `time` (the set's position
#'   labels; for spells the elapsed time at the start of each unit, from 0),
#'   `weight` (the total weight of the sequences observed there),
#'   `entropy` and `normalized` (`NA` where no sequence is observed).
#' @seealso [vlt_indicators()], [vlt_statedist()]
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b"), c("a", "b", "c"), c("a", "c", "c"),
#'                    c("a", "b", NA)), weights = c(2, 1, 1, 1))
#' vlt_entropy(s)
#' plot(s, type = "entropy")
#' @export
vlt_entropy <- function(seq) {
  .vlt_check_seq(seq)
  spells <- !is.null(seq$durations)
  pos <- if (spells) .vlt_spell_units(seq) else seq
  h <- .vlt_position_entropy(pos, .vlt_seq_weights(seq))
  L <- ncol(pos$codes)
  time <- if (spells) seq_len(L) - 1L else if (is.null(seq$time)) seq_len(L) else seq$time[seq_len(L)]
  data.frame(time = time, weight = h$weight, entropy = h$entropy, normalized = h$normalized)
}

# A set of spells of whole durations as the positions they stand for: one
# position per unit of time from the start of each sequence (a spell of
# duration d gives d positions in its state).
.vlt_spell_units <- function(seq) {
  codes <- seq$codes
  dur <- seq$durations
  used <- which(!is.na(codes))
  if (any(dur[used] != round(dur[used]))) {
    .vlt_stop("seq", "holds spells whose durations are not whole numbers; the entropy by unit ",
              "of time needs whole durations (or a set of positions, e.g. from ",
              "vlt_seq_spells(expand = TRUE))")
  }
  n <- nrow(codes)
  r <- row(codes)[used]
  o <- order(r, col(codes)[used])
  reps <- as.integer(dur[used][o])
  rows <- rep(r[o], reps)
  total <- as.vector(rowsum(reps, r[o], reorder = FALSE))
  at <- sequence(total)
  L <- if (length(at)) max(at) else 0L
  units <- matrix(NA_integer_, n, L)
  units[cbind(rows, at)] <- rep(codes[used][o], reps)
  len <- integer(n)
  len[unique(r[o])] <- total
  list(codes = units, lengths = len, alphabet = seq$alphabet)
}

# Weighted entropy at each position of the sequences of a set, with the
# given weights (zero for the sequences to leave out).
.vlt_position_entropy <- function(seq, w) {
  codes <- seq$codes
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  a <- length(seq$alphabet)
  counts <- .vlt_state_counts_native(codes, as.double(w), a)
  weight <- colSums(counts)
  entropy <- rep(NA_real_, ncol(counts))
  for (t in which(weight > 0)) {
    p <- counts[, t] / weight[t]
    p <- p[p > 0]
    entropy[t] <- -sum(p * log(p))
  }
  normalized <- if (a > 1L) entropy / log(a) else entropy * 0
  list(weight = weight, entropy = entropy, normalized = normalized)
}
