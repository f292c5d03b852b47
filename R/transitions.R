# Transition counts and rates between the states of successive positions.

#' Transition rates
#'
#' The (weighted) transitions between the states of successive positions of
#' the sequences: the count of each pair (state at `t`, state at `t + 1`),
#' staying in a state included, each counted with the weight of its
#' sequence (see the `weights` of [vlt_seq()]). With `prop = TRUE` each row is
#' divided by its total, so that row `a` holds the rates of moving from `a`
#' to each state (`p(a -> b)`), summing to 1 over the transitions out of
#' `a`; a state never followed by another position has a row of `NA`. The
#' counts are kept as the attribute `"counts"`, of the same shape.
#'
#' `vlt_costs(seq, "transition")` reads the same counts, summed over all
#' positions.
#'
#' @section Missing states and ends:
#' Transitions are counted within each sequence only: a sequence of length
#' `l` gives `l - 1` of them, and the positions after its end none. The
#' missing values were dealt with when the set was built, by its rules
#' (`na_start`, `na_middle`, `na_end` of [vlt_seq()]): a gap closed by
#' `"drop"` makes the states on either side of it successive, a gap filled
#' by `"carry"` counts as staying, and an explicit missing state (`"state"`)
#' has its row and column like any other state (the moves into and out of
#' the gaps). To leave it out of the rates, drop its row and column and
#' divide the counts again: for example
#' `m <- attr(vlt_transitions(s), "counts")[-k, -k]; m / rowSums(m)` with `k`
#' the position of `s$missing` in `s$alphabet`.
#'
#' @section Spells:
#' For a set of spells (with durations) the transitions are per unit of
#' time: a spell of duration `d` counts `d - 1` stays in its state and one
#' move to the state of the next spell, as the `d` positions it stands for
#' would. The durations must then be whole numbers, and `by = "position"`
#' is not available (build the set on positions instead, for example with
#' `vlt_seq_spells(expand = TRUE)`).
#'
#' @param seq A [vlt_seq()] object.
#' @param by `NULL` (one matrix over all positions), `"position"` (one
#'   matrix per step `t -> t + 1`, sequences of positions only) or a vector
#'   of groups, one per sequence (one matrix per group, in the order of
#'   `factor(by)`).
#' @param prop `TRUE` for rates (each row divided by its total), `FALSE` for
#'   the weighted counts.
#' @return A matrix, states (from) by states (to), or an array states by
#'   states by steps or groups, of class `vlt_transitions`, with the
#'   attribute `"counts"` (its `print()` method rounds the rates).
#' @seealso [vlt_costs()], [vlt_indicators()]
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a")), weights = c(1, 2, 1))
#' vlt_transitions(s)
#' attr(vlt_transitions(s), "counts")
#' vlt_transitions(s, by = "position", prop = FALSE)[, , 1]
#' vlt_transitions(s, by = c("x", "x", "y"))[, , "y"]
#' @export
vlt_transitions <- function(seq, by = NULL, prop = TRUE) {
  .vlt_check_seq(seq)
  .vlt_flag(prop, "prop")
  n <- length(seq$lengths)
  spells <- !is.null(seq$durations)
  alphabet <- seq$alphabet
  if (is.null(by)) {
    counts <- if (spells) .vlt_transition_table(seq, "group", rep(0L, n), 1L)[, , 1]
              else .vlt_transition_table(seq, "total")
    counts <- matrix(counts, length(alphabet), length(alphabet))
    dimnames(counts) <- list(from = alphabet, to = alphabet)
  } else if (is.character(by) && length(by) == 1L && n != 1L) {
    .vlt_choice(by, "position", "by")
    if (spells) {
      .vlt_stop("by", "= \"position\" needs a set of positions; this set holds spells ",
                "(build it on positions, e.g. with vlt_seq_spells(expand = TRUE))")
    }
    counts <- .vlt_transition_table(seq, "step")
    L <- ncol(seq$codes)
    time <- if (is.null(seq$time)) seq_len(L) else seq$time
    steps <- if (L > 1L) paste0(format(time[-L], trim = TRUE), "->", format(time[-1L], trim = TRUE))
             else character(0)
    dimnames(counts) <- list(from = alphabet, to = alphabet, step = steps)
  } else {
    g <- .vlt_plot_groups(by, n, "by")
    counts <- .vlt_transition_table(seq, "group", as.integer(g) - 1L, nlevels(g))
    dimnames(counts) <- list(from = alphabet, to = alphabet, group = levels(g))
  }
  if (!prop) {
    out <- counts
  } else {
    out <- .vlt_rows_to_rates(counts)
  }
  attr(out, "counts") <- counts
  attr(out, "prop") <- prop
  class(out) <- "vlt_transitions"
  out
}

#' @export
print.vlt_transitions <- function(x, digits = 3, ...) {
  prop <- isTRUE(attr(x, "prop"))
  m <- unclass(x)
  attr(m, "counts") <- NULL
  attr(m, "prop") <- NULL
  if (prop) m <- round(m, digits)
  print(m, ...)
  cat(if (prop) "Transition rates: each row sums to 1 over the moves out of its state (NA: never left); the weighted counts are attr(, \"counts\")\n"
      else "Weighted transition counts\n")
  invisible(x)
}

# Each row of a matrix (or of every slice of an array) divided by its total;
# rows with no count are NA.
.vlt_rows_to_rates <- function(counts) {
  d <- dim(counts)
  slices <- if (length(d) == 3L) d[3] else 1L
  out <- counts
  for (k in seq_len(slices)) {
    m <- if (length(d) == 3L) counts[, , k] else counts
    m <- matrix(m, d[1], d[2])
    tot <- rowSums(m)
    r <- m / tot
    r[tot == 0, ] <- NA_real_
    if (length(d) == 3L) out[, , k] <- r else out[] <- r
  }
  out
}

# The weighted transition counts of a set, from the compiled counter:
# "step", one matrix per step (an array; the positions of a set of spells
# are its spells); "total", their sum step after step; "group", one matrix
# per group of `groups` (from 0), per unit of time for spells.
.vlt_transition_table <- function(seq, mode = c("step", "total", "group"), groups = NULL,
                                  ngroups = 1L) {
  mode <- match.arg(mode)
  codes <- seq$codes
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
  dur <- NULL
  if (mode == "group" && !is.null(seq$durations)) {
    dur <- seq$durations
    used <- !is.na(dur)
    if (any(dur[used] != round(dur[used]))) {
      .vlt_stop("seq", "holds spells whose durations are not whole numbers; transitions are ",
                "counted per unit of time, so durations must count whole units")
    }
    if (!is.double(dur)) storage.mode(dur) <- "double"
  }
  a <- length(seq$alphabet)
  code <- c(step = 0L, total = 1L, group = 2L)[[mode]]
  .vlt_transition_counts_native(codes, as.integer(seq$lengths), dur, .vlt_seq_weights(seq), a,
                                if (is.null(groups)) NULL else as.integer(groups), ngroups, code)
}
