# Distances from every sequence of one set to every sequence of another.

#' Distances between two sets of sequences
#'
#' Computes the `length(x)` by `length(y)` matrix of the distances from every
#' sequence of `x` to every sequence of `y`, with any method and
#' normalization of [vlt_dist()]. Element `[i, j]` is the distance with
#' `x[i]` in the first place and `y[j]` in the second, which matters for the
#' metrics whose costs are not symmetric. With symmetric costs (every cost
#' and similarity matrix equal to its transpose) each pair is computed as
#' [vlt_dist()] computes it, so that `vlt_crossdist(s, s[j])` holds the
#' columns `j` of the full matrix bit for bit. Identical sequences, inside
#' either set or across the two, are computed once.
#'
#' The two sets must share their alphabet (the same states in the same
#' order), and both be spell sequences or both be sequences of positions.
#' Costs derived from the data (`sm = "constant"` or `"transition"`) come from
#' `x` alone, as [vlt_refdist()] derives them from its set: give a cost matrix
#' to make them independent of `x`.
#'
#' A set of a million sequences against a few (for example the medoids of a
#' clustering) is the typical use; the memory needed is that of the result,
#' `8 length(x) length(y)` bytes, and of the two sets.
#'
#' @inheritParams vlt_dist
#' @param x,y Sequence sets made by [vlt_seq()].
#' @param threads Number of threads that compute the pairs; default
#'   [vlt_threads()]. The result does not depend on it.
#' @return A numeric matrix with one row per sequence of `x` and one column
#'   per sequence of `y`, with their labels as dimnames and the attributes
#'   `method`, `norm` and `bounded` (as for [vlt_dist()]).
#' @seealso [vlt_refdist()] (one reference, or several: the same call),
#'   [vlt_clara()], which assigns every sequence to its nearest medoid with it.
#' @examples
#' s <- vlt_seq(rbind(a = c("x", "x", "y"), b = c("x", "y", "y"), c = c("y", "y", "y")))
#' vlt_crossdist(s, s[c(1, 3)], "om")
#' # the same columns as the full matrix
#' as.matrix(vlt_dist(s, "om"))[, c(1, 3)]
#' @export
vlt_crossdist <- function(x, y, method = "om", norm = "none", ..., threads = NULL,
                          progress = interactive()) {
  req <- .vlt_request(x, method, norm, list(...))
  if (missing(y)) .vlt_stop("y", "is missing")
  .vlt_cross_check(x, y, "y")
  threads <- .vlt_threads_arg(threads)
  progress <- .vlt_flag(progress, "progress")
  .vlt_cross_run(x, y, req, threads, progress)
}

# `y` (named `arg` in messages) must be a sequence set that can be compared
# with `x`: the same alphabet, and durations in both or in neither.
.vlt_cross_check <- function(x, y, arg) {
  .vlt_check_seq(y, arg)
  if (!identical(x$alphabet, y$alphabet)) {
    other <- if (arg == "y") "x" else "seq"
    both <- union(x$alphabet, y$alphabet)
    .vlt_stop(arg, sprintf(paste0(
      "has the alphabet (%s), '%s' has (%s): the two sets must share one alphabet (the same ",
      "states in the same order). Build both over one, for example vlt_seq(as.matrix(%s), ",
      "states = %s) and the same for '%s' (give durations = %s$durations for spells), or ",
      "build one set from all the data and take both from it"),
      .vlt_list_text(y$alphabet), other, .vlt_list_text(x$alphabet), arg,
      paste(deparse(both), collapse = ""), other, arg))
  }
  if (is.null(x$durations) != is.null(y$durations)) {
    other <- if (arg == "y") "'x'" else "'seq'"
    .vlt_stop(arg, if (is.null(x$durations)) paste("has durations but", other, "has none")
                   else paste("has no durations but", other, "has"))
  }
  invisible(y)
}

# The cross matrix of two checked sets for a checked request (see
# .vlt_request()): both sets stacked and prepared together, so that a
# sequence found in both is one distinct row.
.vlt_cross_run <- function(x, y, req, threads, progress) {
  nx <- length(x$lengths)
  ny <- length(y$lengths)
  .vlt_check_result_size(as.double(nx) * ny, "the cross matrix", nx, arg = "x", ways = FALSE)
  if (req$info$spells) {
    x <- vlt_spells(x)
    y <- vlt_spells(y)
  }
  labels <- list(.vlt_labels(x), .vlt_labels(y))
  norm <- names(.vlt_norms)[match(req$norm_code, .vlt_norms)]
  if (nx == 0L || ny == 0L) {
    return(structure(matrix(NA_real_, nx, ny), dimnames = labels, method = req$method,
                     norm = norm))
  }
  both <- .vlt_rbind_seq(x, y)
  args <- .vlt_costs_from_set(req$method, req$args, x, ncol(both$codes))
  # Each pair is taken one way (x first), so costs that are not symmetric
  # are meant here.
  attr(args, "one_way") <- TRUE
  prepared <- .vlt_prepare(both, spells = req$info$spells)
  params <- .vlt_params(req$method, both, prepared, args, req$norm_code)
  .vlt_check_equal_lengths(req$method, args, both$lengths)
  bounded <- .vlt_warn_unbounded(req$method, norm, params, both$lengths)
  gid <- .vlt_group_ids(prepared)
  gx <- gid[seq_len(nx)]
  gy <- gid[nx + seq_len(ny)]
  rows <- unique(gx)
  cols <- unique(gy)
  th <- .vlt_threads_for(as.double(length(rows)) * length(cols), threads)
  # With symmetric costs a pair is taken the way vlt_dist() takes it (the
  # sequence that comes first in the stacked set first), so that a column
  # of vlt_crossdist(s, s[j]) has the bits of the full matrix's column.
  blk <- .vlt_name_pair(.vlt_cross_ranged_native(prepared, req$norm_code, req$info$code, params,
                                                  rows, cols, th, progress,
                                                  lower_first = .vlt_symmetric_params(params)),
                         prepared, .vlt_labels(both))
  fix <- .vlt_value_fixes(blk, req$method, norm, bounded, attr(blk, "range"))
  if (length(fix$low)) blk[fix$low] <- 0
  if (length(fix$high)) blk[fix$high] <- 1
  # The matrix of the distinct rows and columns is the result when no
  # sequence repeats; else it is spread to the rows and columns. One
  # structure() call sets the attributes (and drops the native "range")
  # without copying the values.
  ix <- match(gx, rows)
  iy <- match(gy, cols)
  if (!identical(ix, seq_along(rows)) || !identical(iy, seq_along(cols))) {
    blk <- blk[ix, iy, drop = FALSE]
  }
  structure(blk, range = NULL, dimnames = labels, method = req$method, norm = norm,
            bounded = fix$bounded)
}

# Whether every cost and similarity table of a parameter list is symmetric
# (each position's slice of an array), up to the rounding of costs computed
# by a formula as ?vlt_dist's check of the costs allows it, so that a
# distance is the same whichever sequence comes first, but for rounding.
.vlt_symmetric_params <- function(params) {
  for (key in c("scost", "softmatch")) {
    m <- params[[key]]
    if (is.null(m)) next
    d <- dim(m)
    if (length(d) < 2L || d[1] != d[2]) return(FALSE)
    slices <- if (length(d) == 3L) d[3] else 1L
    a <- d[1]
    for (t in seq_len(slices)) {
      mt <- matrix(m[(t - 1L) * a * a + seq_len(a * a)], a, a)
      if (!isTRUE(all.equal(mt, t(mt), check.attributes = FALSE))) return(FALSE)
    }
  }
  TRUE
}
