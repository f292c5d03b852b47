# The methods of a sequence set, which behaves like a vector of sequences:
# subsetting, combining, coercions, format, print and summary.

#' Sequence sets as R objects
#'
#' A [vlt_seq()] set behaves like a vector of sequences: `length()`,
#' `names()` and `labels()` (the sequence labels), `s[i]` (sequences) and
#' `s[i, j]` (sequences and positions; `j` counts positions, and keeps the
#' time labels), `c()` of sets with the same alphabet, `rev()` (each
#' sequence read backwards), `unique()` (the distinct sequences, see
#' [vlt_distinct()]), `weights()`, and the coercions `as.character()` (one
#' string per sequence), `as.matrix()` (a character matrix of states, `NA`
#' after each end) and `as.data.frame()` (wide: one factor column per
#' position, row names the labels; long: one row per position with
#' columns `id`, `time` and `state`, or for spells one row per spell with
#' `id`, `start`, `end` and `state`).
#'
#' In the long format, positions in the explicit missing state are left out
#' (as they were absent from the data), and so is the missing state from the
#' levels of `state`, unless `missing = TRUE`; so long data read by
#' [vlt_seq_long()] come back as they were.
#'
#' `format()` gives one string per sequence, its states joined by `"-"`
#' (with `"/duration"` after each state of a sequence of spells), named by
#' the labels. `print()` shows the number of sequences, the alphabet and the
#' first `n` sequences, each cut to the width of the console.
#' `summary()` counts the sequences, the distinct ones and the (weighted)
#' positions or time in each state, and summarises the lengths.
#'
#' @param x,object A `vlt_seq` object (for `print()` of a summary, the
#'   summary).
#' @param i Sequences: numbers, labels or a logical vector.
#' @param j Positions (sequences of positions only).
#' @param drop Unused (a set stays a set).
#' @param format `"wide"` or `"long"`.
#' @param missing For the long format: `TRUE` to keep the positions in the
#'   missing state.
#' @param row.names,optional Unused.
#' @param incomparables Unused.
#' @param n The number of sequences `print()` shows.
#' @param ... For `c()`, further sets; otherwise unused.
#' @return A `vlt_seq` object, or the coerced object; for `format()` a named
#'   character vector, for `summary()` a `summary.vlt_seq` object; `print()`
#'   returns its argument invisibly.
#' @examples
#' s <- vlt_seq(rbind(a = c("x", "y", "y"), b = c("y", "x", NA)),
#'              time = c(2001, 2002, 2003), weights = c(2, 1))
#' names(s)
#' s[, 2:3]
#' as.character(rev(s))
#' as.data.frame(s, format = "long")
#' c(s, s["a"])
#' format(s)
#' summary(s)
#' @name vlt_seq_methods
NULL

#' @export
length.vlt_seq <- function(x) length(x$lengths)

#' @rdname vlt_seq_methods
#' @export
names.vlt_seq <- function(x) .vlt_labels(x)

#' @rdname vlt_seq_methods
#' @export
labels.vlt_seq <- function(object, ...) .vlt_labels(object)

#' @rdname vlt_seq_methods
#' @importFrom stats weights
#' @export
weights.vlt_seq <- function(object, ...) .vlt_seq_weights(object)

