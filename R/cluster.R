# Helpers for reading a clustering against its distance matrix: the medoid
# of each group and a per-group summary.

#' Medoids of groups of sequences
#'
#' The medoid of a group is the member whose (weighted) sum of distances to
#' all members of the group is the smallest: the most central sequence of a
#' cluster, the one that best stands for it.
#'
#' With `weights` (for example survey weights or the counts of identical
#' sequences), member j counts `weights[j]` times in the sums; every member
#' remains a candidate. When two members have the same smallest sum, the
#' first one (in the order of the set) is the medoid.
#'
#' The distances are read straight from `d`, a group at a time, without
#' building the full square matrix, so this works on any `dist` that fits in
#' memory.
#'
#' @param d A `dist` object (for example from [vlt_dist()]) or a square
#'   numeric matrix of distances between the N sequences of a set. For an
#'   asymmetric matrix, the sum for member i is over its row `d[i, ]`.
#' @param groups A vector of N group labels (cluster numbers, factor, ...),
#'   without `NA`. Empty factor levels are dropped.
#' @param weights `NULL` (every sequence counts once) or N non-negative
#'   finite weights, with a positive total in each group.
#' @return An integer vector of sequence numbers (from 1), one per group in
#'   the order of the levels of `factor(groups)`, named by those levels.
#' @seealso [vlt_cluster_summary()], [plot.vlt_seq()] (whose `medoids`
#'   argument draws them above each cluster's panel).
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b"), c("a", "b", "b"), c("a", "a", "a"),
#'                    c("c", "c", "b"), c("c", "c", "c")))
#' d <- vlt_dist(s, "hamming")
#' cl <- c(1, 1, 1, 2, 2)
#' m <- vlt_medoids(d, cl)
#' m
#' format(s[m])
#' @export
vlt_medoids <- function(d, groups, weights = NULL) {
  dd <- .vlt_dist_input(d)
  g <- .vlt_groups_arg(groups, dd$N)
  w <- .vlt_weights_arg(weights, dd$N, g)
  out <- vapply(split(seq_len(dd$N), g), function(m) {
    m[which.min(.vlt_within_sums(dd, m, w))]
  }, 0L)
  names(out) <- levels(g)
  out
}

#' Summary of a clustering
#'
#' For each group of a clustering: its size, its medoid (see
#' [vlt_medoids()]), the average and largest distance of its members to the
#' medoid, and the average silhouette width of its members (computed by
#' [cluster::silhouette()] when the package cluster is installed, `NA`
#' otherwise).
#'
#' With `weights`, the size is still the number of members; the column
#' `weight` holds the groups' total weights, the medoids are the weighted
#' ones and the average distance to the medoid is the weighted mean. The
#' silhouette widths do not use the weights.
#'
#' @inheritParams vlt_medoids
#' @return A data frame of class `vlt_cluster_summary`, one row per group:
#'   `group`, `size`, `weight`, `medoid` (sequence number), `label` (its
#'   label in `d`, when `d` has labels), `avg_dist` and `max_dist` (distances
#'   of the members to the medoid, the medoid included) and `silhouette`. Its
#'   attribute `silhouette` holds the average width over all sequences (`NA`
#'   without cluster, or with a single group).
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b"), c("a", "b", "b"), c("a", "a", "a"),
#'                    c("c", "c", "b"), c("c", "c", "c")))
#' d <- vlt_dist(s, "hamming")
#' vlt_cluster_summary(d, c(1, 1, 1, 2, 2))
#' @export
vlt_cluster_summary <- function(d, groups, weights = NULL) {
  dd <- .vlt_dist_input(d)
  g <- .vlt_groups_arg(groups, dd$N)
  w <- .vlt_weights_arg(weights, dd$N, g)
  members <- split(seq_len(dd$N), g)
  med <- integer(length(members))
  avg <- mx <- numeric(length(members))
  for (k in seq_along(members)) {
    m <- members[[k]]
    med[k] <- m[which.min(.vlt_within_sums(dd, m, w))]
    to <- .vlt_dist_rows(dd, med[k], m)[, 1]
    wm <- if (is.null(w)) rep(1, length(m)) else w[m]
    avg[k] <- sum(wm * to) / sum(wm)
    mx[k] <- max(to)
  }
  sil <- rep(NA_real_, length(members))
  overall <- NA_real_
  if (length(members) >= 2L && requireNamespace("cluster", quietly = TRUE)) {
    dobj <- if (dd$is_dist) d else stats::as.dist(dd$m)
    s <- cluster::silhouette(as.integer(g), dobj)
    width <- s[, "sil_width"]
    sil <- as.vector(tapply(width, g, mean))
    overall <- mean(width)
  }
  out <- data.frame(group = levels(g), size = lengths(members, use.names = FALSE),
                    weight = if (is.null(w)) as.double(lengths(members, use.names = FALSE))
                             else vapply(members, function(m) sum(w[m]), 0, USE.NAMES = FALSE),
                    medoid = med,
                    label = if (is.null(dd$labels)) NA_character_ else dd$labels[med],
                    avg_dist = avg, max_dist = mx, silhouette = sil,
                    stringsAsFactors = FALSE)
  attr(out, "silhouette") <- overall
  class(out) <- c("vlt_cluster_summary", "data.frame")
  out
}

