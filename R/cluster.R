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
#' The distances are read straight from `d` by compiled code, a block of
#' rows at a time on `threads` threads, without building the full square
#' matrix, so this works on any `dist` that fits in memory. A distance that
#' is `NA`, `NaN` or infinite is an error: no medoid is computed without
#' some of its group's distances.
#'
#' @param d A `dist` object (for example from [vlt_dist()]) or a square
#'   numeric matrix of distances between the N sequences of a set. For an
#'   asymmetric matrix, the sum for member i is over its row `d[i, ]`.
#' @param groups A vector of N group labels (cluster numbers, factor, ...),
#'   without `NA`, or a [vlt_pam()] or [vlt_clara()] result (its
#'   clustering, and for [vlt_pam()] its weights when `weights` is `NULL`).
#'   Empty factor levels are dropped.
#' @param threads Threads for the pass over `d`; by default [vlt_threads()].
#'   The result does not depend on it.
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
vlt_medoids <- function(d, groups, weights = NULL, threads = NULL) {
  dd <- .vlt_dist_input(d)
  g <- .vlt_groups_arg(.vlt_clustering_of(groups), dd$N)
  w <- .vlt_weights_arg(.vlt_weights_of(weights, groups), dd$N, g)
  threads <- .vlt_threads_arg(threads)
  sums <- .vlt_group_sums(dd, g, w, threads)
  out <- .vlt_first_min(sums$own, g)
  names(out) <- levels(g)
  out
}

#' Summary of a clustering
#'
#' For each group of a clustering: its size, its medoid (see
#' [vlt_medoids()]), the average and largest distance of its members to the
#' medoid, and the average silhouette width of its members, all from one
#' compiled pass over `d`. The silhouette width of a member is
#' `(b - a) / max(a, b)`, `a` its mean distance to the other members of its
#' group and `b` that to the nearest other group, as [cluster::silhouette()]
#' gives it; a member alone in its group has width 0 (so a clustering of
#' singletons has widths 0), and with a single group the widths are `NA`.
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
#'   with a single group).
#' @examples
#' s <- vlt_seq(rbind(c("a", "a", "b"), c("a", "b", "b"), c("a", "a", "a"),
#'                    c("c", "c", "b"), c("c", "c", "c")))
#' d <- vlt_dist(s, "hamming")
#' vlt_cluster_summary(d, c(1, 1, 1, 2, 2))
#' @export
vlt_cluster_summary <- function(d, groups, weights = NULL, threads = NULL) {
  dd <- .vlt_dist_input(d)
  g <- .vlt_groups_arg(.vlt_clustering_of(groups), dd$N)
  w <- .vlt_weights_arg(.vlt_weights_of(weights, groups), dd$N, g)
  threads <- .vlt_threads_arg(threads)
  sums <- .vlt_group_sums(dd, g, w, threads)
  med <- .vlt_first_min(sums$own, g)
  gi <- as.integer(g)
  to <- .vlt_dist_pairs(dd, seq_len(dd$N), med[gi])
  wb <- if (is.null(w)) rep(1, dd$N) else w
  G <- nlevels(g)
  size <- tabulate(gi, G)
  weight <- vapply(split(wb, g), sum, 0, USE.NAMES = FALSE)
  avg <- vapply(split(wb * to, g), sum, 0, USE.NAMES = FALSE) / weight
  mx <- vapply(split(to, g), max, 0, USE.NAMES = FALSE)
  width <- sums$width
  sil <- if (G < 2L) rep(NA_real_, G) else vapply(split(width, g), mean, 0, USE.NAMES = FALSE)
  overall <- if (G < 2L) NA_real_ else mean(width)
  out <- data.frame(group = levels(g), size = size, weight = weight, medoid = unname(med),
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
  if (!is.na(s)) cat(sprintf("Average silhouette width: %s\n", format(s, digits = digits)))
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
    # Read where it is when it holds doubles (a change would copy it).
    return(list(is_dist = TRUE, v = if (is.double(d)) d else as.double(d), N = as.integer(N),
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

# The clustering held by a result of vlt_pam() or vlt_clara(), else the
# argument as it is.
.vlt_clustering_of <- function(groups) {
  if (inherits(groups, c("vlt_pam", "vlt_clara"))) return(unname(groups$clustering))
  if (inherits(groups, c("vlt_pam_list", "vlt_clara_list"))) {
    .vlt_stop("groups", "holds clusterings for several k: take one, e.g. fits[[\"4\"]]")
  }
  groups
}

# The weights of a vlt_pam() result when none are given.
.vlt_weights_of <- function(weights, groups) {
  if (is.null(weights) && inherits(groups, "vlt_pam")) return(groups$weights)
  weights
}

# Per member: `own`, the (weighted) sum of its distances to the members of
# its group, and `width`, its silhouette width (unweighted; 0 for a member
# alone in its group, NA with one group). A `dist` is read in place by the
# compiled pass; a matrix (which may be asymmetric: the sums are over its
# rows) by rows here.
.vlt_group_sums <- function(dd, g, w, threads) {
  N <- dd$N
  wb <- if (is.null(w)) rep(1, N) else w
  gi <- as.integer(g)
  G <- nlevels(g)
  if (dd$is_dist) {
    th <- as.integer(max(1L, min(threads, N %/% 256L)))
    rows <- .vlt_cluster_rows_native(dd$v, N, gi, G, wb, rep(1, N), th)
    return(list(own = rows$own, width = rows$width))
  }
  m <- dd$m
  if (anyNA(m) || any(!is.finite(m))) {
    .vlt_stop("d", "holds NA or infinite distances: every distance must be a finite number")
  }
  own <- numeric(N)
  for (k in seq_len(G)) {
    idx <- which(gi == k)
    own[idx] <- as.vector(m[idx, idx, drop = FALSE] %*% wb[idx])
  }
  # The silhouette of a matrix is that of its lower triangle, as.dist()'s.
  rows <- .vlt_cluster_rows_native(as.double(m[lower.tri(m)]), N, gi, G, wb, rep(1, N), 1L)
  list(own = own, width = rows$width)
}

# For each level of g, the first member (in the set's order) with the
# smallest value of x.
.vlt_first_min <- function(x, g) {
  o <- order(as.integer(g), x, seq_along(x))
  first <- o[!duplicated(as.integer(g)[o])]
  first[order(as.integer(g)[first])]
}

# d[i[r], j[r]] for each r, read from a `dist` vector by index arithmetic
# (0 on the diagonal) or from a matrix.
.vlt_dist_pairs <- function(dd, i, j) {
  if (!dd$is_dist) return(dd$m[cbind(i, j)])
  N <- as.double(dd$N)
  lo <- pmin(as.double(i), as.double(j))
  hi <- pmax(as.double(i), as.double(j))
  out <- numeric(length(i))
  off <- lo != hi
  out[off] <- dd$v[N * (lo[off] - 1) - lo[off] * (lo[off] - 1) / 2 + hi[off] - lo[off]]
  out
}