#' @rdname vlt_seq_methods
#' @export
`[.vlt_seq` <- function(x, i, j, drop = FALSE) {
  if (!missing(i)) {
    idx <- seq_along(x$lengths)
    names(idx) <- .vlt_labels(x)
    if (is.character(i)) {
      miss <- which(!(i %in% names(idx)))
      if (length(miss)) .vlt_stop("i", "names sequences that do not exist: ", .vlt_list_text(i[miss]))
    }
    sel <- unname(idx[i])
    if (anyNA(sel)) .vlt_stop("i", "selects sequences that do not exist")
  } else {
    sel <- seq_along(x$lengths)
  }
  len <- x$lengths[sel]
  L <- max(0L, len)
  codes <- x$codes[sel, seq_len(L), drop = FALSE]
  dur <- if (is.null(x$durations)) NULL else x$durations[sel, seq_len(L), drop = FALSE]
  time <- x$time
  if (!is.null(time)) time <- time[seq_len(L)]
  if (!missing(j)) {
    if (!is.null(x$durations)) .vlt_stop("j", "selects positions, which sequences of spells do not have")
    pos <- seq_len(ncol(x$codes))
    names(pos) <- as.character(x$time)
    pj <- unname(pos[j])
    if (anyNA(pj)) .vlt_stop("j", sprintf("selects positions that do not exist (the set has %d)", ncol(x$codes)))
    codes <- x$codes[sel, pj, drop = FALSE]
    present <- !is.na(codes)
    len <- if (length(pj)) as.integer(rowSums(present)) else integer(length(sel))
    gap <- which(len > 0L & vapply(seq_along(sel), function(r) any(!present[r, seq_len(len[r])]), TRUE))
    if (length(gap)) {
      lab <- rownames(codes)[gap]
      .vlt_stop("j", "leaves a gap (a position past the end followed by a state) in ", .vlt_rows_text(gap, lab))
    }
    L <- max(0L, len)
    codes <- codes[, seq_len(L), drop = FALSE]
    time <- x$time[pj][seq_len(L)]
  }
  .vlt_new_seq(codes, len, x$alphabet, dur, weights = .vlt_seq_weights(x)[sel], time = time,
               missing = x$missing, id = if (is.null(x$id)) NULL else x$id[sel],
               origin = if (is.null(x$origin)) NULL else x$origin[sel])
}

#' @rdname vlt_seq_methods
#' @export
c.vlt_seq <- function(...) {
  sets <- list(...)
  ok <- vapply(sets, inherits, TRUE, "vlt_seq")
  if (!all(ok)) .vlt_stop("...", "must all be vlt_seq objects; not so for argument ", which(!ok)[1])
  first <- sets[[1]]
  for (k in seq_along(sets)[-1L]) {
    s <- sets[[k]]
    if (!identical(s$alphabet, first$alphabet)) {
      .vlt_stop("...", sprintf("must share one alphabet; set %d has (%s), set 1 has (%s)", k,
                               .vlt_list_text(s$alphabet), .vlt_list_text(first$alphabet)))
    }
    if (is.null(s$durations) != is.null(first$durations)) {
      .vlt_stop("...", sprintf("must be all sequences of spells or all of positions; set %d differs from set 1", k))
    }
  }
  L <- max(vapply(sets, function(s) ncol(s$codes), 1L))
  time <- NULL
  if (is.null(first$durations)) {
    longest <- sets[[which.max(vapply(sets, function(s) ncol(s$codes), 1L))]]$time
    for (k in seq_along(sets)) {
      tk <- sets[[k]]$time
      if (!identical(as.character(tk), as.character(longest)[seq_along(tk)])) {
        .vlt_stop("...", sprintf("must have the same time labels; set %d has %s where the longest has %s", k,
                                 .vlt_list_text(as.character(tk), 4L), .vlt_list_text(as.character(longest), 4L)))
      }
    }
    time <- longest
  }
  pad <- function(m, fill) {
    out <- matrix(fill, nrow(m), L)
    out[, seq_len(ncol(m))] <- m
    out
  }
  codes <- do.call(rbind, lapply(sets, function(s) pad(s$codes, NA_integer_)))
  rownames(codes) <- unlist(lapply(sets, .vlt_labels), use.names = FALSE)
  dur <- NULL
  if (!is.null(first$durations)) {
    dur <- do.call(rbind, lapply(sets, function(s) pad(s$durations, NA_real_)))
    dimnames(dur) <- list(rownames(codes), NULL)
  }
  ids <- if (all(vapply(sets, function(s) !is.null(s$id), TRUE))) unlist(lapply(sets, `[[`, "id")) else NULL
  origin <- NULL
  if (any(vapply(sets, function(s) !is.null(s$origin), TRUE))) {
    origin <- unlist(lapply(sets, function(s) if (is.null(s$origin)) rep(0, length(s$lengths)) else s$origin))
    # Starts that are all dates (or all date-times) stay so.
    if (length(unique(lapply(sets, function(s) class(s$origin)))) == 1L &&
        inherits(first$origin, c("Date", "POSIXct"))) {
      origin <- do.call(c, lapply(sets, `[[`, "origin"))
    }
  }
  miss <- unique(unlist(lapply(sets, `[[`, "missing")))
  .vlt_new_seq(codes, unlist(lapply(sets, `[[`, "lengths")), first$alphabet, dur,
               weights = unlist(lapply(sets, .vlt_seq_weights)), time = time,
               missing = if (length(miss)) miss[1] else NULL, id = ids, origin = origin)
}