#' @rdname vlt_cluster_summary
#' @param x For `print()`, a `vlt_cluster_summary` object: one line per group
#'   and the average silhouette width.
#' @param digits Significant digits of `print()`.
#' @param ... Passed to the `print()` method of data frames.
#' @export
print.vlt_cluster_summary <- function(x, digits = 3, ...) {
  k <- nrow(x)
  cat(sprintf("%d group%s of %d sequences\n", k, if (k == 1L) "" else "s", sum(x$size)))
  y <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  attr(y, "silhouette") <- NULL
  row.names(y) <- NULL
  if (all(y$weight == y$size)) y$weight <- NULL
  print(y, digits = digits, row.names = FALSE, ...)
  s <- attr(x, "silhouette")
  if (is.na(s)) {
    if (k >= 2L) cat("Silhouette widths need the package cluster.\n")
  } else {
    cat(sprintf("Average silhouette width: %s\n", format(s, digits = digits)))
  }
  invisible(x)
}

# A distance argument as a `dist` vector or a square matrix, with its size
# and labels.
.vlt_dist_input <- function(d, arg = "d") {
  if (inherits(d, "dist")) {
    N <- attr(d, "Size")
    if (!is.numeric(d) || is.null(N) || length(d) != as.double(N) * (N - 1) / 2) {
      .vlt_stop(arg, "is a 'dist' object whose length does not match its attribute Size")
    }
    lab <- attr(d, "Labels")
    return(list(is_dist = TRUE, v = d, N = as.integer(N),
                labels = if (is.null(lab)) NULL else as.character(lab)))
  }
  if (is.numeric(d) && is.matrix(d) && nrow(d) == ncol(d)) {
    return(list(is_dist = FALSE, m = d, N = nrow(d),
                labels = if (is.null(rownames(d))) NULL else rownames(d)))
  }
  .vlt_stop(arg, "must be a 'dist' object or a square numeric matrix of distances")
}

.vlt_groups_arg <- function(groups, N, arg = "groups") {
  if (missing(groups) || is.null(groups)) .vlt_stop(arg, "is missing")
  if (!is.atomic(groups) || length(groups) != N) {
    .vlt_stop(arg, sprintf("must have one element per sequence (%d)", N))
  }
  if (anyNA(groups)) .vlt_stop(arg, "must not hold NA")
  g <- if (is.factor(groups)) droplevels(groups) else factor(groups)
  if (N == 0L) .vlt_stop(arg, "is empty: there is no sequence to group")
  g
}

# NULL, or N weights, non-negative and finite, with a positive total in every
# group.
.vlt_weights_arg <- function(weights, N, g, arg = "weights") {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || length(weights) != N || any(!is.finite(weights)) ||
      any(weights < 0)) {
    .vlt_stop(arg, sprintf("must hold %d non-negative finite weights, one per sequence", N))
  }
  tot <- tapply(as.double(weights), g, sum)
  if (any(tot <= 0)) {
    .vlt_stop(arg, sprintf("sum to 0 in group %s", names(tot)[tot <= 0][1]))
  }
  as.double(weights)
}

# Distances d[i, j] for i in `rows` and j in `cols`, as a length(cols) x
# length(rows) matrix (one column per element of `rows`). Read from the
# `dist` vector by index arithmetic (the diagonal is 0).
.vlt_dist_rows <- function(dd, rows, cols) {
  if (!dd$is_dist) return(t(dd$m[rows, cols, drop = FALSE]))
  N <- as.double(dd$N)
  i <- rep(as.double(rows), each = length(cols))
  j <- rep(as.double(cols), times = length(rows))
  lo <- pmin(i, j)
  hi <- pmax(i, j)
  out <- numeric(length(i))
  off <- lo != hi
  out[off] <- dd$v[N * (lo[off] - 1) - lo[off] * (lo[off] - 1) / 2 + hi[off] - lo[off]]
  matrix(out, length(cols), length(rows))
}

# For each member i of `m`, the (weighted) sum over members j of d[i, j],
# a chunk of members at a time so that no more than about 4e6 distances are
# held at once.
.vlt_within_sums <- function(dd, m, w) {
  wm <- if (is.null(w)) rep(1, length(m)) else w[m]
  chunk <- max(1L, floor(4e6 / length(m)))
  out <- numeric(length(m))
  for (start in seq(1L, length(m), by = chunk)) {
    idx <- start:min(length(m), start + chunk - 1L)
    out[idx] <- colSums(.vlt_dist_rows(dd, m[idx], m) * wm)
  }
  out
}
