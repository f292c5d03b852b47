# Time spent in each state and chi-squared distances between the state
# distributions of sequences.

#' Time spent in each state
#'
#' The table of the time each sequence spends in each state: the number of
#' positions in the state or, for a sequence of spells, the total duration of
#' its spells in the state.
#'
#' @param seq A [vlt_seq()] object.
#' @param prop `TRUE` for the shares of each sequence's total time instead
#'   of times (an empty sequence gets a row of `NaN`).
#' @return A numeric matrix with one row per sequence and one column per
#'   state.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b"), c("b", "c", NA)))
#' vlt_statedist(s)
#' vlt_statedist(s, prop = TRUE)
#' @export
vlt_statedist <- function(seq, prop = FALSE) {
  .vlt_check_seq(seq)
  .vlt_flag(prop, "prop")
  n <- length(seq$lengths)
  a <- length(seq$alphabet)
  codes <- seq$codes
  used <- !is.na(codes)
  w <- if (is.null(seq$durations)) rep(1, sum(used)) else seq$durations[used]
  cell <- row(codes)[used] + n * codes[used]
  tab <- matrix(0, n, a, dimnames = list(.vlt_labels(seq), seq$alphabet))
  if (length(cell)) {
    sums <- rowsum(w, cell, reorder = FALSE)
    tab[as.integer(rownames(sums))] <- sums[, 1]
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
  if (nrow(x) > .vlt_max_n) .vlt_stop("x", sprintf("has %d rows; at most %d fit in one distance matrix", nrow(x), .vlt_max_n))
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
