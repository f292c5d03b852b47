# Time spent in each state and chi-squared distances between the state
# distributions of sequences.

#' Time spent in each state
#'
#' The table of the time each sequence spends in each state: the number of
#' positions in the state or, for a sequence of spells, the total duration of
#' its spells in the state. With `by = "position"`, the state distribution
#' at each position instead: the (weighted) number of sequences in each
#' state there; with `by = "total"`, the (weighted) total time in each state
#' over the whole set, as `summary()` prints it.
#'
#' The case weights of the set (see [vlt_seq()]) weigh the sequences in the
#' tables by position and in total; the table by sequence, one row per
#' sequence, does not depend on them.
#'
#' @param seq A [vlt_seq()] object.
#' @param prop `TRUE` for shares instead of times or counts: of each
#'   sequence's total time (an empty sequence gets a row of `NaN`), of the
#'   sequences still observed at each position, or of the total time.
#' @param by `"sequence"` (default), `"position"` (sequences of positions
#'   only) or `"total"`.
#' @return A numeric matrix with one row per sequence (or per position, or
#'   a single row) and one column per state.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b"), c("b", "c", NA)), weights = c(3, 1))
#' vlt_statedist(s)
#' vlt_statedist(s, prop = TRUE)
#' vlt_statedist(s, by = "position")
#' vlt_statedist(s, prop = TRUE, by = "total")
#' @export
vlt_statedist <- function(seq, prop = FALSE, by = "sequence") {
  .vlt_check_seq(seq)
  .vlt_flag(prop, "prop")
  by <- .vlt_choice(by, c("sequence", "position", "total"), "by")
  n <- length(seq$lengths)
  a <- length(seq$alphabet)
  codes <- seq$codes
  used <- !is.na(codes)
  if (by == "position") {
    if (!is.null(seq$durations)) {
      .vlt_stop("by", "is \"position\", but a sequence of spells has no positions (see vlt_seq_spells(expand = TRUE))")
    }
    L <- ncol(codes)
    w <- .vlt_seq_weights(seq)[row(codes)[used]]
    cell <- col(codes)[used] + L * codes[used]
    time <- if (is.null(seq$time)) seq_len(L) else seq$time
    tab <- matrix(0, L, a, dimnames = list(as.character(time), seq$alphabet))
  } else {
    w <- if (is.null(seq$durations)) rep(1, sum(used)) else seq$durations[used]
    cell <- row(codes)[used] + n * codes[used]
    tab <- matrix(0, n, a, dimnames = list(.vlt_labels(seq), seq$alphabet))
  }
  if (length(cell)) {
    sums <- rowsum(w, cell, reorder = FALSE)
    tab[as.integer(rownames(sums))] <- sums[, 1]
  }
  if (by == "total") {
    tab <- matrix(colSums(tab * .vlt_seq_weights(seq)), 1L, a, dimnames = list("total", seq$alphabet))
  }
  if (prop) tab <- tab / rowSums(tab)
  tab
}

#' Chi-squared distances
#'
#' Weighted Euclidean distances between the rows of a table,
#' `sqrt(sum((x[i, ] - x[j, ])^2 / weights))`. By default the rows are
#' turned into profiles (shares of their totals) and each column is weighted
#' by its share of the grand total: the chi-squared distance between row
#' profiles of correspondence analysis. Given a sequence set, the table is
#' the time spent in each state ([vlt_statedist()]), so that sequences are
#' compared by their state distributions.
#'
#' Columns whose grand total is 0 (states no sequence visits) are dropped
#' before the default weights are computed, since their weight would be 0.
#'
#' @param x A numeric matrix (rows are compared) or a [vlt_seq()] object.
#' @param weights Optional positive column weights, one per column of `x`.
#' @param profiles `TRUE` to divide each row by its total first.
#' @return A `dist` object.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b"), c("b", "b", "a"), c("c", "c", "c")))
#' vlt_chisq(s)
#' vlt_chisq(rbind(c(1, 2), c(3, 2)), weights = c(4, 1), profiles = FALSE)
#' @export
vlt_chisq <- function(x, weights = NULL, profiles = TRUE) {
  .vlt_flag(profiles, "profiles")
  if (inherits(x, "vlt_seq")) x <- vlt_statedist(x)
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.numeric(x) || !is.matrix(x)) .vlt_stop("x", "must be a numeric matrix or a vlt_seq object")
  if (any(!is.finite(x))) .vlt_stop("x", "must hold finite values")
  .vlt_check_result_size(as.double(nrow(x)) * (nrow(x) - 1) / 2, "their distance matrix", nrow(x),
                         arg = "x", unit = "rows", ways = FALSE)
  labels <- rownames(x)
  if (is.null(weights)) {
    if (any(x < 0)) .vlt_stop("x", "must not hold negative values when the weights are derived from it")
    x <- x[, colSums(x) > 0, drop = FALSE]
    weights <- colSums(x) / sum(x)
  } else if (!is.numeric(weights) || length(weights) != ncol(x) || any(!is.finite(weights)) ||
             any(weights <= 0)) {
    .vlt_stop("weights", sprintf("must hold %d positive finite weights, one per column of 'x'", ncol(x)))
  }
  if (profiles) {
    tot <- rowSums(x)
    if (any(tot == 0)) {
      .vlt_stop("x", sprintf("row %s sums to 0 and has no profile", which(tot == 0)[1]))
    }
    x <- x / tot
  }
  storage.mode(x) <- "double"
  d <- .vlt_chisq_native(x, weights)
  structure(d, Size = nrow(x), Labels = labels, Diag = FALSE, Upper = FALSE,
            method = "chisq", call = match.call(), class = "dist")
}
