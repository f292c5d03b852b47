#' Substitution costs
#'
#' Builds the matrix of substitution costs between the states of a set of
#' sequences, with the alphabet as row and column names: the cost in row `a`,
#' column `b` is the cost of replacing state `a` of the first sequence by
#' state `b` of the second. The diagonal is 0.
#'
#' * `"constant"`: every substitution costs `cost`.
#' * `"transition"`: costs derived from the transition rates observed in the
#'   data, `2 - p(a -> b) - p(b -> a)`, where `p(a -> b)` is the share of the
#'   positions in state `a` (that have a next position) followed by state `b`.
#'   States that are frequently exchanged are close; costs lie between 0
#'   and 2. A state never followed by anything has rates 0. Each
#'   transition counts with the weight of its sequence (see the `weights`
#'   of [vlt_seq()]), so that the rates are those of the weighted
#'   population. An explicit missing state has its rates like any other
#'   state.
#'
#' With `time_varying = TRUE` the result is an array of one such matrix per
#' position (states by states by positions), as the position-wise metric
#' `"dhd"` of [vlt_dist()] reads it. For `"transition"`, the rates at
#' position `t` are the mean of the rates of the transitions into `t` (from
#' `t - 1`) and out of `t` (to `t + 1`), whichever exist, so that a state
#' exchange is cheap at the positions where it is common.
#'
#' @section Costs of your own:
#' A cost matrix given to [vlt_dist()] (`sm`, and the similarities
#' `softmatch`) is read by state name when it has row or column names: the
#' names must be the states of the set, in any order, and the matrix is
#' reordered to the alphabet; names that differ are an error that lists the
#' states missing from them and the names that are not states. A matrix
#' without names is read in the order of the alphabet (`seq$alphabet`). The
#' same holds for the names of `indels`, one cost per state. A non-zero
#' diagonal, and an asymmetric matrix where the distance is read as
#' symmetric, get a warning: they are allowed, but seldom meant.
#'
#' @section The missing state:
#' An explicit missing state (see the `na_*` arguments of [vlt_seq()]) is a
#' state like any other here: with `"constant"` it is as far from every
#' state as any two states are, and with `"transition"` its rates come from
#' the data (so it is near the states it is often next to). When a missing
#' observation says nothing about the state, give it a cost of its own by
#' setting its row and column, for example half the largest cost:
#' ```
#' sm <- vlt_costs(s, "transition")
#' sm["*", ] <- sm[, "*"] <- max(sm) / 2
#' sm["*", "*"] <- 0
#' vlt_dist(s, "om", sm = sm)
#' ```
#' For `"dhd"`, whose costs vary with the position, set
#' `sm["*", , ]` and `sm[, "*", ]` of the array in the same way.
#'
#' @param seq A [vlt_seq()] object.
#' @param method `"constant"` or `"transition"`.
#' @param cost The constant substitution cost (method `"constant"` only),
#'   a positive number.
#' @param time_varying `TRUE` for an array of position-dependent costs.
#' @return A numeric matrix (states by states) or, with `time_varying`, a
#'   numeric array (states by states by positions).
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "c"), c("a", "b", "b", "b"),
#'                    c("c", "c", "b", "a")))
#' vlt_costs(s)
#' vlt_costs(s, "transition")
#' dim(vlt_costs(s, "transition", time_varying = TRUE))
#' @export
vlt_costs <- function(seq, method = c("constant", "transition"), cost = 2,
                      time_varying = FALSE) {
  .vlt_check_seq(seq)
  if (missing(method)) method <- "constant"
  method <- .vlt_choice(method, c("constant", "transition"), "method")
  .vlt_number(cost, "cost", min = 0, strict = TRUE)
  .vlt_flag(time_varying, "time_varying")
  a <- length(seq$alphabet)
  L <- ncol(seq$codes)
  dn <- list(seq$alphabet, seq$alphabet)
  if (method == "constant") {
    m <- matrix(cost, a, a, dimnames = dn)
    diag(m) <- 0
    if (!time_varying) return(m)
    return(array(m, c(a, a, L), dimnames = c(dn, list(NULL))))
  }
  rates <- .vlt_transition_rates(seq)
  if (!time_varying) return(.vlt_rate_costs(rates$all, dn))
  out <- array(0, c(a, a, L), dimnames = c(dn, list(NULL)))
  for (t in seq_len(L)) {
    parts <- list()
    if (t > 1L) parts <- c(parts, list(rates$at[[t - 1L]]))
    if (t < L) parts <- c(parts, list(rates$at[[t]]))
    p <- if (length(parts)) Reduce(`+`, parts) / length(parts) else matrix(0, a, a)
    out[, , t] <- .vlt_rate_costs(p, dn)
  }
  out
}

# 2 - (p + t(p)) rather than 2 - p - t(p): the sum is the same both ways
# round, so the costs are exactly symmetric.
.vlt_rate_costs <- function(p, dn) {
  m <- 2 - (p + t(p))
  diag(m) <- 0
  dimnames(m) <- dn
  m
}

