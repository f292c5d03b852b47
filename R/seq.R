#' State sequences
#'
#' Builds a set of categorical state sequences from a table in which each row
#' is a sequence and each column a time position.
#'
#' States may be given as factors, character strings or numbers. They are
#' coded over an alphabet: the `alphabet` argument when given, otherwise the
#' factor levels (the union of the levels of all columns, in their order) or,
#' for character and numeric states, the sorted distinct values. A missing
#' value (`NA`) ends a sequence: every position after the last state of a row
#' must be `NA` too, and an `NA` followed by a state in the same row is an
#' error. A row of `NA` only is an empty sequence.
#'
#' With `durations`, each position is a spell: a state held for the given
#' (positive) time. Spell sequences are what the metrics that weigh
#' durations (`"subseq_time"`, `"om_spell"`, `"om_scaled"`,
#' `"subseq_time_soft"`, `"subseq_dur_soft"`) compare; given a sequence of
#' positions instead, those metrics first turn it into spells with
#' [vlt_spells()].
#'
#' @param data A matrix or data frame, one row per sequence and one column per
#'   position; or a vector, taken as a single sequence.
#' @param alphabet Optional vector of all possible states, in the order that
#'   defines their codes (for example the order of a cost matrix).
#' @param durations Optional numeric matrix of the shape of `data`: the
#'   duration of each spell. Values after the end of a sequence are ignored.
#' @return An object of class `vlt_seq`: a list with the integer matrix
#'   `codes` (state codes from 0, `NA` after the end of each sequence, row
#'   names the sequence labels), the integer vector `lengths`, the character
#'   vector `alphabet` and the numeric matrix `durations` (or `NULL`).
#' @seealso [vlt_spells()], [vlt_dist()], [plot.vlt_seq()]
#' @examples
#' s <- vlt_seq(rbind(a = c("work", "work", "school"),
#'                    b = c("school", "work", NA)))
#' s
#' summary(s)
#' s[2]
#' @export
vlt_seq <- function(data, alphabet = NULL, durations = NULL) {
  if (inherits(data, "vlt_seq")) return(data)
  if (is.null(dim(data)) && is.atomic(data) && !is.null(data)) {
    data <- matrix(data, nrow = 1L)
    if (!is.null(durations) && is.null(dim(durations))) durations <- matrix(durations, nrow = 1L)
  }
  fac_levels <- NULL
  if (is.data.frame(data)) {
    ok <- vapply(data, function(col) is.atomic(col) && (is.factor(col) || is.character(col) ||
                                                          is.numeric(col) || is.logical(col)), TRUE)
    if (!all(ok)) .vlt_stop("data", "must hold factor, character or numeric states in every column")
    if (length(data) && all(vapply(data, is.factor, TRUE))) {
      fac_levels <- unique(unlist(lapply(data, levels), use.names = FALSE))
    }
    labels <- row.names(data)
    # Numeric columns stay numeric (and sort as numbers) only when every
    # column is numeric; otherwise each column is turned into text on its
    # own, so that numbers are not padded to a common width.
    nr <- nrow(data)
    data <- if (!length(data)) {
      matrix(NA, nr, 0L)
    } else if (all(vapply(data, function(col) is.numeric(col) || is.logical(col), TRUE))) {
      matrix(unlist(lapply(data, as.vector), use.names = FALSE), nr)
    } else {
      matrix(unlist(lapply(data, as.character), use.names = FALSE), nr)
    }
  } else if (is.matrix(data)) {
    if (!(is.character(data) || is.numeric(data) || is.logical(data))) {
      .vlt_stop("data", "must be a matrix or data frame of factor, character or numeric states")
    }
    labels <- rownames(data)
  } else {
    .vlt_stop("data", "must be a matrix, a data frame or a vector of states")
  }
  n <- nrow(data)
  L <- ncol(data)
  if (is.null(labels)) labels <- as.character(seq_len(n))
  labels <- as.character(labels)

  na <- is.na(data)
  if (!is.null(alphabet)) {
    if (!is.atomic(alphabet) || length(alphabet) == 0L || anyNA(alphabet)) {
      .vlt_stop("alphabet", "must be a vector of states without NA")
    }
    alphabet <- if (is.factor(alphabet)) as.character(alphabet) else alphabet
    if (anyDuplicated(as.character(alphabet))) {
      .vlt_stop("alphabet", "holds a state more than once: ",
                as.character(alphabet)[anyDuplicated(as.character(alphabet))])
    }
  } else if (!is.null(fac_levels)) {
    alphabet <- fac_levels
  } else {
    vals <- unique(as.vector(data[!na]))
    alphabet <- if (is.numeric(vals)) sort(vals) else sort(as.character(vals), method = "radix")
  }
  alphabet <- as.character(alphabet)

  codes <- match(as.character(data), alphabet) - 1L
  bad <- which(is.na(codes) & !as.vector(na))
  if (length(bad)) {
    r <- (bad[1] - 1L) %% n + 1L
    p <- (bad[1] - 1L) %/% n + 1L
    .vlt_stop("data", sprintf("row %s holds the state \"%s\" at position %d, which is not in the alphabet",
                              labels[r], as.character(data)[bad[1]], p))
  }
  codes <- matrix(as.integer(codes), n, L)

  # The length of a row is the position of its last state; any NA before it
  # is a gap, which sequences cannot have.
  present <- !na
  count <- if (L) as.integer(rowSums(present)) else integer(n)
  last <- integer(n)
  if (L && n) {
    idx <- max.col(present[, L:1, drop = FALSE] * 1, ties.method = "first")
    last <- ifelse(count > 0L, L - idx + 1L, 0L)
  }
  gap <- which(count != last)
  if (length(gap)) {
    r <- gap[1]
    p <- which(na[r, seq_len(last[r])])[1]
    .vlt_stop("data", sprintf("row %s has a missing state at position %d followed by a state; only the end of a sequence may be missing",
                              labels[r], p))
  }
  lengths <- as.integer(last)
  Lmax <- if (n) max(0L, lengths) else 0L
  codes <- codes[, seq_len(Lmax), drop = FALSE]
  dimnames(codes) <- list(labels, NULL)

  dur <- NULL
  if (!is.null(durations)) {
    if (is.data.frame(durations)) durations <- as.matrix(durations)
    if (!is.matrix(durations) || !is.numeric(durations) || nrow(durations) != n || ncol(durations) != L) {
      .vlt_stop("durations", sprintf("must be a numeric matrix of %d rows and %d columns, the shape of 'data'", n, L))
    }
    dur <- matrix(as.double(durations), n, L)[, seq_len(Lmax), drop = FALSE]
    used <- col(dur) <= lengths[row(dur)]
    badd <- which(used & !(is.finite(dur) & dur > 0))
    if (length(badd)) {
      r <- (badd[1] - 1L) %% n + 1L
      p <- (badd[1] - 1L) %/% n + 1L
      .vlt_stop("durations", sprintf("must be positive and finite at every state; row %s, position %d holds %s",
                                     labels[r], p, format(dur[badd[1]])))
    }
    dur[!used] <- NA_real_
    dimnames(dur) <- list(labels, NULL)
  }
  .vlt_new_seq(codes, lengths, alphabet, dur)
}