#' @rdname vlt_seq_methods
#' @export
rev.vlt_seq <- function(x) {
  n <- length(x$lengths)
  L <- ncol(x$codes)
  codes <- x$codes
  dur <- x$durations
  if (n && L) {
    idx <- cbind(rep(seq_len(n), L), as.vector(pmax(1L, x$lengths - col(codes) + 1L)))
    used <- col(codes) <= x$lengths[row(codes)]
    nc <- matrix(codes[idx], n, L)
    nc[!used] <- NA_integer_
    dimnames(nc) <- dimnames(codes)
    codes <- nc
    if (!is.null(dur)) {
      nd <- matrix(dur[idx], n, L)
      nd[!used] <- NA_real_
      dimnames(nd) <- dimnames(dur)
      dur <- nd
    }
  }
  # Reversed sequences of different lengths no longer share a time axis, so
  # the positions get plain numbers unless every sequence fills it.
  time <- if (is.null(dur) && all(x$lengths == L)) rev(x$time) else NULL
  .vlt_new_seq(codes, x$lengths, x$alphabet, dur, weights = .vlt_seq_weights(x), time = time,
               missing = x$missing, id = x$id, origin = NULL)
}

#' @rdname vlt_seq_methods
#' @export
unique.vlt_seq <- function(x, incomparables = FALSE, ...) vlt_distinct(x)$seq

#' @rdname vlt_seq_methods
#' @export
as.character.vlt_seq <- function(x, ...) unname(format(x))

#' @rdname vlt_seq_methods
#' @export
as.matrix.vlt_seq <- function(x, ...) {
  n <- length(x$lengths)
  m <- matrix(x$alphabet[x$codes + 1L], n, ncol(x$codes),
              dimnames = list(.vlt_labels(x), if (is.null(x$time)) NULL else as.character(x$time)))
  m
}

#' @rdname vlt_seq_methods
#' @export
as.data.frame.vlt_seq <- function(x, row.names = NULL, optional = FALSE, ..., format = c("wide", "long"),
                                  missing = FALSE) {
  if (missing(format)) format <- "wide"
  format <- .vlt_choice(format, c("wide", "long"), "format")
  .vlt_flag(missing, "missing")
  n <- length(x$lengths)
  labels <- .vlt_labels(x)
  ids <- if (is.null(x$id)) labels else x$id
  if (format == "wide") {
    m <- as.matrix(x)
    cols <- lapply(seq_len(ncol(m)), function(p) factor(m[, p], levels = x$alphabet))
    names(cols) <- if (is.null(x$time)) paste0("s", seq_len(ncol(m))) else as.character(x$time)
    df <- as.data.frame(cols, optional = TRUE, stringsAsFactors = FALSE)
    if (!length(cols)) df <- data.frame(row.names = seq_len(n))
    row.names(df) <- labels
    if (!is.null(x$durations)) {
      d <- as.data.frame(x$durations, optional = TRUE)
      names(d) <- paste0("d", seq_len(ncol(d)))
      df <- cbind(df, d)
    }
    return(df)
  }
  used <- col(x$codes) <= x$lengths[row(x$codes)]
  if (!missing && !is.null(x$missing)) used <- used & x$alphabet[x$codes + 1L] %in% setdiff(x$alphabet, x$missing)
  used[is.na(used)] <- FALSE
  # Row by row, then position by position.
  cell <- which(t(used))
  r <- (cell - 1L) %/% ncol(x$codes) + 1L
  p <- (cell - 1L) %% ncol(x$codes) + 1L
  # Without its positions, the missing state is no level either.
  lev <- if (missing || is.null(x$missing)) x$alphabet else setdiff(x$alphabet, x$missing)
  state <- factor(x$alphabet[x$codes[cbind(r, p)] + 1L], levels = lev)
  if (is.null(x$durations)) {
    return(data.frame(id = ids[r], time = x$time[p], state = state, stringsAsFactors = FALSE))
  }
  origin <- if (is.null(x$origin)) rep(0, n) else x$origin
  ends <- x$durations
  ends[is.na(ends)] <- 0
  ends <- t(apply(ends, 1L, cumsum))
  if (ncol(x$durations) == 1L) ends <- matrix(ends, ncol = 1L)
  ends <- ends + as.double(unclass(origin))
  end <- ends[cbind(r, p)]
  start <- end - x$durations[cbind(r, p)]
  # Times of the class of the origin (dates, date-times), as they came in.
  as_time <- function(v) {
    if (inherits(origin, "Date")) return(structure(v, class = "Date"))
    if (inherits(origin, "POSIXct")) return(structure(v, class = c("POSIXct", "POSIXt"), tzone = attr(origin, "tzone")))
    v
  }
  data.frame(id = ids[r], start = as_time(start), end = as_time(end), state = state,
             stringsAsFactors = FALSE)
}