# Transition rates between consecutive positions, over all positions
# (`all`) and for each step t -> t + 1 (`at[[t]]`), each transition
# counted with the weight of its sequence (the counts of
# .vlt_transition_table(), per step, and their sum step after step). Rows
# with no transition out of a state are left at 0.
.vlt_transition_rates <- function(seq) {
  a <- length(seq$alphabet)
  L <- ncol(seq$codes)
  rate <- function(m) {
    tot <- rowSums(m)
    m[tot > 0, ] <- m[tot > 0, , drop = FALSE] / tot[tot > 0]
    m
  }
  steps <- .vlt_transition_table(seq, "step")
  total <- matrix(0, a, a)
  at <- vector("list", max(0L, L - 1L))
  for (t in seq_len(max(0L, L - 1L))) {
    counts <- matrix(steps[, , t], a, a)
    total <- total + counts
    at[[t]] <- rate(counts)
  }
  list(all = rate(total), at = at)
}

# A user's cost matrix (or array of matrices, one per position) over the
# alphabet. Row and column names, when given, must name the states: a
# matrix whose names are the states in another order is reordered by name,
# and names that differ are an error that lists the states missing from
# them and the names that are not states. Without names the order is the
# alphabet's. A non-zero diagonal (replacing a state by itself costs
# something) and, where the result is read as a symmetric dissimilarity,
# an asymmetric matrix get a warning: they are allowed, but seldom meant.
.vlt_align_costs <- function(m, alphabet, arg, symmetric = TRUE, diagonal = TRUE) {
  dn <- dimnames(m)
  for (k in 1:2) {
    names_k <- dn[[k]]
    if (is.null(names_k)) next
    names_k <- as.character(names_k)
    if (!setequal(names_k, alphabet) || anyDuplicated(names_k)) {
      missing <- setdiff(alphabet, names_k)
      extra <- setdiff(names_k, alphabet)
      twice <- unique(names_k[duplicated(names_k)])
      .vlt_stop(arg, sprintf("has state names that differ from the alphabet (%s) in its %s names",
                             .vlt_list_text(alphabet), c("row", "column")[k]),
                if (length(missing)) paste0("; missing: ", .vlt_list_text(missing)) else "",
                if (length(extra)) paste0("; not states: ", .vlt_list_text(extra)) else "",
                if (length(twice)) paste0("; given twice: ", .vlt_list_text(twice)) else "")
    }
  }
  if (length(dim(m)) == 3L) {
    if (!is.null(dn[[1]])) m <- m[match(alphabet, dn[[1]]), , , drop = FALSE]
    if (!is.null(dn[[2]])) m <- m[, match(alphabet, dn[[2]]), , drop = FALSE]
  } else {
    if (!is.null(dn[[1]])) m <- m[match(alphabet, dn[[1]]), , drop = FALSE]
    if (!is.null(dn[[2]])) m <- m[, match(alphabet, dn[[2]]), drop = FALSE]
  }
  if (length(m) && all(is.finite(m))) {
    a <- dim(m)[1]
    slices <- if (length(dim(m)) == 3L) dim(m)[3] else 1L
    diag_bad <- asym_bad <- FALSE
    for (t in seq_len(slices)) {
      mt <- if (length(dim(m)) == 3L) m[, , t] else m
      mt <- matrix(mt, a, a)
      if (diagonal && any(diag(mt) != 0)) diag_bad <- TRUE
      # Differences of rounding (costs computed by a formula) are not meant.
      if (symmetric && !isTRUE(all.equal(mt, t(mt), check.attributes = FALSE))) asym_bad <- TRUE
    }
    if (diag_bad) {
      warning(sprintf("'%s' has a non-zero diagonal: replacing a state by itself costs something", arg),
              call. = FALSE)
    }
    if (asym_bad) {
      warning(sprintf("'%s' is not symmetric, but the distance matrix is: each pair is computed one way only", arg),
              call. = FALSE)
    }
  }
  m
}

# A user's vector of one cost per state (the indel costs of
# indel_method = "state"). Names, when given, must name the states: a
# vector whose names are the states in another order is reordered by name,
# and names that differ are an error listing the states missing from them
# and the names that are not states. Without names the order is the
# alphabet's.
.vlt_align_state_vector <- function(v, alphabet, arg) {
  nm <- names(v)
  if (is.null(nm)) return(v)
  if (!setequal(nm, alphabet) || anyDuplicated(nm)) {
    missing <- setdiff(alphabet, nm)
    extra <- setdiff(nm, alphabet)
    twice <- unique(nm[duplicated(nm)])
    .vlt_stop(arg, sprintf("has names that differ from the alphabet (%s)", .vlt_list_text(alphabet)),
              if (length(missing)) paste0("; missing: ", .vlt_list_text(missing)) else "",
              if (length(extra)) paste0("; not states: ", .vlt_list_text(extra)) else "",
              if (length(twice)) paste0("; given twice: ", .vlt_list_text(twice)) else "")
  }
  v[match(alphabet, nm)]
}