.vlt_new_seq <- function(codes, lengths, alphabet, durations = NULL) {
  structure(list(codes = codes, lengths = as.integer(lengths), alphabet = alphabet,
                 durations = durations), class = "vlt_seq")
}

.vlt_check_seq <- function(seq, arg = "seq") {
  if (!inherits(seq, "vlt_seq")) .vlt_stop(arg, "must be a state sequence object made by vlt_seq()")
  seq
}

.vlt_labels <- function(seq) {
  l <- rownames(seq$codes)
  if (is.null(l)) as.character(seq_along(seq$lengths)) else l
}

#' Sequences of spells
#'
#' Turns a sequence of positions into a sequence of spells: each run of equal
#' consecutive states becomes one spell whose duration is the run's length.
#' A sequence that already has durations is returned as it is.
#'
#' @param seq A [vlt_seq()] object.
#' @return A `vlt_seq` object with durations.
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b", "b", "b", "a")))
#' vlt_spells(s)
#' @export
vlt_spells <- function(seq) {
  .vlt_check_seq(seq)
  if (!is.null(seq$durations)) return(seq)
  codes <- seq$codes
  len <- seq$lengths
  n <- nrow(codes)
  L <- ncol(codes)
  labels <- .vlt_labels(seq)
  if (L == 0L || n == 0L) {
    return(.vlt_new_seq(codes, len, seq$alphabet,
                        matrix(NA_real_, n, L, dimnames = list(labels, NULL))))
  }
  # Spell number of every position: a new spell starts at the first position
  # and wherever the state changes. Filled column by column, vectorized over
  # the sequences.
  sid <- matrix(0L, n, L)
  sid[, 1] <- 1L
  if (L > 1L) for (p in 2:L) {
    sid[, p] <- sid[, p - 1L] + (codes[, p] != codes[, p - 1L] | is.na(codes[, p - 1L]))
  }
  used <- col(codes) <= len[row(codes)]
  nspell <- integer(n)
  nspell[len > 0L] <- sid[cbind(which(len > 0L), len[len > 0L])]
  S <- max(0L, nspell)
  rows <- row(codes)[used]
  cell <- rows + (sid[used] - 1L) * n
  dur <- matrix(as.double(tabulate(cell, n * S)), n, S)
  states <- matrix(NA_integer_, n, S)
  states[cell] <- codes[used]
  dur[dur == 0] <- NA_real_
  dimnames(states) <- dimnames(dur) <- list(labels, NULL)
  .vlt_new_seq(states, nspell, seq$alphabet, dur)
}