# Durations printed with 3 significant digits (whole numbers in full).
.vlt_format_durations <- function(d) {
  out <- formatC(d, digits = 3L, format = "fg")
  whole <- !is.na(d) & d == round(d) & abs(d) < 1e15
  out[whole] <- sprintf("%.0f", d[whole])
  trimws(out)
}

#' @rdname vlt_seq_methods
#' @export
format.vlt_seq <- function(x, ...) {
  n <- length(x$lengths)
  if (n == 0L) return(character(0))
  st <- matrix(x$alphabet[x$codes + 1L], n, ncol(x$codes))
  if (!is.null(x$durations)) {
    st[] <- ifelse(is.na(st), NA, paste0(st, "/", .vlt_format_durations(x$durations)))
  }
  out <- character(n)
  for (r in seq_len(n)) out[r] <- paste(st[r, seq_len(x$lengths[r])], collapse = "-")
  out[x$lengths == 0L] <- "(empty)"
  names(out) <- .vlt_labels(x)
  out
}

#' @rdname vlt_seq_methods
#' @export
print.vlt_seq <- function(x, n = 10L, ...) {
  N <- length(x$lengths)
  kind <- if (is.null(x$durations)) "sequence" else "sequence of spells"
  if (N != 1L) kind <- sub("sequence", "sequences", kind)
  a <- length(x$alphabet)
  w <- .vlt_seq_weights(x)
  cat(sprintf("%d state %s over %d state%s (%s)%s\n", N, kind, a, if (a == 1L) "" else "s",
              .vlt_list_text(x$alphabet, count = FALSE),
              if (any(w != 1)) sprintf(", weighted (total %s)", format(sum(w), digits = 6)) else ""))
  if (N) {
    show <- seq_len(min(N, n))
    txt <- format(x[show])
    lab <- format(names(txt))
    line <- paste0(lab, "  ", txt)
    width <- max(getOption("width", 80L), 20L)
    long <- nchar(line, type = "width") > width
    line[long] <- paste0(substr(line[long], 1L, width - 3L), "...")
    cat(line, sep = "\n")
    if (N > n) cat(sprintf("... and %d more\n", N - n))
  }
  invisible(x)
}

#' @rdname vlt_seq_methods
#' @export
summary.vlt_seq <- function(object, ...) {
  distinct <- length(.vlt_row_groups(object$codes, object$durations)$first)
  w <- .vlt_seq_weights(object)
  time <- vlt_statedist(object, by = "total")[1, ]
  out <- list(n = length(object$lengths), distinct = distinct,
              alphabet = object$alphabet, lengths = summary(object$lengths),
              spells = !is.null(object$durations), time = time,
              weights = if (any(w != 1)) sum(w) else NULL)
  class(out) <- "summary.vlt_seq"
  out
}

#' @rdname vlt_seq_methods
#' @export
print.summary.vlt_seq <- function(x, ...) {
  cat(sprintf("%d %s, %d distinct%s\n", x$n,
              if (x$spells) "sequences of spells" else "sequences", x$distinct,
              if (is.null(x$weights)) "" else sprintf("; total weight %s", format(x$weights, digits = 6))))
  cat("Lengths:\n")
  print(x$lengths)
  cat(if (x$spells) "Time spent in each state" else "Positions in each state",
      if (is.null(x$weights)) ":\n" else " (weighted):\n", sep = "")
  print(x$time)
  invisible(x)
}