#' @export
length.vlt_seq <- function(x) length(x$lengths)

#' @export
`[.vlt_seq` <- function(x, i) {
  if (missing(i)) return(x)
  idx <- seq_along(x$lengths)
  names(idx) <- .vlt_labels(x)
  sel <- idx[i]
  if (anyNA(sel)) .vlt_stop("i", "selects sequences that do not exist")
  len <- x$lengths[sel]
  L <- max(0L, len)
  codes <- x$codes[sel, seq_len(L), drop = FALSE]
  dur <- if (is.null(x$durations)) NULL else x$durations[sel, seq_len(L), drop = FALSE]
  .vlt_new_seq(codes, len, x$alphabet, dur)
}

#' @export
format.vlt_seq <- function(x, ...) {
  n <- length(x$lengths)
  if (n == 0L) return(character(0))
  st <- matrix(x$alphabet[x$codes + 1L], n, ncol(x$codes))
  if (!is.null(x$durations)) {
    st[] <- ifelse(is.na(st), NA, paste0(st, "/", format(x$durations, trim = TRUE, drop0trailing = TRUE)))
  }
  out <- character(n)
  for (r in seq_len(n)) out[r] <- paste(st[r, seq_len(x$lengths[r])], collapse = "-")
  out[x$lengths == 0L] <- "(empty)"
  names(out) <- .vlt_labels(x)
  out
}

#' @export
print.vlt_seq <- function(x, n = 10L, ...) {
  N <- length(x$lengths)
  kind <- if (is.null(x$durations)) "sequences" else "sequences of spells"
  cat(sprintf("%d state %s over %d states (%s)\n", N, kind, length(x$alphabet),
              paste(x$alphabet, collapse = ", ")))
  if (N) {
    show <- seq_len(min(N, n))
    txt <- format(x[show])
    lab <- format(names(txt))
    cat(paste0(lab, "  ", txt), sep = "\n")
    if (N > n) cat(sprintf("... and %d more\n", N - n))
  }
  invisible(x)
}

#' @export
summary.vlt_seq <- function(object, ...) {
  key <- .vlt_row_keys(object$codes, if (is.null(object$durations)) NULL else object$durations)
  time <- colSums(vlt_statedist(object))
  out <- list(n = length(object$lengths), distinct = sum(!duplicated(key)),
              alphabet = object$alphabet, lengths = summary(object$lengths),
              spells = !is.null(object$durations), time = time)
  class(out) <- "summary.vlt_seq"
  out
}

#' @export
print.summary.vlt_seq <- function(x, ...) {
  cat(sprintf("%d %s, %d distinct\n", x$n,
              if (x$spells) "sequences of spells" else "sequences", x$distinct))
  cat("Lengths:\n")
  print(x$lengths)
  cat(if (x$spells) "Time spent in each state:\n" else "Positions in each state:\n")
  print(x$time)
  invisible(x)
}

# One string per row that is equal for two rows exactly when their states
# (and durations, when given) are equal. Durations are written in
# hexadecimal, which keeps every bit.
.vlt_row_keys <- function(codes, durations = NULL) {
  n <- nrow(codes)
  L <- ncol(codes)
  if (L == 0L) return(rep("", n))
  key <- do.call(paste, c(lapply(seq_len(L), function(p) codes[, p]), sep = " "))
  if (!is.null(durations)) {
    dkey <- do.call(paste, c(lapply(seq_len(L), function(p) sprintf("%a", durations[, p])), sep = " "))
    key <- paste(key, dkey, sep = "|")
  }
  key
}
